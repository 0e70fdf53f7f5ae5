/*
 * Tests the S-expression parser that the KiCad readers are built on. parse_sexpr turns text into a
 * Node tree that records line numbers, parse_number accepts only finite numbers that use the whole
 * token, and Node helpers find children and read flags. A Limits value caps depth, item count and
 * byte size. Each refusal must name its cause and, where one is given, the line.
 */
#include "kicad/sexpr.hpp"

#include <gtest/gtest.h>

namespace kestrel::kicad {
namespace {

TEST(Sexpr, ReadsAtomsStringsAndNestedListsWithLines) {
    // The quoted name holds an escaped quote, backslash and newline. It opens on the second line,
    // so name->line must be 2.
    util::Result<Node> doc = parse_sexpr("(lib (version 20211014)\n  (name \"a \\\"q\\\" \\\\ \\n b\") bare-token)");
    ASSERT_TRUE(doc.ok()) << doc.error().one_line();
    EXPECT_EQ(doc->head(), "lib");
    ASSERT_NE(doc->find("version"), nullptr);
    // Index 0 is the head, so the value sits at index 1.
    EXPECT_EQ(doc->find("version")->number_at(1), 20211014.0);
    const Node* name = doc->find("name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->line, 2);
    EXPECT_EQ(name->text_at(1), "a \"q\" \\ \n b");
    // A quoted value keeps the String kind, apart from bare atoms.
    EXPECT_EQ(name->children[1].kind, Node::Kind::String);
    // A bare atom inside a list counts as a flag.
    EXPECT_TRUE(doc->has_flag("bare-token"));
}

// Values such as "12mm" fail because trailing text is refused, and "1e999" fails because it
// overflows to infinity.
TEST(Sexpr, NumbersAreFiniteAndWhole) {
    EXPECT_EQ(parse_number("-1.27"), -1.27);
    EXPECT_EQ(parse_number("+2"), 2.0);
    EXPECT_EQ(parse_number("1e3"), 1000.0);
    for (const char* bad : {"", "nan", "inf", "-inf", "1e999", "1.2.3", "12mm", "+"}) {
        EXPECT_FALSE(parse_number(bad).has_value()) << bad;
    }
}

// flag_or_yes is true for a bare flag or for (hide yes), and false for (hide no) or when nothing
// is present.
TEST(Sexpr, FlagsReadInBothForms) {
    util::Result<Node> doc = parse_sexpr("(x (a hide) (b (hide yes)) (c (hide no)) (d))");
    ASSERT_TRUE(doc.ok());
    EXPECT_TRUE(doc->find("a")->flag_or_yes("hide"));
    EXPECT_TRUE(doc->find("b")->flag_or_yes("hide"));
    EXPECT_FALSE(doc->find("c")->flag_or_yes("hide"));
    EXPECT_FALSE(doc->find("d")->flag_or_yes("hide"));
}

struct BadCase {
    const char* what;
    std::string text;
    const char* message;  // a part of the expected error
};

TEST(Sexpr, RefusesMalformedInputWithTheLine) {
    // The small limits keep each case short. Eleven '(' exceed depth 10, the 60 atoms plus their
    // list make 61 items against 50, and 2002 bytes exceed 1000.
    Limits small;
    small.max_depth = 10;
    small.max_nodes = 50;
    small.max_bytes = 1000;
    std::string many_atoms = "(";
    for (int i = 0; i < 60; ++i) {
        many_atoms += " a";
    }
    many_atoms += ")";
    // Strings are built with explicit lengths so that embedded control bytes and NUL survive.
    const BadCase cases[] = {
        {"empty", "", "empty input"},
        {"only blanks", " \n\t ", "empty input"},
        {"truncated list", "(a (b c)\n (d", "line 2: unexpected end of input: the list opened on line 2"},
        {"truncated string", "(a\n \"open", "line 2: string is not closed"},
        {"escape at the very end", "(a \"x\\", "string is not closed"},
        {"extra closing", "(a))", "')' without a matching '('"},
        {"closing first", ")", "')' without a matching '('"},
        {"bare text", "hello", "expected '('"},
        {"two documents", "(a)\n(b)", "line 2: text after the end"},
        {"binary", std::string("(a \x01\x02)", 7), "binary data (byte 0x01)"},
        {"nul in string", std::string("(a \"x\0y\")", 9), "binary data (byte 0x00) inside a string"},
        {"deep", std::string(11, '(') + std::string(11, ')'), "nested deeper than 10"},
        {"many nodes", many_atoms, "more than 50 items"},
        {"too large", "(" + std::string(2000, ' ') + ")", "larger than the limit of 1000 bytes"},
    };
    for (const BadCase& c : cases) {
        util::Result<Node> doc = parse_sexpr(c.text, small);
        ASSERT_FALSE(doc.ok()) << c.what;
        EXPECT_NE(doc.error().message.find(c.message), std::string::npos) << c.what << ": " << doc.error().message;
    }
}

TEST(Sexpr, DeepNestingWithinTheDefaultsNeverRecurses) {
    // A million open parentheses stop at the depth limit instead of the stack.
    std::string deep(1'000'000, '(');
    // With no Limits argument the defaults apply, and the expected message shows their depth cap
    // is 100.
    util::Result<Node> doc = parse_sexpr(deep);
    ASSERT_FALSE(doc.ok());
    EXPECT_NE(doc.error().message.find("nested deeper than 100"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::kicad
