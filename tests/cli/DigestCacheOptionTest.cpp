#include "cli/CommandLine.h"
#include "cli/TovfindProcess.h"
#include "engine/DigestCache.h"
#include "support/Environment.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

/// tovfind over a small tree, with a cache folder of the test's own.
class DigestCacheOption : public ::testing::Test {
protected:
    DigestCacheOption() {
        m_tree.File("s/a", PatternText(3000, 'a'));
        m_tree.File("t/a-copy", PatternText(3000, 'a'));
        m_tree.File("t/other", PatternText(3000, 'b'));
    }
    [[nodiscard]] std::vector<std::string> Search(std::initializer_list<std::string> more) const {
        std::vector<std::string> args = {
            "-q", "-f", "tsv", "-s", m_tree.Path("s"), "-t", m_tree.Path("t"), "-c", "content"};
        args.insert(args.end(), more);
        return args;
    }
    [[nodiscard]] std::string Pair() const {
        return m_tree.Path("s/a") + "\t" + m_tree.Path("t/a-copy") + "\n";
    }
    [[nodiscard]] std::string Database() const {
        return m_tree.Path("cache/tovfinder/digests.sqlite");
    }
    static std::uint64_t Rows() { return CDigestCache().RowCount(); }

    CTempTree m_tree;
    TovTest::CEnvironment m_environment{{"XDG_CACHE_HOME", m_tree.Path("cache")}};
};

} // namespace

TEST_F(DigestCacheOption, ParsesTheLastOfCacheAndNoCacheAndForgetAlone) {
    struct CCase {
        std::vector<std::string> args;
        bool bCache;
        bool bForget;
    };
    const CCase cases[] = {
        {{"-s", "a", "-t", "b", "-c", "content"}, true, false},
        {{"-s", "a", "-t", "b", "-c", "content", "--no-cache"}, false, false},
        {{"-s", "a", "-t", "b", "-c", "content", "--no-cache", "--cache"}, true, false},
        {{"--forget-cache"}, true, true},
        {{"--forget-cache", "-s", "a", "-t", "b", "-c", "content"}, true, true},
    };
    for (const CCase& row : cases) {
        CCommandLine line;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(row.args, line, error)) << error;
        EXPECT_EQ(line.bCache, row.bCache) << row.args.back();
        EXPECT_EQ(line.bForgetCache, row.bForget) << row.args.back();
    }
    CCommandLine line;
    std::string error;
    EXPECT_FALSE(ParseCommandLine({"--forget-cache", "-s", "a"}, line, error))
        << "a search still needs both sides";
    EXPECT_FALSE(
        ParseCommandLine({"--no-cache=1", "-s", "a", "-t", "b", "-c", "size"}, line, error));
}

TEST_F(DigestCacheOption, RemembersByDefaultAndNotWithNoCacheAndForgets) {
    // --no-cache reads and remembers nothing: not even the folder is made.
    const CRun uncached = RunTovfind(Search({"--no-cache"}));
    EXPECT_EQ(uncached.nStatus, 0) << uncached.err;
    EXPECT_EQ(uncached.out, Pair());
    EXPECT_FALSE(std::filesystem::exists(m_tree.Path("cache/tovfinder")));

    const CRun first = RunTovfind(Search({}));
    EXPECT_EQ(first.nStatus, 0) << first.err;
    EXPECT_EQ(first.out, Pair());
    EXPECT_THAT(first.err, Not(HasSubstr("remembered"))) << "no word of the cache";
    EXPECT_EQ(Rows(), 3u);
    const CRun second = RunTovfind(Search({"--cache"}));
    EXPECT_EQ(second.out, Pair());

    // Alone, it forgets and ends; with a search, it forgets and then searches (and remembers).
    const CRun forget = RunTovfind({"--forget-cache"});
    EXPECT_EQ(forget.nStatus, 0) << forget.err;
    EXPECT_THAT(forget.out, IsEmpty());
    EXPECT_EQ(Rows(), 0u);
    const CRun forgetAndSearch = RunTovfind(Search({"--forget-cache"}));
    EXPECT_EQ(forgetAndSearch.nStatus, 0) << forgetAndSearch.err;
    EXPECT_EQ(forgetAndSearch.out, Pair());
    EXPECT_EQ(Rows(), 3u);
}

TEST_F(DigestCacheOption, ADamagedOrRefusedCacheIsToldOnStandardErrorAndTheSearchGoesOn) {
    ASSERT_EQ(RunTovfind(Search({})).nStatus, 0);
    m_tree.File("cache/tovfinder/digests.sqlite", PatternText(20000, 'g'));
    std::filesystem::remove(Database() + "-wal");
    std::filesystem::remove(Database() + "-shm");
    const CRun damaged = RunTovfind(Search({}));
    EXPECT_EQ(damaged.nStatus, 0);
    EXPECT_EQ(damaged.out, Pair());
    EXPECT_THAT(damaged.err, HasSubstr("set aside as digests.sqlite.damaged-"));
    EXPECT_EQ(Rows(), 3u) << "a new cache was made and filled";

    // A cache folder that others may write to is not used.
    m_tree.Chmod("cache/tovfinder", 0777);
    const CRun refused = RunTovfind(Search({}));
    EXPECT_EQ(refused.nStatus, 0);
    EXPECT_EQ(refused.out, Pair());
    EXPECT_THAT(refused.err, HasSubstr("may be written by other users"));
    const CRun forget = RunTovfind({"--forget-cache"});
    EXPECT_EQ(forget.nStatus, 2);
    EXPECT_THAT(forget.err, HasSubstr("cannot forget the remembered digests"));
    m_tree.Chmod("cache/tovfinder", 0700);
}
