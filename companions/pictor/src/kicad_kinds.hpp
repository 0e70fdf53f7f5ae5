#pragma once
// The symbol and footprint previews: a KiCad library file drawn as SVG.

#include <filesystem>

#include "util/error.hpp"

namespace kestrel::pictor {

// Draws the symbol named like the file's stem (else the first) of a .kicad_sym file.
util::Status render_symbol(const std::filesystem::path& source, const std::filesystem::path& out_svg);

// Draws a .kicad_mod footprint.
util::Status render_footprint(const std::filesystem::path& source, const std::filesystem::path& out_svg);

}  // namespace kestrel::pictor
