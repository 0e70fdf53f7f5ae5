#pragma once
// The chip folder `<library root>/<MPN>/` and the names of the files in it.
//
// The MPN names the folder verbatim (case, dots, spaces and non-ASCII kept),
// so an MPN that could climb out of the library or nest folders is refused by
// everything that creates or writes: empty, "." or "..", or one holding '/' or
// a NUL byte. Readers treat such an MPN as a chip that does not exist.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/json_file.hpp"

namespace kestrel::library {

namespace fs = std::filesystem;

// Why `mpn` cannot name a folder, or nothing when it can.
std::optional<std::string> mpn_problem(std::string_view mpn);

// True when `mpn` may name a chip folder.
inline bool is_safe_mpn(std::string_view mpn) {
    return !mpn_problem(mpn).has_value();
}

// Fails with "invalid MPN '{mpn}': {reason}" when `mpn` cannot name a folder.
util::Status check_mpn(std::string_view mpn);

// `<library root>/<mpn>`; creates nothing and checks nothing.
fs::path chip_dir(const std::string& mpn);

// `chip_dir`, created with all missing parents when absent. Fails for an unsafe
// MPN and with the file system's error.
util::Result<fs::path> ensure_chip_dir(const std::string& mpn);

// `<library root>/<mpn>/info.json`.
fs::path info_path(const std::string& mpn);

// `<chip_dir>/<mpn><suffix>`, e.g. chip_file("X", ".pdf") is `<root>/X/X.pdf`.
fs::path chip_file(const std::string& mpn, std::string_view suffix);

// True when the chip's folder exists (never for an unsafe MPN).
bool chip_exists(const std::string& mpn);

// The chip's folder, open, when it lies inside the library root's canonical
// path with links followed: a chip folder that is a link to a folder outside
// the library is refused, as is an unsafe MPN.
util::Result<util::UniqueFd> open_chip_folder(const std::string& mpn);

// Whether `name` is a regular file of the chip's folder (open_chip_folder)
// that, links followed, stays inside that folder.
bool has_chip_file(const std::string& mpn, std::string_view name);

// The whole content of the chip's file `name`, under the rules of has_chip_file.
util::Result<std::string> read_chip_file(const std::string& mpn, std::string_view name);

// Field access on a leniently read record: the value only when the document is
// an object holding `key` with the expected JSON type.
std::optional<std::string> string_field(const util::json& record, const std::string& key);

// Why recording a chosen up axis failed.
enum class RecordFailure {
    Missing,      // the chip has no info.json
    Unreadable,   // info.json could not be read (detail: the reason)
    Unparseable,  // info.json is not JSON, or not a JSON object (detail: the reason)
    Unwritable,   // the new record could not be written (detail: the reason)
    Busy,         // another process held the folder's lock beyond the wait
};
struct RecordError {
    RecordFailure failure;
    std::string detail;
};

// Records the up axis the user chose for the chip's 3D model in its info.json
// (`chosen_up_axis`, and `chosen_up_axis_at` as whole Unix seconds in text, ""
// when `now` is 0), rewriting the record under the folder lock and keeping
// every other member. The MPN must already be safe. `wait` bounds the wait for
// the folder lock.
std::optional<RecordError> record_up_axis(const std::string& mpn, const std::string& axis, long long now,
                                          util::LockWait wait = std::nullopt);

}  // namespace kestrel::library
