/*
 * Hashes a file with util::Sha256, reading it in 64 KiB chunks, and returns the hex digest, or an
 * error built from errno when opening or reading fails.
 */
#include "file_digest.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "util/sha256.hpp"

namespace kestrel::quarry {

util::Result<std::string> sha256_file(const std::filesystem::path& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        return util::Error(util::errno_message("reading " + path.string(), errno));
    }
    util::Sha256 digest;
    std::string chunk(1 << 16, '\0');
    while (true) {
        size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (got > 0) {
            digest.update(std::string_view(chunk.data(), got));
        }
        // A short read means either end of file or an error, and ferror tells them apart, so an
        // empty file yields the digest of no bytes.
        if (got < chunk.size()) {
            if (std::ferror(file.get())) {
                return util::Error(util::errno_message("reading " + path.string(), errno));
            }
            break;
        }
    }
    return digest.hex_digest();
}

}  // namespace kestrel::quarry
