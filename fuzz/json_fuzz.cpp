// Fuzz target for the one JSON parse every file, request body and outside
// program's reply goes through. Whatever parses must nest within the limit,
// survive being written out and read back unchanged (sorted and ordered
// documents alike), and text the bracket count refuses must never parse.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool shallow = util::nesting_within(text);
    util::json value = util::parse_json(text);
    util::ordered_json ordered = util::parse_ordered_json(text);
    if (value.is_discarded() != ordered.is_discarded()) {
        std::abort();  // the two parses disagree on validity
    }
    if (value.is_discarded()) {
        return 0;
    }
    if (!shallow) {
        std::abort();  // a document deeper than the limit was accepted
    }
    for (int indent : {-1, 2}) {
        util::json again = util::parse_json(util::dump_json(value, indent));
        // NaN cannot come out of a parse, so equality is exact.
        if (again.is_discarded() || again != value) {
            std::abort();
        }
        util::ordered_json ordered_again = util::parse_ordered_json(util::dump_json(ordered, indent));
        if (ordered_again.is_discarded() || ordered_again != ordered) {
            std::abort();
        }
    }
    return 0;
}
