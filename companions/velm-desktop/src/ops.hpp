#pragma once
// The bridge's operations. Each takes the parsed request and returns the reply:
// the JSON for standard output, the exit status, and the one-line error for
// standard error when it failed.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/json_file.hpp"

namespace velm {

using json = kestrel::util::json;

struct Reply {
    int exit = 0;
    json body;          // printed on standard output unless null
    std::string error;  // printed on standard error when not empty
};

// exit 0 with the body.
Reply success(json body);
// exit 1, `{"ok":false,"error":…}` (plus `errorCode` when given) and the message on standard error.
Reply failure(const std::string& message, const std::string& code = "");
// exit 2: the request itself is wrong; nothing on standard output.
Reply bad_request(const std::string& message);

// Reads typed members of a request, remembering the first problem.
class Fields {
public:
    explicit Fields(const json& request) : m_request(request) {}
    std::string text(const char* key);                          // required non-empty string
    std::optional<std::string> optional_text(const char* key);  // absent is fine; present must be a string
    long long milliseconds(const char* key, std::optional<long long> fallback);  // non-negative integer
    std::vector<std::string> texts(const char* key);                             // required non-empty array of strings
    const std::string& problem() const { return m_problem; }

private:
    void fail(const std::string& message);
    const json& m_request;
    std::string m_problem;
};

Reply op_open_window(const json& request);
Reply op_open_tab(const json& request);
Reply op_navigate(const json& request);
Reply op_eval(const json& request);
Reply op_screenshot(const json& request);
Reply op_focus_window(const json& request);
Reply op_close_window(const json& request);
Reply op_list_windows(const json& request);
Reply op_rescan(const json& request);
Reply op_status(const json& request);
Reply op_quit(const json& request);

Reply op_watch_files(const json& request);
Reply op_pull_file(const json& request);
Reply op_send_files(const json& request);
Reply op_kicad_install_library(const json& request);
Reply op_fusion_open_lbr(const json& request);

// Opens `url` as a tab of the profile's browser (a window when it has none).
Reply open_browser_tab(const std::string& profile, const std::string& url);

}  // namespace velm
