// The one byte comparison of two open files, on real files read through blocks of four bytes:
// differences on either side of a block edge, files that end early or at different places, a
// length that stops short of the ends, the stop flag, and a read that fails on either side.

#include "platform/FileSystem.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace {

constexpr std::size_t Block = 4;

/// Opens a file or folder of the tree to read, owned by the descriptor.
CFileDescriptor OpenTo(const std::string& path) {
    return CFileDescriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

struct CCompared {
    CBytesCompared result;
    /// What the counter got.
    std::uint64_t nCounted = 0;
};

CCompared Compare(int fdA, int fdB, std::uint64_t nLength, bool bToTheEnd,
                  const std::atomic<bool>* pStop = nullptr) {
    std::array<char, Block> a{};
    std::array<char, Block> b{};
    std::atomic<std::uint64_t> nCounter{0};
    CCompareReads reads;
    reads.nLength = nLength;
    reads.bToTheEnd = bToTheEnd;
    reads.pStop = pStop;
    reads.pBytesRead = &nCounter;
    CCompared compared;
    compared.result = CompareOpenFiles(fdA, fdB, a, b, reads);
    compared.nCounted = nCounter.load();
    return compared;
}

} // namespace

TEST(CompareOpenFiles, BlockEdgesEndsAndLengths) {
    constexpr std::uint64_t All = UINT64_MAX;
    struct CCase {
        const char* pszRow;
        const char* pszA;
        const char* pszB;
        std::uint64_t nLength;
        bool bToTheEnd;
        EBytesCompared eOutcome;
        bool bOnB;
        /// Both files' bytes in the blocks compared.
        std::uint64_t nBytesRead;
    };
    const CCase cases[] = {
        {"equal, two whole blocks", "abcdefgh", "abcdefgh", All, true, EBytesCompared::Equal, false,
         16},
        {"equal, one byte past an edge", "abcdefghi", "abcdefghi", All, true, EBytesCompared::Equal,
         false, 18},
        {"both empty", "", "", All, true, EBytesCompared::Equal, false, 0},
        {"last byte before an edge differs", "abcdefgh", "abcXefgh", All, true,
         EBytesCompared::Differ, false, 8},
        {"first byte after an edge differs", "abcdefgh", "abcdXfgh", All, true,
         EBytesCompared::Differ, false, 16},
        {"one ends at an edge, the other goes on", "abcd", "abcde", All, true,
         EBytesCompared::Differ, false, 9},
        {"one a byte shorter inside a block", "abcdefg", "abcdefgh", All, true,
         EBytesCompared::Differ, false, 15},
        {"to the end within a length: a difference past it is not read", "abcdefgh", "abcdXXXX",
         Block, true, EBytesCompared::Equal, false, 8},
        {"to the end within a length: short files that end together", "ab", "ab", Block, true,
         EBytesCompared::Equal, false, 4},
        {"fixed length: equal through it, different after", "abcdefghij", "abcdefghXX", 8, false,
         EBytesCompared::Equal, false, 16},
        {"fixed length across an edge, a difference in the last block", "abcdefghij", "abcdefghiX",
         10, false, EBytesCompared::Differ, false, 20},
        {"fixed length: A ends early", "abcdef", "abcdefgh", 8, false, EBytesCompared::EndedEarly,
         false, 8},
        {"fixed length: B ends early", "abcdefgh", "abcdef", 8, false, EBytesCompared::EndedEarly,
         true, 8},
        {"fixed length: both end early, A is named", "abcdef", "abcdef", 8, false,
         EBytesCompared::EndedEarly, false, 8},
        {"fixed length: an early end wins over a difference in its block", "abcdefgX", "abcdef", 8,
         false, EBytesCompared::EndedEarly, true, 8},
        {"fixed length 0 reads nothing", "abc", "xyz", 0, false, EBytesCompared::Equal, false, 0},
    };
    for (const CCase& row : cases) {
        CTempTree tree;
        const CFileDescriptor a = OpenTo(tree.File("a", row.pszA));
        const CFileDescriptor b = OpenTo(tree.File("b", row.pszB));
        ASSERT_TRUE(a && b) << row.pszRow;
        const CCompared compared = Compare(a.Get(), b.Get(), row.nLength, row.bToTheEnd);
        EXPECT_EQ(compared.result.eOutcome, row.eOutcome) << row.pszRow;
        EXPECT_EQ(compared.result.bOnB, row.bOnB) << row.pszRow;
        EXPECT_EQ(compared.result.nBytesRead, row.nBytesRead) << row.pszRow;
        EXPECT_EQ(compared.nCounted, row.nBytesRead) << row.pszRow << ": the counter as it goes";
        // Read where they lie, never through the descriptors' positions.
        EXPECT_EQ(lseek(a.Get(), 0, SEEK_CUR), 0) << row.pszRow;
    }
}

TEST(CompareOpenFiles, StopsAtTheFlagAndSaysWhichSideFailed) {
    CTempTree tree;
    const CFileDescriptor file = OpenTo(tree.File("a", "abcdefgh"));
    const CFileDescriptor copy = OpenTo(tree.File("b", "abcdefgh"));
    const CFileDescriptor folder = OpenTo(tree.Folder("folder"));
    ASSERT_TRUE(file && copy && folder);

    const std::atomic<bool> bStop{true};
    const CCompared stopped = Compare(file.Get(), copy.Get(), 8, false, &bStop);
    EXPECT_EQ(stopped.result.eOutcome, EBytesCompared::Stopped);
    EXPECT_EQ(stopped.nCounted, 0U) << "nothing read once stopped";

    // A folder cannot be read as a file: the side that failed, with the system's reason.
    for (const bool bOnB : {false, true}) {
        const int fdA = bOnB ? file.Get() : folder.Get();
        const int fdB = bOnB ? folder.Get() : file.Get();
        for (const bool bToTheEnd : {false, true}) {
            const CCompared failed = Compare(fdA, fdB, 8, bToTheEnd);
            EXPECT_EQ(failed.result.eOutcome, EBytesCompared::Failed) << bOnB;
            EXPECT_EQ(failed.result.bOnB, bOnB);
            EXPECT_EQ(failed.result.nError, EISDIR);
            EXPECT_EQ(failed.nCounted, 0U);
        }
    }

    CBytesCompared noBuffers = CompareOpenFiles(file.Get(), copy.Get(), {}, {}, CCompareReads());
    EXPECT_EQ(noBuffers.eOutcome, EBytesCompared::Failed) << "buffers of no size never loop";
    EXPECT_EQ(noBuffers.nError, EINVAL);
}
