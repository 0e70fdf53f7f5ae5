/*
 * Tests LibraryWatch::key, which gives a 64-bit key for a library root that must change with each
 * change to the tree and stay put otherwise. The fixture builds a two-chip library.
 * expect_each_change_seen applies changes one at a time, checking that each one moves the key and
 * that asking again without a change returns the same key. watching() reports whether change
 * notices are in use; a link to a file outside the root makes the watch compute the key by walking
 * the tree instead.
 */
#include "inventory/library_watch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "inventory/scan.hpp"
#include "test_support.hpp"

using namespace kestrel;
using kestrel::testing::ScopedTempDir;
using kestrel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Overwrites the start of a file in place: same inode, same size.
void overwrite_in_place(const fs::path& path, const std::string& bytes) {
    // pwrite at offset 0 with bytes of the same length keeps the inode and the size, so only the
    // contents and times differ.
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// On an error it records a failure and returns 0, so the caller's comparisons still run.
std::uint64_t key_of(inventory::LibraryWatch& watch, const fs::path& root) {
    util::Result<std::uint64_t> key = watch.key(root);
    EXPECT_TRUE(key) << (key ? "" : key.error().message);
    return key ? *key : 0;
}

class LibraryWatchTest : public ::testing::Test {
protected:
    ScopedTempDir m_tmp;
    fs::path m_root = m_tmp.path() / "library";
    inventory::LibraryWatch m_watch;

    void SetUp() override {
        // Chip A has a record and a PDF, and chip B has a symbol file.
        write_file(m_root / "A" / "info.json", "{\"mpn\":\"A\"}");
        write_file(m_root / "A" / "A.pdf", "%PDF-1.7 one");
        write_file(m_root / "B" / "B.kicad_sym", "(kicad_symbol_lib)");
    }

    // Applies each change in turn: every one must give a new key, and the key
    // must then hold still while nothing changes.
    void expect_each_change_seen(const std::vector<std::pair<const char*, std::function<void()>>>& changes) {
        std::uint64_t key = key_of(m_watch, m_root);
        for (const auto& [what, change] : changes) {
            change();
            const std::uint64_t next = key_of(m_watch, m_root);
            EXPECT_NE(next, key) << what;
            EXPECT_EQ(key_of(m_watch, m_root), next) << what << ": no change since";
            key = next;
        }
    }
};

}  // namespace

TEST_F(LibraryWatchTest, ScansLeaveTheKeyAloneAndEveryChangeMovesIt) {
    const std::uint64_t first = key_of(m_watch, m_root);
    // Without change notices this test would only exercise the walk, which the scan tests already
    // cover.
    if (!m_watch.watching()) {
        GTEST_SKIP() << "no change notices on this file system; the walk key is covered by the scan tests";
    }
    // A full scan reads every file, and reading must not move the key.
    ASSERT_TRUE(inventory::scan_library(m_root, inventory::ScanDepth::Full));
    EXPECT_EQ(key_of(m_watch, m_root), first) << "reading the library is no change";

    expect_each_change_seen({
        {"a file rewritten in place", [&] { overwrite_in_place(m_root / "A" / "info.json", "{\"mpn\":\"Z\"}"); }},
        {"a file added", [&] { write_file(m_root / "B" / "B.kicad_mod", "(footprint)"); }},
        {"a file renamed over another",
         [&] {
             // A staged file renamed over info.json puts a new inode under the old name, as an
             // atomic write does.
             write_file(m_root / "A" / ".info.json.tmp", "{\"mpn\":\"A\",\"x\":1}");
             fs::rename(m_root / "A" / ".info.json.tmp", m_root / "A" / "info.json");
         }},
        {"a file removed", [&] { fs::remove(m_root / "B" / "B.kicad_mod"); }},
        {"its times touched", [&] { ::utimensat(AT_FDCWD, (m_root / "A" / "A.pdf").c_str(), nullptr, 0); }},
        {"its mode changed", [&] { fs::permissions(m_root / "A" / "A.pdf", fs::perms::owner_read); }},
        {"a chip folder added", [&] { fs::create_directories(m_root / "C"); }},
        {"a file of the new chip", [&] { write_file(m_root / "C" / "C.pdf", "%PDF-1.7"); }},
        {"the new chip's file rewritten", [&] { overwrite_in_place(m_root / "C" / "C.pdf", "%PDF-1.6"); }},
        {"a chip folder renamed", [&] { fs::rename(m_root / "C", m_root / "D"); }},
        {"a file of the renamed chip rewritten", [&] { overwrite_in_place(m_root / "D" / "C.pdf", "%PDF-1.5"); }},
        {"a chip folder removed", [&] { fs::remove_all(m_root / "D"); }},
        {"a file in the root", [&] { write_file(m_root / "notes.txt", "x"); }},
        {"the root replaced by another library",
         [&] {
             // The old root is moved aside and a new one is built at the same path; the key must
             // follow the path, not the moved directory.
             fs::rename(m_root, m_tmp.path() / "old");
             write_file(m_root / "E" / "E.pdf", "%PDF-1.7");
         }},
        {"a file of the new root rewritten", [&] { overwrite_in_place(m_root / "E" / "E.pdf", "%PDF-1.6"); }},
    });
    // None of the changes above may have forced the fallback to walking.
    EXPECT_TRUE(m_watch.watching());
}

TEST_F(LibraryWatchTest, LinksAndAReplacedRootFallBackToTheWalk) {
    // The first key is taken before the link exists, so the watch starts out watching.
    key_of(m_watch, m_root);
    const fs::path outside = m_tmp.path() / "outside.pdf";
    write_file(outside, "%PDF-1.7 outside");
    expect_each_change_seen({
        // The scan counts a linked file with its target's size; no watch sees
        // the target, so the key comes from the walk from now on.
        {"a link to a file outside", [&] { fs::create_symlink(outside, m_root / "A" / "A.step"); }},
        {"the outside target grown", [&] { write_file(outside, "%PDF-1.7 outside, longer now"); }},
        {"the root replaced by another library",
         [&] {
             // Replacing the root while walking must still move the key.
             fs::rename(m_root, m_tmp.path() / "old");
             write_file(m_root / "E" / "E.pdf", "%PDF-1.7");
         }},
    });
    // The watch stays off even though the new root holds no link, since the link was in the root
    // that was moved aside.
    EXPECT_FALSE(m_watch.watching());

    // A library that holds a link when watching starts is walked from the start.
    fs::create_symlink(outside, m_root / "E" / "E.step");
    // A new watch over a root that already holds a link starts out walking.
    inventory::LibraryWatch fresh;
    key_of(fresh, m_root);
    EXPECT_FALSE(fresh.watching());
}

TEST_F(LibraryWatchTest, AMissingRootIsAnEmptyLibraryUntilItAppears) {
    // A missing root yields a key rather than an error, since key_of expects success; creating the
    // library must change it.
    fs::remove_all(m_root);
    const std::uint64_t empty = key_of(m_watch, m_root);
    write_file(m_root / "A" / "A.pdf", "%PDF-1.7");
    EXPECT_NE(key_of(m_watch, m_root), empty);
}
