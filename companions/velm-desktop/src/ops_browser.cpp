// Browser operations. Sessions are pages: the session table maps each session
// id to the DevTools target of its window. Calls that only use an existing
// window never start a browser (a heartbeat must not launch one just to learn
// that no dashboard window is open); calls that open windows start it.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "browser.hpp"
#include "ops.hpp"
#include "paths.hpp"
#include "state.hpp"
#include "util/json_file.hpp"

namespace velm {

namespace util = kestrel::util;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Serves the browser requests of the bridge. Each op reads its fields, resolves a session through
// the stored session table to a profile and a DevTools target id, and then drives that profile's
// browser with CdpConnection calls, each bounded by a deadline. Ops that may need a new window
// take the ProfileLock and call ensure_browser. The others reach an existing page with
// connect_browser or connect_page and answer session_not_found or browser_unavailable when they
// cannot. Every change to a session's target or URL is written back with remember or
// store_sessions. Closing a window or quitting a profile removes entries with forget_sessions.
constexpr const char* k_default_profile = "kestrel";
// k_browser_start is what ensure_browser may spend bringing a browser up; the other limits bound
// page loads, evaluations and screenshots.
constexpr seconds k_browser_start{20};
constexpr milliseconds k_open_load_wait{15'000};
// Kept as plain millisecond counts because they only serve as defaults for a request's timeoutMs.
constexpr long long k_navigate_wait_ms = 30'000;
constexpr long long k_eval_limit_ms = 60'000;
// Bounds single DevTools calls that should answer promptly, such as listing, activating, creating
// and closing targets and opening page connections.
constexpr seconds k_short{5};
constexpr milliseconds k_rescan_load_wait{8'000};
constexpr seconds k_screenshot_limit{20};

// What the bridge keeps of one page target: rescan compares the URL with the session record, and
// list_windows reports it with the title.
struct PageTarget {
    std::string url;
    std::string title;
};

// The page targets of a browser, by target id.
util::Result<std::map<std::string, PageTarget>> page_targets(CdpConnection& browser) {
    // Lists every target, but only those of type page are kept, so other kinds of target never
    // count as windows.
    util::Result<json> listed = browser.call("Target.getTargets", json::object(), after(k_short));
    if (!listed) {
        return std::move(listed).error();
    }
    std::map<std::string, PageTarget> pages;
    for (const json& info : listed->value("targetInfos", json::array())) {
        if (info.value("type", "") == "page") {
            pages[info.value("targetId", "")] = {info.value("url", ""), info.value("title", "")};
        }
    }
    return pages;
}

// Outcome of navigate. `loaded` is true only when this navigation's load event arrived or it was a
// same-document navigation; `note` explains any other case and is copied into the reply.
struct Navigation {
    bool loaded = false;
    std::string note;
};

// Points a page at `url` and waits up to `wait` for its load event. Only a
// failed navigation is an error; a page still loading at the limit is not. An
// aborted navigation (the address answered with a download) ends the wait.
util::Result<Navigation> navigate(CdpConnection& page, const std::string& url, milliseconds wait) {
    // Setup calls share one deadline of wait plus k_short. With the default 15 000 ms open wait,
    // the three setup calls may use up to 20 000 ms, and the load wait below then gets its own
    // full `wait`.
    const Deadline deadline = after(wait + k_short);
    // Both enables come before Page.navigate so the lifecycle events of this navigation can reach
    // wait_event.
    if (util::Result<json> r = page.call("Page.enable", json::object(), deadline); !r) {
        return std::move(r).error();
    }
    if (util::Result<json> r = page.call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, deadline); !r) {
        return std::move(r).error();
    }
    util::Result<json> nav = page.call("Page.navigate", {{"url", url}}, deadline);
    if (!nav) {
        return std::move(nav).error();
    }
    const std::string error_text = nav->value("errorText", "");
    // An aborted navigation is reported as loaded=false with a note rather than an error, so
    // callers watching for a download carry on.
    if (error_text == "net::ERR_ABORTED") {
        return Navigation{false, "the address started a download or the navigation was replaced"};
    }
    if (!error_text.empty()) {
        return util::Error("navigating to " + url + ": " + error_text);
    }
    const std::string loader = nav->value("loaderId", "");
    const std::string frame = nav->value("frameId", "");
    // With no loaderId the document changed in place, so no load event will follow and the wait is
    // skipped.
    if (loader.empty()) {
        return Navigation{true, "same-document navigation"};
    }
    // Matches only the load event carrying this navigation's loaderId and frameId, so a load from
    // an earlier navigation of the same page cannot end the wait early.
    util::Result<json> loaded = page.wait_event(
        [&](const json& event) {
            if (event.value("method", "") != "Page.lifecycleEvent") {
                return false;
            }
            const json& p = event["params"];
            return p.value("name", "") == "load" && p.value("loaderId", "") == loader &&
                   p.value("frameId", "") == frame;
        },
        after(wait));
    // Any wait_event failure, timeout included, is reported as still loading rather than as an
    // error.
    if (!loaded) {
        return Navigation{false, "the page was still loading after " + std::to_string(wait.count()) + " ms"};
    }
    return Navigation{true, ""};
}

// Builds the success body shared by open_window and navigate; `note` appears only when navigate
// set one.
json navigation_reply(const std::string& session, const std::string& target, const Navigation& nav) {
    json body = {{"ok", true}, {"sessionId", session}, {"targetId", target}, {"loaded", nav.loaded}};
    if (!nav.note.empty()) {
        body["note"] = nav.note;
    }
    return body;
}

// A session with a live page, or the reply that says why there is none.
struct SessionPage {
    SessionRecord record;
    // find_session_page fills this with a connection to the session's page on every SessionPage it
    // returns.
    std::optional<CdpConnection> page;
};

// Reads the table afresh on each call. On failure it returns nullopt and writes the reply into
// `why`, using session_not_found both for an unknown id and for a page that no longer accepts a
// connection.
std::optional<SessionPage> find_session_page(const std::string& session, Reply& why, Deadline deadline) {
    SessionTable table = read_sessions();
    auto it = table.find(session);
    if (it == table.end()) {
        why = failure("no window for session \"" + session + "\"", "session_not_found");
        return std::nullopt;
    }
    util::Result<CdpConnection> page = connect_page(it->second.profile, it->second.target_id, deadline);
    if (!page) {
        why = failure("the window of session \"" + session + "\" is gone", "session_not_found");
        return std::nullopt;
    }
    return SessionPage{it->second, std::move(*page)};
}

// Records `session` for `target`, keeping the table's other sessions.
void remember(const std::string& session, const std::string& profile, const std::string& target,
              const std::string& url) {
    (void)store_session(session, {profile, target, url});
}

// A fresh window: the browser's first blank page when nobody owns it (so a
// just-started browser shows no stray empty window), else a new window.
util::Result<std::string> new_window(CdpConnection& browser, const std::map<std::string, PageTarget>& pages) {
    // Every target id recorded for any session, across all profiles, counts as owned.
    std::set<std::string> owned;
    for (const auto& [id, record] : read_sessions()) {
        owned.insert(record.target_id);
    }
    // Only an unowned page still on about:blank is reused. Because `pages` is a std::map, the
    // first such page in target-id order wins.
    for (const auto& [id, page] : pages) {
        if (page.url == "about:blank" && owned.count(id) == 0) {
            return id;
        }
    }
    // Otherwise a new top-level window is created. An empty targetId in the reply is passed back
    // as is, and the caller treats it as no window.
    util::Result<json> created =
        browser.call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, after(k_short));
    if (!created) {
        return std::move(created).error();
    }
    return created->value("targetId", "");
}

// An absent or empty `given` yields k_default_profile, and any other value comes back unchanged;
// callers then check the result with safe_component.
std::string profile_of(const Fields&, const std::optional<std::string>& given) {
    return given && !given->empty() ? *given : k_default_profile;
}

// Opens (or reuses) the session's window and points it at `url`.
Reply show_in_session(const std::string& session, const std::string& profile, const std::string& url,
                      milliseconds wait) {
    // The lock stays in scope until the function returns, covering browser start, window choice
    // and the session write.
    util::Result<ProfileLock> lock = ProfileLock::acquire(profile);
    if (!lock) {
        return failure(lock.error().one_line());
    }
    // Starts the profile's browser when none runs, allowing it k_browser_start (20 s) to come up.
    util::Result<CdpConnection> browser = ensure_browser(profile, after(k_browser_start));
    if (!browser) {
        return failure(browser.error().one_line(), "browser_unavailable");
    }
    util::Result<std::map<std::string, PageTarget>> pages = page_targets(*browser);
    if (!pages) {
        return failure(pages.error().one_line(), "browser_unavailable");
    }
    std::string target;
    SessionTable table = read_sessions();
    // The recorded window is reused only when it belongs to the same profile and its target is
    // still listed. A session switching profile, or whose window was closed, gets a fresh window.
    if (auto it = table.find(session);
        it != table.end() && it->second.profile == profile && pages->count(it->second.target_id) > 0) {
        target = it->second.target_id;
    } else {
        util::Result<std::string> created = new_window(*browser, *pages);
        // An error and an empty target id both end here as a failure.
        if (!created || created->empty()) {
            return failure(created ? "the browser opened no window" : created.error().one_line());
        }
        target = *created;
    }
    // The session is recorded before navigating, so it points at this window even when the load
    // fails or times out.
    remember(session, profile, target, url);
    (void)browser->call("Target.activateTarget", {{"targetId", target}}, after(k_short));
    // A connection to the page itself, separate from the browser-level connection used for target
    // calls.
    util::Result<CdpConnection> page = connect_page(profile, target, after(k_short));
    if (!page) {
        return failure(page.error().one_line());
    }
    // The window is open even when the address does not load: it shows the
    // browser's error page, where the user can retry, and callers that go on
    // to watch for a download keep watching.
    util::Result<Navigation> nav = navigate(*page, url, wait);
    // A navigation error still yields success, with loaded=false and the error text in
    // navigationError.
    if (!nav) {
        json body = navigation_reply(session, target, Navigation{false, ""});
        body["navigationError"] = nav.error().one_line();
        return success(body);
    }
    return success(navigation_reply(session, target, *nav));
}

}  // namespace

// Takes sessionId and url, plus optional profile and timeoutMs (default 15 000 ms). A field
// problem, or a profile that is not a plain name, is a bad request before the browser is touched.
Reply op_open_window(const json& request) {
    Fields f(request);
    const std::string session = f.text("sessionId");
    const std::optional<std::string> profile = f.optional_text("profile");
    const std::string url = f.text("url");
    const long long wait = f.milliseconds("timeoutMs", k_open_load_wait.count());
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    const std::string chosen = profile_of(f, profile);
    if (!safe_component(chosen)) {
        return bad_request("\"profile\" must be a plain name");
    }
    return show_in_session(session, chosen, url, milliseconds(wait));
}

// Opens `url` in the profile's browser without recording a session. An unowned blank page is
// reused and navigated; otherwise a new tab is created already pointing at `url`. The reply
// carries only the target id.
Reply open_browser_tab(const std::string& profile, const std::string& url) {
    util::Result<ProfileLock> lock = ProfileLock::acquire(profile);
    if (!lock) {
        return failure(lock.error().one_line());
    }
    util::Result<CdpConnection> browser = ensure_browser(profile, after(k_browser_start));
    if (!browser) {
        return failure(browser.error().one_line(), "browser_unavailable");
    }
    util::Result<std::map<std::string, PageTarget>> pages = page_targets(*browser);
    if (!pages) {
        return failure(pages.error().one_line(), "browser_unavailable");
    }
    std::set<std::string> owned;
    for (const auto& [id, record] : read_sessions()) {
        owned.insert(record.target_id);
    }
    for (const auto& [id, page] : *pages) {
        // A blank page that fails to connect is skipped and the next candidate is tried.
        if (page.url == "about:blank" && owned.count(id) == 0) {
            (void)browser->call("Target.activateTarget", {{"targetId", id}}, after(k_short));
            util::Result<CdpConnection> conn = connect_page(profile, id, after(k_short));
            if (conn) {
                (void)navigate(*conn, url, k_open_load_wait);
                return success({{"ok", true}, {"targetId", id}});
            }
        }
    }
    // No newWindow flag is passed, so the target opens as a tab rather than a separate window.
    util::Result<json> created = browser->call("Target.createTarget", {{"url", url}}, after(k_short));
    if (!created) {
        return failure(created.error().one_line());
    }
    return success({{"ok", true}, {"targetId", created->value("targetId", "")}});
}

// The profile comes from the session record, or is k_default_profile for an unknown session.
// find_session_page serves only as a liveness check here, so its failure reply is discarded.
Reply op_open_tab(const json& request) {
    Fields f(request);
    const std::string session = f.text("sessionId");
    const std::string url = f.text("url");
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    SessionTable table = read_sessions();
    auto it = table.find(session);
    const std::string profile = it == table.end() ? k_default_profile : it->second.profile;
    Reply ignored;
    std::optional<SessionPage> live = find_session_page(session, ignored, after(k_short));
    if (!live) {
        // No window yet: the tab becomes the session's window.
        return show_in_session(session, profile, url, k_open_load_wait);
    }
    // Uses connect_browser rather than ensure_browser: a live session page means the browser
    // already runs.
    util::Result<CdpConnection> browser = connect_browser(profile, after(k_short));
    if (!browser) {
        return failure(browser.error().one_line(), "browser_unavailable");
    }
    // The new tab lands in the last active window, so bring the session's forward first.
    (void)browser->call("Target.activateTarget", {{"targetId", live->record.target_id}}, after(k_short));
    // The new tab is not recorded, so the session keeps its original window as its target.
    util::Result<json> created = browser->call("Target.createTarget", {{"url", url}}, after(k_short));
    if (!created) {
        return failure(created.error().one_line());
    }
    return success({{"ok", true}, {"sessionId", session}, {"targetId", created->value("targetId", "")}});
}

// Takes sessionId and url, with timeoutMs defaulting to 30 000 ms.
Reply op_navigate(const json& request) {
    Fields f(request);
    const std::string session = f.text("sessionId");
    const std::string url = f.text("url");
    const long long wait = f.milliseconds("timeoutMs", k_navigate_wait_ms);
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    Reply why;
    std::optional<SessionPage> live = find_session_page(session, why, after(k_short));
    if (!live) {
        return why;
    }
    // The new URL is stored before navigating, so rescan reopens this address even if the load is
    // interrupted.
    remember(session, live->record.profile, live->record.target_id, url);
    util::Result<Navigation> nav = navigate(*live->page, url, milliseconds(wait));
    // Unlike show_in_session, a failed navigation is a failure here (navigation_failed), while a
    // load timeout stays a success with loaded=false.
    if (!nav) {
        return failure(nav.error().one_line(), "navigation_failed");
    }
    return success(navigation_reply(session, live->record.target_id, *nav));
}

Reply op_eval(const json& request) {
    Fields f(request);
    const std::string session = f.text("sessionId");
    auto expr = request.find("expr");
    // `expr` is checked only when the earlier fields parsed, so a bad sessionId is reported first
    // through f.problem below.
    if (f.problem().empty() && (expr == request.end() || !expr->is_string())) {
        return bad_request(expr == request.end() ? "missing key \"expr\"" : "\"expr\" must be a string");
    }
    const long long limit = f.milliseconds("timeoutMs", k_eval_limit_ms);
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    Reply why;
    std::optional<SessionPage> live = find_session_page(session, why, after(k_short));
    if (!live) {
        return why;
    }
    // awaitPromise settles a returned promise before replying, returnByValue asks for a JSON value
    // rather than an object handle, and userGesture treats the evaluation as initiated by the
    // user.
    json params = {{"expression", expr->get<std::string>()},
                   {"awaitPromise", true},
                   {"returnByValue", true},
                   {"userGesture", true},
                   {"allowUnsafeEvalBlockedByCSP", true}};
    // The call deadline is timeoutMs (default 60 000 ms), and it also bounds any promise being
    // awaited.
    util::Result<json> evaluated = live->page->call("Runtime.evaluate", params, after(milliseconds(limit)));
    if (!evaluated) {
        return failure("evaluation in session \"" + session + "\" failed: " + evaluated.error().one_line(),
                       "eval_failed");
    }
    // A thrown exception still completes the protocol call, so it is detected through
    // exceptionDetails and reported as eval_exception.
    if (auto details = evaluated->find("exceptionDetails"); details != evaluated->end()) {
        std::string text = details->value("text", std::string("exception"));
        // Prefers the exception's string description. Without one, the thrown value's JSON is
        // appended to the details text, with invalid UTF-8 replaced.
        if (auto ex = details->find("exception"); ex != details->end() && ex->is_object()) {
            if (ex->contains("description") && (*ex)["description"].is_string()) {
                text = (*ex)["description"].get<std::string>();
            } else if (ex->contains("value")) {
                text += ": " + (*ex)["value"].dump(-1, ' ', false, json::error_handler_t::replace);
            }
        }
        // The first line names the error; the rest is a stack of anonymous frames.
        text = text.substr(0, text.find('\n'));
        return failure(text, "eval_exception");
    }
    // A result with no value field is null in the reply, except for a BigInt.
    const json& result = (*evaluated)["result"];
    json value = nullptr;
    if (auto v = result.find("value"); v != result.end()) {
        value = *v;
    } else if (result.value("type", "") == "bigint") {
        std::string text = result.value("unserializableValue", "");
        value = text.empty() ? json(nullptr) : json(text.substr(0, text.size() - 1));
    }
    return success({{"result", value}});
}

// Captures the session page as PNG, decodes it and writes it to a new file under /tmp, replying
// with that file's path.
Reply op_screenshot(const json& request) {
    Fields f(request);
    const std::string session = f.text("sessionId");
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    Reply why;
    std::optional<SessionPage> live = find_session_page(session, why, after(k_short));
    if (!live) {
        return why;
    }
    util::Result<json> shot =
        live->page->call("Page.captureScreenshot", {{"format", "png"}}, after(k_screenshot_limit));
    if (!shot) {
        return failure("screenshot of session \"" + session + "\" failed: " + shot.error().one_line());
    }
    std::string bytes;
    {
        // Decoded here rather than by a helper: the browser's Base64 is plain.
        const std::string b64 = shot->value("data", "");
        static const std::string k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Each alphabet character adds 6 bits to acc, and once 8 or more are pending the top 8
        // come out as a byte, so four characters give three bytes. '=' padding and any other
        // character outside the alphabet are skipped. High bits shifted out of acc never matter,
        // because only the bits below position `bits`+8 are read.
        unsigned int acc = 0;
        int bits = 0;
        for (char c : b64) {
            size_t v = k_alphabet.find(c);
            if (v == std::string::npos) {
                continue;
            }
            acc = (acc << 6) | static_cast<unsigned int>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
            }
        }
    }
    // mkstemps replaces the six X's with a unique name part and keeps the 4-character ".png"
    // suffix, so `pattern` then holds the real file name.
    std::string pattern = "/tmp/velm-desktop-shot-XXXXXX.png";
    int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
        return failure("creating " + pattern + ": " + std::strerror(errno));
    }
    size_t written = 0;
    // Loops because write may store fewer bytes than asked; on error the partial file is removed.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            ::close(fd);
            ::unlink(pattern.c_str());
            return failure("writing " + pattern + ": " + std::strerror(errno));
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    return success({{"ok", true}, {"savedTo", pattern}, {"sessionId", session}});
}

Reply op_focus_window(const json& request) {
    Fields f(request);
    const std::string session = f.text("sessionId");
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    Reply why;
    std::optional<SessionPage> live = find_session_page(session, why, after(k_short));
    if (!live) {
        return why;
    }
    util::Result<CdpConnection> browser = connect_browser(live->record.profile, after(k_short));
    if (!browser) {
        return failure(browser.error().one_line(), "browser_unavailable");
    }
    // Window bounds are touched only in a headed browser. A failed getWindowForTarget is ignored,
    // and activation still runs.
    if (headed()) {
        // A minimised window is restored before it is raised.
        if (util::Result<json> w =
                browser->call("Browser.getWindowForTarget", {{"targetId", live->record.target_id}}, after(k_short))) {
            (void)browser->call("Browser.setWindowBounds",
                                {{"windowId", w->value("windowId", 0)}, {"bounds", {{"windowState", "normal"}}}},
                                after(k_short));
        }
    }
    // Once the session is found, a failed activation is the only error this op reports.
    util::Result<json> activated =
        browser->call("Target.activateTarget", {{"targetId", live->record.target_id}}, after(k_short));
    if (!activated) {
        return failure(activated.error().one_line());
    }
    return success({{"ok", true}, {"sessionId", session}});
}

Reply op_close_window(const json& request) {
    Fields f(request);
    const std::string session = f.text("sessionId");
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    SessionTable table = read_sessions();
    auto it = table.find(session);
    if (it == table.end()) {
        return failure("no window for session \"" + session + "\"", "session_not_found");
    }
    // Closing is best effort: when the browser cannot be reached or the close fails, the session
    // is still forgotten and the reply is success.
    if (util::Result<CdpConnection> browser = connect_browser(it->second.profile, after(k_short))) {
        (void)browser->call("Target.closeTarget", {{"targetId", it->second.target_id}}, after(k_short));
    }
    // A window closed through the bridge is forgotten; one closed by hand is
    // a lost window that browser_rescan brings back.
    (void)forget_sessions({session});
    return success({{"ok", true}, {"sessionId", session}});
}

// Lists only sessions whose target is still a page in their profile's browser. Each profile is
// queried once and cached in by_profile, with a 2 s connect limit.
Reply op_list_windows(const json& /*request*/) {
    SessionTable table = read_sessions();
    std::map<std::string, std::map<std::string, PageTarget>> by_profile;
    json windows = json::array();
    for (const auto& [session, record] : table) {
        if (by_profile.count(record.profile) == 0) {
            std::map<std::string, PageTarget> pages;
            // A profile with no reachable browser is cached as an empty map, so all of its
            // sessions are left out and no browser is started.
            if (util::Result<CdpConnection> browser = connect_browser(record.profile, after(seconds(2)))) {
                if (auto listed = page_targets(*browser)) {
                    pages = std::move(*listed);
                }
            }
            by_profile[record.profile] = std::move(pages);
        }
        const auto& pages = by_profile[record.profile];
        auto page = pages.find(record.target_id);
        if (page == pages.end()) {
            continue;
        }
        windows.push_back({{"sessionId", session},
                           {"profile", record.profile},
                           {"targetId", record.target_id},
                           {"url", page->second.url},
                           {"title", page->second.title}});
    }
    return success({{"ok", true}, {"windows", windows}});
}

// Restarts each recorded profile's browser when needed, recreates and reloads windows that
// vanished, and records new URLs of windows still open. It replies with the live and recovered
// session ids and any per-profile problems.
Reply op_rescan(const json& /*request*/) {
    SessionTable table = read_sessions();
    std::set<std::string> profiles;
    for (const auto& [session, record] : table) {
        profiles.insert(record.profile);
    }
    json live = json::array();
    json recovered = json::array();
    json problems = json::array();
    for (const std::string& profile : profiles) {
        // Each profile is handled under its own lock. A failure in one profile is collected in
        // `problems`, and the remaining profiles still run.
        util::Result<ProfileLock> lock = ProfileLock::acquire(profile);
        if (!lock) {
            problems.push_back(lock.error().one_line());
            continue;
        }
        // A browser that died is started again: its sessions are the ones to bring back.
        util::Result<CdpConnection> browser = ensure_browser(profile, after(k_browser_start));
        if (!browser) {
            problems.push_back(browser.error().one_line());
            continue;
        }
        util::Result<std::map<std::string, PageTarget>> pages = page_targets(*browser);
        if (!pages) {
            problems.push_back(pages.error().one_line());
            continue;
        }
        // Collects URL updates of live windows and writes them in one store_sessions call after
        // this profile's loop; reopened sessions are written straight away by remember.
        SessionTable changed;
        // The table is re-read for each profile, so it includes what earlier iterations wrote.
        for (const auto& [session, record] : read_sessions()) {
            if (record.profile != profile) {
                continue;
            }
            if (auto page = pages->find(record.target_id); page != pages->end()) {
                live.push_back(session);
                // A live window that moved to another address has its new URL recorded; an empty
                // URL reported by the browser never overwrites the stored one.
                if (page->second.url != record.url && !page->second.url.empty()) {
                    changed[session] = {profile, record.target_id, page->second.url};
                }
                continue;
            }
            // The window is gone (closed by hand, or the browser restarted):
            // open it again where it last was, loaded, so a retried call finds the page.
            const std::string url = record.url.empty() ? "about:blank" : record.url;
            util::Result<json> created =
                browser->call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, after(k_short));
            const std::string target = created ? created->value("targetId", "") : "";
            if (target.empty()) {
                problems.push_back("reopening session " + session + ": " +
                                   (created ? std::string("no target") : created.error().one_line()));
                continue;
            }
            // Recorded before the load, so the session points at the new window even if the
            // navigation fails.
            remember(session, profile, target, url);
            if (util::Result<CdpConnection> page = connect_page(profile, target, after(k_short))) {
                (void)navigate(*page, url, k_rescan_load_wait);
            }
            // A reopened session counts as both live and recovered even when its load did not
            // finish.
            live.push_back(session);
            recovered.push_back(session);
        }
        (void)store_sessions(changed);
    }
    json body = {{"ok", true}, {"liveSessions", live}, {"recovered", recovered}};
    if (!problems.empty()) {
        body["problems"] = problems;
    }
    return success(body);
}

Reply op_status(const json& /*request*/) {
    // Only browsers that already run count; a status probe never starts one.
    const Deadline deadline = after(milliseconds(2'500));
    // Counts profile folders under data_home()/kestrel/browser that have an announced endpoint and
    // accept a browser connection.
    int clients = 0;
    std::error_code ec;
    const fs::path root = data_home() / "kestrel" / "browser";
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string profile = it->path().filename().string();
        if (!it->is_directory(ec) || !announced_endpoint(profile)) {
            continue;
        }
        // Each connect gets at most 1 s and never runs past the shared 2.5 s deadline; for
        // example, a profile probed 2.2 s in has only 0.3 s left.
        if (connect_browser(profile, std::min(deadline, after(seconds(1))))) {
            ++clients;
        }
    }
    return success({{"clients", clients}});
}

Reply op_quit(const json& request) {
    Fields f(request);
    const std::optional<std::string> profile = f.optional_text("profile");
    if (!f.problem().empty()) {
        return bad_request(f.problem());
    }
    const std::string chosen = profile_of(f, profile);
    if (!safe_component(chosen)) {
        return bad_request("\"profile\" must be a plain name");
    }
    util::Result<ProfileLock> lock = ProfileLock::acquire(chosen);
    if (!lock) {
        return failure(lock.error().one_line());
    }
    // wasRunning is stop_browser's result. forget_sessions is called for this profile either way,
    // still under the lock.
    const bool was_running = stop_browser(chosen);
    (void)forget_sessions({}, chosen);
    return success({{"ok", true}, {"profile", chosen}, {"wasRunning", was_running}});
}

}  // namespace velm
