#pragma once
// Puts a part number (and an optional second marking line) on the top face of
// a model's body as raised lettering, and writes the result as a new STEP file.

#include <filesystem>
#include <string>

#include "util/error.hpp"
#include "views.hpp"

namespace kestrel::render3d {

struct Marking {
    std::string line1;
    std::string line2;  // empty for none
};

// `up` is the source axis that points up (only Y and Z are supported: the
// orientations models are commonly drawn in). The body is the largest solid;
// the lettering is centred on its top and sized to fit it. The output is
// written through a temporary file and a rename.
util::Status name_on_chip(const std::filesystem::path& step_in, UpAxis up, const Marking& marking,
                          const std::filesystem::path& step_out);

}  // namespace kestrel::render3d
