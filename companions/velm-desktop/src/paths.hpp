#pragma once
// Where the bridge keeps things on the user's machine.

#include <filesystem>
#include <optional>
#include <string>

namespace velm {

namespace fs = std::filesystem;

// $HOME, or the password database's home when HOME is unset.
fs::path home_dir();
// $XDG_DATA_HOME, else ~/.local/share.
fs::path data_home();
// $XDG_STATE_HOME, else ~/.local/state.
fs::path state_home();
// $XDG_CONFIG_HOME, else ~/.config.
fs::path config_home();

// The user's Downloads folder: XDG_DOWNLOAD_DIR from user-dirs.dirs (the rule
// xdg-user-dir follows), else ~/Downloads. A setting that names the home
// folder itself means "not configured" and also gives ~/Downloads.
fs::path downloads_dir();

// The folder of the bridge's own state: $XDG_STATE_HOME/kestrel.
fs::path bridge_state_dir();

// The browser's user-data folder for a profile.
fs::path profile_dir(const std::string& profile);

// True for a name that can stand alone as one path component.
bool safe_component(const std::string& name);

// A desktop path as callers write it ("Downloads", "~/Downloads/x.zip",
// "%USERPROFILE%\Downloads\x.zip", an absolute path) as a local path.
// Relative paths are taken from the home folder.
fs::path desktop_path(const std::string& text);

// True when `path` (resolved through symlinks) lies inside `root` (also
// resolved) or is `root` itself.
bool inside(const fs::path& path, const fs::path& root);

}  // namespace velm
