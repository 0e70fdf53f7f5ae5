/*
 * Puts a part number on a STEP model's chip and writes the result as a new STEP file. The input is
 * screened, then read with names and colours kept. The solid with the largest bounding box is
 * taken as the body, and its top face, z or y up, defines a plane. text_faces turns each line of
 * text into flat faces, centred and scaled. place moves them onto that plane and extrudes each
 * face upward into a thin solid. The letters are added to the document as a new coloured shape,
 * and the document is written to a temporary file that is then renamed over the output.
 */
#include "name_on_chip.hpp"

#include <unistd.h>
#include <algorithm>

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <Graphic3d_HorizontalTextAlignment.hxx>
#include <Graphic3d_VerticalTextAlignment.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_StepModelType.hxx>
#include <Standard_Failure.hxx>
#include <StdPrs_BRepFont.hxx>
#include <StdPrs_BRepTextBuilder.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax3.hxx>
#include <gp_Trsf.hxx>

#include "model.hpp"

namespace kestrel::render3d {

namespace {

using util::Error;

// Tried in order. The first one readable by this process is used.
const char* const k_fonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf",
};

struct Extent {
    double lo[3];
    double hi[3];
};

// For an empty shape the Bnd_Box stays void, and Get does not give meaningful numbers.
Extent extent_of(const TopoDS_Shape& shape) {
    Bnd_Box box;
    BRepBndLib::Add(shape, box);
    Extent e{};
    box.Get(e.lo[0], e.lo[1], e.lo[2], e.hi[0], e.hi[1], e.hi[2]);
    return e;
}

// Flat text faces in the XY plane, centred on the origin, scaled so that the
// line is `height` tall or `max_width` wide, whichever is smaller.
util::Result<TopoDS_Shape> text_faces(StdPrs_BRepFont& font, const std::string& text, double height, double max_width) {
    // Builds the glyph faces around the default axes, the origin with z up, so the text lies in
    // the XY plane.
    StdPrs_BRepTextBuilder builder;
    TopoDS_Shape shape =
        builder.Perform(font, NCollection_String(text.c_str()), gp_Ax3(), Graphic3d_HTA_CENTER, Graphic3d_VTA_CENTER);
    if (shape.IsNull()) {
        return Error("could not shape the text \"" + text + "\"");
    }
    Bnd_Box box;
    BRepBndLib::Add(shape, box);
    if (box.IsVoid()) {
        return Error("the text \"" + text + "\" has no visible letters");
    }
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    const double k = std::min(height / std::max(y1 - y0, 1e-9), max_width / std::max(x1 - x0, 1e-9));
    gp_Trsf trsf;
    trsf.SetTranslationPart(gp_Vec(-(x0 + x1) / 2, -(y0 + y1) / 2, 0));
    gp_Trsf scale;
    scale.SetScale(gp_Pnt(0, 0, 0), k);
    // scale * trsf applies the translation first, so the text is centred on its own box before
    // scaling about the origin. The box centre can differ from the builder's alignment point.
    return BRepBuilderAPI_Transform(shape, scale * trsf, true).Shape();
}

}  // namespace

util::Status name_on_chip(const std::filesystem::path& step_in, UpAxis up, const Marking& marking,
                          const std::filesystem::path& step_out) {
    if (up != UpAxis::Z && up != UpAxis::Y) {
        return Error("only a model drawn with z or y up can be named");
    }
    if (marking.line1.empty()) {
        return Error("no text to put on the chip");
    }
    if (util::Status ok = check_step_text(step_in); !ok) {
        return ok.error();
    }
    const char* font_path = nullptr;
    for (const char* candidate : k_fonts) {
        // Needs only read access, so the first installed font in the list is chosen.
        if (::access(candidate, R_OK) == 0) {
            font_path = candidate;
            break;
        }
    }
    if (font_path == nullptr) {
        return Error("no font for the lettering (install fonts-dejavu-core)");
    }
    // Clears the kernel's printers so its messages do not reach standard output.
    Message::DefaultMessenger()->ChangePrinters().Clear();
    const std::string name = step_in.filename().string();
    Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
    Handle(TDocStd_Document) doc;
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

    try {
        STEPCAFControl_Reader reader;
        reader.SetColorMode(true);
        reader.SetNameMode(true);
        if (reader.ReadFile(step_in.string().c_str()) != IFSelect_RetDone) {
            return Error(name + " could not be read as STEP data (malformed or truncated)");
        }
        if (!reader.Transfer(doc)) {
            return Error(name + " has no solids to carry the name");
        }
        Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
        Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(doc->Main());
        TDF_LabelSequence roots;
        shapes->GetFreeShapes(roots);
        // The body is the solid with the largest bounding box.
        TopoDS_Shape body;
        // Starting below zero means even a solid with a flat, zero-volume box is picked. With
        // equal volumes the first solid found is kept.
        double best = -1;
        for (const TDF_Label& label : roots) {
            TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
            for (TopExp_Explorer e(shape, TopAbs_SOLID); e.More(); e.Next()) {
                Extent x = extent_of(e.Current());
                double v = (x.hi[0] - x.lo[0]) * (x.hi[1] - x.lo[1]) * (x.hi[2] - x.lo[2]);
                if (v > best) {
                    best = v;
                    body = e.Current();
                }
            }
        }
        if (body.IsNull()) {
            return Error(name + " has no solids to carry the name");
        }
        const Extent box = extent_of(body);
        // Axes of the top face: `across` is the reading direction, `along` the
        // direction from the lower line to the upper one, `normal` points up.
        const int upi = up == UpAxis::Z ? 2 : 1;
        const int ai = 0;
        // With z up the text reads along x and the lines stack along y. With y up they stack along
        // z.
        const int bi = up == UpAxis::Z ? 1 : 2;
        const double width = box.hi[ai] - box.lo[ai];
        const double depth = box.hi[bi] - box.lo[bi];
        const double height = box.hi[upi] - box.lo[upi];
        gp_Pnt centre;
        centre.SetCoord(ai + 1, (box.lo[ai] + box.hi[ai]) / 2);
        centre.SetCoord(bi + 1, (box.lo[bi] + box.hi[bi]) / 2);
        centre.SetCoord(upi + 1, box.hi[upi]);
        const gp_Dir normal = up == UpAxis::Z ? gp_Dir(0, 0, 1) : gp_Dir(0, 1, 0);
        // The local x axis is global +x. The local y axis is normal × x: (0,1,0) when z is up,
        // (0,0,-1) when y is up.
        const gp_Ax3 top(centre, normal, gp_Dir(1, 0, 0));

        StdPrs_BRepFont font;
        // The glyphs are built at size 1.0. Their real size comes from the scaling in text_faces.
        if (!font.Init(NCollection_String(font_path), 1.0, 0)) {
            return Error(std::string("could not load the font ") + font_path);
        }
        const bool two = !marking.line2.empty();
        // The line height is a fraction of the body's depth: 30% for one line, 20% for two. The
        // second line is 75% of the first. With depth 5, one line is 1.5 tall; two lines are 1.0
        // and 0.75.
        const double line_h = two ? depth * 0.2 : depth * 0.3;
        util::Result<TopoDS_Shape> first = text_faces(font, marking.line1, line_h, width * 0.72);
        if (!first) {
            return first.error();
        }
        BRep_Builder bb;
        TopoDS_Compound letters;
        bb.MakeCompound(letters);
        // Letter height is 3% of the body's height, at least 0.01. A body 1.2 tall gets letters
        // 0.036 high, standing on the top face.
        const double thickness = std::max(height * 0.03, 0.01);
        auto place = [&](const TopoDS_Shape& flat, double offset) {
            gp_Trsf lift;
            lift.SetTranslation(gp_Vec(0, offset, 0));
            gp_Trsf onto;
            onto.SetDisplacement(gp_Ax3(), top);
            // Shifts along the local y axis first, then carries the XY plane onto the top face
            // through the displacement from the default axes to top.
            TopoDS_Shape moved = BRepBuilderAPI_Transform(flat, onto * lift, true).Shape();
            for (TopExp_Explorer f(moved, TopAbs_FACE); f.More(); f.Next()) {
                BRepPrimAPI_MakePrism prism(f.Current(), gp_Vec(normal) * thickness);
                if (prism.IsDone()) {
                    bb.Add(letters, prism.Shape());
                }
            }
        };
        if (two) {
            util::Result<TopoDS_Shape> second = text_faces(font, marking.line2, line_h * 0.75, width * 0.72);
            if (!second) {
                return second.error();
            }
            // The offsets are in line_h units: the first line is shifted +0.62 and the second
            // -0.55 along the local y axis, about the top face's centre.
            place(*first, line_h * 0.62);
            place(*second, -line_h * 0.55);
        } else {
            place(*first, 0);
        }
        // A face whose extrusion fails is skipped in place. This check fails only when not one
        // letter became a solid.
        TopExp_Explorer any(letters, TopAbs_SOLID);
        if (!any.More()) {
            return Error("the lettering could not be built as solids");
        }
        // The false argument asks that the compound not be made into an assembly. The letters
        // become one more free shape beside the model.
        TDF_Label text_label = shapes->AddShape(letters, false);
        TDF_LabelSequence known;
        colors->GetColors(known);
        // Light lettering on a coloured (usually dark) body; dark lettering on
        // a model without colours, which is drawn light grey.
        const Quantity_Color ink = known.IsEmpty() ? Quantity_Color(0.08, 0.08, 0.1, Quantity_TOC_sRGB)
                                                   : Quantity_Color(0.95, 0.95, 0.92, Quantity_TOC_sRGB);
        colors->SetColor(text_label, ink, XCAFDoc_ColorSurf);
        colors->SetColor(text_label, ink, XCAFDoc_ColorGen);
        shapes->UpdateAssemblies();

        STEPCAFControl_Writer writer;
        // Without the 2D parameter curves the lettering takes a fraction of the space.
        Interface_Static::SetIVal("write.surfacecurve.mode", 0);
        writer.SetColorMode(true);
        writer.SetNameMode(true);
        if (!writer.Transfer(doc, STEPControl_AsIs)) {
            return Error("could not convert the named model to STEP");
        }
        std::filesystem::path tmp = step_out;
        // The process id keeps two runs writing to the same output from sharing a temporary file.
        tmp += ".tmp-" + std::to_string(::getpid());
        if (writer.Write(tmp.string().c_str()) != IFSelect_RetDone) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return Error("could not write " + step_out.string());
        }
        std::error_code ec;
        // The rename puts the finished file in place. On a failed write or rename the temporary
        // file is removed and step_out is not written.
        std::filesystem::rename(tmp, step_out, ec);
        if (ec) {
            std::filesystem::remove(tmp, ec);
            return Error("could not write " + step_out.string() + ": " + ec.message());
        }
    } catch (const Standard_Failure& failure) {
        return Error(name + ": " + std::string(failure.GetMessageString()));
    }
    return {};
}

}  // namespace kestrel::render3d
