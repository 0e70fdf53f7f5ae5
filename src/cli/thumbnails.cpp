// Commands still to be built: they answer that they are not available yet.

#include "cli/commands.hpp"

namespace kestrel::cli {

Status cmd_thumbnails(const ThumbnailsArgs& /*args*/) { return not_available("thumbnails"); }

}  // namespace kestrel::cli
