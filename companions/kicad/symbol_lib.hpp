#pragma once
// The symbol-library model: KiCad 6 and later `kicad_symbol_lib` files.
//
// A symbol's drawing is split into sub-symbols named `NAME_U_S`, where U is the
// unit (0: shared by every unit) and S the body style (0: shared by both). The
// reader flattens them into one list of shapes and pins, each tagged with its
// unit and body style. A symbol that `extends` another takes the parent's
// drawing and pins and keeps its own properties.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kicad/geometry.hpp"
#include "kicad/sexpr.hpp"
#include "util/error.hpp"

namespace kestrel::kicad {

struct PinAlternate {
    std::string name;
    std::string type;   // electrical type
    std::string shape;  // graphic style
};

struct Pin {
    std::string number;
    std::string name;
    std::string type = "unspecified";  // input, output, power_in, ...
    std::string shape = "line";        // line, inverted, clock, ...
    Point at;                          // the connection point (outer end)
    double angle = 0;                  // direction from the outer end towards the body: 0 right, 90 up
    double length = 2.54;
    bool hidden = false;
    double name_size = 1.27;
    double number_size = 1.27;
    std::vector<PinAlternate> alternates;
    int unit = 0;
    int body_style = 0;
};

struct Property {
    std::string key;
    std::string value;
    Point at;
    double angle = 0;
    double size = 1.27;
    bool hidden = false;
    int h_align = 0;  // -1 left, 0 centre, 1 right
    int v_align = 0;  // -1 top, 0 centre, 1 bottom
};

struct Symbol {
    std::string name;
    std::string extends;             // the parent symbol's name, empty when none
    bool power = false;              // a power symbol (a global net label such as GND)
    double pin_name_offset = 0.508;  // 0 puts names outside the body, above the pin
    bool hide_pin_names = false;
    bool hide_pin_numbers = false;
    std::vector<Property> properties;
    std::vector<Shape> shapes;
    std::vector<Pin> pins;
    std::string problem;  // why this symbol cannot be drawn (a missing parent), else empty

    // The value of a property, or "" when absent.
    std::string property(std::string_view key) const;
    // The units that exist (1-based, ascending); {1} when nothing names a unit.
    std::vector<int> units() const;
};

struct SymbolLib {
    long version = 0;
    std::string generator;
    std::vector<Symbol> symbols;
};

// Reads a whole symbol library. Fails with a one-line reason for text that does
// not parse, that is not a symbol library, or whose version predates KiCad 6.
util::Result<SymbolLib> read_symbol_lib(std::string_view text, const Limits& limits = {});

// The symbol to draw: the one named `name` when given (an error when absent),
// else the one named `stem`, else the first. Fails on an empty library or when
// the chosen symbol has a problem.
util::Result<const Symbol*> choose_symbol(const SymbolLib& lib, const std::optional<std::string>& name,
                                          std::string_view stem);

}  // namespace kestrel::kicad
