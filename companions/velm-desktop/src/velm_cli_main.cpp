// velm-cli workspace tab-open --url <url> --title <title>: opens the address as
// a tab of the kestrel browser (the one velm-desktop drives), so pages meant
// for a workspace tab show on a plain Linux desktop too.

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "ops.hpp"

namespace {

int usage_error(const std::string& message) {
    std::cerr << "velm-cli: " << message << std::endl;
    return 2;
}

void on_alarm(int) {
    static const char k_message[] = "velm-cli: the browser did not answer in time\n";
    (void)!::write(2, k_message, sizeof k_message - 1);
    ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2 || args[0] != "workspace" || args[1] != "tab-open") {
        return usage_error("usage: velm-cli workspace tab-open --url <url> --title <title>");
    }
    std::string url;
    std::string title;
    for (size_t i = 2; i < args.size(); ++i) {
        std::string key = args[i];
        std::string value;
        if (size_t eq = key.find('='); eq != std::string::npos && key.rfind("--", 0) == 0) {
            value = key.substr(eq + 1);
            key = key.substr(0, eq);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return usage_error(key + " needs a value");
        }
        if (key == "--url") {
            url = value;
        } else if (key == "--title") {
            title = value;
        } else {
            return usage_error("unknown option " + key);
        }
    }
    if (url.empty()) {
        return usage_error("tab-open needs --url");
    }
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = on_alarm;
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(45);
    // The page names its own tab; the title is accepted for the workspace's sake.
    velm::Reply reply = velm::open_browser_tab("kestrel", url);
    if (reply.exit != 0) {
        std::cerr << "velm-cli: " << reply.error << std::endl;
        return 1;
    }
    std::cout << "OK: opened " << url << " in a tab of the kestrel browser" << std::endl;
    return 0;
}
