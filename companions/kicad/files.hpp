#pragma once
// File handling shared by the preview programs: bounded reads of input files
// and atomic writes of the drawings.

#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace kestrel::kicad {

// The whole content of a regular file no larger than `max_bytes`. Fails for a
// missing or unreadable file, a folder or device, or a larger file, without
// reading it.
util::Result<std::string> read_input(const std::filesystem::path& path, size_t max_bytes);

// Replaces `path` with `text` through a temporary file in the same folder, so a
// failure never leaves a partial drawing behind.
util::Status write_output(const std::filesystem::path& path, const std::string& text);

}  // namespace kestrel::kicad
