#pragma once
// Whole preview renders, file to file, as velm-symbol and velm-footprint run
// them, so any program that draws previews in-process makes the same files.
// Every function reads its input with the reader's size limit, draws, and
// replaces the output atomically; on failure the output is left as it was and
// the error is one line that names the input.

#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace kestrel::kicad {

// The SVG of one symbol of a .kicad_sym file: the one named `symbol`, else the
// one named like the file's stem, else the first; only `unit` when given.
util::Result<std::string> symbol_file_svg(const std::filesystem::path& file,
                                          const std::optional<std::string>& symbol = std::nullopt,
                                          std::optional<int> unit = std::nullopt);
// The SVG of a .kicad_mod file.
util::Result<std::string> footprint_file_svg(const std::filesystem::path& file);
// The SVGs of an extractor's -symbol.extracted.json / -footprint.extracted.json.
util::Result<std::string> symbol_description_svg(const std::filesystem::path& file);
util::Result<std::string> footprint_description_svg(const std::filesystem::path& file);

// Writes `svg` (the result of one of the above) to `out` atomically, or passes its error on.
util::Status write_svg(const util::Result<std::string>& svg, const std::filesystem::path& out);

}  // namespace kestrel::kicad
