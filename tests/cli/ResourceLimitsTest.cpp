#include "cli/TovfindProcess.h"
#include "support/Environment.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

/// Pairs of equal files, small enough to be read whole: `nFiles` in src/, their copies in dst/.
void MakeCopies(CTempTree& tree, int nFiles) {
    for (int i = 0; i < nFiles; ++i) {
        const std::string content =
            PatternText(static_cast<std::size_t>(1000 + 37 * i), static_cast<char>(i));
        tree.File("src/f" + std::to_string(i), content);
        tree.File("dst/f" + std::to_string(i), content);
    }
}

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TEST(ResourceLimits, AStopAsReadingStartsNeverCrashesTheEnd) {
    CTempTree tree;
    MakeCopies(tree, 200);
    // The seam stops the run at the first open of a file and holds each open for up to the
    // given time: the workers come back from their calls while the process ends (a short
    // hold), or are still inside them when it ends (a hold beyond the end's wait).
    struct CCase {
        const char* hold;
        int nRuns;
    } cases[] = {{"30", 60}, {"1000", 3}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(std::string("hold up to ") + c.hold + " ms");
        const TovTest::CEnvironment environment{{"TOVFIND_TEST_STOP_AT_READ", c.hold}};
        for (int i = 0; i < c.nRuns; ++i) {
            // Without the cache of digests: a run that remembered what the ones before it
            // read would open no file, and the seam would never stop it.
            const CRun run = RunTovfind({"-s", tree.Path("src"), "-t", tree.Path("dst"), "-c",
                                         "content", "-f", "json", "-q", "-j", "16", "--no-cache"});
            ASSERT_EQ(run.nSignal, 0) << "run " << i << " ended by a signal\n" << run.err;
            EXPECT_EQ(run.nStatus, 130) << "run " << i << "\n" << run.err;
            // The pairs found before the stop, as a whole document.
            EXPECT_TRUE(run.out.starts_with("{\"pairs\": [") && run.out.ends_with("}\n"))
                << "run " << i << ": " << run.out;
            EXPECT_NE(run.err.find("tovfind: interrupted"), std::string::npos) << run.err;
        }
    }
}

TEST(ResourceLimits, AWorkerOutOfMemoryEndsTheRunWithAMessageAndTheOutputWhole) {
    CTempTree tree;
    MakeCopies(tree, 200);
    // The 150th file opened: some pairs are out by then, others still to come.
    const TovTest::CEnvironment environment{{"TOVFIND_TEST_OUT_OF_MEMORY_AT_READ", "150"}};
    const CRun run = RunTovfind({"-s", tree.Path("src"), "-t", tree.Path("dst"), "-c", "content",
                                 "-f", "json", "-q", "-j", "4", "--no-cache"});
    ASSERT_EQ(run.nSignal, 0) << run.err;
    EXPECT_EQ(run.nStatus, 2);
    EXPECT_NE(run.err.find("tovfind: out of memory\n"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.starts_with("{\"pairs\": [") && run.out.ends_with("}\n")) << run.out;
    const auto nPairs =
        static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '{')) - 1;
    EXPECT_LT(nPairs, 200u) << "the run went on";
}

TEST(ResourceLimits, TheDefaultThreadsWorkInAnAddressSpaceOfOneGibibyteOrLess) {
    CTempTree tree;
    MakeCopies(tree, 300);
    for (const char* limit : {"1048576", "262144"}) {
        for (const char* threads : {"0", "16"}) {
            SCOPED_TRACE(std::string("ulimit -v ") + limit + ", -j " + threads);
            // The shell sets the limit, then becomes tovfind.
            CSpawnOptions options;
            options.strProgram = "/bin/sh";
            const CRun run =
                RunTovfind({"-c", std::string("ulimit -v ") + limit + " && exec \"$0\" \"$@\"",
                            TOVFIND_PATH, "-s", tree.Path("src"), "-t", tree.Path("dst"), "-c",
                            "content", "-f", "tsv", "-q", "-j", threads},
                           options);
            EXPECT_EQ(run.nSignal, 0) << run.err;
            EXPECT_EQ(run.nStatus, 0) << run.err;
            EXPECT_EQ(Lines(run.out), 300u);
        }
    }
}

TEST(PseudoFiles, ProcAsAContentRootIsLeftOutWithANoteAndNeverPaired) {
    // /proc says 0 bytes for files that hold many: equal sizes of 0 say nothing here.
    const CRun run = RunTovfind({"-s", "/proc/self", "-t", "/proc/self", "-c", "content", "-q"});
    ASSERT_EQ(run.nSignal, 0) << run.err;
    EXPECT_EQ(run.out, "") << "pseudo-files paired";
    // Finished, but with files that were not compared.
    EXPECT_EQ(run.nStatus, 3) << run.err;
    EXPECT_NE(run.err.find("tovfind: left out /proc/self/status: a pseudo-file"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("cannot read file"), std::string::npos) << "never opened:\n" << run.err;
}
