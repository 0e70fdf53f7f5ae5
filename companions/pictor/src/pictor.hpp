#pragma once
// pictor renders a chip's preview images (symbol and footprint SVGs, 3D views
// of the STEP model) and keeps their index files up to date.
//
// One line per kind goes to standard output:
//   OK: sym → <path>            written
//   SKIP: fp up to date → <path>  the previews are newer than their source
//   SKIP: 3d no <MPN>.step        nothing to draw
//   ERROR: 3d <reason>          failed; the reason is kept in .thumb-errors.json

#include <filesystem>
#include <functional>
#include <string>

namespace kestrel::pictor {

namespace fs = std::filesystem;

// Where the library lives: KESTREL_LIB as given, else the fixed development
// folder when it exists, else library/ beside this executable.
fs::path library_root();

// True when `mpn` may name a folder: not empty, not "." or "..", no "/" or NUL.
bool valid_mpn(const std::string& mpn);

struct ChipOutcome {
    int written = 0;
    int skipped = 0;
    int failed = 0;
};

using LineSink = std::function<void(const std::string&)>;

// Renders every kind of one chip folder. `force` re-renders up-to-date kinds.
ChipOutcome render_chip(const fs::path& dir, const std::string& mpn, bool force, const LineSink& print);

}  // namespace kestrel::pictor
