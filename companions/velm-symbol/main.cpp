// velm-symbol: draws schematic symbol previews as SVG.
//
//   velm-symbol render --file F.kicad_sym --out O.svg [--symbol NAME] [--unit N]
//   velm-symbol render-quarry --file X.json --out O.svg
//
// Any failure prints one line on standard error, exits 1 and leaves the output
// path as it was.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>

#include "kicad/extracted.hpp"
#include "kicad/files.hpp"
#include "kicad/svg.hpp"
#include "kicad/symbol_lib.hpp"

namespace {

using namespace kestrel;

struct RenderArgs {
    std::string file;
    std::string out;
    std::optional<std::string> symbol;
    std::optional<int> unit;
};

util::Status render(const RenderArgs& args) {
    kicad::Limits limits;
    util::Result<std::string> text = kicad::read_input(args.file, limits.max_bytes);
    if (!text) {
        return std::move(text).error();
    }
    util::Result<kicad::SymbolLib> lib = kicad::read_symbol_lib(*text, limits);
    if (!lib) {
        return std::move(lib).error().context(args.file);
    }
    std::string stem = std::filesystem::path(args.file).stem().string();
    util::Result<const kicad::Symbol*> symbol = kicad::choose_symbol(*lib, args.symbol, stem);
    if (!symbol) {
        return std::move(symbol).error().context(args.file);
    }
    kicad::SymbolSvgOptions options;
    options.unit = args.unit;
    options.title = (*symbol)->name;
    util::Result<std::string> svg = kicad::symbol_svg(**symbol, options);
    if (!svg) {
        return std::move(svg).error().context(args.file);
    }
    return kicad::write_output(args.out, *svg);
}

util::Status render_quarry(const RenderArgs& args) {
    kicad::Limits limits;
    util::Result<std::string> text = kicad::read_input(args.file, limits.max_bytes);
    if (!text) {
        return std::move(text).error();
    }
    util::json doc = util::json::parse(*text, nullptr, false);
    if (doc.is_discarded()) {
        return util::Error(args.file + ": not valid JSON");
    }
    util::Result<kicad::Symbol> symbol = kicad::symbol_from_extracted(doc);
    if (!symbol) {
        return std::move(symbol).error().context(args.file);
    }
    kicad::SymbolSvgOptions options;
    options.title = (symbol->name.empty() ? std::string("symbol") : symbol->name) + " (from the datasheet)";
    util::Result<std::string> svg = kicad::symbol_svg(*symbol, options);
    if (!svg) {
        return std::move(svg).error().context(args.file);
    }
    return kicad::write_output(args.out, *svg);
}

int fail(const std::string& message) {
    std::cerr << "velm-symbol: " << message << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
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
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp& e) {
            return app.exit(e);
        } catch (const CLI::ParseError& e) {
            return fail(e.what());
        }
        util::Status status = render_cmd->parsed() ? render(render_args) : render_quarry(quarry_args);
        if (!status) {
            return fail(status.error().one_line());
        }
        return 0;
    } catch (const std::exception& e) {
        return fail(std::string("internal error: ") + e.what());
    }
}
