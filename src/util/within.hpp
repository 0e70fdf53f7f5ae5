#pragma once
// Opening files inside a folder without being led out of it.
//
// A symbolic link planted in a folder may point anywhere. These helpers follow
// links, then check where the descriptor they obtained actually points (as the
// kernel reports it), so the check and the use concern the same file and no
// rename in between can slip another one in. Files are opened for their path
// first (O_PATH), which neither blocks on a FIFO nor touches a device, and for
// reading only once they are known to be regular files inside the folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace kestrel::util {

namespace fs = std::filesystem;

// Whether `inner` lies strictly beneath `outer`; both absolute and canonical.
bool path_beneath(const fs::path& outer, const fs::path& inner);

// Opens the folder `name` of `root` (a single component: not empty, "." or
// "..", no '/'), following links, when it lies beneath `root`'s canonical
// path. The descriptor serves as the folder argument of the calls below.
Result<UniqueFd> open_folder_within(const fs::path& root, std::string_view name);

// Opens the regular file `name` (a single component) of the folder open as
// `folder` for reading, following links, when it lies beneath that folder.
Result<UniqueFd> open_file_within(int folder, std::string_view name);

// Whether `folder/name` is a regular file beneath `folder` once links are followed.
bool is_file_within(const fs::path& folder, std::string_view name);

// Reads an open file to its end ("reading {what}: {reason}" on failure).
Result<std::string> read_descriptor(int fd, const std::string& what);

}  // namespace kestrel::util
