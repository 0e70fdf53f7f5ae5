/*
 * Tests the server's request guards: which Host and Origin headers are admitted under given proxy
 * settings, when credentials may be used, and which files open_chip_file opens from a chip folder.
 * Proxy settings come from three small builders: none, one allowed host, or one URI template with
 * a {{port}} slot. Each table row is checked on its own. The file test builds a real library with
 * links, a subfolder and a named pipe, asks only whether a descriptor comes back, and at the end
 * reads one file through a linked library root.
 */
#include "serve/guard.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "util/within.hpp"

using kestrel::serve::credentials_allowed;
using kestrel::serve::host_allowed;
using kestrel::serve::open_chip_file;
using kestrel::serve::origin_allowed;
using kestrel::serve::ProxySettings;
namespace fs = std::filesystem;

namespace {

// Default settings: no hosts, no template, and configured left false.
ProxySettings no_proxy() {
    return {};
}

// The host entry may be a bare name or a full URL, as the cases below show; configured is set so
// the credential guard sees a proxy.
ProxySettings proxy_host(std::string host) {
    ProxySettings p;
    p.hosts.push_back(std::move(host));
    p.configured = true;
    return p;
}

// The Host must fit the template with its {{port}} slot filled: "8786-abc" fits, while "x8786-abc"
// and an empty slot do not, as the cases below show.
ProxySettings proxy_template(std::string uri) {
    ProxySettings p;
    p.template_ = std::move(uri);
    p.configured = true;
    return p;
}

}  // namespace

TEST(HostGuard, AdmitsAddressesLocalhostAndConfiguredProxiesOnly) {
    struct Case {
        const char* host;
        ProxySettings proxies;
        bool allowed;
    };
    // With no proxy, literal IPv4 or bracketed IPv6 addresses with any port pass, and so does
    // localhost in any case, with or without a trailing dot. Other names fail, as do lookalikes
    // that only start with an address or with localhost, hex forms, and malformed brackets or
    // ports. A configured host matches regardless of case and port.
    const Case cases[] = {
        {"", no_proxy(), true},  // no Host header names no domain
        {"127.0.0.1:8786", no_proxy(), true},
        {"192.168.1.20:9000", no_proxy(), true},  // a phone on the LAN, any port
        {"10.0.0.5", no_proxy(), true},
        {"[::1]:8786", no_proxy(), true},
        {"localhost:8786", no_proxy(), true},
        {"LocalHost", no_proxy(), true},
        {"localhost.:8786", no_proxy(), true},
        {"attacker.example:8786", no_proxy(), false},  // a rebound domain
        {"127.0.0.1.attacker.example", no_proxy(), false},
        {"localhost.attacker.example", no_proxy(), false},
        {"sub.localhost", no_proxy(), false},
        {"0x7f.0.0.1", no_proxy(), false},  // not a dotted-quad literal
        {"[attacker]:80", no_proxy(), false},
        {"::1", no_proxy(), false},  // unbracketed v6 is malformed
        {"localhost:80x", no_proxy(), false},
        {"ws.proxy.example", proxy_host("ws.proxy.example"), true},
        {"WS.Proxy.Example:443", proxy_host("ws.proxy.example"), true},
        {"ws.proxy.example", proxy_host("https://ws.proxy.example:8443/"), true},
        {"other.proxy.example", proxy_host("ws.proxy.example"), false},
        {"8786-abc.ws.example", proxy_template("https://{{port}}-abc.ws.example/"), true},
        {"x8786-abc.ws.example", proxy_template("https://{{port}}-abc.ws.example/"), false},
        {"-abc.ws.example", proxy_template("https://{{port}}-abc.ws.example/"), false},
        {"code.example:8443", proxy_template("https://code.example:8443/proxy/{{port}}/"), true},
        {"code.example", proxy_template("http://user@code.example:{{port}}/"), true},
        {"attacker.example", proxy_template("https://code.example/proxy/{{port}}/"), false},
    };
    // The host is streamed on failure so the failing row can be told from the others.
    for (const Case& c : cases) {
        EXPECT_EQ(host_allowed(c.host, c.proxies), c.allowed) << c.host;
    }
}

TEST(OriginGuard, AdmitsOnlyTheRequestsOwnHostOrAProxy) {
    struct Case {
        std::optional<std::string> origin;
        const char* host;
        ProxySettings proxies;
        bool allowed;
    };
    const Case cases[] = {
        {std::nullopt, "127.0.0.1:8786", no_proxy(), true},  // not sent: not a browser's cross-site request
        {"http://127.0.0.1:8786", "127.0.0.1:8786", no_proxy(), true},
        {"http://LOCALHOST:8786", "localhost:8786", no_proxy(), true},
        {"http://[::1]:8786", "[::1]:8786", no_proxy(), true},
        {"http://192.168.1.20", "192.168.1.20:80", no_proxy(), true},  // default port spelled out
        {"https://192.168.1.20", "192.168.1.20", no_proxy(), true},
        {"http://localhost:8786", "127.0.0.1:8786", no_proxy(), false},  // another origin
        {"http://127.0.0.1:9999", "127.0.0.1:8786", no_proxy(), false},  // another port
        {"https://127.0.0.1", "127.0.0.1:80", no_proxy(), false},
        {"https://attacker.example", "127.0.0.1:8786", no_proxy(), false},
        {"null", "127.0.0.1:8786", no_proxy(), false},
        {"", "127.0.0.1:8786", no_proxy(), false},
        {"http://127.0.0.1:8786", "", no_proxy(), false},
        // A proxy may rewrite Host; the page behind it still posts from the proxy's origin.
        {"https://ws.proxy.example", "127.0.0.1:8786", proxy_host("ws.proxy.example"), true},
        {"https://8786-abc.ws.example", "127.0.0.1:8786", proxy_template("https://{{port}}-abc.ws.example/"), true},
        {"https://attacker.example", "127.0.0.1:8786", proxy_host("ws.proxy.example"), false},
    };
    // An absent origin is printed as a marker so the failure message still says which row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(origin_allowed(c.origin, c.host, c.proxies), c.allowed)
            << c.origin.value_or("(absent)") << " -> " << c.host;
    }
}

// With no proxy, the first argument alone decides; a configured proxy lets credentials through
// even when it is false.
TEST(CredentialGuard, LoopbackAlwaysOthersOnlyBehindAProxy) {
    EXPECT_TRUE(credentials_allowed(true, no_proxy()));
    EXPECT_FALSE(credentials_allowed(false, no_proxy()));
    EXPECT_TRUE(credentials_allowed(false, proxy_template("https://{{port}}.x/")));
}

// Only the boolean of the returned optional is checked per row, since a refused file gives no
// descriptor at all.
TEST(ChipFileGuard, ServesOnlyRegularFilesInsideTheChipFolder) {
    kestrel::testing::ScopedTempDir tmp;
    const fs::path root = tmp.path() / "lib";
    fs::create_directories(root / "ABC" / "sub");
    std::ofstream(root / "ABC" / "ABC.pdf") << "%PDF";
    std::ofstream(root / "secret.txt") << "secret";
    std::ofstream(tmp.path() / "outside.txt") << "outside";
    // Three links: an absolute one to a file outside the library, a relative one to a file in the
    // library root, and a relative one to a file inside the same chip folder.
    fs::create_symlink(tmp.path() / "outside.txt", root / "ABC" / "escape");
    fs::create_symlink("../secret.txt", root / "ABC" / "up");
    fs::create_symlink("ABC.pdf", root / "ABC" / "alias.pdf");
    // Opening a named pipe for reading would wait for a writer, so the guard has to refuse it or
    // the test would hang.
    ASSERT_EQ(::mkfifo((root / "ABC" / "pipe").c_str(), 0600), 0);
    // A chip folder that is itself a link to a folder outside the library
    // serves nothing; one to another chip folder serves that folder's files.
    fs::create_directories(tmp.path() / "elsewhere");
    std::ofstream(tmp.path() / "elsewhere" / "LNK.step") << "ISO-10303-21;";
    // LNK points outside the library, ALIAS at another chip folder, and lib-link at the library
    // root itself.
    fs::create_directory_symlink(tmp.path() / "elsewhere", root / "LNK");
    fs::create_directory_symlink("ABC", root / "ALIAS");
    fs::create_directory_symlink(root, tmp.path() / "lib-link");

    struct Case {
        const char* mpn;
        const char* name;
        bool served;
    };
    // Names are taken literally: dot entries, paths with slashes and percent escapes are not
    // resolved or decoded. Only regular files whose real location stays inside the library are
    // served, so alias.pdf and ALIAS/ABC.pdf pass while LNK.step fails.
    const Case cases[] = {
        {"ABC", "ABC.pdf", true},      {"ABC", "alias.pdf", true},  // a link that stays inside
        {"LNK", "LNK.step", false},    {"ALIAS", "ABC.pdf", true},
        {"ABC", "escape", false},  // a link to a file outside the library
        {"ABC", "up", false},      // a link to the library root
        {"ABC", "..", false},          {"ABC", ".", false},
        {"..", "secret.txt", false},   {"", "secret.txt", false},
        {".", "secret.txt", false},    {"ABC", "sub", false},  // a folder
        {"ABC", "pipe", false},                                // would block a reader
        {"ABC", "missing.pdf", false}, {"ABC", "sub/../ABC.pdf", false},
        {"ABC", "%2e%2e", false},  // never decoded, so no such file
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open_chip_file(root, c.mpn, c.name).has_value(), c.served) << c.mpn << "/" << c.name;
    }
    // The library root may itself be reached through a link.
    std::optional<kestrel::util::UniqueFd> file = open_chip_file(tmp.path() / "lib-link", "ABC", "alias.pdf");
    // Through lib-link, alias.pdf still resolves to ABC.pdf inside the same real library, so the
    // descriptor reads that file's four bytes.
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*kestrel::util::read_descriptor(file->get(), "alias.pdf"), "%PDF");
}
