// velm-footprint: draws footprint previews as SVG.
//
//   velm-footprint render --file F.kicad_mod --out O.svg
//   velm-footprint render-quarry --file X.json --out O.svg
//
// Any failure prints one line on standard error, exits 1 and leaves the output
// path as it was.

#include <CLI/CLI.hpp>

#include "kicad/render.hpp"
#include "kicad/render_cli.hpp"

namespace {

using namespace kestrel;

struct RenderArgs {
    std::string file;
    std::string out;
};

util::Status render(const RenderArgs& args) {
    return kicad::write_svg(kicad::footprint_file_svg(args.file), args.out);
}

util::Status render_quarry(const RenderArgs& args) {
    return kicad::write_svg(kicad::footprint_description_svg(args.file), args.out);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Draws footprint previews as SVG", "velm-footprint"};
    app.require_subcommand(1);
    RenderArgs render_args;
    CLI::App* render_cmd = app.add_subcommand("render", "Draw a KiCad footprint");
    render_cmd->add_option("--file", render_args.file, "the .kicad_mod file")->required();
    render_cmd->add_option("--out", render_args.out, "the SVG to write")->required();
    RenderArgs quarry_args;
    CLI::App* quarry_cmd = app.add_subcommand("render-quarry", "Draw a footprint from an extractor description");
    quarry_cmd->add_option("--file", quarry_args.file, "the -footprint.extracted.json file")->required();
    quarry_cmd->add_option("--out", quarry_args.out, "the SVG to write")->required();
    return kicad::run_render_cli(app, argc, argv, "velm-footprint", [&] {
        return render_cmd->parsed() ? render(render_args) : render_quarry(quarry_args);
    });
}
