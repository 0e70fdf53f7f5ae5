// Writes the small sample models used by the tests and the example bundles:
//   make-sample-models <out-dir>
// dimple-box.step       a plain box with a pin-1 dimple, no colours, z up
// dimple-box-yup.step   the same box drawn with y up
// standing-can.step     a tall cylinder (a radial capacitor can), z up
// KX1200A.step          a SOT-23-3 body with three gull-wing leads, coloured
// KX4410B.step          a SOIC-8 body with eight gull-wing leads, coloured

#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRep_Builder.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <TDocStd_Document.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>

namespace {

struct Part {
    TopoDS_Shape shape;
    bool coloured = false;
    double r = 0, g = 0, b = 0;
};

bool write_step(const std::filesystem::path& path, const std::vector<Part>& parts) {
    Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
    Handle(TDocStd_Document) doc;
    app->NewDocument("MDTV-XCAF", doc);
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(doc->Main());
    for (const Part& part : parts) {
        TDF_Label label = shapes->AddShape(part.shape, false);
        if (part.coloured) {
            colors->SetColor(label, Quantity_Color(part.r, part.g, part.b, Quantity_TOC_sRGB), XCAFDoc_ColorSurf);
        }
    }
    STEPCAFControl_Writer writer;
    Interface_Static::SetIVal("write.surfacecurve.mode", 0);  // no 2D curves: smaller files
    writer.SetColorMode(true);
    writer.SetNameMode(false);
    bool ok = writer.Transfer(doc, STEPControl_AsIs) && writer.Write(path.string().c_str()) == IFSelect_RetDone;
    app->Close(doc);
    return ok;
}

TopoDS_Shape dimpled_body(double w, double d, double z0, double h, double dimple_x, double dimple_y, double r) {
    TopoDS_Shape body = BRepPrimAPI_MakeBox(gp_Pnt(-w / 2, -d / 2, z0), w, d, h).Shape();
    const double depth = std::min(0.08, h * 0.1);
    TopoDS_Shape dimple =
        BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(dimple_x, dimple_y, z0 + h - depth), gp_Dir(0, 0, 1)), r, depth * 2)
            .Shape();
    return BRepAlgoAPI_Cut(body, dimple).Shape();
}

// A gull-wing lead leaving the body's side at x = edge (pointing +x), centred
// at y, as a bent strip of thickness t: out from mid-height, down, then a foot.
TopoDS_Shape gull_wing(double edge, double y, double width, double zc, double t, double foot_end) {
    const double x0 = edge - 0.1, x1 = edge + 0.12, x2 = x1 + 0.22, x3 = foot_end;
    BRepBuilderAPI_MakePolygon outline;
    outline.Add(gp_Pnt(x0, 0, zc + t / 2));
    outline.Add(gp_Pnt(x1 + t * 0.3, 0, zc + t / 2));
    outline.Add(gp_Pnt(x2 + t * 0.3, 0, t));
    outline.Add(gp_Pnt(x3, 0, t));
    outline.Add(gp_Pnt(x3, 0, 0));
    outline.Add(gp_Pnt(x2 - t * 0.3, 0, 0));
    outline.Add(gp_Pnt(x1 - t * 0.3, 0, zc - t / 2));
    outline.Add(gp_Pnt(x0, 0, zc - t / 2));
    outline.Close();
    TopoDS_Face face = BRepBuilderAPI_MakeFace(outline.Wire(), true).Face();
    TopoDS_Shape lead = BRepPrimAPI_MakePrism(face, gp_Vec(0, width, 0)).Shape();
    gp_Trsf move;
    move.SetTranslation(gp_Vec(0, y - width / 2, 0));
    return BRepBuilderAPI_Transform(lead, move, true).Shape();
}

TopoDS_Shape mirrored_x(const TopoDS_Shape& s) {
    gp_Trsf turn;
    turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), M_PI);
    return BRepBuilderAPI_Transform(s, turn, true).Shape();
}

// A gull-wing package: body w x d x h over a standoff, leads on the two long
// sides at the given y positions (left side listed first, from pin 1).
std::vector<Part> package(double w, double d, double h, double span, const std::vector<double>& left,
                          const std::vector<double>& right, double lead_w) {
    const double standoff = 0.1;
    const double dimple_r = std::min(w, d) * 0.09;
    TopoDS_Shape body = dimpled_body(w, d, standoff, h, -w / 2 + dimple_r * 2.2, d / 2 - dimple_r * 2.2, dimple_r);
    BRep_Builder bb;
    TopoDS_Compound leads;
    bb.MakeCompound(leads);
    const double zc = standoff + h * 0.4, t = 0.15;
    // Leads sit on the sides at +/- d/2 along y; build them along +x and turn.
    for (double x : left) {
        gp_Trsf turn;
        turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), M_PI / 2);
        TopoDS_Shape l = gull_wing(d / 2, -x, lead_w, zc, t, span / 2);
        bb.Add(leads, BRepBuilderAPI_Transform(l, turn, true).Shape());
    }
    for (double x : right) {
        gp_Trsf turn;
        turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), -M_PI / 2);
        TopoDS_Shape l = gull_wing(d / 2, x, lead_w, zc, t, span / 2);
        bb.Add(leads, BRepBuilderAPI_Transform(l, turn, true).Shape());
    }
    return {Part{body, true, 0.13, 0.13, 0.15}, Part{leads, true, 0.78, 0.78, 0.76}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make-sample-models <out-dir>\n";
        return 2;
    }
    Message::DefaultMessenger()->ChangePrinters().Clear();
    std::filesystem::path out = argv[1];
    bool ok = true;

    TopoDS_Shape box = dimpled_body(4.0, 3.0, 0.0, 1.2, -1.4, 0.9, 0.3);
    ok &= write_step(out / "dimple-box.step", {Part{box}});
    gp_Trsf yup;  // z up becomes y up: a quarter turn about x
    yup.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(1, 0, 0)), -M_PI / 2);
    ok &= write_step(out / "dimple-box-yup.step", {Part{BRepBuilderAPI_Transform(box, yup, true).Shape()}});

    ok &= write_step(out / "standing-can.step",
                     {Part{BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 2.5, 11.0).Shape()}});

    // SOT-23-3: body 2.9 x 1.3, pins 1 and 2 on one side, pin 3 opposite; the
    // body's long side runs along x, leads leave along y.
    ok &= write_step(out / "KX1200A.step", package(2.9, 1.3, 1.0, 2.4, {-0.95, 0.95}, {0.0}, 0.4));
    // SOIC-8: body 4.9 x 3.9, four leads a side at 1.27 mm pitch.
    ok &= write_step(out / "KX4410B.step", package(4.9, 3.9, 1.45, 6.0, {-1.905, -0.635, 0.635, 1.905},
                                                   {-1.905, -0.635, 0.635, 1.905}, 0.42));
    if (!ok) {
        std::cerr << "writing the sample models failed\n";
        return 1;
    }
    return 0;
}
