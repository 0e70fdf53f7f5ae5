#pragma once
// The scan of one chip folder already opened, shared by the scans of the
// library and of one chip. Internal to inventory/.

#include <filesystem>
#include <string>

#include "inventory/scan.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"

namespace kestrel::inventory {

// Scans the open chip folder `folder` (named `mpn`) to `depth`; errors name
// `shown`. Fails only when the folder cannot be listed.
util::Result<ChipRow> scan_chip_in(util::UniqueFd folder, const std::filesystem::path& shown, const std::string& mpn,
                                   ScanDepth depth);

}  // namespace kestrel::inventory
