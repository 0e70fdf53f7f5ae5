/*
 * Maps the user's home, the XDG base folders and the Downloads folder to local paths, turns the
 * path forms callers write into local paths, and tests whether one path lies within another. Each
 * XDG lookup reads an environment variable and otherwise falls back under home_dir(), so every
 * derived folder follows HOME. Nothing is cached: each call reads the environment and
 * user-dirs.dirs again.
 */
#include "paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "util/text.hpp"

namespace velm {

namespace {

// An empty variable counts as unset, so HOME="" falls through to the password database.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

fs::path xdg(const char* name, const char* fallback) {
    // A relative value is ignored, as the XDG rules require: XDG_DATA_HOME=data gives
    // ~/.local/share.
    if (std::optional<std::string> value = env(name); value && fs::path(*value).is_absolute()) {
        return *value;
    }
    return home_dir() / fallback;
}

bool ieq_prefix(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           kestrel::util::to_lower(text.substr(0, prefix.size())) == kestrel::util::to_lower(prefix);
}

}  // namespace

fs::path home_dir() {
    if (std::optional<std::string> home = env("HOME")) {
        return *home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    // "/" is the last resort when neither HOME nor the password entry names a folder.
    return "/";
}

fs::path data_home() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
fs::path state_home() {
    return xdg("XDG_STATE_HOME", ".local/state");
}
fs::path config_home() {
    return xdg("XDG_CONFIG_HOME", ".config");
}
fs::path bridge_state_dir() {
    return state_home() / "kestrel";
}
fs::path profile_dir(const std::string& profile) {
    return data_home() / "kestrel" / "browser" / profile;
}

fs::path downloads_dir() {
    const fs::path home = home_dir();
    std::ifstream in(config_home() / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        std::string text = kestrel::util::trim(line);
        if (!kestrel::util::starts_with(text, "XDG_DOWNLOAD_DIR=")) {
            continue;
        }
        // 17 is the length of "XDG_DOWNLOAD_DIR=".
        text = text.substr(17);
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            text = text.substr(1, text.size() - 2);
        }
        fs::path dir;
        if (kestrel::util::starts_with(text, "$HOME")) {
            // Plain concatenation after dropping the 5 characters of "$HOME": "$HOME/Dl" with
            // HOME=/h gives /h/Dl.
            dir = home.string() + text.substr(5);
        } else if (!text.empty() && text[0] == '/') {
            dir = text;
        } else {
            continue;
        }
        // A line naming home itself, with or without a trailing slash, is skipped, and the search
        // goes on to later lines.
        if (dir.lexically_normal() != home.lexically_normal() &&
            dir.lexically_normal() != (home / "").lexically_normal()) {
            return dir.lexically_normal();
        }
    }
    return home / "Downloads";
}

// Rejects names that would change which folder a joined path names, or that would cut a C string
// short.
bool safe_component(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

fs::path desktop_path(const std::string& text) {
    std::string rest;
    fs::path base;
    auto take = [&](const std::string& prefix, const fs::path& root) {
        if (!ieq_prefix(text, prefix)) {
            return false;
        }
        std::string after = text.substr(prefix.size());
        // The prefix must end the text or be followed by a separator, so "~user/x" and
        // "Downloadsx" fall through to the plain-path case below.
        if (!after.empty() && after[0] != '/' && after[0] != '\\') {
            return false;
        }
        base = root;
        rest = after;
        return true;
    };
    // Longer prefixes first, so "%USERPROFILE%\Downloads" reaches Downloads.
    if (take("%USERPROFILE%\\Downloads", downloads_dir()) || take("%USERPROFILE%/Downloads", downloads_dir()) ||
        take("~/Downloads", downloads_dir()) || take("Downloads", downloads_dir()) ||
        take("%USERPROFILE%", home_dir()) || take("~", home_dir())) {
        std::replace(rest.begin(), rest.end(), '\\', '/');
        while (!rest.empty() && rest[0] == '/') {
            rest.erase(0, 1);
        }
        // "%USERPROFILE%\Downloads\x.zip" becomes <downloads>/x.zip. lexically_normal collapses
        // ".." by text alone, so "~/../x" ends up outside home.
        return (rest.empty() ? base : base / rest).lexically_normal();
    }
    fs::path path(text);
    if (path.is_absolute()) {
        return path.lexically_normal();
    }
    return (home_dir() / path).lexically_normal();
}

bool inside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    // Any error from weakly_canonical, for either path, makes the answer false.
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) {
        return false;
    }
    fs::path r = fs::weakly_canonical(root, ec);
    if (ec) {
        return false;
    }
    auto pi = p.begin();
    // Compares whole components, so /a/bc is not inside /a/b. A path shorter than root fails once
    // pi runs out.
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty() && std::next(ri) == r.end()) {
            break;  // a trailing separator
        }
        if (pi == p.end() || *pi != *ri) {
            return false;
        }
    }
    return true;
}

}  // namespace velm
