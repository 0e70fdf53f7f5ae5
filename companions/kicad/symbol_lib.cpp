/*
 * Turns the text of a kicad_symbol_lib file into a SymbolLib. read_symbol_lib() rejects the legacy
 * format, then checks the root head and the version, reads each top-level symbol, and flattens the
 * NAME_U_S sub-symbols into shapes and pins tagged with unit and body style. Text angles from
 * versions before the degree change are divided by ten as each symbol is read. Only after every
 * symbol is read does resolve_extends() copy inherited drawings, because a parent may appear after
 * its child. choose_symbol() then picks the symbol to draw and turns its recorded problem into an
 * error.
 */
#include "kicad/symbol_lib.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "kicad/read_common.hpp"

namespace kestrel::kicad {
namespace {

using detail::number_in;
using detail::point_in;
using detail::text_in;
using util::Error;

// The oldest version written by a released KiCad 6 symbol editor's format line;
// anything older is a development snapshot or not this format at all.
constexpr long k_oldest_version = 20200000;
// Chains of `extends` longer than this are treated as a loop.
constexpr int k_max_extends_depth = 16;
// Before this version, text items of a symbol gave their angle in tenths of a degree.
constexpr long k_text_angle_in_degrees_version = 20220914;

bool parse_int(std::string_view text, int& out) {
    // The whole string must be an integer: from_chars takes a leading '-' but not '+' or spaces,
    // and empty text fails.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits "NAME_U_S" into its unit and body style; false when the name has no such suffix.
bool unit_suffix(std::string_view name, int& unit, int& style) {
    // Uses the last two underscores, so names that contain underscores themselves still work:
    // "OP_AMP_2_1" gives unit 2, style 1. "R_1" has no second underscore and fails. Checking last
    // == 0 keeps last - 1 from wrapping. Negative numbers are rejected.
    size_t last = name.rfind('_');
    if (last == std::string_view::npos || last == 0) {
        return false;
    }
    size_t before = name.rfind('_', last - 1);
    if (before == std::string_view::npos) {
        return false;
    }
    return parse_int(name.substr(before + 1, last - before - 1), unit) && parse_int(name.substr(last + 1), style) &&
           unit >= 0 && style >= 0;
}

PinAlternate read_alternate(const Node& node) {
    PinAlternate alt;
    // Missing atoms become empty strings rather than dropping the alternate.
    alt.name = node.text_at(1).value_or("");
    alt.type = node.text_at(2).value_or("");
    alt.shape = node.text_at(3).value_or("");
    return alt;
}

std::optional<Pin> read_pin(const Node& node, int unit, int style) {
    Pin pin;
    pin.unit = unit;
    pin.body_style = style;
    // (pin <type> <shape> (at x y angle) (length l) [hide] (name ...) (number ...) (alternate ...))
    if (std::optional<std::string> type = node.text_at(1)) {
        pin.type = *type;
    }
    if (std::optional<std::string> shape = node.text_at(2)) {
        pin.shape = *shape;
    }
    const Node* at = node.find("at");
    // A pin without numeric x and y cannot be placed and is dropped; a missing angle reads as 0
    // and a negative length as 0.
    if (at == nullptr || !at->number_at(1) || !at->number_at(2)) {
        return std::nullopt;
    }
    pin.at = {*at->number_at(1), *at->number_at(2)};
    pin.angle = at->number_at(3).value_or(0);
    if (std::optional<double> length = number_in(node, "length")) {
        pin.length = std::max(0.0, *length);
    }
    // flag_or_yes() accepts both the bare `hide` atom and the `(hide yes)` list form.
    pin.hidden = node.flag_or_yes("hide");
    if (const Node* name = node.find("name")) {
        pin.name = name->text_at(1).value_or("");
        // Only the text size is kept from the name's and number's effects; a scratch Shape
        // receives them.
        Shape effects;
        detail::read_effects(*name, effects);
        pin.name_size = effects.text_size;
    }
    if (const Node* number = node.find("number")) {
        pin.number = number->text_at(1).value_or("");
        Shape effects;
        detail::read_effects(*number, effects);
        pin.number_size = effects.text_size;
    }
    for (const Node* alt : node.find_all("alternate")) {
        pin.alternates.push_back(read_alternate(*alt));
    }
    return pin;
}

// Reads the drawing and pins of a symbol or of one of its NAME_U_S sub-symbols.
void read_body(const Node& node, int unit, int style, Symbol& symbol) {
    // Recursion follows the file's nesting, which parse_sexpr() caps at its depth limit. A
    // sub-symbol's suffix replaces the unit and style of the enclosing call rather than combining
    // with them, and a nested symbol without a NAME_U_S suffix is skipped together with its pins.
    // Lists that read_shape() does not accept are also skipped.
    for (const Node& child : node.children) {
        if (!child.is_list()) {
            continue;
        }
        if (child.is("pin")) {
            if (std::optional<Pin> pin = read_pin(child, unit, style)) {
                symbol.pins.push_back(std::move(*pin));
            }
            continue;
        }
        if (child.is("symbol")) {
            int sub_unit = 0;
            int sub_style = 0;
            std::optional<std::string> sub_name = child.text_at(1);
            if (sub_name && unit_suffix(*sub_name, sub_unit, sub_style)) {
                read_body(child, sub_unit, sub_style, symbol);
            }
            continue;
        }
        Shape shape;
        if (detail::read_shape(child, shape)) {
            shape.unit = unit;
            shape.body_style = style;
            symbol.shapes.push_back(std::move(shape));
        }
    }
}

Property read_property(const Node& node) {
    Property property;
    property.key = node.text_at(1).value_or("");
    property.value = node.text_at(2).value_or("");
    // Without an (at ...) list the position keeps its default and the angle is 0.
    if (const Node* at = node.find("at")) {
        property.at = {at->number_at(1).value_or(0), at->number_at(2).value_or(0)};
        property.angle = at->number_at(3).value_or(0);
    }
    Shape effects;
    detail::read_effects(node, effects);
    property.size = effects.text_size;
    property.h_align = effects.h_align;
    property.v_align = effects.v_align;
    // The property is hidden when either its effects or a hide flag on the property itself says
    // so.
    property.hidden = effects.hidden || node.flag_or_yes("hide");
    return property;
}

Symbol read_symbol(const Node& node) {
    Symbol symbol;
    symbol.name = node.text_at(1).value_or("");
    symbol.extends = text_in(node, "extends").value_or("");
    // Only the presence of a (power ...) list counts, whatever it holds.
    symbol.power = node.find("power") != nullptr;
    if (const Node* names = node.find("pin_names")) {
        if (std::optional<double> offset = number_in(*names, "offset")) {
            // A negative offset is clamped to 0, which the drawing reads as names outside the
            // body.
            symbol.pin_name_offset = std::max(0.0, *offset);
        }
        symbol.hide_pin_names = names->flag_or_yes("hide");
    }
    if (const Node* numbers = node.find("pin_numbers")) {
        symbol.hide_pin_numbers = numbers->flag_or_yes("hide");
    }
    for (const Node* property : node.find_all("property")) {
        symbol.properties.push_back(read_property(*property));
    }
    // Items written directly in the top-level symbol get unit 0 and style 0, so they are shared by
    // every unit and body style.
    read_body(node, 0, 0, symbol);
    return symbol;
}

// Gives every derived symbol its root ancestor's drawing, pins and pin settings.
void resolve_extends(std::vector<Symbol>& symbols) {
    // Returns the first symbol with the name, so a duplicate name always resolves to the earliest
    // one.
    auto find = [&](const std::string& name) -> const Symbol* {
        for (const Symbol& s : symbols) {
            if (s.name == name) {
                return &s;
            }
        }
        return nullptr;
    };
    // Writes go to a copy while find() keeps reading the original list, so every ancestor is seen
    // as written in the file, whatever order the symbols appear in.
    std::vector<Symbol> resolved = symbols;
    for (Symbol& symbol : resolved) {
        if (symbol.extends.empty()) {
            continue;
        }
        const Symbol* parent = find(symbol.extends);
        int depth = 0;
        // Walks to the root, the first ancestor with no extends. With A extends B extends C, A
        // gets C's drawing and pins; B's are never used. Two symbols extending each other
        // alternate until depth reaches 16.
        while (parent != nullptr && !parent->extends.empty() && depth < k_max_extends_depth) {
            parent = find(parent->extends);
            ++depth;
        }
        // The message names the direct parent even when the missing symbol is further up the
        // chain.
        if (parent == nullptr) {
            symbol.problem = "symbol " + symbol.name + " extends " + symbol.extends + ", which is not in the library";
            continue;
        }
        // A real chain whose root is 16 or more steps beyond the direct parent is also reported as
        // a loop.
        if (depth >= k_max_extends_depth) {
            symbol.problem = "symbol " + symbol.name + " has a loop of extends";
            continue;
        }
        symbol.shapes = parent->shapes;
        symbol.pins = parent->pins;
        symbol.power = symbol.power || parent->power;
        symbol.pin_name_offset = parent->pin_name_offset;
        symbol.hide_pin_names = parent->hide_pin_names;
        symbol.hide_pin_numbers = parent->hide_pin_numbers;
        // Properties the child does not set come from the parent.
        for (const Property& inherited : parent->properties) {
            bool own = std::any_of(symbol.properties.begin(), symbol.properties.end(),
                                   [&](const Property& p) { return p.key == inherited.key; });
            if (!own) {
                symbol.properties.push_back(inherited);
            }
        }
    }
    symbols = std::move(resolved);
}

}  // namespace

std::string Symbol::property(std::string_view key) const {
    // With duplicate keys the first one wins.
    for (const Property& p : properties) {
        if (p.key == key) {
            return p.value;
        }
    }
    return "";
}

std::vector<int> Symbol::units() const {
    std::set<int> found;
    for (const Pin& pin : pins) {
        // Unit 0 marks items shared by all units, so it is not a unit: pins in units 1 and 2 plus
        // shared shapes give {1, 2}. The set sorts and removes duplicates.
        if (pin.unit > 0) {
            found.insert(pin.unit);
        }
    }
    for (const Shape& shape : shapes) {
        if (shape.unit > 0) {
            found.insert(shape.unit);
        }
    }
    if (found.empty()) {
        return {1};
    }
    return {found.begin(), found.end()};
}

util::Result<SymbolLib> read_symbol_lib(std::string_view text, const Limits& limits) {
    // Checked before parsing so a legacy file gets a clear reason instead of a parse error.
    if (text.starts_with("EESchema-LIBRARY")) {
        return Error(
            "a KiCad 5 legacy symbol library (.lib); only the S-expression format of KiCad 6 and later is read");
    }
    util::Result<Node> parsed = parse_sexpr(text, limits);
    if (!parsed) {
        return std::move(parsed).error();
    }
    const Node& root = *parsed;
    if (!root.is("kicad_symbol_lib")) {
        std::string head(root.head());
        return Error("not a KiCad symbol library: the file starts with (" + head +
                     " ...) instead of (kicad_symbol_lib ...)");
    }
    SymbolLib lib;
    std::optional<std::string> version = text_in(root, "version");
    if (!version) {
        return Error("symbol library has no (version ...)");
    }
    // The version must be a whole integer that fits in a long; "20211014x" and an empty version
    // are rejected.
    auto [end, ec] = std::from_chars(version->data(), version->data() + version->size(), lib.version);
    if (ec != std::errc() || end != version->data() + version->size()) {
        return Error("symbol library version \"" + *version + "\" is not a number");
    }
    if (lib.version < k_oldest_version) {
        return Error("symbol library version " + *version + " is older than the KiCad 6 format");
    }
    lib.generator = text_in(root, "generator").value_or("");
    for (const Node* node : root.find_all("symbol")) {
        lib.symbols.push_back(read_symbol(*node));
        // Only the shapes this symbol read itself are converted, before resolve_extends() copies
        // them, so inherited text is converted once: 900 becomes 90 degrees.
        if (lib.version < k_text_angle_in_degrees_version) {
            for (Shape& shape : lib.symbols.back().shapes) {
                if (shape.kind == Shape::Kind::Text) {
                    shape.angle /= 10;
                }
            }
        }
    }
    resolve_extends(lib.symbols);
    return lib;
}

util::Result<const Symbol*> choose_symbol(const SymbolLib& lib, const std::optional<std::string>& name,
                                          std::string_view stem) {
    // Fails first so the fallback to front() below always has a symbol.
    if (lib.symbols.empty()) {
        return Error("the symbol library holds no symbols");
    }
    const Symbol* chosen = nullptr;
    if (name) {
        for (const Symbol& s : lib.symbols) {
            if (s.name == *name) {
                chosen = &s;
                break;
            }
        }
        if (chosen == nullptr) {
            return Error("no symbol named " + *name + " in the library");
        }
    } else {
        // Without a name the stem must match a symbol's name exactly; otherwise the first symbol
        // in the file is used.
        for (const Symbol& s : lib.symbols) {
            if (s.name == stem) {
                chosen = &s;
                break;
            }
        }
        if (chosen == nullptr) {
            chosen = &lib.symbols.front();
        }
    }
    // Only the chosen symbol's problem matters; a broken symbol elsewhere in the library does not
    // block drawing this one.
    if (!chosen->problem.empty()) {
        return Error(chosen->problem);
    }
    // The pointer refers into lib.symbols and stays valid only while that vector is alive and
    // unchanged.
    return chosen;
}

}  // namespace kestrel::kicad
