// Commands still to be built: they answer that they are not available yet.

#include "cli/commands.hpp"

namespace kestrel::cli {

Status cmd_pull(const PullArgs& /*args*/) { return not_available("pull"); }
Status cmd_refetch(const RefetchArgs& /*args*/) { return not_available("refetch"); }

}  // namespace kestrel::cli
