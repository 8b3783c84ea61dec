#include "engine/FileSet.h"

#include <gtest/gtest.h>

#include <string>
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

// Enough files, names and folders to fill many blocks, names of every awkward length (empty,
// the longest a block takes, longer ones kept apart, past the 16-bit length), identities
// spread over devices of any value, and stamps and folder chains that use every bit.
TEST(FileSet, KeepsEveryFileAcrossBlocksWhateverTheNameLength) {
    const std::size_t lengths[] = {0, 1, 17, 255, 4095, 4096, 4097, 65534, 65535, 70000};
    const std::uint64_t devices[] = {2049, 0, UINT64_MAX, 2049, 7};
    CFileSet set;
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
        const std::size_t nLength = i % 97 == 0 ? lengths[(i / 97) % std::size(lengths)] : i % 40;
        std::string name(nLength, static_cast<char>('a' + i % 26));
        if (!name.empty())
            name[0] = static_cast<char>('A' + i % 26); // tells neighbours apart
        const CExpected e{folder,
                          name,
                          i * 1'000'003ULL,
                          static_cast<std::int64_t>(i) - 2500,
                          -static_cast<std::int64_t>(i),
                          devices[(i / 700) % std::size(devices)],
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
