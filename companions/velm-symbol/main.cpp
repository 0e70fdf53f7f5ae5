// velm-symbol: draws schematic symbol previews as SVG.
//
//   velm-symbol render --file F.kicad_sym --out O.svg [--symbol NAME] [--unit N]
//   velm-symbol render-quarry --file X.json --out O.svg
//
// Any failure prints one line on standard error, exits 1 and leaves the output
// path as it was.

#include <CLI/CLI.hpp>

#include <optional>

#include "kicad/render.hpp"
#include "kicad/render_cli.hpp"

namespace {

using namespace kestrel;

struct RenderArgs {
    std::string file;
    std::string out;
    std::optional<std::string> symbol;
    std::optional<int> unit;
};

util::Status render(const RenderArgs& args) {
    return kicad::write_svg(kicad::symbol_file_svg(args.file, args.symbol, args.unit), args.out);
}

util::Status render_quarry(const RenderArgs& args) {
    return kicad::write_svg(kicad::symbol_description_svg(args.file), args.out);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Draws schematic symbol previews as SVG", "velm-symbol"};
    app.require_subcommand(1);
    RenderArgs render_args;
    CLI::App* render_cmd = app.add_subcommand("render", "Draw a symbol from a KiCad symbol library");
    render_cmd->add_option("--file", render_args.file, "the .kicad_sym file")->required();
    render_cmd->add_option("--out", render_args.out, "the SVG to write")->required();
    render_cmd->add_option("--symbol", render_args.symbol,
                           "the symbol to draw (default: the one named like the file, else the first)");
    render_cmd->add_option("--unit", render_args.unit, "draw only this unit (default: all side by side)")
        ->check(CLI::PositiveNumber);
    RenderArgs quarry_args;
    CLI::App* quarry_cmd = app.add_subcommand("render-quarry", "Draw a symbol from an extractor description");
    quarry_cmd->add_option("--file", quarry_args.file, "the -symbol.extracted.json file")->required();
    quarry_cmd->add_option("--out", quarry_args.out, "the SVG to write")->required();
    return kicad::run_render_cli(app, argc, argv, "velm-symbol", [&] {
        return render_cmd->parsed() ? render(render_args) : render_quarry(quarry_args);
    });
}
