/*
 * Tests the credential store under a temporary HOME. Reading accepts only a JSON array of objects
 * that each give host, username and password as text exactly once. An upsert replaces the entry
 * with the same host and moves it to the end, with mode 0600. A delete that matches nothing leaves
 * the file untouched, and the store needs HOME to find its file. Each test points HOME at a fresh
 * ScopedTempDir, so credentials_path lands inside it, and the masking cases show which whole
 * characters of a password stay visible.
 */
#include "store/credentials.hpp"

#include <sys/stat.h>

#include "test_support.hpp"

using namespace kestrel;
using kestrel::testing::read_file;
using kestrel::testing::ScopedEnv;
using kestrel::testing::ScopedTempDir;
using kestrel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Reduces a loaded list to its hosts in file order, so one vector comparison shows both which
// entries were kept and in what order.
std::vector<std::string> hosts(const std::vector<store::Credential>& list) {
    std::vector<std::string> out;
    for (const store::Credential& c : list) {
        out.push_back(c.host);
    }
    return out;
}

}  // namespace

TEST(CredentialStoreRead, OnlyAWellFormedArrayCounts) {
    ScopedTempDir tmp;
    ScopedEnv home("HOME", tmp.path().string());
    struct Case {
        const char* text;
        std::vector<std::string> hosts;
        const char* why;
    };
    const Case cases[] = {
        {R"([{"host":"a","username":"u","password":"p"},{"password":"q","username":"v","host":"b"}])",
         {"a", "b"},
         "member order does not matter; file order is kept"},
        {R"([{"host":"a","username":"u","password":"p","note":1,"note":2}])",
         {"a"},
         "unknown members are ignored, even twice"},
        {R"([{"host":"a","username":"u","password":"p","x":{"host":1,"host":2}}])",
         {"a"},
         "keys of nested values are not the entry's members"},
        {R"([{"host":"a","username":"u","password":"p"},{"host":"b","username":"v"}])", {}, "a missing member"},
        {R"([{"host":"a","username":"u","password":"p","host":"b"}])", {}, "a member given twice"},
        {R"([{"host":"a","username":"u","password":7}])", {}, "a member that is not text"},
        {R"({"host":"a","username":"u","password":"p"})", {}, "not an array"},
        {R"([["a","u","p"]])", {}, "an entry that is not an object"},
        {R"([{"host":"a",)", {}, "not JSON"},
        {"", {}, "empty file"},
    };
    // Every case rewrites the same file, so nothing from an earlier case carries into the next.
    fs::path path = *store::credentials_path();
    for (const Case& c : cases) {
        write_file(path, c.text);
        util::Result<std::vector<store::Credential>> list = store::load_credentials();
        // A malformed file still loads successfully, as an empty list, so success is asserted for
        // every case. One bad entry empties the whole list: the missing-member case drops its
        // valid first entry too.
        ASSERT_TRUE(list) << c.why;
        EXPECT_EQ(hosts(*list), c.hosts) << c.why;
    }
}

TEST(CredentialStoreWrite, UpsertMovesToEndInMemberOrderWithMode600) {
    ScopedTempDir tmp;
    ScopedEnv home("HOME", tmp.path().string());
    fs::path path = *store::credentials_path();
    // Starting from 0644 shows that the write sets 0600 itself rather than keeping the old mode.
    write_file(path, "[]");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(store::upsert_credential("ti", "old", "pw1"));
    // TI differs from ti only in case and becomes a separate entry, so hosts are matched
    // case-sensitively.
    ASSERT_TRUE(store::upsert_credential("TI", "upper", "pw2"));
    // Upserting ti again replaces its entry and moves it after TI, which is why TI comes first in
    // the expected text.
    ASSERT_TRUE(store::upsert_credential("ti", "new", "pw3"));
    // The exact text pins the format: a two-space indent, members in host, username, password
    // order, and no trailing newline.
    EXPECT_EQ(read_file(path),
              "[\n"
              "  {\n    \"host\": \"TI\",\n    \"username\": \"upper\",\n    \"password\": \"pw2\"\n  },\n"
              "  {\n    \"host\": \"ti\",\n    \"username\": \"new\",\n    \"password\": \"pw3\"\n  }\n"
              "]");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(CredentialStoreWrite, DeleteReportsRemovalAndLeavesFileAloneOtherwise) {
    ScopedTempDir tmp;
    ScopedEnv home("HOME", tmp.path().string());
    ASSERT_TRUE(store::upsert_credential("a", "u", "p"));
    ASSERT_TRUE(store::upsert_credential("b", "v", "q"));
    util::Result<bool> removed = store::delete_credential("a");
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    fs::path path = *store::credentials_path();
    // A hand-formatted file stays byte for byte when nothing matches.
    write_file(path, R"([{"host":"b","username":"v","password":"q"}])");
    // B does not match b, so nothing is removed, the result is false and the hand-formatted file
    // is not rewritten.
    removed = store::delete_credential("B");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_EQ(read_file(path), R"([{"host":"b","username":"v","password":"q"}])");
}

TEST(CredentialStorePath, NeedsHomeAndACreatableFolder) {
    {
        // A nullopt value unsets HOME for this block, so the path lookup and every write must
        // fail.
        ScopedEnv home("HOME", std::nullopt);
        util::Result<fs::path> path = store::credentials_path();
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message, "HOME not set");
        EXPECT_FALSE(store::upsert_credential("a", "u", "p"));
    }
    {
        // A HOME that is not valid UTF-8 is reported exactly as an unset one.
        ScopedEnv home("HOME", std::string("/nonexistent\xff"));
        EXPECT_EQ(store::load_credentials().error().message, "HOME not set");
    }
    ScopedTempDir tmp;
    // A plain file named .config blocks creating the .config/kestrel folder, and the error must
    // name that folder.
    write_file(tmp.path() / ".config", "a file where the folder should be");
    ScopedEnv home("HOME", tmp.path().string());
    util::Result<std::vector<store::Credential>> list = store::load_credentials();
    ASSERT_FALSE(list);
    EXPECT_NE(list.error().message.find(".config/kestrel"), std::string::npos) << list.error().message;
}

TEST(PasswordMask, ShowsWholeFirstAndLastCharacters) {
    struct Case {
        std::string password;
        std::string shown;
    };
    const Case cases[] = {
        {"", "***"},
        {"ab", "***"},
        {"\xc3\xa9", "***"},  // é: one character, two bytes
        {"abc", "a\u2026c"},
        {"hunter2",
         "h\u2026"
         "2"},
        {"\u20ac", "\u20ac\u2026\u20ac"},  // one 3-byte character is both ends
        {"\u00e9t\u00e9", "\u00e9\u2026\u00e9"},
        {"x\U0001F600", "x\u2026\U0001F600"},  // 4-byte last character
        {"ab\xff", "a\u2026\xff"},             // a stray byte stands alone
        {"\x80"
         "bc",
         "\x80\u2026"
         "c"},
    };
    // Full masking follows byte length, not characters. é is two bytes and gives ***, while € is
    // three bytes and shows as itself at both ends.
    for (const Case& c : cases) {
        EXPECT_EQ(store::mask_password(c.password), c.shown) << c.password;
    }
}
