#include "bridge/inject.hpp"

#include <gtest/gtest.h>

using namespace kestrel;
using store::Credential;

TEST(UrlHost, CutsSchemeUserPartPathQueryFragmentAndPort) {
    struct Case {
        const char* url;
        const char* host;
    };
    const Case cases[] = {
        {"https://WWW.TI.com/product/X", "www.ti.com"},
        {"http://localhost:8080/x", "localhost"},
        {"https://ti.com?q=a/b", "ti.com"},
        {"https://ti.com#frag/x", "ti.com"},
        {"ti.com/path", "ti.com"},  // no scheme: the whole text
        {"ti.com:99", "ti.com"},
        {"mailto:someone@ti.com", "mailto"},  // no "://", cut at the first ':'
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bridge::url_host(c.url), c.host) << c.url;
    }
}

TEST(InsertCredentials, PicksTheBestMatchAndEncodesIt) {
    const std::vector<Credential> store = {
        {"*.ti.com", "wild", "1"},        {"WWW.TI.COM", "exact", "2"},           {"*.example.com", "first", "3"},
        {"*.example.com", "second", "4"}, {"*.snapeda.com", "u ser", "p@ss:/%é"},
    };
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        // An exact host scores twice its length and beats the wildcard.
        {"https://www.ti.com/login", "https://exact:2@www.ti.com/login"},
        // The wildcard covers the bare domain and any subdomain, not look-alikes.
        {"https://ti.com/", "https://wild:1@ti.com/"},
        {"https://a.b.ti.com/", "https://wild:1@a.b.ti.com/"},
        {"https://notti.com/", "https://notti.com/"},
        // Equal scores: the earliest stored entry wins.
        {"https://www.example.com", "https://first:3@www.example.com"},
        // Ports, queries and fragments stay where they were.
        {"http://e2e.ti.com:8443/x?y=1#z", "http://wild:1@e2e.ti.com:8443/x?y=1#z"},
        // Unreserved bytes stay; every other byte, UTF-8 included, is %XX.
        {"https://www.snapeda.com/account/login",
         "https://u%20ser:p%40ss%3A%2F%25%C3%A9@www.snapeda.com/account/login"},
        // Never rewritten: an '@' anywhere after the scheme, or no scheme at all.
        {"https://www.ti.com/?email=a@b.c", "https://www.ti.com/?email=a@b.c"},
        {"https://me@www.ti.com/", "https://me@www.ti.com/"},
        {"www.ti.com/login", "www.ti.com/login"},
        // No credential for the host.
        {"https://www.mouser.com/", "https://www.mouser.com/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bridge::insert_credentials(c.url, store), c.expected) << c.url;
    }
    EXPECT_EQ(bridge::insert_credentials("https://www.ti.com/", {}), "https://www.ti.com/");
}

TEST(CredentialScore, WildcardScoresItsSuffixExactScoresDouble) {
    EXPECT_EQ(bridge::credential_score("*.ti.com", "www.ti.com"), 6U);
    EXPECT_EQ(bridge::credential_score("www.ti.com", "www.ti.com"), 20U);
    EXPECT_EQ(bridge::credential_score("ti", "ti"), 4U);
    EXPECT_FALSE(bridge::credential_score("ti", "www.ti.com"));
    EXPECT_FALSE(bridge::credential_score("*.ti.com", "xti.com"));
}
