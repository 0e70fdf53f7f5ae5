// Commands still to be built: they answer that they are not available yet.

#include "cli/commands.hpp"

namespace kestrel::cli {

Status cmd_fetch(const FetchArgs& /*args*/) { return not_available("fetch"); }

}  // namespace kestrel::cli
