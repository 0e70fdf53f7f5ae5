// Fuzz target for the extractor's and the checker's own parsers: every input
// is read as datasheet layout text (pin table, package, part names), as an
// extracted pin table and an info.json ledger, and as a KiCad symbol and
// footprint that are then compared with each other and with the pin table.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compare.hpp"
#include "datasheet.hpp"
#include "inputs.hpp"
#include "kicad/footprint.hpp"
#include "kicad/symbol_lib.hpp"
#include "part_number.hpp"
#include "pin_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // Datasheet text.
    (void)quarry::find_pin_table(text, "SOIC-8");
    (void)quarry::detect_package(text, text.substr(0, std::min<size_t>(size, 16)));
    (void)quarry::detect_manufacturer(text);
    (void)quarry::named_part(text, text.substr(0, std::min<size_t>(size, 12)));
    (void)quarry::base_part(text.substr(0, std::min<size_t>(size, 64)));

    // Extracted pin table and ledger.
    util::Result<std::vector<arbiter::TablePin>> table = arbiter::parse_pin_table(text);
    nlohmann::json info = nlohmann::json::parse(text, nullptr, false);
    (void)arbiter::untried_sources(info);

    // KiCad files and their comparisons.
    kicad::Limits limits;
    limits.max_bytes = 1u << 20;
    limits.max_nodes = 200'000;
    util::Result<kicad::SymbolLib> lib = kicad::read_symbol_lib(text, limits);
    util::Result<kicad::Footprint> fp = kicad::read_footprint(text, limits);
    arbiter::SymbolView symbol;
    if (lib.ok() && !lib->symbols.empty() && lib->symbols.front().problem.empty()) {
        symbol = arbiter::view_symbol(lib->symbols.front());
    }
    if (fp.ok()) {
        arbiter::FootprintView pads = arbiter::view_footprint(*fp);
        (void)arbiter::moved_pads(pads, pads);
        (void)arbiter::join_numbers(pads.numbers());
    }
    if (table.ok()) {
        (void)arbiter::compare_with_datasheet(symbol, *table, {}, true);
    }
    return 0;
}
