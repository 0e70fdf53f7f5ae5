// `kestrel selfcheck` and `kestrel hint`: the rails check before a fetch and
// the next step when the agent has lost the thread.

#include "hints/rails.hpp"
#include "cli/commands.hpp"

namespace kestrel::cli {

Status cmd_selfcheck(const SelfcheckArgs& /*args*/) {
    return hints::run_selfcheck(hints::live_probes());
}

Status cmd_hint(const HintArgs& /*args*/) {
    hints::run_hint(hints::live_probes());
    return {};
}

}  // namespace kestrel::cli
