/*
 * Turns a STEP file on disk into a Model of coloured triangles. check_step_text first screens the
 * raw bytes, so malformed input is refused before the CAD kernel sees it. load_step then reads the
 * file into an XCAF document, counts solids and faces, meshes each top-level shape with a
 * tolerance scaled to the model's size, and copies every face's triangles, colour and running face
 * number into one flat list. Kernel exceptions, and signals turned into exceptions, become
 * one-line Errors naming the file. update_bounds then sets lo and hi from the triangle corners.
 */
#include "model.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <Bnd_Box.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <OSD.hxx>
#include <Quantity_Color.hxx>
#include <RWMesh_FaceIterator.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XCAFPrs_DocumentExplorer.hxx>

#include "util/text.hpp"

namespace kestrel::render3d {

namespace {

using util::Error;

// The CAD kernel reports progress and warnings on standard output; the
// programs built on this library own their standard output, so it stays quiet.
void silence_kernel() {
    // The static flag makes the printer clearing and signal setup happen once per process, however
    // many models are loaded.
    static bool done = false;
    if (!done) {
        Message::DefaultMessenger()->ChangePrinters().Clear();
        // A hostile file that drives the kernel into a bad memory access or a
        // floating-point trap becomes an exception caught below, not a crash.
        OSD::SetSignal(false);
        done = true;
    }
}

// Shrinks the buffer to the bytes actually read, so a short read returns less rather than padding
// with zeros.
std::string read_slice(std::ifstream& in, std::streamoff from, std::streamsize size) {
    std::string buf(static_cast<size_t>(size), '\0');
    in.seekg(from);
    in.read(buf.data(), size);
    buf.resize(static_cast<size_t>(in.gcount()));
    return buf;
}

Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

// The checks run from cheapest to costliest: file size, open, empty, size limit, then the first
// 2048 bytes, then the last 4096. For a file shorter than either slice, the whole file is read.
util::Status check_step_text(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return Error("cannot read " + path.string() + ": " + ec.message());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error("cannot open " + path.string());
    }
    if (size == 0) {
        return Error("empty STEP file " + path.filename().string());
    }
    if (size > k_max_step_bytes) {
        // Shifting by 20 turns bytes into whole megabytes, rounded down: a file of 300.5 MB
        // reports 300.
        return Error(path.filename().string() + " is too large to preview (" + std::to_string(size >> 20) +
                     " MB, the limit is " + std::to_string(k_max_step_bytes >> 20) + " MB)");
    }
    const auto head_size = static_cast<std::streamsize>(std::min<uintmax_t>(size, 2048));
    std::string head = read_slice(in, 0, head_size);
    // The HTML test looks only at the first 512 bytes, trimmed and lowercased. This catches
    // "<!DOCTYPE html", "<html" and pages that open with another tag.
    std::string lead = util::to_lower(util::trim(head.substr(0, std::min<size_t>(head.size(), 512))));
    if (util::starts_with(lead, "<!doctype html") || util::starts_with(lead, "<html") ||
        (util::starts_with(lead, "<") && lead.find("<html") != std::string::npos)) {
        return Error(path.filename().string() + " is an HTML page, not a STEP model");
    }
    std::string start = util::trim(head);
    // Drops a UTF-8 byte-order mark so that a file saved with one still matches the header.
    if (util::starts_with(start, "\xEF\xBB\xBF")) {
        start = util::trim(start.substr(3));
    }
    if (!util::starts_with(start, "ISO-10303-21")) {
        return Error(path.filename().string() + " is not a STEP file (no ISO-10303-21 header)");
    }
    const auto tail_size = static_cast<std::streamsize>(std::min<uintmax_t>(size, 4096));
    std::string tail = read_slice(in, static_cast<std::streamoff>(size) - tail_size, tail_size);
    if (tail.find("END-ISO-10303-21") == std::string::npos) {
        return Error(path.filename().string() + " is truncated (no END-ISO-10303-21 line)");
    }
    return {};
}

void update_bounds(Model& model) {
    if (model.triangles.empty()) {
        model.lo = model.hi = {0, 0, 0};
        return;
    }
    model.lo = model.hi = model.triangles.front().p[0];
    for (const Triangle& t : model.triangles) {
        for (const Vec3& p : t.p) {
            for (int k = 0; k < 3; ++k) {
                model.lo[k] = std::min(model.lo[k], p[k]);
                model.hi[k] = std::max(model.hi[k], p[k]);
            }
        }
    }
}

util::Result<Model> load_step(const std::filesystem::path& path) {
    if (util::Status ok = check_step_text(path); !ok) {
        return ok.error();
    }
    silence_kernel();
    const std::string name = path.filename().string();
    Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
    Handle(TDocStd_Document) doc;
    // Closer copies both handles. On every return, early errors inside the try included, its
    // destructor closes the document if it was opened.
    app->NewDocument("MDTV-XCAF", doc);
    struct Closer {
        Handle(XCAFApp_Application) app;
        Handle(TDocStd_Document) doc;
        ~Closer() {
            if (!doc.IsNull() && doc->IsOpened()) {
                app->Close(doc);
            }
        }
    } closer{app, doc};

    Model model;
    try {
        // Within this try block, signals from the kernel are thrown as Standard_Failure and caught
        // below.
        OCC_CATCH_SIGNALS
        STEPCAFControl_Reader reader;
        // Only colours are needed for drawing. Names, layers and properties are not read.
        reader.SetColorMode(true);
        reader.SetNameMode(false);
        reader.SetLayerMode(false);
        reader.SetPropsMode(false);
        if (reader.ReadFile(path.string().c_str()) != IFSelect_RetDone) {
            return Error(name + " could not be read as STEP data (malformed or truncated)");
        }
        if (!reader.Transfer(doc)) {
            return Error(name + " has no solids to draw");
        }
        Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
        TDF_LabelSequence roots;
        // Free shapes are the top-level shapes. The counts and one box are summed over all of
        // them.
        shapes->GetFreeShapes(roots);
        Bnd_Box box;
        for (const TDF_Label& label : roots) {
            TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
            if (shape.IsNull()) {
                continue;
            }
            for (TopExp_Explorer e(shape, TopAbs_SOLID); e.More(); e.Next()) {
                ++model.solids;
            }
            for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
                ++model.faces;
            }
            BRepBndLib::Add(shape, box);
        }
        if (model.faces == 0 || box.IsVoid()) {
            return Error(name + " has no solids to draw");
        }
        double x0, y0, z0, x1, y1, z1;
        box.Get(x0, y0, z0, x1, y1, z1);
        const double diag = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0) + (z1 - z0) * (z1 - z0));
        // The meshing tolerance is 0.15% of the diagonal of the whole model, at least 1e-4. A 100
        // mm diagonal gives 0.15; a 0.05 mm part would give 7.5e-5 and is raised to 1e-4.
        const double deflection = std::max(diag * 0.0015, 1e-4);
        for (const TDF_Label& label : roots) {
            TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
            if (!shape.IsNull()) {
                // The mesher object is discarded at once. Its work is the triangulation it stores
                // on the shape's faces, which the face iterator below reads. 0.35 is the angular
                // tolerance, and both false flags turn off relative tolerance and parallel
                // meshing.
                BRepMesh_IncrementalMesh mesher(shape, deflection, false, 0.35, false);
            }
        }

        int face_id = 0;
        for (XCAFPrs_DocumentExplorer nodes(doc, XCAFPrs_DocumentExplorerFlags_OnlyLeafNodes); nodes.More();
             nodes.Next()) {
            const XCAFPrs_DocumentNode& node = nodes.Current();
            for (RWMesh_FaceIterator face(node.RefLabel, node.Location, true, node.Style); face.More(); face.Next()) {
                // Counted before the empty-mesh skip, so every face visited gets its own number,
                // even one that adds no triangles.
                ++face_id;
                if (face.IsEmptyMesh()) {
                    continue;
                }
                Vec3 color = k_default_color;
                if (face.HasFaceColor()) {
                    Standard_Real r, g, b;
                    face.FaceColor().GetRGB().Values(r, g, b, Quantity_TOC_sRGB);
                    color = {r, g, b};
                }
                const int n = face.NbNodes();
                // Kernel node indices run from 1 to n, so slot 0 stays unused and the index checks
                // below compare against 1 and n.
                std::vector<Vec3> points(static_cast<size_t>(n) + 1);
                std::vector<Vec3> normals(static_cast<size_t>(n) + 1);
                for (int i = 1; i <= n; ++i) {
                    gp_Pnt p = face.NodeTransformed(i);
                    points[i] = {p.X(), p.Y(), p.Z()};
                    gp_Dir d = face.NormalTransformed(i);
                    normals[i] = {d.X(), d.Y(), d.Z()};
                }
                for (int t = face.ElemLower(); t <= face.ElemUpper(); ++t) {
                    Poly_Triangle tri = face.TriangleOriented(t);
                    int a, b, c;
                    tri.Get(a, b, c);
                    // Triangles that name a node outside 1..n are dropped rather than read out of
                    // range.
                    if (a < 1 || b < 1 || c < 1 || a > n || b > n || c > n) {
                        continue;
                    }
                    Triangle out;
                    out.p = {points[a], points[b], points[c]};
                    out.n = {normals[a], normals[b], normals[c]};
                    // Keep corner normals on the side the winding says is outside.
                    Vec3 geometric = cross(sub(out.p[1], out.p[0]), sub(out.p[2], out.p[0]));
                    for (Vec3& nn : out.n) {
                        // Example: a corner normal (0,0,-1) on a triangle whose winding gives
                        // (0,0,2) has a dot product of -2 and is flipped to (0,0,1).
                        if (dot(nn, geometric) < 0) {
                            nn = {-nn[0], -nn[1], -nn[2]};
                        }
                    }
                    out.color = color;
                    out.face = face_id;
                    model.triangles.push_back(out);
                }
            }
        }
    } catch (const Standard_Failure& failure) {
        return Error(name + " could not be read: " + std::string(failure.GetMessageString()));
    } catch (const std::exception& e) {
        return Error(name + " could not be read: " + e.what());
    }
    // A model can have faces and still yield no triangles, if every mesh is empty or every index
    // is out of range. That is refused here as well.
    if (model.triangles.empty()) {
        return Error(name + " has no solids to draw");
    }
    update_bounds(model);
    return model;
}

}  // namespace kestrel::render3d
