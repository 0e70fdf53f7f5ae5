/*
 * Tests the login catalog: find_login_source matches a word exactly against each entry's slug and
 * aliases, and login_sources holds seven entries.
 */
#include "sources/logins.hpp"

#include <gtest/gtest.h>

#include "util/text.hpp"

using namespace kestrel;

TEST(LoginCatalog, SlugsAndAliasesMatchExactly) {
    struct Case {
        const char* word;
        const char* slug;  // nullptr: no entry
    };
    // An alias can lead to a different slug, such as "snapmagic" to snapeda; the empty string,
    // "list" and "ti " find nothing.
    const Case cases[] = {
        {"google", "google"},     {"ultralibrarian", "ultralib"},
        {"snapmagic", "snapeda"}, {"samacsys", "componentsearch"},
        {"TI", nullptr},          {"", nullptr},
        {"list", nullptr},        {"ti ", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<sources::LoginSource> found = sources::find_login_source(c.word);
        if (c.slug == nullptr) {
            EXPECT_FALSE(found) << c.word;
        } else {
            ASSERT_TRUE(found) << c.word;
            EXPECT_EQ(found->slug, c.slug);
        }
    }
}

TEST(LoginCatalog, EveryPageIsAnHttpsSignInPage) {
    ASSERT_EQ(sources::login_sources().size(), 7U);
    for (const sources::LoginSource& s : sources::login_sources()) {
        EXPECT_TRUE(util::starts_with(s.url, "https://")) << s.url;
        // Every slug is at most 18 bytes long.
        EXPECT_LE(s.slug.size(), 18U);
    }
}
