// The background action routes: each starts a `kestrel` run the server does
// not wait for, records the "dashboard kicked" heartbeat and answers at once.

#include <filesystem>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "dashboard/actions.hpp"
#include "dashboard/detached.hpp"
#include "dashboard/requests.hpp"
#include "heartbeat/heartbeat.hpp"
#include "library/chip.hpp"
#include "serve/activity.hpp"
#include "util/json_file.hpp"

namespace kestrel::dashboard {

namespace fs = std::filesystem;

namespace {

// The server's own heartbeats go straight into its activity slot: no post to
// itself (it would wait on this very request), no card to scroll on the window
// the user just pressed a button in, and no lines for an agent in the log.
heartbeat::HeartbeatSinks server_sinks() {
    heartbeat::HeartbeatSinks sinks;
    sinks.deliver = [](const std::string& record) {
        serve::activity_store().store(record, util::unix_now());
        return true;
    };
    sinks.lock_wait = k_route_lock_wait;
    return sinks;
}

// Text from the request that lands in the child's argv: a value beginning with
// '-' would be read as an option of the child, so it is glued to its option
// ("--mpn=-x") or, for a positional, put after "--".
bool looks_like_option(const std::string& value) {
    return !value.empty() && value.front() == '-';
}

std::vector<std::string> with_value(std::vector<std::string> argv, const std::string& option,
                                    const std::string& value) {
    if (looks_like_option(value)) {
        argv.push_back(option + "=" + value);
    } else {
        argv.push_back(option);
        argv.push_back(value);
    }
    return argv;
}

// Starts `kestrel <args>` in the background, records the "dashboard kicked"
// heartbeat and replies.
serve::Reply kick(const std::string& action, const std::string& mpn, std::vector<std::string> args) {
    // A chip folder that leads out of the library is never written through:
    // the heartbeat below and the child would both write into its target.
    std::error_code ec;
    const bool present = fs::exists(fs::symlink_status(common::library_root() / mpn, ec));
    if (present && !library::open_chip_folder(mpn)) {
        return error_reply(404, "no library/" + mpn + "/");
    }
    args.insert(args.begin(), "kestrel");
    util::Result<int> started = start_and_forget(args);
    if (!started) {
        return error_reply(500, "could not spawn kestrel " + action + ": " + started.error().one_line());
    }
    (void)heartbeat::post_heartbeat(mpn, "dashboard kicked: " + action, server_sinks());
    util::ordered_json body;
    body["ok"] = true;
    body["action"] = action;
    body["mpn"] = mpn;
    body["hint"] = "polling /api/library shows new state";
    return ordered_reply(body);
}

}  // namespace

serve::Reply post_validate(const serve::Request& request) {
    std::string mpn = path_rest(request, "/api/validate/");
    if (looks_like_option(mpn)) {
        return kick("validate", mpn, {"validate", "--", mpn});
    }
    return kick("validate", mpn, {"validate", mpn});
}

serve::Reply post_thumbnails(const serve::Request& request) {
    std::string mpn = path_rest(request, "/api/thumbnails/");
    std::vector<std::string> argv = with_value({"thumbnails"}, "--mpn", mpn);
    argv.push_back("--force");
    return kick("thumbnails", mpn, argv);
}

serve::Reply post_refetch(const serve::Request& request) {
    std::string mpn = path_rest(request, "/api/refetch/");
    RefetchQuery query = parse_refetch_query(request.query);
    if (query.format.empty() || query.source.empty()) {
        return error_reply(400, "need ?format=X&source=Y");
    }
    std::vector<std::string> options = with_value(with_value({}, "--format", query.format), "--source", query.source);
    std::vector<std::string> argv = {"refetch"};
    if (looks_like_option(mpn)) {
        // Everything after "--" is positional, so the options come first.
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"--", mpn});
    } else {
        argv.push_back(mpn);
        argv.insert(argv.end(), options.begin(), options.end());
    }
    return kick("refetch", mpn, argv);
}

}  // namespace kestrel::dashboard
