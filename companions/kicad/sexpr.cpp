/*
 * Parses S-expression text into a tree of Node values in one left-to-right pass, and gives Node
 * its lookups by head word. The parser keeps a stack of pointers to the lists still open. New
 * lists and atoms are appended only to the innermost one, so the vectors that hold the open
 * ancestors never grow and those pointers stay valid. Byte, item and nesting limits are checked as
 * the scan goes, and each error names the line where it arose.
 */
#include "kicad/sexpr.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kestrel::kicad {
namespace {

using util::Error;

Error at_line(int line, const std::string& reason) {
    return Error("line " + std::to_string(line) + ": " + reason);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Control bytes other than white space mark a file that is not text.
bool is_binary(unsigned char c) {
    // Bytes 0x80 and above pass, so UTF-8 text is accepted. Tab, newline and the other white-space
    // bytes are not counted as binary.
    return (c < 0x20 && !is_space(static_cast<char>(c))) || c == 0x7f;
}

std::string byte_name(unsigned char c) {
    char buf[8];
    // Example: byte 0 prints as 0x00.
    std::snprintf(buf, sizeof buf, "0x%02x", c);
    return buf;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string_view Node::head() const {
    // Atoms, empty lists, and lists that open with a quoted string or a list have no head and
    // return an empty view.
    if (kind != Kind::List || children.empty() || children.front().kind != Kind::Atom) {
        return {};
    }
    return children.front().text;
}

bool Node::is(std::string_view name) const {
    return head() == name;
}

const Node* Node::find(std::string_view name) const {
    // Only direct children are searched, in order, and the first match wins.
    for (const Node& child : children) {
        if (child.is(name)) {
            return &child;
        }
    }
    return nullptr;
}

std::vector<const Node*> Node::find_all(std::string_view name) const {
    std::vector<const Node*> found;
    for (const Node& child : children) {
        if (child.is(name)) {
            found.push_back(&child);
        }
    }
    return found;
}

std::optional<std::string> Node::text_at(size_t index) const {
    // Position 0 is the head. A string or atom yields its text; a list yields nullopt.
    if (index >= children.size() || children[index].is_list()) {
        return std::nullopt;
    }
    return children[index].text;
}

std::optional<double> Node::number_at(size_t index) const {
    if (index >= children.size() || children[index].is_list()) {
        return std::nullopt;
    }
    return parse_number(children[index].text);
}

bool Node::has_flag(std::string_view flag) const {
    // The scan starts at 1, so the head is never a flag. Only children of kind Atom match, so a
    // quoted "hide" does not count.
    for (size_t i = 1; i < children.size(); ++i) {
        if (children[i].kind == Kind::Atom && children[i].text == flag) {
            return true;
        }
    }
    return false;
}

bool Node::flag_or_yes(std::string_view flag) const {
    if (has_flag(flag)) {
        return true;
    }
    const Node* list = find(flag);
    if (list == nullptr) {
        return false;
    }
    // A bare "(hide)" means yes, as does "(hide yes)".
    std::optional<std::string> value = list->text_at(1);
    // (hide no), or any other word after hide, gives false.
    return !value || *value == "yes";
}

// The whole token must be one finite number. Examples: "+1.5" gives 1.5; "1.5mm" fails on its
// trailing text; "++1" fails because only one plus is stripped; "inf" and "nan" parse but are
// refused as not finite.
std::optional<double> parse_number(std::string_view token) {
    if (token.empty()) {
        return std::nullopt;
    }
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (*first == '+') {
        ++first;  // from_chars refuses a leading plus sign
    }
    double value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

util::Result<Node> parse_sexpr(std::string_view text, const Limits& limits) {
    // The size is checked before any scanning, so an oversize input fails without being read.
    if (text.size() > limits.max_bytes) {
        return Error("input of " + std::to_string(text.size()) + " bytes is larger than the limit of " +
                     std::to_string(limits.max_bytes) + " bytes");
    }
    size_t pos = 0;
    int line = 1;
    // Skip a UTF-8 byte order mark, which some editors add.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        pos = 3;
    }

    Node root;
    bool have_root = false;
    std::vector<Node*> stack;  // open lists, outermost first
    std::vector<int> open_lines;
    size_t nodes = 0;

    // Every list and atom below the root counts towards max_nodes; the root is counted separately
    // when it opens. The new node is stored in the innermost open list, and its address is
    // returned.
    auto add_node = [&](Node node) -> util::Result<Node*> {
        if (++nodes > limits.max_nodes) {
            return at_line(node.line, "more than " + std::to_string(limits.max_nodes) + " items");
        }
        stack.back()->children.push_back(std::move(node));
        return &stack.back()->children.back();
    };

    while (pos < text.size()) {
        char c = text[pos];
        if (c == '\n') {
            ++line;
            ++pos;
            continue;
        }
        if (is_space(c)) {
            ++pos;
            continue;
        }
        if (is_binary(static_cast<unsigned char>(c))) {
            return at_line(line, "binary data (byte " + byte_name(static_cast<unsigned char>(c)) + ")");
        }
        if (stack.empty()) {
            // With no list open, only the opening of the single root is allowed. A ')' is checked
            // before have_root, so an extra ')' after the document gets the unmatched message.
            if (c == ')') {
                return at_line(line, "')' without a matching '('");
            }
            if (have_root) {
                return at_line(line, "text after the end of the document");
            }
            if (c != '(') {
                // Name the likelier cause: a binary file rather than stray text.
                std::string_view start = text.substr(pos, 512);
                if (std::any_of(start.begin(), start.end(),
                                [](char b) { return is_binary(static_cast<unsigned char>(b)); })) {
                    return at_line(line, "binary data, not a text file");
                }
                return at_line(line, "not an S-expression: expected '(' at the start");
            }
            have_root = true;
            root.kind = Node::Kind::List;
            root.line = line;
            ++nodes;
            stack.push_back(&root);
            open_lines.push_back(line);
            ++pos;
            continue;
        }
        if (c == '(') {
            // The root counts as one level. Example: with max_depth 3, the root and two nested
            // lists can open, and a third nested '(' fails.
            if (stack.size() >= limits.max_depth) {
                return at_line(line, "lists nested deeper than " + std::to_string(limits.max_depth) + " levels");
            }
            Node list;
            list.kind = Node::Kind::List;
            list.line = line;
            util::Result<Node*> added = add_node(std::move(list));
            if (!added) {
                return std::move(added).error();
            }
            stack.push_back(*added);
            open_lines.push_back(line);
            ++pos;
            continue;
        }
        if (c == ')') {
            // The stack cannot be empty here, since that case was handled above. Closing the root
            // empties it, and any later text other than white space is refused.
            stack.pop_back();
            open_lines.pop_back();
            ++pos;
            continue;
        }
        Node atom;
        atom.line = line;
        if (c == '"') {
            atom.kind = Node::Kind::String;
            int start_line = line;
            ++pos;
            bool closed = false;
            while (pos < text.size()) {
                char s = text[pos];
                if (s == '"') {
                    closed = true;
                    ++pos;
                    break;
                }
                if (s == '\n') {
                    ++line;
                } else if (s != '\t' && s != '\r' && is_binary(static_cast<unsigned char>(s))) {
                    return at_line(
                        line, "binary data (byte " + byte_name(static_cast<unsigned char>(s)) + ") inside a string");
                }
                if (s != '\\') {
                    atom.text.push_back(s);
                    ++pos;
                    continue;
                }
                // A backslash as the last byte leaves the string unclosed, which is reported
                // below.
                if (pos + 1 >= text.size()) {
                    break;
                }
                char e = text[pos + 1];
                pos += 2;
                switch (e) {
                    case 'n':
                        atom.text.push_back('\n');
                        break;
                    case 't':
                        atom.text.push_back('\t');
                        break;
                    case 'r':
                        atom.text.push_back('\r');
                        break;
                    case 'a':
                        atom.text.push_back('\a');
                        break;
                    case 'b':
                        atom.text.push_back('\b');
                        break;
                    case 'f':
                        atom.text.push_back('\f');
                        break;
                    case 'v':
                        atom.text.push_back('\v');
                        break;
                    case 'x': {
                        // Up to two hex digits; "\x" alone keeps the x.
                        int value = 0;
                        int digits = 0;
                        // Example: "\x7z" yields byte 0x07 then z, and "\xq" yields xq.
                        while (digits < 2 && pos < text.size() && hex_value(text[pos]) >= 0) {
                            value = value * 16 + hex_value(text[pos]);
                            ++pos;
                            ++digits;
                        }
                        atom.text.push_back(digits == 0 ? 'x' : static_cast<char>(value));
                        break;
                    }
                    case '\n':
                        // An escaped newline still advances the line count, so later errors name
                        // the right line.
                        ++line;
                        atom.text.push_back('\n');
                        break;
                    default:
                        // \" \\ \' and any other escaped character stand for themselves.
                        atom.text.push_back(e);
                        break;
                }
            }
            if (!closed) {
                return at_line(start_line, "string is not closed before the end of the input");
            }
        } else {
            size_t start = pos;
            // A bare atom runs up to white space, a parenthesis, a quote or a control byte. It is
            // never empty, because the byte at pos matched none of these. A control byte that ends
            // it is reported on the next pass of the outer loop.
            while (pos < text.size()) {
                char a = text[pos];
                if (is_space(a) || a == '(' || a == ')' || a == '"' || is_binary(static_cast<unsigned char>(a))) {
                    break;
                }
                ++pos;
            }
            atom.text.assign(text.substr(start, pos - start));
        }
        util::Result<Node*> added = add_node(std::move(atom));
        if (!added) {
            return std::move(added).error();
        }
    }
    if (!have_root) {
        // Input that is empty, only white space, or only a byte order mark lands here.
        return Error("empty input: no S-expression found");
    }
    if (!stack.empty()) {
        // open_lines mirrors the stack, so its last entry is the line of the innermost list still
        // open.
        return at_line(line, "unexpected end of input: the list opened on line " + std::to_string(open_lines.back()) +
                                 " is not closed");
    }
    return root;
}

}  // namespace kestrel::kicad
