// The addresses the user's browser reaches the dashboard and the viewers at.

#include "common/addresses.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support.hpp"

namespace kestrel::common {
namespace {

using testing::ScopedEnv;

TEST(Addresses, ViewerUrlFollowsTheProxyVariablesInOrder) {
    struct Case {
        std::optional<std::string> proxy_host;
        std::optional<std::string> slug;
        std::optional<std::string> vscode;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "http://127.0.0.1:8781/"},
        {"ws.example.net", "slug1", "https://x/{{port}}/", "https://ws.example.net/proxy/8781/"},
        {std::nullopt, "slug1", "https://x/{{port}}/", "https://" + container_proxy_host("slug1") + "/proxy/8781/"},
        {std::nullopt, std::nullopt, "https://x/proxy/{{port}}/?p={{port}}", "https://x/proxy/8781/?p=8781"},
        {std::nullopt, std::nullopt, "https://x/absolute/", "http://127.0.0.1:8781/"},  // no placeholder
        {"", "", std::nullopt, "http://127.0.0.1:8781/"},                               // empty values count as unset
    };
    for (const Case& c : cases) {
        ScopedEnv a("VELM_PROXY_HOST", c.proxy_host);
        ScopedEnv b("VELM_CONTAINER_SLUG", c.slug);
        ScopedEnv d("VSCODE_PROXY_URI", c.vscode);
        EXPECT_EQ(viewer_url(8781), c.expected);
    }
}

TEST(Addresses, DashboardBaseDropsTrailingSlashes) {
    ScopedEnv a("VELM_PROXY_HOST", std::nullopt);
    ScopedEnv b("VELM_CONTAINER_SLUG", std::nullopt);
    {
        ScopedEnv d("VSCODE_PROXY_URI", std::nullopt);
        EXPECT_EQ(dashboard_base_url(), "http://127.0.0.1:8786");
    }
    ScopedEnv d("VSCODE_PROXY_URI", "https://h/{{port}}//");
    EXPECT_EQ(dashboard_base_url(), "https://h/8786");
}

TEST(Addresses, EncodingKeepsSlashAndColon) {
    EXPECT_EQ(url_encode_keep_slash("http://h:1/a b/ü~_-."), "http://h:1/a%20b/%C3%BC~_-.");
    EXPECT_EQ(url_encode_keep_slash("A&B?c=d#e%"), "A%26B%3Fc%3Dd%23e%25");
}

}  // namespace
}  // namespace kestrel::common
