// The display tables of the cards: the vendor guessed from an MPN prefix and
// the display names of source slugs.

#include "inventory/scan.hpp"
#include "util/text.hpp"

namespace kestrel::inventory {

namespace {

// The short vendor table of the cards, in lookup order: the first prefix wins.
struct VendorPrefix {
    std::string_view prefix;
    std::string_view vendor;
};
// Checked top to bottom against the uppercased MPN, so a longer prefix must come before a shorter
// one it starts with, as TPS65987 comes before TPS; an entry placed after a shorter match could
// never be reached.
constexpr VendorPrefix k_vendor_prefixes[] = {
    {"TPS65987", "TI"},  {"MCXN", "NXP"},        {"ESP32", "Espressif"}, {"ICE40", "Lattice"},  {"R7FA", "Renesas"},
    {"DA14", "Renesas"}, {"ATSAM", "Microchip"}, {"ATME", "Microchip"},  {"ATTI", "Microchip"}, {"VL5", "ST"},
    {"STM", "ST"},       {"LSM", "ST"},          {"BME", "Bosch"},       {"BMI", "Bosch"},      {"BMP", "Bosch"},
    {"PCA9", "NXP"},     {"LPC", "NXP"},         {"AD7", "ADI"},         {"AD8", "ADI"},        {"LTC", "ADI"},
    {"MAX", "ADI"},      {"DMG", "Diodes"},      {"DMP", "Diodes"},      {"DMN", "Diodes"},     {"WAGO", "WAGO"},
    {"NRF", "Nordic"},   {"TPS", "TI"},          {"ADS", "TI"},          {"INA", "TI"},         {"LM", "TI"},
    {"DRV", "TI"},       {"MCF", "TI"},          {"BQ", "TI"},           {"MSP", "TI"},         {"VS", "Vishay"},
    {"SI", "Vishay"},    {"CRCW", "Vishay"},
};

// Display names of source slugs.
struct SourceLabel {
    std::string_view method;
    std::string_view label;
};
// Several slugs share a label: ul, cse_ul and ultralibrarian all show as Ultra Librarian, and
// snapmagic shows as SnapEDA.
constexpr SourceLabel k_source_labels[] = {
    {"ul", "Ultra Librarian"},
    {"cse", "Component Search"},
    {"mfr", "Manufacturer"},
    {"lcsc", "LCSC"},
    {"arrow", "Arrow"},
    {"quarry", "quarry \u00b7 datasheet"},
    {"cse_ul", "Ultra Librarian"},
    {"mouser", "Mouser"},
    {"snapeda", "SnapEDA"},
    {"digikey", "DigiKey"},
    {"snapmagic", "SnapEDA"},
    {"manufacturer", "Manufacturer"},
    {"ultralibrarian", "Ultra Librarian"},
    {"componentsearch", "Component Search"},
    {"kicad_community", "KiCad community"},
};

}  // namespace

// Case-insensitive: "stm32f4" becomes "STM32F4" and matches STM, giving ST; an MPN that no prefix
// starts, or an empty one, gives "?".
std::string_view vendor_for_mpn(std::string_view mpn) {
    const std::string upper = util::to_upper(mpn);
    for (const VendorPrefix& row : k_vendor_prefixes) {
        if (util::starts_with(upper, row.prefix)) {
            return row.vendor;
        }
    }
    return "?";
}

// Exact, case-sensitive match of the whole slug; an unknown slug such as "Mouser" or "foo" comes
// back unchanged as its own label.
std::string source_label(std::string_view method) {
    for (const SourceLabel& row : k_source_labels) {
        if (row.method == method) {
            return std::string(row.label);
        }
    }
    return std::string(method);
}
}  // namespace kestrel::inventory
