// Commands still to be built: they answer that they are not available yet.

#include "cli/commands.hpp"

namespace kestrel::cli {

Status cmd_validate(const ValidateArgs& /*args*/) { return not_available("validate"); }

}  // namespace kestrel::cli
