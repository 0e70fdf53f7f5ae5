// `kestrel heartbeat`: reports the agent's current stage to the dashboard.

#include "heartbeat/heartbeat.hpp"
#include "cli/commands.hpp"

namespace kestrel::cli {

Status cmd_heartbeat(const HeartbeatArgs& args) {
    return heartbeat::post_heartbeat(args.mpn, args.stage);
}

}  // namespace kestrel::cli
