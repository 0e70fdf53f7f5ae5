/*
 * Implements the chip-folder helpers: checking whether an MPN may name a folder, building paths
 * under the library root, opening a chip folder or file only when it stays inside the library, and
 * rewriting info.json with a chosen up axis. Path builders such as chip_dir and chip_file check
 * nothing, while the creating, opening and reading functions run check_mpn first, so an unsafe MPN
 * never reaches the file system through them. read_chip_file and has_chip_file open the folder
 * through open_chip_folder and the file relative to that descriptor. record_up_axis checks the
 * record's location first, then edits it through util::update_json under the folder lock.
 */
#include "library/chip.hpp"

#include <system_error>

#include "common/paths.hpp"
#include "util/within.hpp"

namespace kestrel::library {

// The rules run in order and the first failing one gives the reason: "" is "it is empty", ".." is
// caught before any '/' test, and "a/b" gets the '/' reason.
std::optional<std::string> mpn_problem(std::string_view mpn) {
    if (mpn.empty()) {
        return "it is empty";
    }
    if (mpn == "." || mpn == "..") {
        return "'.' and '..' do not name a folder of their own";
    }
    if (mpn.find('/') != std::string_view::npos) {
        return "it contains '/', which would nest folders";
    }
    if (mpn.find('\0') != std::string_view::npos) {
        return "it contains a NUL byte";
    }
    return std::nullopt;
}

// For "a/b" the error reads "invalid MPN 'a/b': it contains '/', which would nest folders".
util::Status check_mpn(std::string_view mpn) {
    if (std::optional<std::string> problem = mpn_problem(mpn)) {
        return util::Error("invalid MPN '" + std::string(mpn) + "': " + *problem);
    }
    return {};
}

fs::path chip_dir(const std::string& mpn) {
    return common::library_root() / mpn;
}

util::Result<fs::path> ensure_chip_dir(const std::string& mpn) {
    if (util::Status st = check_mpn(mpn); !st) {
        return std::move(st).error();
    }
    fs::path dir = chip_dir(mpn);
    std::error_code ec;
    // An existing folder is no error here; only a real failure sets ec.
    fs::create_directories(dir, ec);
    if (ec) {
        return util::Error("creating " + dir.string(), {ec.message()});
    }
    return dir;
}

fs::path info_path(const std::string& mpn) {
    return chip_dir(mpn) / "info.json";
}

fs::path chip_file(const std::string& mpn, std::string_view suffix) {
    return chip_dir(mpn) / (mpn + std::string(suffix));
}

bool chip_exists(const std::string& mpn) {
    // Unsafe names are refused before the root is joined, so "" or ".." never test the root or its
    // parent.
    if (!is_safe_mpn(mpn)) {
        return false;
    }
    std::error_code ec;
    // The error_code overload makes a failed status query count as no folder.
    return fs::is_directory(chip_dir(mpn), ec);
}

util::Result<util::UniqueFd> open_chip_folder(const std::string& mpn) {
    if (util::Status st = check_mpn(mpn); !st) {
        return std::move(st).error();
    }
    return util::open_folder_within(common::library_root(), mpn);
}

bool has_chip_file(const std::string& mpn, std::string_view name) {
    util::Result<util::UniqueFd> folder = open_chip_folder(mpn);
    // The folder is reopened on every call; nothing is held between calls.
    return folder && util::open_file_within(folder->get(), name).ok();
}

util::Result<std::string> read_chip_file(const std::string& mpn, std::string_view name) {
    util::Result<util::UniqueFd> folder = open_chip_folder(mpn);
    if (!folder) {
        return std::move(folder).error();
    }
    util::Result<util::UniqueFd> file = util::open_file_within(folder->get(), name);
    if (!file) {
        return std::move(file).error();
    }
    return util::read_descriptor(file->get(), mpn + "/" + std::string(name));
}

std::optional<std::string> string_field(const util::json& record, const std::string& key) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<RecordError> record_up_axis(const std::string& mpn, const std::string& axis, long long now,
                                          util::LockWait wait) {
    const fs::path info = info_path(mpn);
    // A record that is a link out of the chip folder, or in a chip folder
    // outside the library, is not this chip's.
    std::error_code ec;
    // fs::exists follows links, so a dangling info.json is Missing; a linked record counts only
    // when has_chip_file finds it inside the chip folder.
    if (!fs::exists(info, ec) || !open_chip_folder(mpn) ||
        (fs::is_symlink(fs::symlink_status(info, ec)) && !has_chip_file(mpn, "info.json"))) {
        return RecordError{RecordFailure::Missing, ""};
    }
    // The callback returns an Error for every refusal, so `refused` is checked first to keep its
    // specific failure rather than report Unwritable.
    std::optional<RecordError> refused;
    util::Status written = util::update_json(
        info,
        [&](const util::JsonRead& current) -> util::Result<std::optional<util::json>> {
            switch (current.state) {
                case util::ReadState::Missing:
                    refused = RecordError{RecordFailure::Missing, ""};
                    return util::Error("missing");
                case util::ReadState::Unreadable:
                    refused = RecordError{RecordFailure::Unreadable, current.error};
                    return util::Error("unreadable");
                case util::ReadState::Unparseable:
                    refused = RecordError{RecordFailure::Unparseable, current.error};
                    return util::Error("unparseable");
                case util::ReadState::Ok:
                    break;
            }
            if (!current.value.is_object()) {
                refused = RecordError{RecordFailure::Unparseable, "not a JSON object"};
                return util::Error("not an object");
            }
            // The copy keeps every other member of the record.
            util::json record = current.value;
            record["chosen_up_axis"] = axis;
            // Any `now` of 0 or below is stored as "", not as a number.
            record["chosen_up_axis_at"] = now > 0 ? std::to_string(now) : std::string();
            return std::optional<util::json>(std::move(record));
        },
        {}, wait);
    if (refused) {
        return refused;
    }
    if (!written) {
        // A lock held past `wait` is Busy; every other write error is Unwritable.
        if (util::is_lock_busy(written.error())) {
            return RecordError{RecordFailure::Busy, written.error().one_line()};
        }
        return RecordError{RecordFailure::Unwritable, written.error().one_line()};
    }
    return std::nullopt;
}

}  // namespace kestrel::library
