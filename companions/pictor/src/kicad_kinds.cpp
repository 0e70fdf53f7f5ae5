#include "kicad_kinds.hpp"

namespace kestrel::pictor {

util::Status render_symbol(const std::filesystem::path&, const std::string&, const std::filesystem::path&) {
    return util::Error("the symbol renderer is not part of this build");
}

util::Status render_footprint(const std::filesystem::path&, const std::filesystem::path&) {
    return util::Error("the footprint renderer is not part of this build");
}

}  // namespace kestrel::pictor
