// Fuzz target for the KiCad reader: every input is read as a symbol library
// and as a footprint, and whatever reads is drawn, so the drawing code meets
// the same hostile values (huge, tiny, degenerate geometry) as the reader.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kicad/footprint.hpp"
#include "kicad/svg.hpp"
#include "kicad/symbol_lib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel::kicad;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Limits limits;
    limits.max_bytes = 1u << 20;
    limits.max_nodes = 200'000;

    kestrel::util::Result<SymbolLib> lib = read_symbol_lib(text, limits);
    if (lib.ok()) {
        size_t drawn = 0;
        for (const Symbol& symbol : lib->symbols) {
            if (drawn++ == 4) {
                break;
            }
            if (symbol.problem.empty()) {
                (void)symbol_svg(symbol);
            }
        }
        (void)choose_symbol(*lib, std::nullopt, "x");
    }
    kestrel::util::Result<Footprint> fp = read_footprint(text, limits);
    if (fp.ok()) {
        (void)footprint_svg(*fp);
    }
    return 0;
}
