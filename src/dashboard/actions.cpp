// The action routes other than `open`: background runs, reveal, orientation,
// credentials and delivery. Every failure becomes a JSON error reply; nothing
// here stops the server.

#include "dashboard/actions.hpp"

#include <string_view>
#include <system_error>
#include <vector>

#include "common/paths.hpp"
#include "dashboard/actions_spawn.hpp"
#include "dashboard/actions_support.hpp"
#include "deliver/deliver.hpp"
#include "heartbeat/heartbeat.hpp"
#include "serve/activity.hpp"
#include "library/chip.hpp"
#include "store/credentials.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace kestrel::dashboard {

namespace {

namespace fs = std::filesystem;

// The rest of the routing path after `prefix`, verbatim.
std::string path_rest(const serve::Request& request, std::string_view prefix) {
    // A path outside the prefix yields the empty string, which callers pass on as the MPN.
    if (!util::starts_with(request.path, prefix)) {
        return std::string();
    }
    return request.path.substr(prefix.size());
}

// The server's own heartbeats go straight into its activity slot: no post to
// itself (it would wait on this very request), no card to scroll on the window
// the user just pressed a button in, and no lines for an agent in the log.
heartbeat::HeartbeatSinks server_sinks() {
    // Only deliver is set, so every other sink keeps its default; returning true counts the
    // heartbeat as delivered once it is stored with the current unix time.
    heartbeat::HeartbeatSinks sinks;
    sinks.deliver = [](const std::string& record) {
        serve::activity_store().store(record, util::unix_now());
        return true;
    };
    return sinks;
}

// Text from the request that lands in the child's argv: a value beginning with
// '-' would be read as an option of the child, so it is glued to its option
// ("--mpn=-x") or, for a positional, put after "--".
bool looks_like_option(const std::string& value) { return !value.empty() && value.front() == '-'; }

// Takes argv by value and returns the extended copy, so calls nest: with_value({}, "--format",
// "-s") gives {"--format=-s"}, while "step" gives {"--format", "step"}.
std::vector<std::string> with_value(std::vector<std::string> argv, const std::string& option, const std::string& value) {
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
    // The program name goes first so the vector is a whole command line for start_and_forget.
    args.insert(args.begin(), "kestrel");
    util::Result<int> started = start_and_forget(args);
    // A spawn failure answers 500 before any heartbeat, so the activity slot records only runs
    // that started.
    if (!started) {
        return error_reply(500, "could not spawn kestrel " + action + ": " + started.error().one_line());
    }
    (void)heartbeat::post_heartbeat(mpn, "dashboard kicked: " + action, server_sinks());
    // ordered_json keeps insertion order, so clients see ok, action, mpn and hint in that order.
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
    // An MPN such as "-x" becomes "validate -- -x", so the child reads it as the chip and not as
    // an option.
    if (looks_like_option(mpn)) {
        return kick("validate", mpn, {"validate", "--", mpn});
    }
    return kick("validate", mpn, {"validate", mpn});
}

serve::Reply post_thumbnails(const serve::Request& request) {
    std::string mpn = path_rest(request, "/api/thumbnails/");
    std::vector<std::string> argv = with_value({"thumbnails"}, "--mpn", mpn);
    // Always forced: a button press re-renders every thumbnail instead of skipping those reported
    // up to date.
    argv.push_back("--force");
    return kick("thumbnails", mpn, argv);
}

serve::Reply post_refetch(const serve::Request& request) {
    std::string mpn = path_rest(request, "/api/refetch/");
    RefetchQuery query = parse_refetch_query(request.query);
    // Both parameters are required before anything is spawned; either one empty answers 400.
    if (query.format.empty() || query.source.empty()) {
        return error_reply(400, "need ?format=X&source=Y");
    }
    // Example: format "step", source "-s" and MPN "-x" give "refetch --format step --source=-s --
    // -x"; a plain MPN "ABC" gives "refetch ABC --format step --source=-s".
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

serve::Reply post_reveal(const serve::Request& request) {
    // A body that does not parse is answered 400 with the parser's own message.
    util::Result<Body> body = Body::parse(request.body);
    if (!body) {
        return error_reply(400, body.error().message);
    }
    // An empty MPN reveals the library itself.
    std::string mpn = body->text("mpn");
    fs::path target = common::library_root();
    if (!mpn.empty()) {
        // The MPN is checked before it is joined to the root, so a rejected value never forms a
        // path.
        if (!valid_body_mpn(mpn)) {
            return error_reply(400, "invalid mpn");
        }
        target /= mpn;
        std::error_code ec;
        // An error while checking leaves the result false, so it also answers 404.
        if (!fs::exists(target, ec)) {
            return error_reply(404, "no library folder for mpn " + mpn);
        }
    }
    const std::string path = target.string();
    // Runs the reveal tool and waits for it; a launch failure (500 with the error) is kept apart
    // from the tool exiting unsuccessfully (500 with its captured stderr).
    util::Result<util::ProcessResult> ran = util::run({"velm-vscode", "reveal", path});
    if (!ran) {
        return error_reply(500, "velm-vscode not runnable: " + ran.error().one_line());
    }
    if (!ran->success()) {
        util::ordered_json failed;
        failed["error"] = "velm-vscode failed";
        failed["stderr"] = ran->err;
        return ordered_reply(failed, 500);
    }
    util::ordered_json done;
    done["ok"] = true;
    done["path"] = path;
    return ordered_reply(done);
}

serve::Reply post_deliver(const serve::Request& request) {
    ChipRequest chip = read_chip_request(request);
    // read_chip_request does the body and MPN checks; any refusal it built is returned as the
    // reply.
    if (chip.refusal) {
        return *chip.refusal;
    }
    // The target falls back to "kicad" only when the field is absent; the deliver result goes to
    // json_reply as is.
    std::string target = chip.body->field("target").value_or("kicad");
    return serve::json_reply(deliver::deliver(chip.mpn, target));
}

serve::Reply post_orientation(const serve::Request& request) {
    util::Result<Body> body = Body::parse(request.body);
    if (!body) {
        return error_reply(400, body.error().message);
    }
    std::string mpn = body->text("mpn");
    // Checks run body, MPN, axis, then file existence, so the first one that fails decides the
    // status.
    if (!valid_body_mpn(mpn)) {
        return error_reply(400, "invalid mpn");
    }
    std::string axis = body->text("axis");
    if (!accepted_axis(axis)) {
        return error_reply(400, "axis must be 'z' or 'y'");
    }
    const fs::path info = library::info_path(mpn);
    std::error_code ec;
    // This early 404 avoids the locked update for a chip with no record; the callback still
    // handles Missing, since the file is read afresh there.
    if (!fs::exists(info, ec)) {
        return error_reply(404, "no info.json for " + mpn);
    }

    // The whole record is rewritten under the folder lock, keeping every key
    // this route does not own.
    std::optional<serve::Reply> refused;
    // The callback receives the current read of the file; returning a record asks for it to be
    // written, and an Error ends the update. Each failure branch fills refused first, so the HTTP
    // reply reflects the read state and not the short error handed to update_json.
    util::Status written = util::update_json(info, [&](const util::JsonRead& current)
                                                       -> util::Result<std::optional<util::json>> {
        switch (current.state) {
        case util::ReadState::Missing:
            refused = error_reply(404, "no info.json for " + mpn);
            return util::Error("missing");
        case util::ReadState::Unreadable:
            refused = error_reply(500, "read info.json: " + current.error);
            return util::Error("unreadable");
        case util::ReadState::Unparseable:
            refused = error_reply(500, "parse info.json: " + current.error);
            return util::Error("unparseable");
        case util::ReadState::Ok:
            break;
        }
        // A valid JSON array or scalar is refused too, since keys can only be set on an object.
        if (!current.value.is_object()) {
            refused = error_reply(500, "parse info.json: not a JSON object");
            return util::Error("not an object");
        }
        // Copying the whole record keeps every other key; only the two orientation keys are
        // replaced.
        util::json record = current.value;
        long long now = util::unix_now();
        record["chosen_up_axis"] = axis;
        // The time is stored as a decimal string, or as the empty string when unix_now gives zero
        // or less.
        record["chosen_up_axis_at"] = now > 0 ? std::to_string(now) : std::string();
        return std::optional<util::json>(std::move(record));
    });
    // refused is tested before written: when the callback refused, written also fails, and the
    // more specific reply wins.
    if (refused) {
        return *refused;
    }
    if (!written) {
        return error_reply(500, "write info.json: " + written.error().one_line());
    }
    util::ordered_json done;
    done["ok"] = true;
    done["mpn"] = mpn;
    done["axis"] = axis;
    return ordered_reply(done);
}

serve::Reply get_credentials(const serve::Request& /*request*/) {
    util::Result<std::vector<store::Credential>> loaded = store::load_credentials();
    if (!loaded) {
        return error_reply(500, loaded.error().one_line());
    }
    // Built as an explicit array so an empty store replies with [] rather than null, keeping the
    // order load_credentials returned.
    util::ordered_json list = util::ordered_json::array();
    for (const store::Credential& credential : *loaded) {
        util::ordered_json entry;
        entry["host"] = credential.host;
        entry["username"] = credential.username;
        entry["password"] = credential.password;
        list.push_back(std::move(entry));
    }
    util::ordered_json body;
    body["credentials"] = std::move(list);
    return ordered_reply(body);
}

serve::Reply post_credentials(const serve::Request& request) {
    util::Result<Body> body = Body::parse(request.body);
    if (!body) {
        return error_reply(400, body.error().message);
    }
    std::string host = body->text("host");
    std::string username = body->text("username");
    std::string password = body->text("password");
    // An empty string in any of the three fields answers 400 before the store is touched.
    if (host.empty() || username.empty() || password.empty()) {
        return error_reply(400, "host, username, password all required");
    }
    util::Status saved = store::upsert_credential(host, username, password);
    if (!saved) {
        return error_reply(500, saved.error().one_line());
    }
    util::ordered_json done;
    done["ok"] = true;
    return ordered_reply(done);
}

serve::Reply delete_credentials(const serve::Request& request) {
    // The path remainder goes through decode_credential_host before the lookup.
    std::string host = decode_credential_host(path_rest(request, "/api/credentials/"));
    util::Result<bool> removed = store::delete_credential(host);
    if (!removed) {
        return error_reply(500, removed.error().one_line());
    }
    util::ordered_json done;
    done["ok"] = true;
    // A false result is still a success reply, carrying removed set to false.
    done["removed"] = *removed;
    return ordered_reply(done);
}

}  // namespace kestrel::dashboard
