// The library's full-depth scan alone, as the dashboard's listing runs it but
// without turning rows into text or sending them: what `GET /api/library` is
// measured against. Prints the number of rows.
//
// Usage: scan_full_bench <library root>

#include <cstdio>

#include "inventory/scan.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_full_bench <library root>\n");
        return 2;
    }
    std::size_t rows = 0;
    kestrel::util::Status scanned = kestrel::inventory::for_each_chip(
        argv[1], kestrel::inventory::ScanDepth::Full, [&rows](kestrel::inventory::ChipRow&&) { ++rows; });
    if (!scanned) {
        std::fprintf(stderr, "%s\n", scanned.error().one_line().c_str());
        return 1;
    }
    std::printf("%zu\n", rows);
    return 0;
}
