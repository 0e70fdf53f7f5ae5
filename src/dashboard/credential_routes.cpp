// The credential routes: the stored vendor logins, listed, saved and deleted
// for the dashboard's credential panel (served to this machine only).

#include <string>
#include <vector>

#include "dashboard/actions.hpp"
#include "dashboard/requests.hpp"
#include "store/credentials.hpp"

namespace kestrel::dashboard {

// Lists every stored credential in the order the store returns them, each as host, username and
// password. A failed load is a 500 carrying the store's one-line error. The route table limits
// this route to Access::ThisMachine.
serve::Reply get_credentials(const serve::Request& /*request*/) {
    util::Result<std::vector<store::Credential>> loaded = store::load_credentials();
    if (!loaded) {
        return error_reply(500, loaded.error().one_line());
    }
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

// All three fields must be non-empty strings; a member that is missing or not a string reads as ""
// and is refused with 400.
serve::Reply post_credentials(const serve::Request& request) {
    util::Result<Body> body = Body::parse(request.body);
    if (!body) {
        return error_reply(400, body.error().message);
    }
    std::string host = body->text("host");
    std::string username = body->text("username");
    std::string password = body->text("password");
    if (host.empty() || username.empty() || password.empty()) {
        return error_reply(400, "host, username, password all required");
    }
    util::Status saved = store::upsert_credential(host, username, password, k_route_lock_wait);
    // Lock contention is tested before the generic failure, so a held store lock gives 503 with a
    // retry hint rather than 500.
    if (!saved && util::is_lock_busy(saved.error())) {
        return busy_reply("the credential store");
    }
    if (!saved) {
        return error_reply(500, saved.error().one_line());
    }
    util::ordered_json done;
    done["ok"] = true;
    return ordered_reply(done);
}

// The host is the rest of the path after "/api/credentials/", decoded; for example
// "example.com%3A8443" becomes "example.com:8443". The reply's "removed" echoes the bool the store
// returned, and a held lock again gives 503.
serve::Reply delete_credentials(const serve::Request& request) {
    std::string host = decode_credential_host(path_rest(request, "/api/credentials/"));
    util::Result<bool> removed = store::delete_credential(host, k_route_lock_wait);
    if (!removed && util::is_lock_busy(removed.error())) {
        return busy_reply("the credential store");
    }
    if (!removed) {
        return error_reply(500, removed.error().one_line());
    }
    util::ordered_json done;
    done["ok"] = true;
    done["removed"] = *removed;
    return ordered_reply(done);
}

}  // namespace kestrel::dashboard
