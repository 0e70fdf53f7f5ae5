/*
 * Prints the two next-step hints that follow an event, looked up by exact event name in k_hints;
 * an unknown event prints nothing.
 */
#include "hints/hints.hpp"

#include <string_view>

#include "common/output.hpp"
#include "util/text.hpp"

namespace kestrel::hints {

namespace {

// One event's pair of hints, printed first then second; a needs_mpn row prints nothing unless the
// caller has an MPN.
struct HintRow {
    std::string_view event;
    bool needs_mpn;
    std::string_view first;
    std::string_view second;
};

// "{mpn}" is replaced by the caller's MPN; "<MPN>" placeholders stay as written.
constexpr HintRow k_hints[] = {
    {"login", false, "after sign-in, heartbeat: `kestrel heartbeat <MPN> \"logged in to <source>\"`",
     "verify rails: `kestrel selfcheck`"},
    {"listed", false, "inspect one: `kestrel status <MPN>`", "fetch a missing one: `kestrel fetch <MPN>`"},
    {"pulled", true, "heartbeat: `kestrel heartbeat {mpn} \"pulled to incoming\"`",
     "import next: `kestrel import <path> --mpn <MPN>`"},
    {"status", true, "if anything is missing, fetch with `kestrel fetch {mpn}`",
     "heartbeat any user-visible action with `kestrel heartbeat {mpn} \"<stage>\"`"},
    {"fetched", true, "heartbeat the result: `kestrel heartbeat {mpn} imported`",
     "verify on disk: `kestrel status {mpn}`"},
    {"imported", true, "heartbeat: `kestrel heartbeat {mpn} imported`", "dashboard view: `kestrel status {mpn}`"},
};

}  // namespace

// Only the first row whose event matches is used, and the scan returns after it.
void print_next_hints(const std::string& event, const std::optional<std::string>& mpn) {
    for (const HintRow& row : k_hints) {
        if (row.event != event) {
            continue;
        }
        // A missing MPN for a needs_mpn row prints neither hint, rather than printing commands
        // with {mpn} left blank.
        if (row.needs_mpn && !mpn) {
            return;
        }
        // Rows without needs_mpn hold no {mpn}, so the empty fallback never reaches the text.
        // Example: event fetched with MPN X prints `kestrel heartbeat X imported`.
        const std::string value = mpn.value_or("");
        common::hint(util::replace_all(std::string(row.first), "{mpn}", value));
        common::hint(util::replace_all(std::string(row.second), "{mpn}", value));
        return;
    }
}

}  // namespace kestrel::hints
