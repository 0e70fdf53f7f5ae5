#pragma once
// The extractor's JSON descriptions of a chip's pins and pads (the format is
// described in EXTRACTED_FORMAT.md next to this file), turned into the same
// symbol and footprint models the KiCad readers produce, so one drawing code
// serves both.

#include "kicad/footprint.hpp"
#include "kicad/symbol_lib.hpp"
#include "util/error.hpp"
#include "util/json_file.hpp"

namespace kestrel::kicad {

// A rectangular symbol with the described pins on their sides. When a pin
// names no side, inputs and power inputs go left, outputs, power outputs and
// open collectors/emitters and tri-states go right, and anything else goes to
// whichever of left and right has fewer pins so far. Fails with a one-line
// reason naming the first offending member.
util::Result<Symbol> symbol_from_extracted(const util::json& doc);

// A footprint holding the described pads (front copper, surface mount).
util::Result<Footprint> footprint_from_extracted(const util::json& doc);

}  // namespace kestrel::kicad
