#pragma once
// The text of GET /api/library, written straight from the scan's rows.
//
// The route runs on every poll of every open dashboard, so the rows are
// written into one string as they are walked instead of first being copied
// into a JSON document tree; the text is byte for byte what serialising the
// inventory's own JSON form gives (members in declared order, compact).

#include <filesystem>
#include <memory>
#include <string>

#include "inventory/scan.hpp"
#include "serve/http.hpp"

namespace kestrel::serve {

namespace fs = std::filesystem;

// Appends one row as a compact JSON object.
void append_row_json(std::string& out, const inventory::ChipRow& row);

// The whole summary: {"chips":[...],"total_size":n,"fully_count":n,"stub_count":n}.
std::string library_json(const inventory::LibrarySummary& summary);

// The same text for the library under `root`, produced while it is sent: the
// chips are scanned on the scan's pool and written in pieces of about 64 KiB,
// so memory does not grow with the library. Fails when the root cannot be
// listed; a chip folder that cannot be listed fails the stream.
util::Result<std::shared_ptr<BodySource>> library_body(const fs::path& root);

}  // namespace kestrel::serve
