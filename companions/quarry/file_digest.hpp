#pragma once
// The SHA-256 of a file, for recording exactly which datasheet an extraction read.

#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace kestrel::quarry {

// Digest of a whole file as 64 lower-case hex digits, read in chunks so a
// large PDF is never held in memory. Fails with "reading {path}: {reason}".
util::Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace kestrel::quarry
