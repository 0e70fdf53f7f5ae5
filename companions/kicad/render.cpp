/*
 * Reads a KiCad file or an extractor's JSON description, builds a Symbol or Footprint from it,
 * sets the SVG title and returns the SVG text; write_svg then stores that text. Errors from
 * reading the input are passed up as they are. Parse and conversion errors are prefixed with the
 * file's path.
 */
#include "kicad/render.hpp"

#include "kicad/extracted.hpp"
#include "kicad/files.hpp"
#include "kicad/footprint.hpp"
#include "kicad/svg.hpp"
#include "kicad/symbol_lib.hpp"
#include "util/json_file.hpp"

namespace kestrel::kicad {
namespace {

util::Result<util::json> read_description(const std::filesystem::path& file) {
    // A default Limits supplies the same byte cap that the KiCad file renders below use, so JSON
    // descriptions are bounded the same way.
    util::Result<std::string> text = read_input(file, Limits{}.max_bytes);
    if (!text) {
        return std::move(text).error();
    }
    util::json doc = util::parse_json(*text);
    // A discarded document is treated as a parse failure.
    if (doc.is_discarded()) {
        return util::Error(file.string() + ": not valid JSON");
    }
    return doc;
}

std::string caption(const std::string& name, const char* fallback) {
    // Example: an empty name with fallback "symbol" gives "symbol (from the datasheet)".
    return (name.empty() ? std::string(fallback) : name) + " (from the datasheet)";
}

}  // namespace

util::Result<std::string> symbol_file_svg(const std::filesystem::path& file, const std::optional<std::string>& symbol,
                                          std::optional<int> unit) {
    Limits limits;
    util::Result<std::string> text = read_input(file, limits.max_bytes);
    if (!text) {
        return std::move(text).error();
    }
    util::Result<SymbolLib> lib = read_symbol_lib(*text, limits);
    if (!lib) {
        return std::move(lib).error().context(file.string());
    }
    // The file's stem is passed so that, when no symbol is named, one named like the file can be
    // chosen.
    util::Result<const Symbol*> chosen = choose_symbol(*lib, symbol, file.stem().string());
    if (!chosen) {
        return std::move(chosen).error().context(file.string());
    }
    SymbolSvgOptions options;
    options.unit = unit;
    // The title comes from the chosen symbol's own name, not from the requested one.
    options.title = (*chosen)->name;
    return symbol_svg(**chosen, options).context(file.string());
}

util::Result<std::string> footprint_file_svg(const std::filesystem::path& file) {
    Limits limits;
    util::Result<std::string> text = read_input(file, limits.max_bytes);
    if (!text) {
        return std::move(text).error();
    }
    util::Result<Footprint> fp = read_footprint(*text, limits);
    if (!fp) {
        return std::move(fp).error().context(file.string());
    }
    FootprintSvgOptions options;
    options.title = fp->name;
    return footprint_svg(*fp, options);
}

util::Result<std::string> symbol_description_svg(const std::filesystem::path& file) {
    util::Result<util::json> doc = read_description(file);
    if (!doc) {
        return std::move(doc).error();
    }
    util::Result<Symbol> symbol = symbol_from_extracted(*doc);
    if (!symbol) {
        return std::move(symbol).error().context(file.string());
    }
    SymbolSvgOptions options;
    options.title = caption(symbol->name, "symbol");
    return symbol_svg(*symbol, options).context(file.string());
}

util::Result<std::string> footprint_description_svg(const std::filesystem::path& file) {
    util::Result<util::json> doc = read_description(file);
    if (!doc) {
        return std::move(doc).error();
    }
    util::Result<Footprint> fp = footprint_from_extracted(*doc);
    if (!fp) {
        return std::move(fp).error().context(file.string());
    }
    FootprintSvgOptions options;
    options.title = caption(fp->name, "footprint");
    return footprint_svg(*fp, options);
}

util::Status write_svg(const util::Result<std::string>& svg, const std::filesystem::path& out) {
    if (!svg) {
        // An errored result is returned as its error, and nothing is written.
        return svg.error();
    }
    return write_output(out, *svg);
}

}  // namespace kestrel::kicad
