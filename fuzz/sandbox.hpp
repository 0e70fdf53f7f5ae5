#pragma once
// A private scratch folder for the fuzz targets that reach code reading the
// environment: the library root, HOME, TMPDIR, and a PATH holding only an
// empty folder, so no outside program can ever start from a fuzzed request.
// Made on first use and removed when the process ends.

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kestrel::fuzz {

namespace fs = std::filesystem;

struct Sandbox {
    fs::path root;
    fs::path library;
    fs::path home;
};

inline const Sandbox& sandbox() {
    static const Sandbox made = [] {
        std::string pattern = (fs::temp_directory_path() / "kestrel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        Sandbox box;
        box.root = pattern;
        box.library = box.root / "library";
        box.home = box.root / "home";
        fs::create_directories(box.library);
        fs::create_directories(box.home / ".config" / "kestrel");
        fs::create_directories(box.root / "bin");
        fs::create_directories(box.root / "tmp");
        ::setenv("KESTREL_LIB", box.library.c_str(), 1);
        ::setenv("HOME", box.home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (box.home / ".config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (box.home / ".state").c_str(), 1);
        ::setenv("TMPDIR", (box.root / "tmp").c_str(), 1);
        ::setenv("PATH", (box.root / "bin").c_str(), 1);
        for (const char* name : {"VELM_PROXY_HOST", "VELM_CONTAINER_SLUG", "VSCODE_PROXY_URI"}) {
            ::unsetenv(name);
        }
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(sandbox().root, ec);
        });
        return box;
    }();
    return made;
}

}  // namespace kestrel::fuzz
