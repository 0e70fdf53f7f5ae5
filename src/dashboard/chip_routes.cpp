// The action routes on one chip's folder: reveal, delivery and the chosen up
// axis of its 3D model. Every failure becomes a JSON error reply; nothing here
// stops the server.

#include "dashboard/actions.hpp"

#include <string_view>
#include <system_error>
#include <vector>

#include "common/paths.hpp"
#include "dashboard/requests.hpp"
#include "deliver/deliver.hpp"
#include "library/chip.hpp"
#include "util/process.hpp"

namespace kestrel::dashboard {

namespace fs = std::filesystem;

// Resolves the folder to reveal, then runs `velm-vscode reveal` on it. An empty MPN reveals the
// library root. Otherwise the MPN must pass valid_body_mpn and have a folder, or the reply is 400
// or 404. A program that cannot be started gives 500 with its one-line error; one that exits
// unsuccessfully gives 500 with its stderr; success echoes the revealed path.
serve::Reply post_reveal(const serve::Request& request) {
    util::Result<Body> body = Body::parse(request.body);
    if (!body) {
        return error_reply(400, body.error().message);
    }
    // An empty MPN reveals the library itself.
    std::string mpn = body->text("mpn");
    fs::path target = common::library_root();
    if (!mpn.empty()) {
        // The check runs before the name is joined to the root, and valid_body_mpn refuses any
        // "..", so a name such as "a/../b" never reaches the path.
        if (!valid_body_mpn(mpn)) {
            return error_reply(400, "invalid mpn");
        }
        target /= mpn;
        if (!library::open_chip_folder(mpn)) {
            return error_reply(404, "no library folder for mpn " + mpn);
        }
    }
    const std::string path = target.string();
    // A failure here means the program could not be run at all. An unsuccessful exit is handled
    // separately below, so the page can tell the two apart.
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

// read_chip_request does the JSON, MPN and folder checks in that order and hands back the first
// refusal. Whatever deliver::deliver returns is sent as JSON unchanged.
serve::Reply post_deliver(const serve::Request& request) {
    ChipRequest chip = read_chip_request(request);
    if (chip.refusal) {
        return *chip.refusal;
    }
    // Only a missing or non-string "target" falls back to "kicad". A present empty string stays
    // "", because field returns it as a value.
    std::string target = chip.body->field("target").value_or("kicad");
    return serve::json_reply(deliver::deliver(chip.mpn, target));
}

// Unlike the other chip routes, this one does not check the folder up front. A missing chip shows
// up as record_up_axis's Missing failure (404), and the read, parse and write failures each become
// a 500 naming the step.
serve::Reply post_orientation(const serve::Request& request) {
    util::Result<Body> body = Body::parse(request.body);
    if (!body) {
        return error_reply(400, body.error().message);
    }
    std::string mpn = body->text("mpn");
    if (!valid_body_mpn(mpn)) {
        return error_reply(400, "invalid mpn");
    }
    std::string axis = body->text("axis");
    if (!accepted_axis(axis)) {
        return error_reply(400, "axis must be 'z' or 'y'");
    }
    if (std::optional<library::RecordError> failed =
            library::record_up_axis(mpn, axis, util::unix_now(), k_route_lock_wait)) {
        switch (failed->failure) {
            case library::RecordFailure::Missing:
                return error_reply(404, "no info.json for " + mpn);
            case library::RecordFailure::Unreadable:
                return error_reply(500, "read info.json: " + failed->detail);
            case library::RecordFailure::Unparseable:
                return error_reply(500, "parse info.json: " + failed->detail);
            case library::RecordFailure::Unwritable:
                return error_reply(500, "write info.json: " + failed->detail);
            case library::RecordFailure::Busy:
                return busy_reply("library/" + mpn + "/");
        }
    }
    util::ordered_json done;
    done["ok"] = true;
    done["mpn"] = mpn;
    done["axis"] = axis;
    return ordered_reply(done);
}

}  // namespace kestrel::dashboard
