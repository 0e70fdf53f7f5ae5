#pragma once
// Which file a download keeps when several would be stored under one name
// (three footprint density variants, a datasheet beside assembly
// instructions). Private to the import pipeline.

#include <filesystem>
#include <string>
#include <vector>

#include "import/check.hpp"

namespace kestrel::import {

// One file the import's walk found, before any of it is read.
struct Candidate {
    fs::path path;      // where it is now (inside an unpack folder for archives)
    std::string shown;  // as WARN lines name it: relative to the folder or archive it came from
    Classification kind;
    std::string stored;  // `<MPN>.<stored extension>`
};

struct Choice {
    std::vector<const Candidate*> kept;  // one per stored name, in the order found
    std::vector<std::string> warnings;   // one per name that had several files
};

// One file per stored name, by a fixed rule: the name that carries the MPN
// (ASCII case ignored); for datasheets then the name that says datasheet,
// then the largest; for footprints then the nominal density variant; then the
// first file name in byte order. Each name that had several files gets one
// warning: "{n} files for {stored}: kept {file} ({reason}), not {others}".
Choice choose_per_name(const std::vector<Candidate>& found, const std::string& mpn);

}  // namespace kestrel::import
