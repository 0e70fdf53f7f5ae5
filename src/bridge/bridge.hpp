#pragma once
// The one way to the desktop: every browser window, page evaluation, Downloads
// watch and file transfer runs the outside program `velm-desktop` as
// `velm-desktop <operation> <compact JSON request>`. This layer adds the
// recovery of lost browser sessions, typed wrappers for the common
// operations, a liveness check, a cached presence probe and the insertion of
// stored credentials into URLs.

#include <string>

#include "util/error.hpp"
#include "util/json_file.hpp"
#include "util/process.hpp"

namespace kestrel::bridge {

inline constexpr const char* k_bridge_program = "velm-desktop";
// The browser profile every window opens in; it holds the vendor login cookies.
inline constexpr const char* k_profile = "kestrel";
// Browser session ids.
inline constexpr const char* k_session_main = "kestrel";
inline constexpr const char* k_session_scrape = "kestrel-scrape";
inline constexpr const char* k_session_dashboard = "kestrel-dashboard";
inline constexpr const char* k_session_pdf_grab = "kestrel-pdf-grab";

// The request as sent: compact JSON, keys in insertion order.
std::string compact_request(const util::ordered_json& request);

// Runs `velm-desktop <operation> <compact request>` once and hands back the raw
// process result (no recovery, no judging of the exit status). Fails only when
// the program cannot be started ("starting velm-desktop: {reason}").
util::Result<util::ProcessResult> bridge_run(const std::string& operation, const util::ordered_json& request);

// The uniform call: runs the bridge and returns its parsed reply. Fails when the
// program cannot be started (context "running velm-desktop {operation}"), exits
// non-zero ("velm-desktop {operation} failed: {stderr}") or prints no JSON
// (context "parsing velm-desktop {operation} stdout"). With `retry` set, a
// reply carrying errorCode session_not_found / session_disconnected triggers
// one browser_rescan and, when the session is live again, one more call.
util::Result<util::json> bridge_call(const std::string& operation, const util::ordered_json& request,
                                     bool retry = true);

// browser_open_window {sessionId, profile, url}, the URL passed through
// inject_credentials first. Returns the reply; fails as bridge_call does.
util::Result<util::json> bridge_open_window(const std::string& session, const std::string& profile,
                                            const std::string& url);

// browser_open_tab {sessionId, url}, the URL passed through inject_credentials
// first. Returns the reply; fails as bridge_call does.
util::Result<util::json> bridge_open_tab(const std::string& session, const std::string& url);

// browser_eval {sessionId, expr}. Returns the reply's `result` member when the
// reply is an object holding one, otherwise the whole reply.
util::Result<util::json> bridge_eval(const std::string& session, const std::string& expression);

// desktop_watch_files {path, glob, timeoutMs}. Returns the reply.
util::Result<util::json> bridge_watch_files(const std::string& desktop_folder, const std::string& pattern,
                                            long long timeout_ms);

// pull_file {filePaths: [desktop_path], saveTo}. Returns the local path of the
// pulled file; fails with "pull_file returned no path: {reply}" when the reply
// names none.
util::Result<std::string> bridge_pull_file(const std::string& desktop_path, const std::string& local_folder);

enum class SessionState { Open, NotOpen, Unknown };

// Whether a browser session has a window: a text search of
// browser_list_windows, then a browser_rescan. Never fails.
SessionState bridge_session_alive(const std::string& session);

// Whether any desktop client is connected (`timeout 3 velm-desktop status`),
// cached for 15 seconds per process. Never fails; false on any doubt.
bool bridge_connected();

// Forgets the cached answer of bridge_connected (for tests).
void reset_connected_cache();

// The URL with the best-matching stored credential inserted as
// `scheme://user:password@rest`; unchanged when nothing matches, the URL has no
// scheme, already carries an `@`, or the store cannot be read.
std::string inject_credentials(const std::string& url);

}  // namespace kestrel::bridge
