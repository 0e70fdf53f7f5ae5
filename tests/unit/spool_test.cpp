#include "util/spool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

using namespace kestrel;

namespace {

using Records = std::vector<std::pair<char, std::string>>;

Records replayed(util::Spool& spool) {
    Records got;
    util::Status status = spool.replay([&](char tag, std::string_view text) { got.emplace_back(tag, text); });
    EXPECT_TRUE(status) << status.error().one_line();
    return got;
}

}  // namespace

TEST(Spool, HandsBackEveryRecordInOrderWhereverItWaited) {
    kestrel::testing::ScopedTempDir tmp;
    // Records with empty text, line breaks and NUL bytes, and one larger than
    // the memory limit by itself.
    Records records = {{'L', "first"}, {'H', ""}, {'L', std::string("a\nb\0c", 5)}, {'L', std::string(100, 'x')}};
    // More than the 1 MiB read back at a time, so records straddle reads.
    for (int i = 0; i < 5000; ++i) {
        records.emplace_back(i % 3 == 0 ? 'H' : 'L', "row " + std::to_string(i) + std::string(i % 700, '.'));
    }
    struct Case {
        const char* what;
        std::size_t limit;
        std::string tmpdir;
    } cases[] = {
        {"in memory", std::size_t{1} << 20, tmp.path().string()},
        {"spilled to a file", 64, tmp.path().string()},
        {"no folder to spill to", 64, (tmp.path() / "missing").string()},
    };
    for (const Case& c : cases) {
        kestrel::testing::ScopedEnv env("TMPDIR", c.tmpdir);
        util::Spool spool(c.limit);
        for (const auto& [tag, text] : records) {
            spool.append(tag, text);
        }
        EXPECT_EQ(replayed(spool), records) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << c.what << ": the spool file is never visible";
    }
}
