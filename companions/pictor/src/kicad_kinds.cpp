#include "kicad_kinds.hpp"

#include <optional>

#include "kicad/render.hpp"

namespace kestrel::pictor {

// The same in-process renders velm-symbol and velm-footprint run, so a preview
// looks the same whichever program drew it.
util::Status render_symbol(const std::filesystem::path& source, const std::filesystem::path& out_svg) {
    return kicad::write_svg(kicad::symbol_file_svg(source), out_svg);
}

util::Status render_footprint(const std::filesystem::path& source, const std::filesystem::path& out_svg) {
    return kicad::write_svg(kicad::footprint_file_svg(source), out_svg);
}

}  // namespace kestrel::pictor
