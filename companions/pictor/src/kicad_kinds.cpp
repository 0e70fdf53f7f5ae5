#include "kicad_kinds.hpp"

#include <optional>

#include "kicad/files.hpp"
#include "kicad/footprint.hpp"
#include "kicad/svg.hpp"
#include "kicad/symbol_lib.hpp"

namespace kestrel::pictor {

util::Status render_symbol(const std::filesystem::path& source, const std::string& stem,
                           const std::filesystem::path& out_svg) {
    kicad::Limits limits;
    util::Result<std::string> text = kicad::read_input(source, limits.max_bytes);
    if (!text) {
        return std::move(text).error();
    }
    const std::string name = source.filename().string();
    util::Result<kicad::SymbolLib> lib = kicad::read_symbol_lib(*text, limits);
    if (!lib) {
        return std::move(lib).error().context(name);
    }
    util::Result<const kicad::Symbol*> symbol = kicad::choose_symbol(*lib, std::nullopt, stem);
    if (!symbol) {
        return std::move(symbol).error().context(name);
    }
    kicad::SymbolSvgOptions options;
    options.title = (*symbol)->name;
    util::Result<std::string> svg = kicad::symbol_svg(**symbol, options);
    if (!svg) {
        return std::move(svg).error().context(name);
    }
    return kicad::write_output(out_svg, *svg);
}

util::Status render_footprint(const std::filesystem::path& source, const std::filesystem::path& out_svg) {
    kicad::Limits limits;
    util::Result<std::string> text = kicad::read_input(source, limits.max_bytes);
    if (!text) {
        return std::move(text).error();
    }
    util::Result<kicad::Footprint> fp = kicad::read_footprint(*text, limits);
    if (!fp) {
        return std::move(fp).error().context(source.filename().string());
    }
    kicad::FootprintSvgOptions options;
    options.title = fp->name;
    return kicad::write_output(out_svg, kicad::footprint_svg(*fp, options));
}

}  // namespace kestrel::pictor
