#pragma once
// SVG previews of symbols and footprints, drawn in-process so every program
// that renders previews draws them the same way.

#include <optional>
#include <string>

#include "kicad/footprint.hpp"
#include "kicad/symbol_lib.hpp"
#include "util/error.hpp"

namespace kestrel::kicad {

struct SymbolSvgOptions {
    std::optional<int> unit;  // draw only this unit; all units side by side when absent
    std::string title;        // a caption under the drawing; none when empty
};

// The symbol's body, its visible pins with numbers and names, pin 1 marked and
// the reference and value texts. Fails when `options.unit` names a unit the
// symbol does not have.
util::Result<std::string> symbol_svg(const Symbol& symbol, const SymbolSvgOptions& options = {});

struct FootprintSvgOptions {
    std::string title;  // a caption under the drawing; none when empty
};

// Pads with their numbers, copper, silkscreen, courtyard and fabrication layers
// in distinct colours, pin 1 marked and a scale bar. Never fails: an empty
// footprint draws as an empty frame with its scale bar.
std::string footprint_svg(const Footprint& footprint, const FootprintSvgOptions& options = {});

}  // namespace kestrel::kicad
