#pragma once
// KiCad's library tables (sym-lib-table, fp-lib-table): S-expressions whose
// root holds one `(lib (name …)(type …)(uri …)(options …)(descr …))` per
// library. Edits keep every other byte of the file as it was.

#include <string>

#include "util/error.hpp"

namespace velm {

// `text` with exactly one entry named `name` pointing at `uri`: an entry of the
// same name is replaced in place (extra copies removed), otherwise the entry is
// added before the closing parenthesis of the root. Fails when `text` is not a
// table whose root is `root` (sym_lib_table or fp_lib_table).
kestrel::util::Result<std::string> upsert_library(const std::string& text, const std::string& root,
                                                  const std::string& name, const std::string& uri);

// A KiCad string literal: double-quoted, with backslash and quote escaped.
std::string kicad_quote(const std::string& text);

}  // namespace velm
