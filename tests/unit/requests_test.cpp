// Request-reading rules of the dashboard's action routes.

#include <gtest/gtest.h>

#include "dashboard/requests.hpp"
#include "test_support.hpp"

namespace kestrel::dashboard {
namespace {

TEST(ActionsBody, ReadsOnlyStringMembersOfAnObject) {
    // kind is a number and source is null, so field() returns only string members; absent and
    // non-string members both give nullopt.
    util::Result<Body> body = Body::parse(R"({"mpn":"ABC","kind":7,"source":null})");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->field("mpn"), std::optional<std::string>("ABC"));
    EXPECT_EQ(body->field("kind"), std::nullopt);
    EXPECT_EQ(body->field("source"), std::nullopt);
    EXPECT_EQ(body->field("absent"), std::nullopt);

    // Valid JSON that is not an object has no fields at all.
    for (const char* text : {R"(["mpn","ABC"])", R"("ABC")", "3", "null"}) {
        util::Result<Body> other = Body::parse(text);
        ASSERT_TRUE(other) << text;
        EXPECT_EQ(other->field("mpn"), std::nullopt) << text;
    }
}

TEST(ActionsBody, InvalidJsonCarriesTheParserMessage) {
    // The cases are empty input, an unclosed object, a missing value, form encoding, and a string
    // with a byte that is not valid UTF-8. Each must fail with the invalid json prefix followed by
    // some parser detail.
    for (const char* text : {"", "{", "{\"mpn\":}", "mpn=ABC", "{\"mpn\":\"\xff\"}"}) {
        util::Result<Body> body = Body::parse(text);
        ASSERT_FALSE(body) << text;
        // rfind at position 0 only looks for the prefix at the very start, which makes it a
        // starts-with test.
        EXPECT_TRUE(body.error().message.rfind("invalid json: ", 0) == 0) << body.error().message;
        EXPECT_GT(body.error().message.size(), std::string("invalid json: ").size());
    }
}

TEST(ActionsMpn, RefusesNamesThatLeaveOrMissTheChipFolder) {
    struct Case {
        std::string mpn;
        bool valid;
    };
    // Spaces, dots and dashes are allowed inside a name. The string built with length 3 keeps its
    // embedded NUL, which a plain C string would cut off.
    const Case cases[] = {
        {"TPS62840YBGR", true},
        {"LM 358.A-1", true},
        {"A.B", true},
        {"", false},
        {"a/b", false},
        {"..", false},
        {"A..B", false},                  // any ".." at all
        {".", false},                     // would name the library root itself
        {std::string("A\0B", 3), false},  // NUL cannot be part of a folder name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valid_body_mpn(c.mpn), c.valid) << c.mpn;
    }
}

TEST(ActionsAxis, AcceptsExactlyTheTwelveAxes) {
    // The twelve accepted spellings are the six signed axes plus the up and down forms of x, y and
    // z. Uppercase, a plus sign, mixed forms and trailing spaces are all refused.
    for (const char* axis : {"x", "y", "z", "-x", "-y", "-z", "xup", "yup", "zup", "xdown", "ydown", "zdown"}) {
        EXPECT_TRUE(accepted_axis(axis)) << axis;
    }
    for (const char* axis : {"", "up", "Z", "+z", "-zup", "zup ", "w", "down"}) {
        EXPECT_FALSE(accepted_axis(axis)) << axis;
    }
}

TEST(ActionsRefetchQuery, LastPieceWinsAndOnlyTheFirstQueryCounts) {
    struct Case {
        const char* query;
        const char* format;
        const char* source;
    };
    // Repeated keys keep the last value and a second question mark ends the query. Values are not
    // percent- or plus-decoded, and keys must match whole, so xformat sets nothing.
    const Case cases[] = {
        {"format=step&source=mouser", "step", "mouser"},
        {"source=lcsc&format=pdf", "pdf", "lcsc"},
        {"format=step", "step", ""},
        {"format=a&format=b&source=s", "b", "s"},
        {"format=step?source=mouser", "step", ""},        // text after a second '?' is ignored
        {"format=st%20ep&source=a+b", "st%20ep", "a+b"},  // values stay verbatim
        {"xformat=step&source=", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        RefetchQuery q = parse_refetch_query(c.query);
        EXPECT_EQ(q.format, c.format) << c.query;
        EXPECT_EQ(q.source, c.source) << c.query;
    }
}

TEST(ActionsCredentialHost, DecodesEscapesAndPlus) {
    struct Case {
        const char* raw;
        const char* host;
    };
    // Unlike the refetch query, the credential host is decoded: %XX escapes and plus become
    // characters. An escape with non-hex digits, or one cut short at the end, stays as written.
    const Case cases[] = {
        {"my%20host", "my host"},
        {"a+b", "a b"},
        {"a%2Bb", "a+b"},  // an encoded plus stays a plus
        {"%2A.example.com", "*.example.com"},
        {"bad%zzhost", "bad%zzhost"},  // malformed escapes stay as they are
        {"trail%2", "trail%2"},
        {"ti", "ti"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_credential_host(c.raw), c.host) << c.raw;
    }
}

}  // namespace
}  // namespace kestrel::dashboard
