// velm-desktop <operation> <request JSON>: the desktop bridge kestrel calls
// for every browser window, page evaluation, Downloads watch, file pull and
// delivery. The reply is one JSON document on standard output; exit 0 means
// the operation was carried out, 1 that it failed (the reason on standard
// error), 2 that the request itself was wrong.

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#include "ops.hpp"

namespace {

using velm::json;
using velm::Reply;

struct Operation {
    std::string_view name;
    Reply (*run)(const json&);
    unsigned limit_s;    // the longest the operation may take, beyond any timeoutMs it is given
    bool takes_request;  // false: called with no request argument
};

constexpr std::array<Operation, 16> k_operations = {{
    {"browser_open_window", velm::op_open_window, 45, true},
    {"browser_open_tab", velm::op_open_tab, 45, true},
    {"browser_navigate", velm::op_navigate, 45, true},
    {"browser_eval", velm::op_eval, 75, true},
    {"browser_screenshot", velm::op_screenshot, 30, true},
    {"browser_focus_window", velm::op_focus_window, 15, true},
    {"browser_close_window", velm::op_close_window, 15, true},
    {"browser_list_windows", velm::op_list_windows, 15, true},
    {"browser_rescan", velm::op_rescan, 60, true},
    {"browser_quit", velm::op_quit, 20, true},
    {"status", velm::op_status, 3, false},
    {"desktop_watch_files", velm::op_watch_files, 10, true},
    {"pull_file", velm::op_pull_file, 120, true},
    {"send_files", velm::op_send_files, 120, true},
    {"kicad_install_library", velm::op_kicad_install_library, 30, true},
    {"fusion_open_lbr", velm::op_fusion_open_lbr, 5, true},
}};

// The last guard against hanging: whatever an operation waits on, the process
// ends with a one-line error once its limit has passed.
void on_alarm(int) {
    static const char k_message[] = "velm-desktop: the operation ran past its time limit\n";
    (void)!::write(2, k_message, sizeof k_message - 1);
    ::_exit(1);
}

void arm_watchdog(unsigned seconds) {
    struct sigaction action {};
    action.sa_handler = on_alarm;
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(seconds);
}

int usage_error(const std::string& message) {
    std::cerr << "velm-desktop: " << message << std::endl;
    return 2;
}

int print(const Reply& reply) {
    if (!reply.body.is_null()) {
        std::cout << reply.body.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    }
    if (!reply.error.empty()) {
        std::string line = reply.error;
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::cerr << "velm-desktop: " << line << std::endl;
    }
    return reply.exit;
}

unsigned extra_seconds(const json& request) {
    auto it = request.find("timeoutMs");
    if (it != request.end() && it->is_number_unsigned()) {
        return static_cast<unsigned>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 86'400'000) / 1000 + 1);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A caller that stops reading must not kill us half-way through a file write.
    ::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        return usage_error("usage: velm-desktop <operation> <request JSON>");
    }
    const std::string_view name = argv[1];
    const Operation* op = nullptr;
    for (const Operation& candidate : k_operations) {
        if (candidate.name == name) {
            op = &candidate;
        }
    }
    if (op == nullptr) {
        return usage_error("unknown operation " + std::string(name));
    }
    if (argc > 3) {
        return usage_error(std::string(name) + " takes one request argument");
    }
    json request = json::object();
    if (argc == 3) {
        request = kestrel::util::parse_json(argv[2]);
        if (request.is_discarded()) {
            return usage_error(std::string(name) + ": the request is not JSON");
        }
        if (!request.is_object()) {
            return usage_error(std::string(name) + ": the request must be a JSON object");
        }
    } else if (op->takes_request) {
        return usage_error(std::string(name) + " needs a request argument (a JSON object)");
    }
    arm_watchdog(op->limit_s + extra_seconds(request));
    try {
        return print(op->run(request));
    } catch (const std::exception& e) {
        return print(velm::failure(std::string("internal error: ") + e.what()));
    }
}
