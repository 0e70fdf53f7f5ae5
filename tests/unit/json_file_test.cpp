/*
 * Tests the JSON file helpers against real files in a ScopedTempDir. read_json sorts a path into
 * missing, unreadable, unparseable or ok. parse_json and parse_ordered_json refuse nesting past
 * max_json_depth. write_json writes sorted, two-space-indented text, can set a secret mode, leaves
 * the target alone when it fails, and sweeps old staged files from the folder. DirLock and
 * update_json serialise read-modify-write across processes, and the forking tests reap every child
 * before checking the folder.
 */
#include "util/json_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.hpp"

using namespace kestrel;
using kestrel::testing::read_file;
using kestrel::testing::ScopedTempDir;
using kestrel::testing::write_file;
using util::json;
namespace fs = std::filesystem;

TEST(ReadJson, TellsMissingUnreadableUnparseableAndOk) {
    ScopedTempDir tmp;
    EXPECT_EQ(util::read_json(tmp.path() / "none.json").state, util::ReadState::Missing);
    write_file(tmp.path() / "bad.json", "not json");
    EXPECT_EQ(util::read_json(tmp.path() / "bad.json").state, util::ReadState::Unparseable);
    std::filesystem::create_directory(tmp.path() / "dir.json");
    // A folder where a file is expected reads as Unreadable, not Missing: the path exists but
    // cannot be read as a file.
    EXPECT_EQ(util::read_json(tmp.path() / "dir.json").state, util::ReadState::Unreadable);
    write_file(tmp.path() / "arr.json", "[1,2]");
    util::JsonRead arr = util::read_json(tmp.path() / "arr.json");
    EXPECT_EQ(arr.state, util::ReadState::Ok);
    // A top-level array still parses as Ok, so callers that need a record must check is_object as
    // well as the state.
    EXPECT_FALSE(arr.is_object());
}

TEST(ParseJson, RefusesNestingDeeperThanTheLimit) {
    // Builds depth copies of open, then middle, then depth copies of close; for example depth 2
    // with "{\"a\":", "}" and "1" gives {"a":{"a":1}}.
    auto nested = [](int depth, std::string_view open, std::string_view close, std::string_view middle = "") {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += open;
        }
        text += middle;
        for (int i = 0; i < depth; ++i) {
            text += close;
        }
        return text;
    };
    struct Case {
        std::string text;
        bool parses;
    };
    // Arrays and objects are probed at exactly max_json_depth, which is accepted, and at one past
    // it, which is refused; the 100000 case checks refusal far beyond the limit.
    const Case cases[] = {
        {nested(util::max_json_depth, "[", "]"), true},
        {nested(util::max_json_depth + 1, "[", "]"), false},
        {nested(100000, "[", "]"), false},
        {nested(util::max_json_depth, "{\"a\":", "}", "1"), true},
        {nested(util::max_json_depth + 1, "{\"a\":", "}", "1"), false},
        // Brackets inside strings, escaped quotes included, do not count.
        {"[\"" + nested(300, "[", "]") + "\\\"{{{\"]", true},
    };
    for (const Case& c : cases) {
        // Both parse entry points must give the same verdict; substr(0, 40) keeps the failure
        // message short for the very long inputs.
        EXPECT_EQ(!util::parse_json(c.text).is_discarded(), c.parses) << c.text.substr(0, 40);
        EXPECT_EQ(!util::parse_ordered_json(c.text).is_discarded(), c.parses) << c.text.substr(0, 40);
    }
    ScopedTempDir dir;
    // The depth limit must also hold when the text comes from a file: 8000 levels read back as
    // Unparseable with a null value, not as a partial document.
    write_file(dir.path() / "deep.json", nested(8000, "[", "]"));
    util::JsonRead read = util::read_json(dir.path() / "deep.json");
    EXPECT_EQ(read.state, util::ReadState::Unparseable);
    EXPECT_TRUE(read.value.is_null());
}

TEST(WriteJson, SortsKeysByBytesIndentsTwoAndKeepsUtf8) {
    ScopedTempDir tmp;
    json doc = json::parse(R"({"z":1,"B":2,"a":{"y":"µ","b":[]},"_":null})");
    ASSERT_TRUE(util::write_json(tmp.path() / "x.json", doc));
    // Keys are ordered by byte value, so "B" (0x42) comes before "_" (0x5F), which comes before
    // "a" and "z". Nested objects are sorted too, the µ stays raw UTF-8 rather than an escape, and
    // the text has no trailing newline.
    EXPECT_EQ(read_file(tmp.path() / "x.json"),
              "{\n  \"B\": 2,\n  \"_\": null,\n  \"a\": {\n    \"b\": [],\n    \"y\": \"µ\"\n  },\n  \"z\": 1\n}");
}

TEST(WriteJson, SecretFilesAreMode600AndReplaceA644File) {
    ScopedTempDir tmp;
    fs::path p = tmp.path() / "creds.json";
    write_file(p, "{}");
    ::chmod(p.c_str(), 0644);
    util::WriteOptions opts;
    opts.secret = true;
    ASSERT_TRUE(util::write_json(p, json::object({{"k", "v"}}), opts));
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Only the permission bits are compared; the file-type bits in st_mode are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteJson, FailureLeavesTargetAndNoTemporary) {
    ScopedTempDir tmp;
    fs::path dir = tmp.path() / "ro";
    fs::create_directory(dir);
    write_file(dir / "x.json", "{\"old\":1}");
    ::chmod(dir.c_str(), 0555);
    // Root can create entries in a 0555 folder, so the write would succeed and the expectations
    // below would not hold.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root ignores folder permissions";
    }
    // The folder forbids new entries, so the write must fail; the old text must survive and the
    // folder must still hold one entry, with no temporary left behind.
    EXPECT_FALSE(util::write_json(dir / "x.json", json::object()));
    EXPECT_EQ(read_file(dir / "x.json"), "{\"old\":1}");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(WriteJson, RemovesStagedFilesAKilledWriterLeftOnceTheyAreOld) {
    ScopedTempDir tmp;
    // The child exits at once and is reaped, so its pid names a process that no longer runs;
    // getppid supplies a pid that is alive while the test runs.
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);  // a writer that is gone
    const std::string gone = std::to_string(child);
    const std::string live = std::to_string(::getppid());
    struct Case {
        std::string name;
        bool staging;  // a name a writer stages under
        bool old;
        bool removed;
    };
    // Each case says whether is_staging_name accepts the name, whether the file is backdated, and
    // whether a later write_json in the same folder deletes it. Only staging names that are old,
    // and whose embedded pid (where there is one) no longer runs, are removed.
    const Case cases[] = {
        {".info.json.tmp." + gone + ".0.123", true, true, true},
        {".stock.json.tmp.aB3xYz", true, true, true},  // an earlier version's mkstemp name
        {"X.pdf.kestrel-copy-" + gone, true, true, true},
        {".info.json.tmp." + gone + ".1.123", true, false, false},  // fresh: its writer may be at work
        {"X.step.kestrel-copy-" + gone, true, false, false},
        {".X-symbol.png.tmp-" + gone, true, true, true},           // a preview script's staged image
        {".info.json.tmp." + live + ".2.123", true, true, false},  // its writer still runs
        {"X.kicad_sym.kestrel-copy-" + live, true, true, false},
        {"X.pdf.kestrel-copy-12a", false, true, false},
        {"info.json.tmp.123.4.5", false, true, false},
        {".info.json.tmp.", false, true, false},
        {".notes.tmp.old", false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(util::is_staging_name(c.name), c.staging) << c.name;
        write_file(tmp.path() / c.name, "partial");
        if (c.old) {
            // Backdating by an hour makes the file old; files that are not backdated keep the
            // current time and must be left for a writer that may still be at work.
            fs::last_write_time(tmp.path() / c.name, fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
    }
    // Writing info.json into the same folder is what triggers the sweep checked below.
    ASSERT_TRUE(util::write_json(tmp.path() / "info.json", json::object()));
    for (const Case& c : cases) {
        EXPECT_EQ(!fs::exists(tmp.path() / c.name), c.removed) << c.name;
    }
}

TEST(DirLock, ABoundedWaitGivesUpWhileAnotherHolderKeepsTheLock) {
    ScopedTempDir tmp;
    fs::path file = tmp.path() / "info.json";
    write_file(file, "{}");
    // A second open description conflicts with this one, as another process would.
    int held = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto started = std::chrono::steady_clock::now();
    // With another open description holding LOCK_EX, a bounded acquire must fail with a busy
    // error, and only after the full 200 ms has passed.
    util::Result<util::DirLock> lock = util::DirLock::acquire(tmp.path(), std::chrono::milliseconds(200));
    ASSERT_FALSE(lock);
    EXPECT_TRUE(util::is_lock_busy(lock.error()));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    // The callback ignores what it read and always proposes {"k":1}, so any change to the file
    // could only have come from it.
    auto change = [](const util::JsonRead&) -> util::Result<std::optional<json>> {
        return std::optional<json>(json::object({{"k", 1}}));
    };
    // update_json must fail as busy within its own 50 ms bound and leave the file as "{}".
    // is_lock_busy must still recognise the error after context("recording") wraps it.
    util::Status st = util::update_json(file, change, {}, std::chrono::milliseconds(50));
    ASSERT_FALSE(st);
    EXPECT_TRUE(util::is_lock_busy(std::move(st).error().context("recording")));
    EXPECT_EQ(read_file(file), "{}");
    ::close(held);
    // Closing the descriptor released the flock, so both this acquire and the update below
    // succeed.
    EXPECT_TRUE(util::DirLock::acquire(tmp.path(), std::chrono::milliseconds(200)));
    EXPECT_TRUE(util::update_json(file, change, {}, std::chrono::milliseconds(50)));
    // An error whose cause is "Permission denied" is not reported as busy, so callers can tell
    // contention from a real failure.
    EXPECT_FALSE(util::is_lock_busy(util::Error("locking x", {"Permission denied"})));
}

TEST(UpdateJson, SixteenProcessesAtOnceLoseNoKey) {
    ScopedTempDir tmp;
    fs::path p = tmp.path() / "info.json";
    std::vector<pid_t> kids;
    // Sixteen children each add their own key through update_json. If two read-modify-writes
    // interleaved, one key would be lost and the final object would hold fewer than 16 members.
    for (int i = 0; i < 16; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child ends with _exit, so the forked copy of the test runner never returns into
            // gtest.
            util::Status st = util::update_json(p, [i](const util::JsonRead& cur) -> util::Result<std::optional<json>> {
                json doc = cur.is_object() ? cur.value : json::object();
                ::usleep(2000);  // widen the window a lost update would need
                doc["k" + std::to_string(i)] = i;
                return std::optional<json>(doc);
            });
            ::_exit(st ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    util::JsonRead doc = util::read_json(p);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc.value.size(), 16u);
    // Only info.json remains in the folder, so no staged file from any writer is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}
