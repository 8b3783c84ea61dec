#include "engine/SearchEngine.h"
#include "support/RecordingHost.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

constexpr std::uint64_t KiB = 1024;

/// A recording host that keeps pane 1's texts too.
class CProgressHost : public CRecordingHost {
public:
    std::vector<std::string> m_texts;
    void SetProgressText(std::string_view text) override { m_texts.emplace_back(text); }
};

class SearchProgressTest : public ::testing::Test {
protected:
    SearchProgressTest() {
        m_engine.SetPumpInterval(std::chrono::nanoseconds(0));
        m_host.m_pEngine = &m_engine;
    }
    [[nodiscard]] CSearchRoots Roots() const {
        return {{m_tree.Path("src")}, {m_tree.Path("dst")}};
    }
    [[nodiscard]] bool HasText(std::string_view prefix) const {
        return std::any_of(m_host.m_texts.begin(), m_host.m_texts.end(),
                           [prefix](const std::string& text) { return text.starts_with(prefix); });
    }

    CTempTree m_tree;
    CSearchOptions m_options;
    CFilterPageState m_include;
    CFilterPageState m_exclude;
    CProgressHost m_host;
    CSearchEngine m_engine{m_host, m_options, m_include, m_exclude};
};

} // namespace

// Sizes around the first stage's limit (128 KiB): a small file is read once, whole; a larger
// one for its two 4 KiB edges, then whole when a file of its size agrees at the edges.
TEST_F(SearchProgressTest, AContentSearchCountsTheBytesItMustRead) {
    const std::string a = PatternText(200 * KiB, 'a');
    const std::string b = PatternText(300 * KiB, 'b');
    const std::string c = PatternText(50 * KiB, 'c');
    const struct {
        const char* name;
        std::size_t nChangedAt; // of the other 200 KiB target, e
        std::uint64_t nRead;
    } cases[] = {
        // a, a', e: edges and whole; b, b': edges and whole; c, c': whole. As many as at most.
        {"e agrees at the edges", 100 * KiB, 3 * 208 * KiB + 2 * 308 * KiB + 2 * 50 * KiB},
        // e's edges differ: neither it nor a is read whole for it (a is for a').
        {"e differs at its start", 0, 3 * 8 * KiB + 2 * 200 * KiB + 2 * 308 * KiB + 2 * 50 * KiB},
    };
    for (const auto& c0 : cases) {
        SCOPED_TRACE(c0.name);
        std::string e = a;
        e[c0.nChangedAt] = static_cast<char>(e[c0.nChangedAt] ^ 1);
        m_tree.File("src/a", a);
        m_tree.File("src/b", b);
        m_tree.File("src/c", c);
        m_tree.File("src/empty", "");
        m_tree.File("dst/a", a);
        m_tree.File("dst/b", b);
        m_tree.File("dst/c", c);
        m_tree.File("dst/e", e);
        m_tree.File("dst/lone", PatternText(KiB, 'f')); // no source of its size: never read
        m_host.m_texts.clear();
        m_host.m_progress.clear();
        m_options.m_bContent = 1;
        m_engine.NewSearch(Roots());

        EXPECT_EQ(m_engine.Store().m_nTargetEntries, 3);
        const CContentDigests& digests = m_engine.ContentDigests();
        EXPECT_EQ(digests.BytesRead(), c0.nRead);
        EXPECT_EQ(digests.PlannedBytes(), c0.nRead) << "the plan knows what it reads";
        EXPECT_TRUE(HasText("Listing the source: 4 files"));
        EXPECT_TRUE(HasText("Listing the target: 5 files"));
        // The bar moves by bytes, never back, and ends full; the last text has done == total
        // at the estimate (1340 KiB), whatever was read of it.
        ASSERT_FALSE(m_host.m_progress.empty());
        EXPECT_TRUE(std::is_sorted(m_host.m_progress.begin(), m_host.m_progress.end()));
        EXPECT_EQ(m_host.m_progress.back(), 1000);
        ASSERT_FALSE(m_host.m_texts.empty());
        EXPECT_EQ(m_host.m_texts.back(), "Comparing contents: 1.3 MiB of 1.3 MiB; Source: 4 of 4");
        EXPECT_THAT(m_host.m_texts, Not(Contains(testing::StartsWith("Source:"))))
            << "the reading shows bytes first";
    }
}

TEST_F(SearchProgressTest, ASearchWithoutContentCountsSources) {
    for (const char* name : {"a", "b", "c"}) {
        m_tree.File(std::string("src/") + name, name);
        m_tree.File(std::string("dst/") + name, name);
    }
    m_options.m_bName = 1;
    m_engine.NewSearch(Roots());
    EXPECT_THAT(m_host.m_progress, ElementsAre(333, 666, 1000));
    EXPECT_TRUE(HasText("Source: 3 of 3"));
    EXPECT_FALSE(HasText("Comparing contents"));
}

// A stop while contents are read keeps every pair decided so far, and the results say they are
// incomplete (the window's summary and tovfind add so).
TEST_F(SearchProgressTest, AStopWhileReadingKeepsThePairsFoundSoFar) {
    for (int i = 0; i < 40; ++i) {
        const std::string text = PatternText(1000 + static_cast<std::size_t>(i), 'p');
        m_tree.File("src/f" + std::to_string(i), text);
        m_tree.File("dst/f" + std::to_string(i), text);
    }
    m_options.m_bContent = 1;
    m_host.m_pressStop = [this] { return m_engine.Store().m_nTargetEntries >= 2; };
    m_engine.NewSearch(Roots());

    const CResultStore& store = m_engine.Store();
    EXPECT_GE(store.m_nTargetEntries, 2);
    EXPECT_LT(store.m_nTargetEntries, 40);
    EXPECT_EQ(store.LiveCount(EResultList::Target),
              static_cast<std::size_t>(store.m_nTargetEntries));
    EXPECT_TRUE(store.m_bIncomplete);
    EXPECT_TRUE(m_engine.IsIdle());
}
