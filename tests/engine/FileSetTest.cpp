#include "engine/FileSet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CExpected {
    std::string folder;
    std::string name;
    std::uint64_t nSize;
    std::int64_t timeModified;
    std::int64_t timeCreated;
    std::uint64_t nDevice;
    std::uint64_t nInode;
    bool bInFolderWalk;
    std::uint64_t nStamp = 0;
    std::uint64_t nChain = 0;
    std::uint32_t nRootLength = 0;
};

void ExpectHolds(const CFileSet& set, const std::vector<CExpected>& expected) {
    ASSERT_EQ(set.Count(), expected.size());
    CFileEntry entry;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const CExpected& e = expected[i];
        const CFileSet::CFile& file = set.File(i);
        ASSERT_EQ(set.Name(i), e.name) << "file " << i;
        ASSERT_EQ(set.Folder(i), e.folder) << "file " << i;
        ASSERT_EQ(file.nSize, e.nSize) << "file " << i;
        ASSERT_EQ(file.timeModified, e.timeModified) << "file " << i;
        ASSERT_EQ(file.timeCreated, e.timeCreated) << "file " << i;
        ASSERT_EQ(file.bInFolderWalk, e.bInFolderWalk) << "file " << i;
        ASSERT_EQ(set.Id(i), (CFileId{e.nDevice, e.nInode})) << "file " << i;
        ASSERT_EQ(file.nStamp, e.nStamp) << "file " << i;
        ASSERT_EQ(set.FolderChain(file.nFolder), e.nChain) << "file " << i;
        ASSERT_EQ(set.FolderRootLength(file.nFolder), e.nRootLength) << "file " << i;
        set.FillEntry(i, entry);
        ASSERT_EQ(entry.m_strName, e.name);
        ASSERT_EQ(entry.m_strPath, set.Path(i));
        ASSERT_EQ(entry.Id(), set.Id(i));
        ASSERT_EQ(entry.m_nSize, e.nSize);
        ASSERT_EQ(entry.m_nStamp, e.nStamp) << "file " << i;
        ASSERT_EQ(entry.m_nFolderChain, e.nChain) << "file " << i;
        ASSERT_EQ(entry.m_nRootLength, e.nRootLength) << "file " << i;
    }
}

} // namespace

class FileSetBlocks : public testing::TestWithParam<CFileSet::EBlocks> {};

INSTANTIATE_TEST_SUITE_P(, FileSetBlocks,
                         testing::Values(CFileSet::EBlocks::Full, CFileSet::EBlocks::Growing),
                         [](const testing::TestParamInfo<CFileSet::EBlocks>& row) {
                             return row.param == CFileSet::EBlocks::Full ? "FullBlocks"
                                                                         : "GrowingBlocks";
                         });

// Enough files, names and folders to fill many blocks (a growing set's small ones, doubling,
// and the full ones behind them), names of every awkward length (empty, longer than a small
// block, the longest a block takes, longer ones kept apart, past the 16-bit length),
// identities spread over devices of any value, more of them than a set looks through before it
// makes a table, some met again after it, and stamps and folder chains that use every bit.
TEST_P(FileSetBlocks, KeepsEveryFileAcrossBlocksWhateverTheNameLength) {
    const std::size_t lengths[] = {0,    1,    17,   223,  224,  225,   255,   3583,
                                   3584, 3585, 4095, 4096, 4097, 65534, 65535, 70000};
    const std::uint64_t devices[] = {2049, 0,  UINT64_MAX, 2049, 7,  11,   12, 13,
                                     14,   15, 16,         7,    17, 2049, 18};
    CFileSet set(GetParam());
    std::vector<CExpected> expected;
    std::uint32_t nFolder = 0;
    std::string folder;
    std::uint64_t nChain = 0;
    std::uint32_t nRootLength = 0;
    for (std::size_t i = 0; i < 5000; ++i) {
        if (i % 37 == 0) {
            // One folder path longer than any block, the others short.
            folder = i == 37 * 5 ? "/deep" + std::string(100'000, 'd') : "/f" + std::to_string(i);
            nChain = i == 37 * 7 ? UINT64_MAX : (i + 1) * 0x9E3779B97F4A7C15ULL;
            nRootLength = static_cast<std::uint32_t>(i % 3 == 0 ? folder.size() : 1);
            nFolder = set.AddFolder(folder, nChain, nRootLength);
        }
        // The first files are the ones a growing set puts in its smallest blocks.
        const std::size_t nLength = i < 12        ? lengths[i]
                                    : i % 97 == 0 ? lengths[(i / 97) % std::size(lengths)]
                                                  : i % 40;
        std::string name(nLength, static_cast<char>('a' + i % 26));
        if (!name.empty())
            name[0] = static_cast<char>('A' + i % 26); // tells neighbours apart
        const CExpected e{folder,
                          name,
                          i * 1'000'003ULL,
                          static_cast<std::int64_t>(i) - 2500,
                          -static_cast<std::int64_t>(i),
                          devices[(i / 300) % std::size(devices)],
                          UINT64_MAX - i,
                          i % 3 != 0,
                          i % 5 == 0 ? UINT64_MAX - i : i * 0xBF58476D1CE4E5B9ULL,
                          nChain,
                          nRootLength};
        if (i % 2 == 0) {
            set.AddFile(nFolder, e.name, e.nSize, e.timeModified, e.timeCreated, e.nDevice,
                        e.nInode, e.bInFolderWalk, e.nStamp);
        } else {
            CFileStat stat;
            stat.size = e.nSize;
            stat.timeModified = e.timeModified;
            stat.timeCreated = e.timeCreated;
            stat.device = e.nDevice;
            stat.inode = e.nInode;
            stat.stamp = e.nStamp;
            set.AddFile(nFolder, e.name, stat, e.bInFolderWalk);
        }
        expected.push_back(e);
    }
    ExpectHolds(set, expected);

    set.Clear();
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_EQ(set.FolderCount(), 0u);
    set.AddFile(set.AddFolder("/"), "again", 1, 2, 3, 4, 5, true);
    ExpectHolds(set, {{"/", "again", 1, 2, 3, 4, 5, true}});
    EXPECT_EQ(set.Path(0), "/again") << "the root folder gets no second slash";
}

// A search within results rebuilds a set from entries: folders are interned while they follow
// each other, and every entry comes back as it went in, with what the file operations need to
// open its folder again. The same folder reached from another root is a folder of its own.
TEST(FileSet, RebuildsEntriesWithTheirFoldersAndIdentities) {
    const struct {
        const char* path;
        std::uint64_t nDevice;
        std::uint64_t nChain;
        std::uint32_t nRootLength;
    } entries[] = {
        {"/a/one", 1, 11, 2},  {"/a/two", 1, 11, 2}, {"/a/two", 1, 12, 1},
        {"/a/four", 1, 12, 1}, {"/b/one", 9, 21, 2}, {"/a/three", 1, 11, 2},
        {"/a/five", 1, 11, 1}, {"/x", 9, 31, 1},     {"/a/six", 1, UINT64_MAX, UINT32_MAX},
    };
    CFileSet set;
    std::int64_t n = 0;
    for (const auto& e : entries) {
        CFileEntry entry;
        entry.m_strPath = e.path;
        entry.m_strName = NameOf(e.path);
        entry.m_nSize = static_cast<std::uint64_t>(++n);
        entry.m_timeModified = n * 10;
        entry.m_timeCreated = n * 100;
        entry.m_nDevice = e.nDevice;
        entry.m_nInode = static_cast<std::uint64_t>(n);
        entry.m_nStamp = UINT64_MAX - static_cast<std::uint64_t>(n);
        entry.m_nFolderChain = e.nChain;
        entry.m_nRootLength = e.nRootLength;
        set.AddEntry(entry, false);
        CFileEntry back;
        set.FillEntry(set.Count() - 1, back);
        EXPECT_EQ(back.m_strPath, entry.m_strPath);
        EXPECT_EQ(back.m_strName, entry.m_strName);
        EXPECT_EQ(back.Id(), entry.Id()) << e.path;
        EXPECT_EQ(back.m_timeCreated, entry.m_timeCreated);
        EXPECT_EQ(back.m_nStamp, entry.m_nStamp) << e.path;
        EXPECT_EQ(back.m_nFolderChain, e.nChain) << e.path;
        EXPECT_EQ(back.m_nRootLength, e.nRootLength) << e.path;
        EXPECT_FALSE(set.File(set.Count() - 1).bInFolderWalk);
    }
    EXPECT_EQ(set.FolderCount(), 7u)
        << "a, a by another chain, b, a, a with another root length, /, a once more";
}

namespace {

/// File i of the sets below: a folder every few files (so that many a folder's first file
/// lies right behind its path, and some at the start of a text block), names of lengths that
/// fill small blocks unevenly, and a size that tells the file from every other.
struct CMadeFile {
    std::string folder;
    std::string name;
    std::uint64_t nSize;
};
CMadeFile MadeFile(std::size_t nSeed, std::size_t i) {
    const std::size_t nFolder = i / (1 + (nSeed + i / 50) % 5);
    std::string folder = "/s" + std::to_string(nSeed) + "/f" + std::to_string(nFolder) +
                         std::string((nSeed + nFolder) % 300, 'p');
    std::string name(1 + (i * 7 + nSeed) % 190, static_cast<char>('a' + i % 26));
    name += std::to_string(i);
    return {std::move(folder), std::move(name), nSeed * 1'000'000 + i};
}

void Fill(CFileSet& set, std::size_t nSeed, std::size_t nFiles) {
    std::string folder;
    std::uint32_t nFolder = 0;
    for (std::size_t i = 0; i < nFiles; ++i) {
        const CMadeFile made = MadeFile(nSeed, i);
        if (i == 0 || made.folder != folder) {
            folder = made.folder;
            nFolder = set.AddFolder(folder, nSeed + i, static_cast<std::uint32_t>(i));
        }
        set.AddFile(nFolder, made.name, made.nSize, 1, 2, nSeed, i, true);
    }
}

/// Reads the set once, in order, as the walker's consumer does: a folder's path at its first
/// file, the rest of every file. Empty when all is as made.
std::string ReadInOrder(const CFileSet& set, std::size_t nSeed, std::size_t i) {
    const CMadeFile made = MadeFile(nSeed, i);
    const CFileSet::CFile& file = set.File(i);
    if (set.Name(i) != made.name || file.nSize != made.nSize || set.Id(i).nInode != i ||
        set.Id(i).nDevice != nSeed)
        return "file " + std::to_string(i) + " of set " + std::to_string(nSeed);
    // Made with the index of its first file as its root length, and that plus the seed as
    // its chain.
    const std::uint32_t nFirst = set.FolderRootLength(file.nFolder);
    if (nFirst > i || set.FolderChain(file.nFolder) != nSeed + nFirst ||
        (nFirst == i && set.FolderPath(file.nFolder) != made.folder))
        return "folder of file " + std::to_string(i) + " of set " + std::to_string(nSeed);
    return {};
}

} // namespace

// The walker's consumer gives a task's blocks back as it reads on. Whatever comes after the
// point given must stay: every file, and the path of a folder whose first file it is, even
// where that path lies in the block before. What was given back goes straight on into
// another set, which writes over it, so a block given back too early shows as wrong data.
TEST(FileSet, AGrowingSetReadInOrderKeepsWhatIsStillToBeRead) {
    for (const std::size_t nFiles : {1u, 4u, 5u, 1024u, 1025u, 6000u}) {
        SCOPED_TRACE(nFiles);
        CFileSet set(CFileSet::EBlocks::Growing);
        Fill(set, 1, nFiles);
        CFileSet overwriter;
        std::uint32_t nFolder = overwriter.AddFolder("/o");
        for (std::size_t i = 0; i < nFiles; ++i) {
            if (i % 3 == 0) {
                set.ReleaseBefore(i);
                // Some 60 KiB of new names and records per step: more than a block.
                for (int n = 0; n < 300; ++n)
                    overwriter.AddFile(nFolder, std::string(150, 'x'), 0, 0, 0, 0, 0, true);
            }
            ASSERT_EQ(ReadInOrder(set, 1, i), "");
        }
        set.ReleaseBefore(nFiles); // past the end: nothing
        EXPECT_EQ(set.Count(), nFiles);
    }
}

// The walker's workers fill task sets at once, each on its thread, and the consumer reads and
// frees them on another; their blocks, small and full, come from one pool and go back to it.
// No block may be handed to two sets, nor come back while a set still holds it, nor be given
// back to the system then.
TEST(FileSet, SetsFilledOnManyThreadsAndFreedOnAnotherKeepTheirFiles) {
    constexpr std::size_t Producers = 6;
    constexpr std::size_t SetsEach = 150;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<std::size_t, std::unique_ptr<CFileSet>>> sets; // guarded by mutex
    std::vector<std::thread> producers;
    for (std::size_t p = 0; p < Producers; ++p)
        producers.emplace_back([&, p] {
            for (std::size_t n = 0; n < SetsEach; ++n) {
                const std::size_t nSeed = p * SetsEach + n + 1;
                auto pSet = std::make_unique<CFileSet>(CFileSet::EBlocks::Growing);
                // Mostly a handful of files, now and then past a full block.
                Fill(*pSet, nSeed, nSeed % 17 == 0 ? 1500 + nSeed % 700 : nSeed % 9);
                {
                    const std::lock_guard lock(mutex);
                    sets.emplace_back(nSeed, std::move(pSet));
                }
                ready.notify_one();
            }
        });
    std::size_t nRead = 0;
    std::string failure;
    while (nRead < Producers * SetsEach && failure.empty()) {
        std::unique_lock lock(mutex);
        if (!ready.wait_for(lock, std::chrono::seconds(60), [&] { return !sets.empty(); })) {
            failure = "the producers stopped after " + std::to_string(nRead) + " sets";
            break;
        }
        auto [nSeed, pSet] = std::move(sets.front());
        sets.pop_front();
        lock.unlock();
        for (std::size_t i = 0; i < pSet->Count() && failure.empty(); ++i) {
            if (i % 256 == 0)
                pSet->ReleaseBefore(i);
            failure = ReadInOrder(*pSet, nSeed, i);
        }
        pSet.reset();
        // As the end of a walk does, but while the producers cut blocks: only what no set
        // holds may go back to the system.
        if (++nRead % 16 == 0)
            CFileSet::ReleaseUnused();
    }
    for (std::thread& thread : producers)
        thread.join();
    EXPECT_EQ(failure, "");
}
