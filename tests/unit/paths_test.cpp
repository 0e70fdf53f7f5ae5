/*
 * Tests how the common path helpers derive folders from environment variables, each variable set
 * through ScopedEnv inside its own block. library_root takes KESTREL_LIB as given, or else a
 * library folder beside the running executable. config_dir needs a valid HOME, and temp_dir uses
 * TMPDIR or /tmp. incoming_dir is the library root's parent joined with incoming, or /tmp.
 */
#include "common/paths.hpp"

#include <unistd.h>

#include "library/chip.hpp"
#include "test_support.hpp"

using namespace kestrel;
using kestrel::testing::ScopedEnv;
using kestrel::testing::ScopedTempDir;
namespace fs = std::filesystem;

TEST(LibraryRoot, EnvironmentWinsVerbatimEvenWhenEmptyOrMissing) {
    {
        ScopedEnv lib("KESTREL_LIB", "/data/lib/~$HOME");
        EXPECT_EQ(common::library_root(), fs::path("/data/lib/~$HOME"));
    }
    {
        ScopedEnv lib("KESTREL_LIB", "");
        EXPECT_EQ(common::library_root(), fs::path(""));
        // With an empty root, chip_dir joins onto nothing, so a chip folder is just its bare,
        // relative name.
        EXPECT_EQ(library::chip_dir("X"), fs::path("X"));
    }
}

TEST(LibraryRoot, FallsBackToLibraryBesideTheExecutable) {
    ScopedEnv lib("KESTREL_LIB", std::nullopt);
    // The test is skipped when k_dev_library exists, because the expected result below assumes
    // that path is absent.
    if (fs::exists(common::k_dev_library)) {
        GTEST_SKIP() << "the development library exists on this machine";
    }
    // On Linux, /proc/self/exe links to the running binary, so its parent is the folder the
    // fallback library is measured against.
    fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(common::library_root(), exe.parent_path() / "library");
}

TEST(ConfigDir, NeedsAValidUtf8Home) {
    {
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(common::config_dir(), fs::path("/home/u/.config/kestrel"));
    }
    {
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_FALSE(common::config_dir());
    }
    {
        // A HOME holding a byte that is not valid UTF-8 yields no config folder, the same as an
        // unset HOME.
        ScopedEnv home("HOME", std::string("/home/\xff"));
        EXPECT_FALSE(common::config_dir());
    }
}

TEST(TempDir, UsesTmpdirElseTmp) {
    {
        ScopedEnv t("TMPDIR", "/scratch");
        EXPECT_EQ(common::temp_dir(), fs::path("/scratch"));
    }
    ScopedEnv t("TMPDIR", std::nullopt);
    EXPECT_EQ(common::temp_dir(), fs::path("/tmp"));
}

TEST(IncomingDir, SitsBesideTheLibraryOrInTmp) {
    {
        ScopedEnv lib("KESTREL_LIB", "/data/lib");
        EXPECT_EQ(common::incoming_dir(), fs::path("/data/incoming"));
    }
    ScopedEnv lib("KESTREL_LIB", "lib");
    // The relative root lib has an empty parent, and an empty parent falls back to /tmp instead of
    // a relative incoming folder.
    EXPECT_EQ(common::incoming_dir(), fs::path("/tmp"));
    // The file-system root has no parent (its parent_path() is itself), and a
    // trailing separator does not make a folder of its own.
    const struct {
        const char* root;
        const char* incoming;
    } cases[] = {
        {"/", "/tmp"}, {"", "/tmp"}, {"/data/lib/", "/data/incoming"}, {"/lib", "/incoming"}, {"a/b", "a/incoming"}};
    for (const auto& c : cases) {
        EXPECT_EQ(common::incoming_dir_for(c.root), fs::path(c.incoming)) << c.root;
    }
}
