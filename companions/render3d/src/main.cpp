// kestrel-render3d: draws preview images of STEP models without a display.
//
//   kestrel-render3d views <model.step> <dir> <MPN>
//   kestrel-render3d iso <model.step> <out.png> [--up AXIS] [--large]
//   kestrel-render3d outline <model.step> <out.png> [--up AXIS] [--size WxH]
//   kestrel-render3d name <model.step> <out.step> --up y|z --text TEXT [--line2 TEXT]
//   kestrel-render3d info <model.step>
//
// Results go to standard output as one JSON object; a failure prints one
// "error: ..." line on standard error and exits 1 (2 for a usage error).

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model.hpp"
#include "name_on_chip.hpp"
#include "raster.hpp"
#include "views.hpp"

using namespace kestrel;
using namespace kestrel::render3d;
using nlohmann::json;

namespace {

// Lists every command with its arguments. It is printed after each usage error, and on its own for
// help.
const char* const k_usage =
    "usage: kestrel-render3d views <model.step> <dir> <MPN>\n"
    "       kestrel-render3d iso <model.step> <out.png> [--up AXIS] [--large]\n"
    "       kestrel-render3d outline <model.step> <out.png> [--up AXIS] [--size WxH]\n"
    "       kestrel-render3d name <model.step> <out.step> --up y|z --text TEXT [--line2 TEXT]\n"
    "       kestrel-render3d info <model.step>\n"
    "AXIS is the model's axis that points up: x, y, z, -x, -y, -z (or xup ... zdown).\n";

// Exit status 2 marks a mistake in the command line. Failures while reading or writing a model go
// through fail and return 1.
int usage(const std::string& why) {
    std::cerr << "error: " << why << "\n" << k_usage;
    return 2;
}

int fail(const util::Error& error) {
    std::cerr << "error: " << error.one_line() << "\n";
    return 1;
}

// The words after the command, split into positional arguments and options. An option that takes
// no value is stored with an empty string, so the code tests options with count or find rather
// than by their value.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // "--large" maps to ""
};

// Starts at argv[2] because argv[1] is the command. A word is an option only if it starts with
// "--" and is longer than that. A name in with_value takes the next word, whatever it is, so
// "--text --large" sets the text to "--large". Unknown options are stored, not refused, and a
// repeated option keeps its last value. A bare "--" or "-x" becomes positional.
bool parse(int argc, char** argv, const std::vector<std::string>& with_value, Args& out, std::string& why) {
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            bool needs = std::find(with_value.begin(), with_value.end(), a) != with_value.end();
            if (needs) {
                if (i + 1 >= argc) {
                    why = a + " needs a value";
                    return false;
                }
                out.options[a] = argv[++i];
            } else {
                out.options[a] = "";
            }
        } else {
            out.positional.push_back(a);
        }
    }
    return true;
}

json bounds_json(const Model& m) {
    return json{{"min", {m.lo[0], m.lo[1], m.lo[2]}}, {"max", {m.hi[0], m.hi[1], m.hi[2]}}};
}

// The axis given with --up, else the one the model's shape suggests.
bool pick_axis(const Args& args, const Model& model, UpAxis& axis, std::string& why) {
    // With no --up the axis comes from the model's shape. The only failure is a value given that
    // parse_up_axis does not accept.
    auto it = args.options.find("--up");
    if (it == args.options.end()) {
        axis = infer_up_axis(model);
        return true;
    }
    std::optional<UpAxis> parsed = parse_up_axis(it->second);
    if (!parsed) {
        why = "unknown up axis \"" + it->second + "\"";
        return false;
    }
    axis = *parsed;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage("no command");
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << k_usage;
        return 0;
    }
    Args args;
    std::string why;
    // One option list serves every command, so an option meant for another command (--size given
    // to iso, say) is parsed and then ignored.
    if (!parse(argc, argv, {"--up", "--size", "--text", "--line2"}, args, why)) {
        return usage(why);
    }
    const auto& pos = args.positional;

    if (command == "name") {
        if (pos.size() != 2) {
            return usage("name takes a model and an output file");
        }
        // The name command never infers the axis: --up must be given and must parse, and
        // name_on_chip then refuses anything but y or z.
        auto up = args.options.count("--up") ? parse_up_axis(args.options["--up"]) : std::nullopt;
        if (!up || !args.options.count("--text")) {
            return usage("name needs --up y|z and --text");
        }
        Marking marking{args.options["--text"], args.options.count("--line2") ? args.options["--line2"] : ""};
        if (util::Status st = name_on_chip(pos[0], *up, marking, pos[1]); !st) {
            return fail(st.error());
        }
        std::cout << json{{"written", pos[1]}}.dump() << "\n";
        return 0;
    }

    // views takes a model, a directory and an MPN (3), info only the model (1), iso and outline a
    // model and an output file (2). The count is worked out before the command is checked; for an
    // unknown command it is never used.
    const size_t wanted = command == "views" ? 3 : command == "info" ? 1 : 2;
    if (command != "views" && command != "iso" && command != "outline" && command != "info") {
        return usage("unknown command \"" + command + "\"");
    }
    if (pos.size() != wanted) {
        return usage(command + " takes " + std::to_string(wanted) + " arguments");
    }
    util::Result<Model> model = load_step(pos[0]);
    if (!model) {
        return fail(model.error());
    }

    if (command == "info") {
        std::cout << json{{"solids", model->solids},
                          {"faces", model->faces},
                          {"triangles", model->triangles.size()},
                          {"bounds", bounds_json(*model)},
                          {"inferredSourceUpAxis", up_axis_name(infer_up_axis(*model))}}
                         .dump()
                  << "\n";
        return 0;
    }
    if (command == "views") {
        const std::string& mpn = pos[2];
        // Refuses the values that, used as one path component, would be nothing, the directory
        // itself, its parent, or more than one directory.
        if (mpn.empty() || mpn == "." || mpn == ".." || mpn.find('/') != std::string::npos) {
            return usage("invalid MPN \"" + mpn + "\"");
        }
        util::Result<std::vector<std::filesystem::path>> written = write_view_set(*model, pos[1], mpn);
        if (!written) {
            return fail(written.error());
        }
        json files = json::array();
        for (const auto& p : *written) {
            files.push_back(p.filename().string());
        }
        // views gets the model as loaded, not turned. The inferred axis is only reported here.
        std::cout << json{{"files", files}, {"inferredSourceUpAxis", up_axis_name(infer_up_axis(*model))}}.dump()
                  << "\n";
        return 0;
    }

    UpAxis axis;
    if (!pick_axis(args, *model, axis, why)) {
        return usage(why);
    }
    // iso and outline both draw a copy turned so that the chosen axis points up. The pixel box
    // below is worked out from this copy's bounds.
    Model turned = oriented(*model, axis);
    if (command == "iso") {
        Image image = render_iso(turned, args.options.count("--large") > 0);
        if (util::Status st = write_png(pos[1], image); !st) {
            return fail(st.error());
        }
        std::cout << json{{"written", pos[1]}, {"up", up_axis_name(axis)}}.dump() << "\n";
        return 0;
    }

    // outline: a top view drawn like a mechanical drawing.
    RenderOptions options;
    options.width = 480;
    options.height = 360;
    if (auto it = args.options.find("--size"); it != args.options.end()) {
        int w = 0, h = 0;
        // "640x480" gives w=640 and h=480. "640" converts only one number and is refused, as is
        // either side outside 16..4096.
        if (std::sscanf(it->second.c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 4096 || h > 4096) {
            return usage("--size wants WxH between 16 and 4096");
        }
        options.width = w;
        options.height = h;
    }
    // The eye looks from +z with +y up on the screen, giving a top view of the turned model. Each
    // pixel is drawn from 3 samples per axis.
    options.supersample = 3;
    options.toward_eye = {0, 0, 1};
    options.screen_up = {0, 1, 0};
    options.style = Style::Drawing;
    options.margin = 0.14;
    Projection proj;
    Image image = render(turned, options, &proj);
    if (util::Status st = write_png(pos[1], image); !st) {
        return fail(st.error());
    }
    // Where the model's footprint lands in the image, so callers can label it.
    const double x0 = (turned.lo[0] - proj.u0) * proj.scale + options.width / 2.0;
    const double x1 = (turned.hi[0] - proj.u0) * proj.scale + options.width / 2.0;
    const double y0 = options.height / 2.0 - (turned.hi[1] - proj.v0) * proj.scale;
    const double y1 = options.height / 2.0 - (turned.lo[1] - proj.v0) * proj.scale;
    std::cout << json{{"written", pos[1]},
                      {"up", up_axis_name(axis)},
                      {"size_mm",
                       {turned.hi[0] - turned.lo[0], turned.hi[1] - turned.lo[1], turned.hi[2] - turned.lo[2]}},
                      {"box_px", {x0, y0, x1, y1}}}
                     .dump()
              << "\n";
    return 0;
}
