#pragma once
// A key of the library's state that costs nothing while nothing changes.
//
// The dashboard asks every few seconds whether the library changed. Walking
// every listing to find out costs about as much as a third of the scan, so
// the key comes from the kernel's change notices instead: one watch on the
// root and one on each chip folder, and a counter of the notices seen. The
// walk key (`library_key`) stands in wherever notices could miss a change the
// scan would show: a file system other than a local one, links inside the
// library (the scan follows them to files the watches do not cover), too few
// watches allowed, or notices lost in an overflow.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "util/error.hpp"

namespace kestrel::inventory {

class LibraryWatch {
public:
    LibraryWatch();
    ~LibraryWatch();
    LibraryWatch(const LibraryWatch&) = delete;
    LibraryWatch& operator=(const LibraryWatch&) = delete;

    // The key of the library under `root`: two equal keys from one watch mean
    // that nothing the scan could show changed in between. Fails where the
    // scan would. Safe to call from several threads.
    util::Result<std::uint64_t> key(const std::filesystem::path& root);

    // Whether the last key came from change notices rather than a walk.
    bool watching() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace kestrel::inventory
