/*
 * Starts, finds, connects to and stops a Chromium-style browser for each named profile, which is
 * driven over the DevTools protocol. The browser announces its port in the profile's
 * DevToolsActivePort file; announced_endpoint reads that file, and every connect function depends
 * on it. The browser process is identified through the SingletonLock symlink and checked against
 * /proc, so only a browser of this profile is waited for or signalled. ensure_browser tries a
 * short connect before starting a browser, start_browser polls until the new browser announces its
 * port, and stop_browser escalates from Browser.close to SIGTERM and SIGKILL. ProfileLock holds an
 * flock on a per-profile file for as long as the object lives.
 */
#include "browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "paths.hpp"
#include "util/json_file.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace velm {

using kestrel::util::Error;
using kestrel::util::Result;
namespace util = kestrel::util;

namespace {

constexpr const char* k_default_browser = "/usr/bin/chromium";

std::string browser_program() {
    const char* chosen = std::getenv("KESTREL_BROWSER");
    // An empty KESTREL_BROWSER counts as unset.
    return chosen != nullptr && *chosen != '\0' ? chosen : k_default_browser;
}

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, value) == 0;
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// The pid behind the browser's SingletonLock symlink ("<host>-<pid>").
std::optional<pid_t> singleton_pid(const std::string& profile) {
    std::error_code ec;
    // A missing lock or a non-symlink gives no pid. rfind takes the last dash, so host names
    // containing dashes still parse.
    fs::path target = fs::read_symlink(profile_dir(profile) / "SingletonLock", ec);
    if (ec) {
        return std::nullopt;
    }
    const std::string text = target.string();
    size_t dash = text.rfind('-');
    if (dash == std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    long pid = std::strtol(text.c_str() + dash + 1, &end, 10);
    // The whole tail must be digits: "host-12x" and "host-" are rejected.
    if (end == nullptr || *end != '\0' || pid <= 0) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

// A zombie counts as gone: whoever adopted it may never reap it.
bool alive(pid_t pid) {
    // Signal 0 only probes existence. EPERM means the process exists but belongs to another user,
    // so it still counts as alive.
    if (::kill(pid, 0) != 0 && errno != EPERM) {
        return false;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The state letter follows the last ')' because the command name may itself contain
    // parentheses. An unreadable stat file leaves text empty, which counts as alive.
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

// The live browser process that holds the profile: the SingletonLock's pid,
// alive, and started with this profile's user-data folder (a stale lock's
// pid may since belong to anything else, which is never signalled).
std::optional<pid_t> owner_pid(const std::string& profile) {
    std::optional<pid_t> pid = singleton_pid(profile);
    if (!pid || !alive(*pid)) {
        return std::nullopt;
    }
    // cmdline holds the arguments separated by NUL bytes; one must equal the user-data-dir flag
    // exactly.
    std::ifstream in("/proc/" + std::to_string(*pid) + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string flag = "--user-data-dir=" + profile_dir(profile).string();
    for (const std::string& arg : util::split(cmdline, '\0')) {
        if (arg == flag) {
            return pid;
        }
    }
    return std::nullopt;
}

// Downloads land in the user's Downloads folder without a dialog: the profile's
// preferences say so before the browser reads them.
void prepare_preferences(const std::string& profile) {
    const fs::path dir = profile_dir(profile) / "Default";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path downloads = downloads_dir();
    fs::create_directories(downloads, ec);
    util::JsonRead current = util::read_json(dir / "Preferences");
    // Existing preferences are kept and only the download keys are overwritten. An unreadable or
    // non-object file starts from an empty object.
    util::json prefs = current.is_object() ? current.value : util::json::object();
    prefs["download"]["default_directory"] = downloads.string();
    prefs["download"]["prompt_for_download"] = false;
    prefs["download"]["directory_upgrade"] = true;
    prefs["savefile"]["default_directory"] = downloads.string();
    prefs["profile"]["default_content_setting_values"]["automatic_downloads"] = 1;
    util::WriteOptions options;
    options.indent = -1;
    (void)util::write_json(dir / "Preferences", prefs, options);
}

std::vector<std::string> browser_argv(const std::string& profile) {
    // Port 0 lets the browser choose a free port, which it then writes to DevToolsActivePort; the
    // debugging port listens only on loopback.
    std::vector<std::string> argv = {
        browser_program(),
        "--user-data-dir=" + profile_dir(profile).string(),
        "--remote-debugging-port=0",
        "--remote-debugging-address=127.0.0.1",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-gpu",
        "--disable-quic",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
    };
    if (!headed()) {
        argv.emplace_back("--headless");
    }
    // Chromium refuses its sandbox for root; everyone else keeps it.
    if (::geteuid() == 0) {
        argv.emplace_back("--no-sandbox");
    }
    // about:blank as the first page.
    argv.emplace_back("about:blank");
    return argv;
}

Result<CdpConnection> start_browser(const std::string& profile, Deadline deadline) {
    // A browser that holds the profile but was slow to answer is waited for,
    // never doubled: a second one would only hand over to it.
    if (std::optional<pid_t> owner = owner_pid(profile)) {
        // Connect attempts last at most 2 s each. If the owner disappears, the loop exits and a
        // fresh browser is started below.
        while (Clock::now() < deadline) {
            if (Result<CdpConnection> conn =
                    connect_browser(profile, std::min(deadline, after(std::chrono::seconds(2))))) {
                return conn;
            }
            if (!owner_pid(profile)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The owner still lives at the deadline, so an error is returned instead of starting a
        // second browser on the same profile.
        if (owner_pid(profile)) {
            return Error("the browser of profile " + profile + " (pid " + std::to_string(*owner) +
                         ") runs but does not answer on its DevTools port");
        }
    }
    const fs::path dir = profile_dir(profile);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return Error("creating " + dir.string() + ": " + ec.message());
    }
    // A stale port file from a browser that died must not be mistaken for the new one.
    fs::remove(dir / "DevToolsActivePort", ec);
    prepare_preferences(profile);
    fs::create_directories(bridge_state_dir(), ec);
    const fs::path log = bridge_state_dir() / ("browser-" + profile + ".log");
    // The browser's output goes to a per-profile log in the bridge state folder, which the exit
    // error points to.
    Result<int> pid = util::spawn_detached(browser_argv(profile), log.string());
    if (!pid) {
        return std::move(pid).error().context("starting the browser " + browser_program());
    }
    std::string last_error = "no DevToolsActivePort yet";
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Exited children are reaped so a failed start does not linger as a zombie.
        util::reap_children();
        // Polls every 50 ms. A port that is announced but refuses the connection keeps the loop
        // going, and its message goes into the timeout error.
        if (std::optional<BrowserEndpoint> endpoint = announced_endpoint(profile)) {
            Result<CdpConnection> conn = CdpConnection::open(endpoint->port, endpoint->browser_path, deadline);
            if (conn) {
                return conn;
            }
            last_error = conn.error().one_line();
        } else if (!alive(*pid)) {
            // The started program is gone without announcing a port, and no
            // browser holds the profile: the start failed.
            if (!owner_pid(profile)) {
                return Error("the browser " + browser_program() + " exited at start (see " + log.string() + ")");
            }
        }
    }
    return Error("the browser did not announce its DevTools port in time: " + last_error);
}

}  // namespace

Result<ProfileLock> ProfileLock::acquire(const std::string& profile) {
    const fs::path dir = bridge_state_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path path = dir / ("browser-" + profile + ".lock");
    // O_CLOEXEC keeps the spawned browser from inheriting this descriptor and with it the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Error("opening " + path.string() + ": " + std::strerror(errno));
    }
    // Blocks until the exclusive lock is held, retrying when a signal interrupts the wait.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int err = errno;
            ::close(fd);
            return Error("locking " + path.string() + ": " + std::strerror(err));
        }
    }
    // The descriptor now belongs to ProfileLock; closing it in the destructor releases the lock.
    return ProfileLock(fd);
}

ProfileLock::~ProfileLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::optional<BrowserEndpoint> announced_endpoint(const std::string& profile) {
    std::ifstream in(profile_dir(profile) / "DevToolsActivePort");
    BrowserEndpoint endpoint;
    std::string port_line;
    // The file must hold two lines: the port, then the browser's DevTools path.
    if (!std::getline(in, port_line) || !std::getline(in, endpoint.browser_path)) {
        return std::nullopt;
    }
    char* end = nullptr;
    long port = std::strtol(port_line.c_str(), &end, 10);
    // A port outside 1..65535, or a path without the /devtools/browser/ prefix, counts as not
    // announced.
    if (end == port_line.c_str() || port <= 0 || port > 65535 ||
        !util::starts_with(endpoint.browser_path, "/devtools/browser/")) {
        return std::nullopt;
    }
    endpoint.port = static_cast<int>(port);
    return endpoint;
}

Result<CdpConnection> connect_browser(const std::string& profile, Deadline deadline) {
    std::optional<BrowserEndpoint> endpoint = announced_endpoint(profile);
    if (!endpoint) {
        return Error("the browser of profile " + profile + " is not running");
    }
    return CdpConnection::open(endpoint->port, endpoint->browser_path, deadline);
}

Result<CdpConnection> ensure_browser(const std::string& profile, Deadline deadline) {
    // A quick probe of at most 2 s, or less if the deadline is sooner, before falling back to a
    // full start.
    Result<CdpConnection> running = connect_browser(profile, std::min(deadline, after(std::chrono::seconds(2))));
    if (running) {
        return running;
    }
    return start_browser(profile, deadline);
}

Result<CdpConnection> connect_page(const std::string& profile, const std::string& target_id, Deadline deadline) {
    std::optional<BrowserEndpoint> endpoint = announced_endpoint(profile);
    if (!endpoint) {
        return Error("the browser of profile " + profile + " is not running");
    }
    // Page targets live on the same port under /devtools/page/<id>.
    return CdpConnection::open(endpoint->port, "/devtools/page/" + target_id, deadline);
}

bool headed() {
    // KESTREL_BROWSER_HEADLESS=1 forces headless mode even when a display is available.
    if (env_is("KESTREL_BROWSER_HEADLESS", "1")) {
        return false;
    }
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

bool stop_browser(const std::string& profile) {
    bool was_running = false;
    // The reply to Browser.close is ignored; the process wait below checks whether it worked.
    if (Result<CdpConnection> conn = connect_browser(profile, after(std::chrono::seconds(2)))) {
        was_running = true;
        (void)conn->call("Browser.close", util::json::object(), after(std::chrono::seconds(3)));
    }
    std::optional<pid_t> pid = owner_pid(profile);
    if (pid) {
        was_running = true;
        // Allows 5 s for a graceful exit, then SIGTERM with 3 s more, then SIGKILL.
        const Deadline polite = after(std::chrono::seconds(5));
        while (alive(*pid) && Clock::now() < polite) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (alive(*pid)) {
            ::kill(*pid, SIGTERM);
            const Deadline term = after(std::chrono::seconds(3));
            while (alive(*pid) && Clock::now() < term) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (alive(*pid)) {
            ::kill(*pid, SIGKILL);
        }
    }
    std::error_code ec;
    // The port file is removed so later connects do not try a dead port.
    fs::remove(profile_dir(profile) / "DevToolsActivePort", ec);
    // True when either a DevTools connection or an owning process was found.
    return was_running;
}

}  // namespace velm
