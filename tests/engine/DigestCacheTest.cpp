#include "engine/DigestCache.h"

#include "platform/FileSystem.h"
#include "platform/FileSystemIdentity.h"
#include "support/Environment.h"
#include "support/LoopFileSystem.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using CKey = CDigestCache::CKey;
using CDigests = CDigestCache::CDigests;

constexpr std::uint32_t Block = 4096;

/// Digests that tell rows apart by `n`.
CDigests DigestsOf(std::uint64_t n, bool bFirst, bool bWhole) {
    CDigests digests;
    digests.bFirst = bFirst;
    digests.nFirstBlock = Block;
    digests.nFirstLength = 16;
    digests.bWhole = bWhole;
    for (std::size_t i = 0; i < 32; ++i) {
        digests.first[i] = static_cast<std::uint8_t>((n >> (i % 8 * 8)) ^ i);
        digests.whole[i] = static_cast<std::uint8_t>((n >> (i % 8 * 8)) ^ (i * 7 + 1));
    }
    if (bFirst)
        std::fill(digests.first.begin() + 16, digests.first.end(), 0);
    return digests;
}

CKey SyntheticKey(std::uint64_t nInode) {
    return {"fs:test:0000000000000001:test", nInode, 1000 + nInode, 1700000000LL,
            0x1234567890abcdefULL};
}

/// The key of a real file as it stands now.
CKey KeyOfFile(const std::string& path) {
    const CFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    CFileStat stat;
    int nError = 0;
    EXPECT_TRUE(StatFd(fd.Get(), stat, nError)) << path << ": " << ErrorText(nError);
    std::string strFileSystem;
    std::string strError;
    EXPECT_TRUE(FileSystemKeyOf(fd.Get(), strFileSystem, strError)) << strError;
    return CKey::Of(strFileSystem, stat);
}

bool SameDigests(const CDigests& a, const CDigests& b) {
    return a.bFirst == b.bFirst && a.bWhole == b.bWhole &&
           (!a.bFirst ||
            (a.nFirstBlock == b.nFirstBlock && a.nFirstLength == b.nFirstLength &&
             std::equal(a.first.begin(), a.first.begin() + a.nFirstLength, b.first.begin()))) &&
           (!a.bWhole || a.whole == b.whole);
}

std::string Joined(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& message : messages)
        text += message + "\n";
    return text;
}

/// A temporary tree whose "cache" folder is the cache home of every cache made in the test.
class DigestCacheTest : public ::testing::Test {
protected:
    [[nodiscard]] std::string CacheFolder() const { return m_tree.Path("cache/tovfinder"); }
    [[nodiscard]] std::string DatabasePath() const { return CacheFolder() + "/digests.sqlite"; }
    /// Stores and commits; fails the test when the commit does not happen.
    static void StoreAll(CDigestCache& cache, const std::vector<std::pair<CKey, CDigests>>& rows) {
        for (const auto& [key, digests] : rows)
            cache.Store(key, digests);
        std::string strError;
        ASSERT_TRUE(cache.Flush(30s, strError)) << strError;
    }

    CTempTree m_tree;
    TovTest::CEnvironment m_environment{{"XDG_CACHE_HOME", m_tree.Path("cache")}};
};

TEST_F(DigestCacheTest, RemembersAcrossCachesInAPrivateFolder) {
    const CKey key = SyntheticKey(7);
    const CDigests digests = DigestsOf(7, true, true);
    {
        CDigestCache cache;
        ASSERT_TRUE(cache.IsOpen()) << Joined(cache.TakeMessages());
        EXPECT_EQ(cache.Path(), DatabasePath());
        StoreAll(cache, {{key, digests}});
        EXPECT_TRUE(cache.TakeMessages().empty());
    }
    struct stat st {};
    ASSERT_EQ(stat(CacheFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);

    CDigestCache again;
    CDigests found;
    ASSERT_TRUE(again.Lookup(key, Block, found));
    EXPECT_TRUE(SameDigests(found, digests));
    EXPECT_EQ(again.RowCount(), 1U);
}

// Every field of the key must match: one changed field is a miss, and so is another block
// length for a row that holds only a first digest.
TEST_F(DigestCacheTest, EveryKeyFieldMustMatch) {
    CDigestCache cache;
    const CKey key = SyntheticKey(42);
    StoreAll(cache, {{key, DigestsOf(42, true, false)}});
    struct CCase {
        const char* pszWhat;
        std::function<void(CKey&)> change;
    };
    const CCase cases[] = {
        {"unchanged", [](CKey&) {}},
        {"other file system", [](CKey& k) { k.strFileSystem = "fs:test:0000000000000002:test"; }},
        {"other inode", [](CKey& k) { ++k.nInode; }},
        {"other size", [](CKey& k) { ++k.nSize; }},
        {"modified a second later", [](CKey& k) { ++k.nModified; }},
        {"another stamp", [](CKey& k) { k.nStamp ^= 1; }},
    };
    for (const CCase& row : cases) {
        CKey changed = key;
        row.change(changed);
        CDigests found;
        EXPECT_EQ(cache.Lookup(changed, Block, found), &row == &cases[0]) << row.pszWhat;
    }
    CDigests found;
    EXPECT_FALSE(cache.Lookup(key, Block * 2, found)) << "first digest of another block length";
}

// A row says only what it holds: a first digest is no whole digest. A whole digest stored
// later for the same key joins it; a row of the changed file replaces the old one whole, so
// that the old whole digest is not taken for the new content.
TEST_F(DigestCacheTest, RowSaysOnlyWhatItHolds) {
    CDigestCache cache;
    const CKey key = SyntheticKey(5);
    StoreAll(cache, {{key, DigestsOf(5, true, false)}});
    CDigests found;
    ASSERT_TRUE(cache.Lookup(key, Block, found));
    EXPECT_TRUE(found.bFirst);
    EXPECT_FALSE(found.bWhole);

    StoreAll(cache, {{key, DigestsOf(5, false, true)}});
    ASSERT_TRUE(cache.Lookup(key, Block, found));
    EXPECT_TRUE(SameDigests(found, DigestsOf(5, true, true)));
    ASSERT_TRUE(cache.Lookup(key, Block * 2, found));
    EXPECT_FALSE(found.bFirst);
    EXPECT_TRUE(found.bWhole);

    CKey rewritten = key;
    rewritten.nStamp += 1000;
    StoreAll(cache, {{rewritten, DigestsOf(6, true, false)}});
    EXPECT_FALSE(cache.Lookup(key, Block, found));
    ASSERT_TRUE(cache.Lookup(rewritten, Block, found));
    EXPECT_TRUE(SameDigests(found, DigestsOf(6, true, false)));
    EXPECT_EQ(cache.RowCount(), 1U);
}

// Many lookups at once answer each key as a lookup of its own does: hits and misses mixed,
// rows with a first digest only and with a whole one.
TEST_F(DigestCacheTest, LookupManyAnswersAsSingleLookups) {
    CDigestCache cache;
    std::vector<std::pair<CKey, CDigests>> rows;
    for (std::uint64_t n = 0; n < 60; n += 2)
        rows.emplace_back(SyntheticKey(n), DigestsOf(n, true, n % 4 == 0));
    StoreAll(cache, rows);
    std::vector<CKey> keys;
    for (std::uint64_t n = 0; n < 60; ++n)
        keys.push_back(SyntheticKey(n));
    keys[10].nStamp += 1; // stored, but changed since
    std::vector<CDigests> many(keys.size());
    EXPECT_EQ(cache.LookupMany(keys, Block, many), 29U);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        CDigests one;
        const bool bHit = cache.Lookup(keys[i], Block, one);
        EXPECT_EQ(many[i].bFirst || many[i].bWhole, bHit) << i;
        EXPECT_TRUE(SameDigests(many[i], one)) << i;
        EXPECT_EQ(bHit, i % 2 == 0 && i != 10) << i;
    }
}

// A file rewritten and given its old modification time back (as `touch -r` or a copy tool
// does) has a new change time: its key is new, and the old digest is not used.
TEST_F(DigestCacheTest, FileRewrittenWithItsOldTimeIsAMiss) {
    const std::string path = m_tree.File("data.bin", PatternText(10000, 'a'));
    const CKey before = KeyOfFile(path);
    struct stat old {};
    ASSERT_EQ(stat(path.c_str(), &old), 0);
    const timespec modified = old.st_mtim;
    CDigestCache cache;
    StoreAll(cache, {{before, DigestsOf(1, true, true)}});
    CDigests found;
    ASSERT_TRUE(cache.Lookup(KeyOfFile(path), Block, found));

    std::this_thread::sleep_for(20ms); // coarse clocks tick every few milliseconds
    m_tree.File("data.bin", PatternText(10000, 'b'));
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const CKey after = KeyOfFile(path);
    struct stat now {};
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    ASSERT_EQ(now.st_mtim.tv_sec, modified.tv_sec);
    ASSERT_EQ(now.st_mtim.tv_nsec, modified.tv_nsec);
    ASSERT_EQ(after.nInode, before.nInode);
    ASSERT_EQ(after.nSize, before.nSize);
    ASSERT_EQ(after.nModified, before.nModified);
    ASSERT_NE(after.nStamp, before.nStamp) << "the change time is in the stamp";
    EXPECT_FALSE(cache.Lookup(after, Block, found));
}

// Two new file systems give their first files the same inode number; the file system's key
// keeps them apart. The same file system mounted again elsewhere keeps its rows.
TEST_F(DigestCacheTest, SameInodeOnAnotherFileSystemIsAMissAndARenamedMountAHit) {
    TovTest::CLoopFileSystem one(m_tree.Path("one.img"), "11111111-2222-4333-8444-555555555555");
    TovTest::CLoopFileSystem two(m_tree.Path("two.img"), "66666666-7777-4888-9999-aaaaaaaaaaaa");
    if (!one.Mount(m_tree.Folder("one")) || !two.Mount(m_tree.Folder("two")))
        GTEST_SKIP() << one.Why() << two.Why();
    const std::string first = m_tree.File("one/file", "same bytes");
    const std::string second = m_tree.File("two/file", "same bytes");
    const CKey firstKey = KeyOfFile(first);
    CKey secondKey = KeyOfFile(second);
    ASSERT_EQ(firstKey.nInode, secondKey.nInode);
    ASSERT_NE(firstKey.strFileSystem, secondKey.strFileSystem);
    // The same times too, so that only the file system tells them apart.
    secondKey.nModified = firstKey.nModified;
    secondKey.nStamp = firstKey.nStamp;

    CDigestCache cache;
    StoreAll(cache, {{firstKey, DigestsOf(1, false, true)}});
    CDigests found;
    EXPECT_FALSE(cache.Lookup(secondKey, Block, found));

    ASSERT_TRUE(one.Mount(m_tree.Folder("renamed"))) << one.Why();
    ForgetFileSystemKeys();
    EXPECT_TRUE(cache.Lookup(KeyOfFile(m_tree.Path("renamed/file")), Block, found));
}

// A damaged file is set aside with a message and a new one works: garbage instead of a
// database, a database whose pages were overwritten, and another program's database.
TEST_F(DigestCacheTest, DamagedFileIsSetAside) {
    struct CCase {
        const char* pszWhat;
        std::function<void(const std::string&)> damage;
    };
    const CCase cases[] = {
        {"garbage",
         [](const std::string& path) {
             const std::string garbage = PatternText(20000, 'g');
             const CFileDescriptor fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
             int nError = 0;
             ASSERT_TRUE(WriteAll(fd.Get(), garbage, nError));
         }},
        {"overwritten pages",
         [](const std::string& path) {
             struct stat st {};
             ASSERT_EQ(stat(path.c_str(), &st), 0);
             ASSERT_GT(st.st_size, 8192);
             const std::string garbage(static_cast<std::size_t>(st.st_size) - 4096, '\x5a');
             const CFileDescriptor fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
             ASSERT_EQ(pwrite(fd.Get(), garbage.data(), garbage.size(), 4096),
                       static_cast<ssize_t>(garbage.size()));
         }},
        {"another program's",
         [](const std::string& path) {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db, "PRAGMA application_id = 1234", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         }},
    };
    for (const CCase& row : cases) {
        SCOPED_TRACE(row.pszWhat);
        std::filesystem::remove_all(CacheFolder());
        {
            CDigestCache cache;
            std::vector<std::pair<CKey, CDigests>> rows;
            for (std::uint64_t n = 0; n < 500; ++n)
                rows.emplace_back(SyntheticKey(n), DigestsOf(n, true, true));
            StoreAll(cache, rows);
        }
        row.damage(DatabasePath());

        CDigestCache cache;
        ASSERT_TRUE(cache.IsOpen()) << Joined(cache.TakeMessages());
        const std::vector<std::string> messages = cache.TakeMessages();
        ASSERT_EQ(messages.size(), 1U) << Joined(messages);
        EXPECT_NE(messages[0].find("set aside as digests.sqlite.damaged-"), std::string::npos)
            << messages[0];
        bool bSetAside = false;
        for (const auto& entry : std::filesystem::directory_iterator(CacheFolder()))
            bSetAside |= entry.path().filename().string().starts_with("digests.sqlite.damaged-");
        EXPECT_TRUE(bSetAside);
        EXPECT_EQ(cache.RowCount(), 0U);
        StoreAll(cache, {{SyntheticKey(1), DigestsOf(1, true, false)}});
        CDigests found;
        EXPECT_TRUE(cache.Lookup(SyntheticKey(1), Block, found));
    }
}

// A database of an earlier schema (keyed otherwise) is emptied and made anew without a word;
// one of a later schema belongs to a later build and is left alone, unused, with a message.
TEST_F(DigestCacheTest, EarlierSchemaIsMadeAnewAndLaterOneLeftAlone) {
    const auto setVersion = [this](int nVersion) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
        const std::string sql = "PRAGMA user_version = " + std::to_string(nVersion);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    {
        CDigestCache cache;
        StoreAll(cache, {{SyntheticKey(1), DigestsOf(1, true, true)}});
    }
    setVersion(CDigestCache::SchemaVersion - 1);
    {
        CDigestCache cache;
        ASSERT_TRUE(cache.IsOpen());
        EXPECT_TRUE(cache.TakeMessages().empty());
        EXPECT_EQ(cache.RowCount(), 0U);
        for (const auto& entry : std::filesystem::directory_iterator(CacheFolder()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("digests.sqlite.damaged-"));
        StoreAll(cache, {{SyntheticKey(2), DigestsOf(2, true, true)}});
    }

    setVersion(CDigestCache::SchemaVersion + 1);
    {
        CDigestCache cache;
        EXPECT_FALSE(cache.IsOpen());
        const std::vector<std::string> messages = cache.TakeMessages();
        ASSERT_EQ(messages.size(), 1U) << Joined(messages);
        EXPECT_NE(messages[0].find("later version"), std::string::npos) << messages[0];
        CDigests found;
        EXPECT_FALSE(cache.Lookup(SyntheticKey(2), Block, found));
    }
    // Still there for the build that made it.
    setVersion(CDigestCache::SchemaVersion);
    CDigestCache cache;
    CDigests found;
    EXPECT_TRUE(cache.Lookup(SyntheticKey(2), Block, found));
}

// The cache folder and file are refused when they are links, or when another user owns the
// folder or may write to it: nothing is opened, one message says why, and lookups miss.
TEST_F(DigestCacheTest, FolderOrFileThatIsNotSafeIsRefused) {
    struct CCase {
        const char* pszWhat;
        const char* pszSays;
        std::function<void(CTempTree&)> make;
    };
    const CCase cases[] = {
        {"folder is a link", "is a link",
         [](CTempTree& tree) { tree.Link("cache/tovfinder", tree.Folder("elsewhere")); }},
        {"file is a link", "is a link",
         [](CTempTree& tree) {
             tree.Folder("cache/tovfinder");
             tree.Chmod("cache/tovfinder", 0700);
             tree.Link("cache/tovfinder/digests.sqlite", tree.File("elsewhere/db"));
         }},
        {"folder open to others", "other users",
         [](CTempTree& tree) {
             tree.Folder("cache/tovfinder");
             tree.Chmod("cache/tovfinder", 0777);
         }},
        {"folder of another user", "another user",
         [](CTempTree& tree) {
             ASSERT_EQ(chown(tree.Folder("cache/tovfinder").c_str(), geteuid() == 0 ? 65534 : 0,
                             static_cast<gid_t>(-1)),
                       0);
             tree.Chmod("cache/tovfinder", 0700);
         }},
    };
    for (const CCase& row : cases) {
        SCOPED_TRACE(row.pszWhat);
        std::filesystem::remove_all(m_tree.Path("cache"));
        std::filesystem::remove_all(m_tree.Path("elsewhere"));
        if (std::string(row.pszWhat) == "folder of another user" && geteuid() != 0)
            continue; // only root can give a folder away
        row.make(m_tree);
        CDigestCache cache;
        EXPECT_FALSE(cache.IsOpen());
        const std::vector<std::string> messages = cache.TakeMessages();
        ASSERT_EQ(messages.size(), 1U) << Joined(messages);
        EXPECT_NE(messages[0].find(row.pszSays), std::string::npos) << messages[0];
        cache.Store(SyntheticKey(1), DigestsOf(1, true, true));
        CDigests found;
        EXPECT_FALSE(cache.Lookup(SyntheticKey(1), Block, found));
        std::string strError;
        EXPECT_FALSE(cache.Flush(1s, strError));
        EXPECT_FALSE(strError.empty());
        EXPECT_TRUE(cache.TakeMessages().empty()) << "one message only";
        EXPECT_FALSE(std::filesystem::exists(m_tree.Path("elsewhere/digests.sqlite")));
        EXPECT_FALSE(std::filesystem::exists(m_tree.Path("elsewhere/db-wal")));
    }
}

// A run stopped half way: what was flushed is seen by another connection at once, and what was
// stored after the last flush is committed when the cache goes.
TEST_F(DigestCacheTest, StopHalfWayKeepsEveryStoredDigest) {
    CDigestCache reader;
    {
        CDigestCache cache;
        std::vector<std::pair<CKey, CDigests>> rows;
        for (std::uint64_t n = 0; n < 3000; ++n)
            rows.emplace_back(SyntheticKey(n), DigestsOf(n, true, n % 2 == 0));
        StoreAll(cache, rows);
        EXPECT_EQ(reader.RowCount(), 3000U);
        for (std::uint64_t n = 3000; n < 3100; ++n)
            cache.Store(SyntheticKey(n), DigestsOf(n, true, false));
    }
    EXPECT_EQ(reader.RowCount(), 3100U);
    CDigests found;
    ASSERT_TRUE(reader.Lookup(SyntheticKey(3099), Block, found));
    EXPECT_TRUE(SameDigests(found, DigestsOf(3099, true, false)));
    ASSERT_TRUE(reader.Lookup(SyntheticKey(2), Block, found));
    EXPECT_TRUE(SameDigests(found, DigestsOf(2, true, true)));
}

/// Stores `nRows` rows from `nFirst` on in batches with flushes while `nReaders` threads look
/// up rows of the other range; "" when every call went well, else what failed.
std::string WriteAndRead(std::uint64_t nFirst, std::uint64_t nOther, std::uint64_t nRows,
                         int nReaders) {
    CDigestCache cache;
    if (!cache.IsOpen())
        return Joined(cache.TakeMessages());
    std::atomic<bool> bDone{false};
    std::atomic<std::uint64_t> nWrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < nReaders; ++i)
        readers.emplace_back([&, i] {
            std::vector<CKey> keys(i == 0 ? 1 : 16);
            std::vector<CDigests> found(keys.size());
            for (std::uint64_t n = static_cast<std::uint64_t>(i); !bDone.load();
                 n = (n + 7) % nRows) {
                for (std::size_t k = 0; k < keys.size(); ++k)
                    keys[k] = SyntheticKey(nOther + (n + k) % nRows);
                cache.LookupMany(keys, Block, found);
                for (std::size_t k = 0; k < keys.size(); ++k)
                    if ((found[k].bFirst || found[k].bWhole) &&
                        !SameDigests(found[k], DigestsOf(keys[k].nInode, true, true)))
                        ++nWrong;
            }
        });
    std::string strFailure;
    for (std::uint64_t n = 0; n < nRows && strFailure.empty(); ++n) {
        cache.Store(SyntheticKey(nFirst + n), DigestsOf(nFirst + n, true, true));
        if (n % 1000 == 999 && !cache.Flush(30s, strFailure))
            strFailure = "flush: " + strFailure;
    }
    if (strFailure.empty() && !cache.Flush(30s, strFailure))
        strFailure = "flush: " + strFailure;
    bDone = true;
    for (std::thread& reader : readers)
        reader.join();
    if (nWrong.load() != 0)
        strFailure += " wrong digests read: " + std::to_string(nWrong.load());
    return strFailure + Joined(cache.TakeMessages());
}

// Two processes start at once on no database, then write and read it at once: within the
// busy timeout nobody meets a locked database, and every row of both is there afterwards.
TEST_F(DigestCacheTest, TwoProcessesShareIt) {
    constexpr std::uint64_t Rows = 20000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string failure = WriteAndRead(Rows, 0, Rows, 2);
        if (!failure.empty())
            std::fprintf(stderr, "child: %s\n", failure.c_str());
        _exit(failure.empty() ? 0 : 1);
    }
    const std::string failure = WriteAndRead(0, Rows, Rows, 3);
    int nStatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (waitpid(child, &nStatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &nStatus, 0);
            FAIL() << "the child did not end within two minutes";
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "see the child's message above";
    CDigestCache cache;
    EXPECT_EQ(cache.RowCount(), 2 * Rows);
}

// Over its limit the cache drops the rows used longest ago: a row stored earlier goes before
// every row stored later, and a row found again counts as used when it was found.
TEST_F(DigestCacheTest, SizeLimitDropsTheOldestRows) {
    CDigestCache cache;
    constexpr std::uint64_t Rows = 4000;
    std::vector<std::pair<CKey, CDigests>> older, newer;
    for (std::uint64_t n = 0; n < Rows; ++n) {
        older.emplace_back(SyntheticKey(n), DigestsOf(n, true, true));
        newer.emplace_back(SyntheticKey(Rows + n), DigestsOf(Rows + n, true, true));
    }
    StoreAll(cache, older);
    std::this_thread::sleep_for(20ms);
    StoreAll(cache, newer);
    const std::uint64_t nFull = cache.BytesUsed();
    ASSERT_EQ(cache.RowCount(), 2 * Rows);

    cache.SetSizeLimit(nFull / 2);
    std::string strError;
    ASSERT_TRUE(cache.Flush(30s, strError)) << strError;
    EXPECT_LE(cache.BytesUsed(), nFull / 2);
    const std::uint64_t nLeft = cache.RowCount();
    EXPECT_LT(nLeft, 2 * Rows);
    EXPECT_GT(nLeft, Rows / 2) << "drops far more than it needs to";
    std::uint64_t nOlderLeft = 0, nNewerLeft = 0;
    CDigests found;
    for (std::uint64_t n = 0; n < Rows; ++n) {
        nOlderLeft += cache.Lookup(SyntheticKey(n), Block, found) ? 1 : 0;
        nNewerLeft += cache.Lookup(SyntheticKey(Rows + n), Block, found) ? 1 : 0;
    }
    EXPECT_EQ(nOlderLeft + nNewerLeft, nLeft);
    if (nOlderLeft > 0) {
        EXPECT_EQ(nNewerLeft, Rows) << "an older row stayed while a newer one went";
    }
    EXPECT_TRUE(cache.TakeMessages().empty());
}

TEST_F(DigestCacheTest, ForgetEmptiesIt) {
    CDigestCache cache;
    std::vector<std::pair<CKey, CDigests>> rows;
    for (std::uint64_t n = 0; n < 2000; ++n)
        rows.emplace_back(SyntheticKey(n), DigestsOf(n, true, true));
    StoreAll(cache, rows);
    cache.Store(SyntheticKey(5000), DigestsOf(5000, true, true)); // still waiting: goes too

    std::string strError;
    ASSERT_TRUE(cache.Forget(30s, strError)) << strError;
    EXPECT_EQ(cache.RowCount(), 0U);
    CDigests found;
    EXPECT_FALSE(cache.Lookup(SyntheticKey(1), Block, found));
    ASSERT_TRUE(cache.Flush(30s, strError)) << strError;
    EXPECT_FALSE(cache.Lookup(SyntheticKey(5000), Block, found));
    {
        CDigestCache other;
        EXPECT_EQ(other.RowCount(), 0U);
    }
    StoreAll(cache, {{SyntheticKey(3), DigestsOf(3, false, true)}});
    EXPECT_TRUE(cache.Lookup(SyntheticKey(3), Block, found));
}

} // namespace
