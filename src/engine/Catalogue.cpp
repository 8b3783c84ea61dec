#include "engine/Catalogue.h"

#include "engine/SetWalker.h"
#include "platform/CountedThreads.h"
#include "platform/FileActions.h"
#include "platform/FileOpen.h"
#include "platform/FileSystemIdentity.h"
#include "platform/FileSystemLabel.h"
#include "platform/HeldFolder.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>

namespace {

/// The first bytes of every SQLite database file.
constexpr char SqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                  'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
/// Where the header keeps `PRAGMA user_version` and `PRAGMA application_id` (big-endian).
constexpr std::size_t UserVersionAt = 60;
constexpr std::size_t ApplicationIdAt = 68;
constexpr std::size_t HeaderBytes = 100;

static_assert(CCatalogue::ApplicationId == 1416590915 && CCatalogue::SchemaVersion == 1,
              "keep SchemaSql in step");
const char* const SchemaSql = R"(
CREATE TABLE catalogue(made INTEGER NOT NULL, program TEXT NOT NULL);
CREATE TABLE roots(id INTEGER PRIMARY KEY, path BLOB NOT NULL, label BLOB NOT NULL,
    uuid BLOB NOT NULL, filesystem BLOB NOT NULL);
CREATE TABLE folders(id INTEGER PRIMARY KEY, root INTEGER NOT NULL, path BLOB NOT NULL);
CREATE TABLE files(id INTEGER PRIMARY KEY, folder INTEGER NOT NULL, name BLOB NOT NULL,
    size INTEGER NOT NULL, modified INTEGER NOT NULL, created INTEGER NOT NULL, sha256 BLOB);
PRAGMA application_id = 1416590915;
PRAGMA user_version = 1;
)";

/// Threads that read contents at most, and files a thread takes at a time: files of one folder
/// mostly, so that a thread opens each folder once.
constexpr unsigned MaxThreads = 16;
constexpr std::size_t FilesPerTake = 64;
constexpr std::size_t ReadBytes = 256 * 1024;
/// The writer looks at `goOn` this often while it waits for the readers.
constexpr auto WaitSlice = std::chrono::milliseconds(20);
/// How long a stop waits for readers; one stuck in the system is left to end by itself.
constexpr auto StopWait = std::chrono::seconds(2);
/// Rows between two looks at `goOn` while a catalogue is read.
constexpr std::size_t RowsPerStopCheck = 4096;

/// The serial of the next catalogue loaded (the minor of its files' device).
std::atomic<std::uint32_t> g_nNextSerial{1};

std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

/// Whether the first `HeaderBytes` of a file say it is a catalogue of any version.
bool IsCatalogueHeader(const unsigned char* header, std::size_t nBytes) {
    return nBytes >= HeaderBytes && std::memcmp(header, SqliteMagic, sizeof SqliteMagic) == 0 &&
           BigEndian32(header + ApplicationIdAt) == CCatalogue::ApplicationId;
}

/// Reads up to `nWanted` bytes at `nOffset` into raw memory (a header, SQLite's buffer);
/// fewer only at the end. -1 with `nError`.
ssize_t ReadAtFull(int fd, void* pBuffer, std::size_t nWanted, off_t nOffset, int& nError) {
    return ReadFullAt(fd, std::span<char>(static_cast<char*>(pBuffer), nWanted),
                      static_cast<std::uint64_t>(nOffset), nError);
}

/// Opens a catalogue to read it: a final link followed, as for a root the user names; no FIFO
/// or device waited for. -1 with `nError`.
int OpenCatalogue(const std::string& path, int& nError) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        nError = errno;
    return fd;
}

struct CStatement {
    sqlite3_stmt* p = nullptr;
    CStatement() = default;
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;
    ~CStatement() { sqlite3_finalize(p); }
};

struct CDatabase {
    sqlite3* db = nullptr;
    CDatabase() = default;
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;
    ~CDatabase() { sqlite3_close(db); }
    [[nodiscard]] std::string Error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
    bool Prepare(const char* pszSql, CStatement& statement) const {
        return sqlite3_prepare_v2(db, pszSql, -1, &statement.p, nullptr) == SQLITE_OK;
    }
};

std::string_view ColumnBytes(sqlite3_stmt* p, int nColumn) {
    const void* pData = sqlite3_column_blob(p, nColumn);
    const int nBytes = sqlite3_column_bytes(p, nColumn);
    return pData
               ? std::string_view(static_cast<const char*>(pData), static_cast<std::size_t>(nBytes))
               : std::string_view();
}

void BindBytes(sqlite3_stmt* p, int nColumn, std::string_view bytes) {
    // An empty blob, not NULL: the columns are NOT NULL.
    sqlite3_bind_blob(p, nColumn, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
}

/// Whether a name read from a catalogue is one a folder can hold.
bool IsFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

/// Whether a folder path below a root read from a catalogue is one a walk records: names
/// joined by single slashes, "" for the root itself.
bool IsFolderBelowRoot(std::string_view path) {
    if (path.empty())
        return true;
    for (std::size_t i = 0;;) {
        const std::size_t j = path.find('/', i);
        if (!IsFileName(path.substr(i, j == std::string_view::npos ? j : j - i)))
            return false;
        if (j == std::string_view::npos)
            return true;
        i = j + 1;
    }
}

/// Whether a root path read from a catalogue is absolute, with no NUL, "." or "..".
bool IsRootPath(std::string_view path) {
    if (path == "/")
        return true;
    return path.size() > 1 && path.front() == '/' && path.back() != '/' &&
           IsFolderBelowRoot(path.substr(1));
}

/// A catalogue read whole into memory and opened as a database, checked: the right version,
/// `quick_check`, and the four tables.
class CCatalogueReader {
public:
    /// False with the message `Load` gives.
    bool Open(const std::string& path, std::string& strError) {
        m_strPath = path;
        int nError = 0;
        const CFileDescriptor fd(OpenCatalogue(path, nError));
        CFileStat stat;
        if (fd.Get() < 0 || !StatFd(fd.Get(), stat, nError))
            return Fail(DescribeError("cannot read catalogue", path, nError), strError);
        if (stat.kind != EFileKind::Regular)
            return Fail(path + " is not a catalogue: it is not a file", strError);
        if (stat.size > CCatalogue::MaxBytes)
            return Fail(path + " is not a catalogue this version can read (it is larger than " +
                            std::to_string(CCatalogue::MaxBytes >> 30) + " GiB)",
                        strError);
        unsigned char header[HeaderBytes] = {};
        const ssize_t nHeader = ReadAtFull(fd.Get(), header, HeaderBytes, 0, nError);
        if (nHeader < 0)
            return Fail(DescribeError("cannot read catalogue", path, nError), strError);
        if (!IsCatalogueHeader(header, static_cast<std::size_t>(nHeader)))
            return Fail(path + " is not a catalogue", strError);
        // Told from the header, before anything else is trusted: a catalogue of another form
        // may well fail the checks below, and is then no damaged catalogue of this one.
        const auto nVersion = static_cast<std::int32_t>(BigEndian32(header + UserVersionAt));
        if (nVersion != CCatalogue::SchemaVersion)
            return Fail(path + " is not a catalogue this version can read (it is of form " +
                            std::to_string(nVersion) + ", made by " +
                            (nVersion > CCatalogue::SchemaVersion ? "a newer" : "an older") +
                            " version; this one reads form " +
                            std::to_string(CCatalogue::SchemaVersion) + ")",
                        strError);
        // Read whole into SQLite's memory, from this one descriptor: nothing swapped in under
        // the name later is read, and nothing is ever written to the file.
        const auto nSize = static_cast<std::size_t>(stat.size);
        auto* pBuffer =
            static_cast<unsigned char*>(sqlite3_malloc64(std::max<std::size_t>(nSize, 1)));
        if (pBuffer == nullptr)
            throw std::bad_alloc();
        const ssize_t nRead = ReadAtFull(fd.Get(), pBuffer, nSize, 0, nError);
        if (nRead < 0) {
            sqlite3_free(pBuffer);
            return Fail(DescribeError("cannot read catalogue", path, nError), strError);
        }
        if (static_cast<std::size_t>(nRead) != nSize) {
            sqlite3_free(pBuffer);
            return Damaged("it was cut short while it was read", strError);
        }
        if (sqlite3_open_v2(":memory:", &m_db.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            sqlite3_free(pBuffer);
            return Fail("cannot read catalogue " + path + ": " + m_db.Error(), strError);
        }
        // A file made by anyone: no SQL of its own (views, triggers) runs functions, and the
        // schema cannot be written.
        sqlite3_db_config(m_db.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(m_db.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        if (sqlite3_deserialize(m_db.db, "main", pBuffer, static_cast<sqlite3_int64>(nSize),
                                static_cast<sqlite3_int64>(nSize),
                                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) !=
            SQLITE_OK)
            return Damaged(m_db.Error(), strError);
        CStatement check;
        if (!m_db.Prepare("PRAGMA quick_check", check) || sqlite3_step(check.p) != SQLITE_ROW)
            return Damaged(m_db.Error(), strError);
        const auto* pszCheck = reinterpret_cast<const char*>(sqlite3_column_text(check.p, 0));
        if (pszCheck == nullptr || std::strcmp(pszCheck, "ok") != 0)
            return Damaged(std::string("its check failed: ") + (pszCheck ? pszCheck : "no answer"),
                           strError);
        // The tables must be tables (not views of something else) with the columns read.
        CStatement tables;
        if (!m_db.Prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                          "('catalogue', 'roots', 'folders', 'files')",
                          tables) ||
            sqlite3_step(tables.p) != SQLITE_ROW || sqlite3_column_int64(tables.p, 0) != 4)
            return Damaged("a table is missing", strError);
        if (!m_db.Prepare("SELECT made FROM catalogue", m_made) ||
            !m_db.Prepare("SELECT id, path, label, uuid, filesystem FROM roots ORDER BY id",
                          m_roots) ||
            !m_db.Prepare("SELECT id, root, path FROM folders ORDER BY id", m_folders) ||
            !m_db.Prepare("SELECT folder, name, size, modified, created, sha256, id FROM files "
                          "ORDER BY id",
                          m_files))
            return Damaged("a table is missing or has other columns (" + m_db.Error() + ")",
                           strError);
        return true;
    }

    /// Reads the catalogue's own rows: when it was made, its roots, its folders (below their
    /// roots). False with a message when one is not as written.
    bool ReadHead(CCatalogueInfo& info, std::string& strError) {
        if (sqlite3_step(m_made.p) != SQLITE_ROW)
            return Damaged("it says not when it was made", strError);
        info.timeMade = sqlite3_column_int64(m_made.p, 0);
        int nResult = SQLITE_OK;
        while ((nResult = sqlite3_step(m_roots.p)) == SQLITE_ROW) {
            CCatalogueRoot root;
            root.strPath = ColumnBytes(m_roots.p, 1);
            root.strLabel = ColumnBytes(m_roots.p, 2);
            root.strUuid = ColumnBytes(m_roots.p, 3);
            root.strFileSystem = ColumnBytes(m_roots.p, 4);
            if (!IsRootPath(root.strPath))
                return Damaged("a root is not an absolute path", strError);
            m_rootIds.emplace(sqlite3_column_int64(m_roots.p, 0), info.roots.size());
            info.roots.push_back(std::move(root));
        }
        if (nResult != SQLITE_DONE)
            return Damaged(m_db.Error(), strError);
        while ((nResult = sqlite3_step(m_folders.p)) == SQLITE_ROW) {
            const auto itRoot = m_rootIds.find(sqlite3_column_int64(m_folders.p, 1));
            const std::string_view below = ColumnBytes(m_folders.p, 2);
            if (itRoot == m_rootIds.end() || !IsFolderBelowRoot(below))
                return Damaged("a folder is not below one of its roots", strError);
            m_folderIds.emplace(sqlite3_column_int64(m_folders.p, 0),
                                CFolderRow{itRoot->second, std::string(below)});
        }
        if (nResult != SQLITE_DONE)
            return Damaged(m_db.Error(), strError);
        return true;
    }

    /// Reads the files into `set` (a fresh one): the folders named below `path` as the class
    /// comment says. False with a message, or with none when `goOn` stopped it.
    bool ReadFiles(const CCatalogueInfo& info, CFileSet& set, std::uint64_t& nWithoutDigest,
                   const std::function<bool()>& goOn, std::string& strError) {
        const std::uint64_t nDevice =
            DeviceNumber(CFileSet::CatalogueMajor, g_nNextSerial.fetch_add(1));
        // Each root's files lie below a part that names the catalogue (and the root, when
        // there are several), where their root ends.
        std::vector<std::string> rootPrefixes;
        for (const CCatalogueRoot& root : info.roots)
            rootPrefixes.push_back(info.roots.size() == 1 || root.strPath == "/"
                                       ? m_strPath
                                       : m_strPath + root.strPath);
        std::unordered_map<std::int64_t, std::uint32_t> setFolders;
        std::int64_t nLastFolder = 0;
        std::uint32_t nLastSetFolder = UINT32_MAX;
        std::string folderPath;
        int nResult = SQLITE_OK;
        std::size_t nRows = 0;
        while ((nResult = sqlite3_step(m_files.p)) == SQLITE_ROW) {
            if (++nRows % RowsPerStopCheck == 0 && goOn && !goOn()) {
                strError.clear();
                return false;
            }
            const std::int64_t nFolder = sqlite3_column_int64(m_files.p, 0);
            if (nFolder != nLastFolder || nLastSetFolder == UINT32_MAX) {
                nLastFolder = nFolder;
                if (const auto it = setFolders.find(nFolder); it != setFolders.end()) {
                    nLastSetFolder = it->second;
                } else {
                    const auto itRow = m_folderIds.find(nFolder);
                    if (itRow == m_folderIds.end())
                        return Damaged("a file lies in no folder it names", strError);
                    const std::string& prefix = rootPrefixes[itRow->second.nRoot];
                    folderPath = prefix;
                    if (!itRow->second.strBelow.empty()) {
                        folderPath += '/';
                        folderPath += itRow->second.strBelow;
                    }
                    nLastSetFolder =
                        set.AddFolder(folderPath, 0, static_cast<std::uint32_t>(prefix.size()));
                    setFolders.emplace(nFolder, nLastSetFolder);
                }
            }
            const std::string_view name = ColumnBytes(m_files.p, 1);
            const std::int64_t nSize = sqlite3_column_int64(m_files.p, 2);
            const std::int64_t nId = sqlite3_column_int64(m_files.p, 6);
            if (!IsFileName(name) || nSize < 0 || nId <= 0)
                return Damaged("a file's name or size is not one a file can have", strError);
            CDigestCache::CDigests digests;
            if (sqlite3_column_type(m_files.p, 5) != SQLITE_NULL) {
                const std::string_view digest = ColumnBytes(m_files.p, 5);
                if (digest.size() != digests.whole.size())
                    return Damaged("a digest is not a SHA-256", strError);
                digests.bWhole = true;
                std::memcpy(digests.whole.data(), digest.data(), digest.size());
            } else {
                ++nWithoutDigest;
            }
            set.AddFile(nLastSetFolder, name, static_cast<std::uint64_t>(nSize),
                        sqlite3_column_int64(m_files.p, 3), sqlite3_column_int64(m_files.p, 4),
                        nDevice, static_cast<std::uint64_t>(nId), true);
            set.SetKnownDigests(set.Count() - 1, digests);
        }
        if (nResult != SQLITE_DONE)
            return Damaged(m_db.Error(), strError);
        return true;
    }

private:
    struct CFolderRow {
        std::size_t nRoot;
        std::string strBelow;
    };

    bool Fail(std::string message, std::string& strError) {
        strError = std::move(message);
        return false;
    }
    bool Damaged(const std::string& why, std::string& strError) {
        return Fail(m_strPath + " is damaged (" + why + "); nothing of it was read", strError);
    }

    std::string m_strPath;
    CDatabase m_db; // declared before the statements, so that it closes after them
    CStatement m_made;
    CStatement m_roots;
    CStatement m_folders;
    CStatement m_files;
    std::unordered_map<std::int64_t, std::size_t> m_rootIds;
    std::unordered_map<std::int64_t, CFolderRow> m_folderIds;
};

/// Appends the files of `from` (a loaded catalogue) to `to`, with their known digests.
void AppendSet(const CFileSet& from, CFileSet& to) {
    std::vector<std::uint32_t> folders(from.FolderCount(), UINT32_MAX);
    for (std::size_t i = 0; i < from.Count(); ++i) {
        const CFileSet::CFile& file = from.File(i);
        std::uint32_t& nFolder = folders[file.nFolder];
        if (nFolder == UINT32_MAX)
            nFolder = to.AddFolder(from.FolderPath(file.nFolder), from.FolderChain(file.nFolder),
                                   from.FolderRootLength(file.nFolder));
        to.AddFile(nFolder, from.Name(i), file.nSize, file.timeModified, file.timeCreated,
                   from.Id(i).nDevice, file.nInode, file.bInFolderWalk, file.nStamp);
        const CDigestCache::CDigests* pKnown = from.KnownDigests(i);
        to.SetKnownDigests(to.Count() - 1, pKnown ? *pKnown : CDigestCache::CDigests{});
    }
}

/// Says, while it lives, that a reader is copying from the set (or asking the cache).
struct CCopying {
    explicit CCopying(std::atomic<unsigned>& nCopying) : m_nCopying(nCopying) {
        m_nCopying.fetch_add(1);
    }
    ~CCopying() { m_nCopying.fetch_sub(1); }
    CCopying(const CCopying&) = delete;
    CCopying& operator=(const CCopying&) = delete;

private:
    std::atomic<unsigned>& m_nCopying;
};

/// The state of the reading threads of one write, co-owned by them: one stuck in a system
/// call outlives a stopped write harmlessly, touching only what it co-owns.
struct CDigestPool {
    const CFileSet* pSet = nullptr; // not owned: read only while `nCopying` says so, or unstopped
    std::size_t nFiles = 0;
    std::atomic<std::size_t> nNext{0};
    std::atomic<bool> bCancelled{false};
    /// Readers copying a file's folder and name from the set right now.
    std::atomic<unsigned> nCopying{0};
    std::mutex mutex;
    std::condition_variable done;
    unsigned nLive = 0;    // guarded by mutex
    std::size_t nDone = 0; // files settled; guarded by mutex
    /// Per file: 0 not settled, `Read`, `FromCache`, `LeftOut` (a catalogue's), else the error
    /// above `ErrorBase`.
    std::vector<std::atomic<int>> outcomes;
    std::vector<std::array<std::uint8_t, 32>> digests;
    /// Where digests may come from and go to, and the key of each device's file system (empty
    /// where it has none: its files are read). Set before the threads start.
    CDigestCache* pCache = nullptr; // not owned: the caller keeps it past the write
    std::unordered_map<std::uint64_t, std::string> fileSystems;
    static constexpr int Read = 1;
    static constexpr int LeftOut = 2;
    static constexpr int FromCache = 3;
    static constexpr int ErrorBase = 8;

    static void ThreadMain(const std::shared_ptr<CDigestPool>& pPool);
    /// A reader's work: takes files until none is left or the write is cancelled.
    static void Work(CDigestPool& pool);
};

void CDigestPool::ThreadMain(const std::shared_ptr<CDigestPool>& pPool) {
    // Out of memory on a reader must not end the process: the reader ends, and the writer,
    // finding too few files settled once every reader is gone, fails the write.
    try {
        Work(*pPool);
    } catch (const std::exception&) {
        // The copy that failed has said it is over (`CCopying`).
    }
    {
        const std::lock_guard lock(pPool->mutex);
        --pPool->nLive;
    }
    pPool->done.notify_all();
}

void CDigestPool::Work(CDigestPool& pool) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(ReadBytes);
    CHeldFolder held;
    std::string folder;
    std::string name;
    std::vector<CDigestCache::CKey> keys;
    std::vector<CDigestCache::CDigests> known;
    for (;;) {
        const std::size_t nFirst = pool.nNext.fetch_add(FilesPerTake);
        if (nFirst >= pool.nFiles || pool.bCancelled.load())
            break;
        const std::size_t nEnd = std::min(nFirst + FilesPerTake, pool.nFiles);
        std::size_t nSettled = 0;
        // The take's files asked of the cache at once: one read transaction for all.
        keys.clear();
        known.clear();
        if (pool.pCache != nullptr) {
            const CCopying copying(pool.nCopying);
            if (!pool.bCancelled.load()) {
                const CFileSet& set = *pool.pSet;
                for (std::size_t i = nFirst; i < nEnd; ++i) {
                    const CFileSet::CFile& file = set.File(i);
                    const CFileId id = set.Id(i);
                    const auto it = pool.fileSystems.find(id.nDevice);
                    CDigestCache::CKey key;
                    if (it != pool.fileSystems.end() && !it->second.empty() && file.nStamp != 0)
                        key = {it->second, id.nInode, file.nSize, file.timeModified, file.nStamp};
                    keys.push_back(std::move(key));
                }
            }
            // Inside the copy: the cache is the caller's, and a stopped write must know that
            // no reader still uses it. A lookup reads the cache's own file, never the files
            // being catalogued.
            known.resize(keys.size());
            if (!keys.empty())
                (void)pool.pCache->LookupMany(keys, 0, known);
        }
        for (std::size_t i = nFirst; i < nEnd; ++i) {
            // What the reads need of the set, copied while the writer knows it: a stopped
            // write waits for copies, never for reads.
            CFileSet::CFile file{};
            bool bCatalogue = false;
            CFileId id;
            std::uint32_t nRootLength = 0;
            std::uint64_t nChain = 0;
            {
                const CCopying copying(pool.nCopying);
                if (pool.bCancelled.load())
                    break;
                const CFileSet& set = *pool.pSet;
                file = set.File(i);
                bCatalogue = set.IsCatalogueFile(i);
                id = set.Id(i);
                folder.assign(set.FolderPath(file.nFolder));
                nRootLength = set.FolderRootLength(file.nFolder);
                nChain = set.FolderChain(file.nFolder);
                name.assign(set.Name(i));
            }
            int nOutcome = LeftOut;
            const std::size_t nKey = i - nFirst;
            if (!bCatalogue && nKey < known.size() && known[nKey].bWhole) {
                pool.digests[i] = known[nKey].whole;
                nOutcome = FromCache;
            } else if (!bCatalogue) {
                int nError = 0;
                std::array<std::uint8_t, 32> digest{};
                const int nFolderFd = held.Open(
                    folder, nRootLength == 0 ? folder.size() : nRootLength, nChain, nError);
                if (nFolderFd < 0) {
                    if (nError == ELOOP || nError == ENOTDIR || nError == ESTALE)
                        nError = CCatalogue::ChangedSinceListed;
                } else {
                    const CFileDescriptor fd(OpenForReadingAt(nFolderFd, name.c_str(), nError));
                    CFileStat before;
                    if (fd.Get() < 0) {
                        if (nError == ELOOP)
                            nError = CCatalogue::ChangedSinceListed;
                    } else if (StatFd(fd.Get(), before, nError)) {
                        const bool bListed =
                            before.kind == EFileKind::Regular && before.Id() == id &&
                            before.size == file.nSize &&
                            (file.nStamp == 0 || (before.timeModified == file.timeModified &&
                                                  before.stamp == file.nStamp));
                        if (!bListed)
                            nError = CCatalogue::ChangedSinceListed;
                        else if (CCatalogue::DigestOpenFile(fd.Get(), before, buffer.get(),
                                                            ReadBytes, &pool.bCancelled, digest,
                                                            nError))
                            nError = 0;
                        else if (nError == 0)
                            break; // cancelled
                    }
                }
                if (pool.bCancelled.load())
                    break;
                if (nError == 0) {
                    pool.digests[i] = digest;
                    nOutcome = Read;
                } else {
                    // An errno value above the base, ChangedSinceListed at it.
                    nOutcome =
                        nError == CCatalogue::ChangedSinceListed ? ErrorBase : ErrorBase + nError;
                }
            }
            pool.outcomes[i].store(nOutcome, std::memory_order_release);
            ++nSettled;
        }
        {
            const std::lock_guard lock(pool.mutex);
            pool.nDone += nSettled;
        }
        pool.done.notify_all();
        if (pool.bCancelled.load())
            break;
    }
    // No folder held open once the write is done or stopped (one the user may unmount).
    held.Clear();
}

/// The UUID in a file system key ("uuid:<UUID>" or "uuid:<UUID>/<fsid>"); empty for others.
std::string UuidOfKey(const std::string& strKey) {
    if (!strKey.starts_with("uuid:"))
        return {};
    std::string strUuid = strKey.substr(5);
    if (const std::size_t n = strUuid.find('/'); n != std::string::npos)
        strUuid.resize(n);
    return strUuid;
}

/// The catalogue's rows, made in memory: the file is written from them in one go.
class CCatalogueBuilder {
public:
    bool Begin(std::string& strError) {
        // A database of its own in memory (a name without a leading slash is the connection's
        // alone), which can be handed out without a copy.
        if (sqlite3_open_v2("file:tovcat?vfs=memdb", &m_db.db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db.db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr,
                         nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db.db, SchemaSql, nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
            !m_db.Prepare("INSERT INTO roots(id, path, label, uuid, filesystem) "
                          "VALUES(?1, ?2, ?3, ?4, ?5)",
                          m_root) ||
            !m_db.Prepare("INSERT INTO folders(id, root, path) VALUES(?1, ?2, ?3)", m_folder) ||
            !m_db.Prepare("INSERT INTO files(folder, name, size, modified, created, sha256) "
                          "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                          m_file))
            return Fail(strError);
        return true;
    }
    bool AddRoot(std::int64_t nId, const CCatalogueRoot& root, std::string& strError) {
        sqlite3_bind_int64(m_root.p, 1, nId);
        BindBytes(m_root.p, 2, root.strPath);
        BindBytes(m_root.p, 3, root.strLabel);
        BindBytes(m_root.p, 4, root.strUuid);
        BindBytes(m_root.p, 5, root.strFileSystem);
        return Step(m_root, strError);
    }
    bool AddFolder(std::int64_t nId, std::int64_t nRoot, std::string_view below,
                   std::string& strError) {
        sqlite3_bind_int64(m_folder.p, 1, nId);
        sqlite3_bind_int64(m_folder.p, 2, nRoot);
        BindBytes(m_folder.p, 3, below);
        return Step(m_folder, strError);
    }
    bool AddFile(std::int64_t nFolder, std::string_view name, const CFileSet::CFile& file,
                 const std::array<std::uint8_t, 32>* pDigest, std::string& strError) {
        sqlite3_bind_int64(m_file.p, 1, nFolder);
        BindBytes(m_file.p, 2, name);
        sqlite3_bind_int64(m_file.p, 3, std::bit_cast<std::int64_t>(file.nSize));
        sqlite3_bind_int64(m_file.p, 4, file.timeModified);
        sqlite3_bind_int64(m_file.p, 5, file.timeCreated);
        if (pDigest)
            sqlite3_bind_blob(m_file.p, 6, pDigest->data(), static_cast<int>(pDigest->size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(m_file.p, 6);
        return Step(m_file, strError);
    }
    /// Ends the rows with when it was made; the bytes of the file in `pBytes` (owned by the
    /// builder) and `nBytes`.
    bool Finish(std::int64_t timeMade, const unsigned char*& pBytes, sqlite3_int64& nBytes,
                std::string& strError) {
        CStatement made;
        if (!m_db.Prepare("INSERT INTO catalogue(made, program) VALUES(?1, 'tovfinder')", made))
            return Fail(strError);
        sqlite3_bind_int64(made.p, 1, timeMade);
        if (!Step(made, strError) ||
            sqlite3_exec(m_db.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            return Fail(strError);
        pBytes = sqlite3_serialize(m_db.db, "main", &nBytes, SQLITE_SERIALIZE_NOCOPY);
        if (pBytes == nullptr) {
            // Not in one piece: a copy, owned here.
            m_pCopy.reset(sqlite3_serialize(m_db.db, "main", &nBytes, 0));
            pBytes = m_pCopy.get();
        }
        if (pBytes == nullptr)
            throw std::bad_alloc();
        return true;
    }

private:
    bool Fail(std::string& strError) const {
        strError = "cannot make the catalogue: " + m_db.Error();
        return false;
    }
    bool Step(CStatement& statement, std::string& strError) const {
        const int nResult = sqlite3_step(statement.p);
        sqlite3_reset(statement.p);
        return nResult == SQLITE_DONE || Fail(strError);
    }
    struct CFree {
        void operator()(unsigned char* p) const noexcept { sqlite3_free(p); }
    };

    CDatabase m_db;
    CStatement m_root;
    CStatement m_folder;
    CStatement m_file;
    std::unique_ptr<unsigned char, CFree> m_pCopy;
};

/// The destination of a write, held: its folder open, its name in it.
struct CDestination {
    std::string strPath;
    std::string strFolder;
    std::string strName;
    CFileDescriptor folder;
};

/// Whether the entry `name` of the held folder `dirFd` may be replaced by a catalogue: there is
/// none, or it is a catalogue (a regular file, never followed). False with a message.
bool MayReplace(int dirFd, const std::string& name, const std::string& path,
                std::string& strError) {
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        strError = DescribeError("cannot write catalogue", path, errno);
        return false;
    }
    int nError = 0;
    const CFileDescriptor fd(S_ISREG(st.st_mode) ? OpenForReadingAt(dirFd, name.c_str(), nError)
                                                 : -1);
    unsigned char header[HeaderBytes] = {};
    const ssize_t nHeader =
        fd.Get() >= 0 ? ReadAtFull(fd.Get(), header, HeaderBytes, 0, nError) : -1;
    if (nHeader < 0 || !IsCatalogueHeader(header, static_cast<std::size_t>(nHeader))) {
        strError = "refusing to replace " + path + ": it is not a catalogue";
        return false;
    }
    return true;
}

bool OpenDestination(const std::string& given, CDestination& destination, std::string& strError) {
    int nError = 0;
    if (given.empty()) {
        strError = "a catalogue needs a file name";
        return false;
    }
    switch (AbsolutePathOf(given, destination.strPath, nError)) {
    case EAbsolutePath::Done:
        break;
    case EAbsolutePath::NoWorkingFolder:
        strError = "cannot resolve the working folder: " + ErrorText(nError);
        return false;
    case EAbsolutePath::Unresolved:
        strError = DescribeError("cannot write catalogue", given, nError);
        return false;
    }
    if (destination.strPath == "/" || given.ends_with('/')) {
        strError = "cannot write catalogue " + given + ": it names a folder, not a file";
        return false;
    }
    destination.strFolder = FolderOf(destination.strPath);
    destination.strName = NameOf(destination.strPath);
    destination.folder =
        CFileDescriptor(open(destination.strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destination.folder) {
        strError = DescribeError("cannot write catalogue", destination.strPath, errno);
        return false;
    }
    return MayReplace(destination.folder.Get(), destination.strName, destination.strPath, strError);
}

/// Writes `bytes` to a new temporary file in the held folder, flushes it, and renames it onto
/// the destination's name, once more checked to be none or a catalogue. The temporary file
/// goes on any failure.
bool PlaceBytes(CDestination& destination, const unsigned char* pBytes, std::size_t nBytes,
                std::string& strError) {
    const int dirFd = destination.folder.Get();
    std::string temporary;
    int nError = 0;
    CFileDescriptor fd(CreateTemporaryAt(dirFd, ".tov-export-", 0644, temporary, nError));
    if (!fd) {
        strError = DescribeError("cannot write catalogue", destination.strPath, nError);
        return false;
    }
    const std::string temporaryPath = JoinPath(destination.strFolder, temporary);
    const auto fail = [&](const std::string& message) {
        unlinkat(dirFd, temporary.c_str(), 0);
        strError = message;
        return false;
    };
    if (!WriteAll(fd.Get(), std::string_view(reinterpret_cast<const char*>(pBytes), nBytes),
                  nError))
        return fail(DescribeError("cannot write", temporaryPath, nError));
    if (fsync(fd.Get()) != 0)
        return fail(DescribeError("cannot write", temporaryPath, errno));
    if (fd.Close() != 0)
        return fail(DescribeError("cannot write", temporaryPath, errno));
    if (!MayReplace(dirFd, destination.strName, destination.strPath, strError))
        return fail(strError);
    if (!PlaceAt(dirFd, temporary.c_str(), destination.strName.c_str(), true, nError))
        return fail(DescribeError("cannot write catalogue", destination.strPath, nError));
    if (!FlushFolder(dirFd, destination.strFolder, strError))
        return false; // in place; only its name may not be on the disk yet
    return true;
}

/// What the catalogue keeps of the file system of a root.
CCatalogueRoot DescribeRoot(const std::string& path) {
    CCatalogueRoot root;
    root.strPath = path;
    const CFileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    CFileStat stat;
    int nError = 0;
    if (!fd || !StatFd(fd.Get(), stat, nError))
        return root;
    std::string strError;
    if (FileSystemKeyOf(fd.Get(), root.strFileSystem, strError))
        root.strUuid = UuidOfKey(root.strFileSystem);
    else
        root.strFileSystem.clear();
    root.strLabel = FileSystemLabelOfDevice(stat.device);
    return root;
}

} // namespace

bool CCatalogue::IsCatalogueFile(const std::string& path) {
    int nError = 0;
    const CFileDescriptor fd(OpenCatalogue(path, nError));
    CFileStat stat;
    if (!fd || !StatFd(fd.Get(), stat, nError) || stat.kind != EFileKind::Regular)
        return false;
    unsigned char header[HeaderBytes] = {};
    const ssize_t nHeader = ReadAtFull(fd.Get(), header, HeaderBytes, 0, nError);
    return nHeader > 0 && IsCatalogueHeader(header, static_cast<std::size_t>(nHeader));
}

void CCatalogue::SplitRoots(const std::vector<std::string>& roots, std::vector<std::string>& walked,
                            std::vector<std::string>& catalogues) {
    // A catalogue given twice (by two names) is read once, as a folder is walked once.
    std::vector<CFileId> seen;
    for (const std::string& root : roots) {
        CFileStat stat;
        int nError = 0;
        const bool bFile = StatPath(root, stat, nError) && stat.kind == EFileKind::Regular;
        if (!bFile || !IsCatalogueFile(root)) {
            walked.push_back(root);
        } else if (std::find(seen.begin(), seen.end(), stat.Id()) == seen.end()) {
            seen.push_back(stat.Id());
            catalogues.push_back(root);
        }
    }
}

std::string CCatalogue::SourceRefusal(const std::string& path) {
    return "cannot use " + path +
           " as a source: it is a catalogue, and a catalogue's files can only be targets";
}

bool CCatalogue::Load(const std::string& path, CFileSet& set, CCatalogueInfo* pInfo,
                      std::string& strError, const std::function<bool()>& goOn) {
    CCatalogueReader reader;
    CCatalogueInfo info;
    if (!reader.Open(path, strError) || !reader.ReadHead(info, strError))
        return false;
    // Into a set of its own, handed over only when every row has been read and checked.
    CFileSet loaded;
    if (!reader.ReadFiles(info, loaded, info.nWithoutDigest, goOn, strError))
        return false;
    info.nFiles = loaded.Count();
    if (set.Count() == 0 && set.FolderCount() == 0)
        set = std::move(loaded);
    else
        AppendSet(loaded, set);
    if (pInfo)
        *pInfo = std::move(info);
    return true;
}

bool CCatalogue::ReadInfo(const std::string& path, CCatalogueInfo& info, std::string& strError) {
    CFileSet loaded;
    return Load(path, loaded, &info, strError);
}

bool CCatalogue::DigestOpenFile(int fd, const CFileStat& before, char* buffer, std::size_t nBuffer,
                                const std::atomic<bool>* pCancelled,
                                std::array<std::uint8_t, 32>& digest, int& nError) {
    nError = 0;
    struct CContext {
        EVP_MD_CTX* p = EVP_MD_CTX_new();
        ~CContext() { EVP_MD_CTX_free(p); }
    } context;
    if (context.p == nullptr || EVP_DigestInit_ex(context.p, EVP_sha256(), nullptr) != 1) {
        nError = ENOMEM;
        return false;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t nTotal = 0;
    for (;;) {
        if (pCancelled && pCancelled->load(std::memory_order_relaxed))
            return false;
        // One byte more than the listed size holds: a read that gets it shows the file grew.
        const auto nWanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(nBuffer, before.size - nTotal + 1));
        const ssize_t n = pread(fd, buffer, nWanted, static_cast<off_t>(nTotal));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            nError = errno;
            return false;
        }
        if (n == 0)
            break;
        nTotal += static_cast<std::uint64_t>(n);
        if (nTotal > before.size) {
            nError = ChangedSinceListed;
            return false;
        }
        if (pCancelled && pCancelled->load())
            return false;
        if (EVP_DigestUpdate(context.p, buffer, static_cast<std::size_t>(n)) != 1) {
            nError = ENOMEM;
            return false;
        }
    }
    CFileStat after;
    if (nTotal != before.size) {
        nError = ChangedSinceListed;
        return false;
    }
    if (!StatFd(fd, after, nError))
        return false;
    if (!IsUnchanged(before, after)) {
        nError = ChangedSinceListed;
        return false;
    }
    unsigned int nLength = 0;
    if (EVP_DigestFinal_ex(context.p, digest.data(), &nLength) != 1 || nLength != digest.size()) {
        nError = ENOMEM;
        return false;
    }
    return true;
}

bool CCatalogue::Write(const std::string& path, const std::vector<std::string>& roots,
                       const CCatalogueWriteSettings& settings, CCatalogueWriteResult& result,
                       std::string& strError) {
    result = {};
    // The destination is looked at first: a file there that is no catalogue ends it before
    // anything is read.
    CDestination destination;
    if (!OpenDestination(path, destination, strError))
        return false;
    CFileSet set;
    std::uint64_t nFolders = 0;
    std::uint64_t nFiles = 0;
    const auto goOn = [&] { return !settings.goOn || settings.goOn(); };
    CSetWalker walker([&] { return ++nFiles % 256 != 0 || goOn(); },
                      [&](std::string_view message) {
                          if (message.starts_with("cannot read folder "))
                              ++nFolders;
                          else
                              ++result.nUnreadableFiles;
                          if (settings.onError)
                              settings.onError(message);
                      },
                      goOn, std::min(settings.nThreads == 0 ? 8u : settings.nThreads, 8u));
    walker.SetLeftOut(settings.leftOut);
    if (!walker.Walk(roots, set)) {
        result.bStopped = true;
        strError.clear();
        return false;
    }
    CFileSet::ReleaseUnused();
    const std::uint64_t nListingErrors = result.nUnreadableFiles;
    const bool bWritten = WriteSet(path, set, settings, result, strError);
    result.nUnreadableFolders += nFolders;
    result.nUnreadableFiles += nListingErrors;
    return bWritten;
}

bool CCatalogue::WriteSet(const std::string& path, const CFileSet& set,
                          const CCatalogueWriteSettings& settings, CCatalogueWriteResult& result,
                          std::string& strError) {
    result = {};
    CDestination destination;
    if (!OpenDestination(path, destination, strError))
        return false;
    const auto goOn = [&] { return !settings.goOn || settings.goOn(); };
    const auto report = [&](std::string_view message) {
        if (settings.onError)
            settings.onError(message);
    };

    // The digests, on a pool of threads that co-own what they write to.
    auto pPool = std::make_shared<CDigestPool>();
    CDigestPool& pool = *pPool;
    pool.pSet = &set;
    pool.nFiles = set.Count();
    pool.outcomes = std::vector<std::atomic<int>>(set.Count());
    pool.digests.resize(set.Count());
    pool.pCache =
        settings.pCache != nullptr && settings.pCache->IsOpen() ? settings.pCache : nullptr;
    if (pool.pCache != nullptr) {
        // One key a device, never one a file: a set spans few file systems.
        for (std::size_t i = 0; i < set.Count(); ++i) {
            const std::uint64_t nDevice = set.Id(i).nDevice;
            if (pool.fileSystems.contains(nDevice) || CFileSet::IsCatalogueDevice(nDevice))
                continue;
            std::string strKey;
            std::string strKeyError;
            // The set's device numbers are `DeviceNumber`'s; the mount table's are `st_dev`.
            const dev_t nSystemDevice = makedev(static_cast<unsigned>(nDevice >> 32),
                                                static_cast<unsigned>(nDevice & 0xFFFFFFFFU));
            if (!FileSystemKeyOfDevice(nSystemDevice, strKey, strKeyError))
                strKey.clear();
            pool.fileSystems.emplace(nDevice, std::move(strKey));
        }
    }
    const unsigned nThreads =
        std::clamp(settings.nThreads != 0 ? settings.nThreads : std::thread::hardware_concurrency(),
                   1u, MaxThreads);
    std::vector<std::thread> threads;
    StartCountedThreads(threads, set.Count() > 0 ? nThreads : 0, pool.mutex, pool.nLive,
                        [pPool] { CDigestPool::ThreadMain(pPool); });
    bool bStopped = false;
    {
        std::unique_lock lock(pool.mutex);
        while (pool.nDone < pool.nFiles && pool.nLive > 0) {
            pool.done.wait_for(lock, WaitSlice);
            lock.unlock();
            bStopped = !goOn();
            lock.lock();
            if (bStopped)
                break;
        }
        if (!bStopped && pool.nDone < pool.nFiles)
            throw std::runtime_error("the threads that read the files have ended");
    }
    pool.bCancelled.store(true);
    // No reader touches the set once it is cancelled and no copy is under way.
    while (pool.nCopying.load() != 0)
        std::this_thread::yield();
    {
        std::unique_lock lock(pool.mutex);
        pool.done.wait_for(lock, StopWait, [&] { return pool.nLive == 0; });
        const bool bAllEnded = pool.nLive == 0;
        lock.unlock();
        for (std::thread& thread : threads) {
            if (bAllEnded)
                thread.join();
            else
                thread.detach();
        }
    }
    if (bStopped) {
        result.bStopped = true;
        strError.clear();
        return false;
    }

    // The rows, in the set's order: roots as the folders name them, folders as they come.
    CCatalogueBuilder builder;
    if (!builder.Begin(strError))
        return false;
    std::unordered_map<std::string, std::int64_t> rootIds;
    std::unordered_map<std::string, std::int64_t> folderIds; // root id, NUL, folder below it
    std::vector<std::int64_t> setFolders(set.FolderCount(), 0);
    std::uint64_t nLeftOut = 0;
    std::string key;
    // The catalogue being replaced, where it lies below a root, is not catalogued in itself.
    CFileStat replaced;
    int nReplacedError = 0;
    const bool bReplaces = StatAt(destination.folder.Get(), destination.strName.c_str(), false,
                                  replaced, nReplacedError);
    for (std::size_t i = 0; i < set.Count(); ++i) {
        if (i % RowsPerStopCheck == 0 && !goOn()) {
            result.bStopped = true;
            strError.clear();
            return false;
        }
        const int nOutcome = pool.outcomes[i].load(std::memory_order_acquire);
        if (nOutcome == CDigestPool::LeftOut) {
            ++nLeftOut;
            continue;
        }
        if (bReplaces && set.Id(i) == replaced.Id())
            continue;
        const CFileSet::CFile& file = set.File(i);
        std::int64_t& nFolderId = setFolders[file.nFolder];
        if (nFolderId == 0) {
            const std::string_view folderPath = set.FolderPath(file.nFolder);
            const std::size_t nRoot = std::min<std::size_t>(
                set.FolderRootLength(file.nFolder) == 0 ? folderPath.size()
                                                        : set.FolderRootLength(file.nFolder),
                folderPath.size());
            std::string rootPath(folderPath.substr(0, nRoot));
            if (rootPath.empty())
                rootPath = "/";
            std::string_view below = folderPath.substr(nRoot);
            while (below.starts_with('/'))
                below.remove_prefix(1);
            while (below.ends_with('/'))
                below.remove_suffix(1);
            auto [itRoot, bNewRoot] =
                rootIds.try_emplace(rootPath, static_cast<std::int64_t>(rootIds.size() + 1));
            if (bNewRoot && !builder.AddRoot(itRoot->second, DescribeRoot(rootPath), strError))
                return false;
            key = std::to_string(itRoot->second);
            key += '\0';
            key += below;
            auto [itFolder, bNewFolder] =
                folderIds.try_emplace(key, static_cast<std::int64_t>(folderIds.size() + 1));
            if (bNewFolder && !builder.AddFolder(itFolder->second, itRoot->second, below, strError))
                return false;
            nFolderId = itFolder->second;
        }
        const bool bRead = nOutcome == CDigestPool::Read || nOutcome == CDigestPool::FromCache;
        if (nOutcome == CDigestPool::Read) {
            ++result.nRead;
            // Stored here, not by the readers: the cache is the caller's, and a reader left
            // behind by a stop must never reach it.
            if (pool.pCache != nullptr) {
                const CFileId id = set.Id(i);
                const auto it = pool.fileSystems.find(id.nDevice);
                if (it != pool.fileSystems.end() && !it->second.empty() && file.nStamp != 0) {
                    CDigestCache::CDigests digests;
                    digests.bWhole = true;
                    digests.whole = pool.digests[i];
                    pool.pCache->Store(
                        {it->second, id.nInode, file.nSize, file.timeModified, file.nStamp},
                        digests);
                }
            }
        } else if (nOutcome == CDigestPool::FromCache) {
            ++result.nFromCache;
        } else {
            ++result.nUnreadableFiles;
            const int nError = nOutcome - CDigestPool::ErrorBase;
            const std::string filePath = set.Path(i);
            report(nError == 0 ? "cannot read file " + filePath +
                                     ": it changed since it was listed; kept without a digest"
                               : DescribeError("cannot read file", filePath, nError) +
                                     "; kept without a digest");
        }
        if (!builder.AddFile(nFolderId, set.Name(i), file, bRead ? &pool.digests[i] : nullptr,
                             strError))
            return false;
        ++result.nFiles;
    }
    if (nLeftOut > 0)
        report("left out " + std::to_string(nLeftOut) +
               (nLeftOut == 1 ? " file that lies" : " files that lie") +
               " in a catalogue: a catalogue holds only files on the disk");
    const unsigned char* pBytes = nullptr;
    sqlite3_int64 nBytes = 0;
    if (!builder.Finish(static_cast<std::int64_t>(std::time(nullptr)), pBytes, nBytes, strError))
        return false;
    return PlaceBytes(destination, pBytes, static_cast<std::size_t>(nBytes), strError);
}
