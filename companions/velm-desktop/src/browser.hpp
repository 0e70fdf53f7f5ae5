#pragma once
// One Chromium per profile, started on first use as a background process with
// its own user-data folder and a DevTools port chosen by the browser itself
// (read back from DevToolsActivePort). Only loopback is ever used.

#include <optional>
#include <string>

#include "cdp.hpp"

namespace velm {

struct BrowserEndpoint {
    int port = 0;
    std::string browser_path;  // /devtools/browser/<id>
};

// An exclusive lock on one profile's browser, held until destruction, so two
// bridge calls never start two browsers or open one window twice.
class ProfileLock {
public:
    static kestrel::util::Result<ProfileLock> acquire(const std::string& profile);
    ProfileLock(ProfileLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    ProfileLock& operator=(ProfileLock&&) = delete;
    ~ProfileLock();

private:
    explicit ProfileLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// The endpoint the profile's browser last announced; nullopt when it never
// started or the file is unreadable. Says nothing about whether it still runs.
std::optional<BrowserEndpoint> announced_endpoint(const std::string& profile);

// A connection to the profile's running browser; fails when none answers.
kestrel::util::Result<CdpConnection> connect_browser(const std::string& profile, Deadline deadline);

// A connection to the running browser, starting it first when none answers.
// The caller holds the profile's lock.
kestrel::util::Result<CdpConnection> ensure_browser(const std::string& profile, Deadline deadline);

// A connection to one page of the profile's browser; fails when the browser or
// the page is gone.
kestrel::util::Result<CdpConnection> connect_page(const std::string& profile, const std::string& target_id,
                                                  Deadline deadline);

// True when the browser runs with a window the user can see.
bool headed();

// Closes the profile's browser: politely over DevTools, then by signal when it
// is still there. True when a browser was running.
bool stop_browser(const std::string& profile);

}  // namespace velm
