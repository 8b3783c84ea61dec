#include "engine/DigestCache.h"

#include "platform/FileSystem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace {

constexpr const char* DatabaseName = "digests.sqlite";
/// "TovD": the database is ours, not some other program's file of that name.
constexpr int ApplicationId = 0x546F7644;
/// A hit on a row last used longer ago than this marks it used now; more often would make
/// every lookup a write.
constexpr std::int64_t TouchAfterMs = 60 * 60 * 1000;

const char* const SchemaSql = R"(
CREATE TABLE filesystems(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE);
CREATE TABLE digests(
    fs INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    size INTEGER NOT NULL,
    modified INTEGER NOT NULL,
    stamp INTEGER NOT NULL,
    first_block INTEGER,
    first BLOB,
    whole BLOB,
    used INTEGER NOT NULL,
    PRIMARY KEY(fs, inode)) WITHOUT ROWID;
CREATE INDEX digests_by_use ON digests(used);
PRAGMA application_id = 1416590916;
PRAGMA user_version = 2;
)";
static_assert(ApplicationId == 1416590916 && CDigestCache::SchemaVersion == 2,
              "keep SchemaSql in step");

const char* const LookupSql =
    "SELECT d.size, d.modified, d.stamp, d.first_block, d.first, d.whole, d.used FROM digests d "
    "JOIN filesystems f ON d.fs = f.id WHERE f.key = ?1 AND d.inode = ?2";

// Unqualified columns in DO UPDATE are the row as it was: a row of the same key keeps what the
// new one does not bring; a row of another key (the file changed) is replaced whole.
const char* const StoreSql = R"(
INSERT INTO digests(fs, inode, size, modified, stamp, first_block, first, whole, used)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)
ON CONFLICT(fs, inode) DO UPDATE SET
    first_block = CASE WHEN excluded.first IS NULL AND size = excluded.size AND
        modified = excluded.modified AND stamp = excluded.stamp THEN first_block
        ELSE excluded.first_block END,
    first = CASE WHEN excluded.first IS NULL AND size = excluded.size AND
        modified = excluded.modified AND stamp = excluded.stamp THEN first
        ELSE excluded.first END,
    whole = CASE WHEN excluded.whole IS NULL AND size = excluded.size AND
        modified = excluded.modified AND stamp = excluded.stamp THEN whole
        ELSE excluded.whole END,
    size = excluded.size, modified = excluded.modified, stamp = excluded.stamp,
    used = excluded.used
)";

const char* const TouchSql =
    "UPDATE digests SET used = ?1 WHERE fs = (SELECT id FROM filesystems WHERE key = ?2) AND "
    "inode = ?3 AND size = ?4 AND modified = ?5 AND stamp = ?6";

const char* const PruneSql = "DELETE FROM digests WHERE (fs, inode) IN "
                             "(SELECT fs, inode FROM digests ORDER BY used LIMIT ?1)";

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t AsInteger(std::uint64_t n) {
    return std::bit_cast<std::int64_t>(n);
}

bool IsDamage(int nResult) {
    return (nResult & 0xff) == SQLITE_CORRUPT || (nResult & 0xff) == SQLITE_NOTADB;
}

/// A statement, finalized when it goes.
struct CStatement {
    sqlite3_stmt* p = nullptr;
    CStatement() = default;
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;
    ~CStatement() { sqlite3_finalize(p); }
};

/// A connection and the statements prepared on it; used by one thread at a time.
struct CConnection {
    sqlite3* db = nullptr;
    CStatement lookup;
    CStatement store;
    CStatement touch;
    CStatement prune;
    CConnection() = default;
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;
    ~CConnection() {
        sqlite3_finalize(lookup.p);
        sqlite3_finalize(store.p);
        sqlite3_finalize(touch.p);
        sqlite3_finalize(prune.p);
        lookup.p = store.p = touch.p = prune.p = nullptr;
        sqlite3_close(db);
    }
    [[nodiscard]] std::string Error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
    /// Runs statements without results; the SQLite result code.
    int Exec(const char* pszSql) const {
        return sqlite3_exec(db, pszSql, nullptr, nullptr, nullptr);
    }
    /// The first column of the first row of a query as an integer; -1 on failure, with the
    /// result code in `nResult`.
    std::int64_t QueryInteger(const char* pszSql, int& nResult) const {
        CStatement statement;
        nResult = sqlite3_prepare_v2(db, pszSql, -1, &statement.p, nullptr);
        if (nResult != SQLITE_OK)
            return -1;
        nResult = sqlite3_step(statement.p);
        if (nResult != SQLITE_ROW)
            return -1;
        nResult = SQLITE_OK;
        return sqlite3_column_int64(statement.p, 0);
    }
};

/// A row waiting for the writer.
struct CPendingRow {
    CDigestCache::CKey key;
    CDigestCache::CDigests digests;
    std::int64_t nUsedMs;
};

/// A hit whose row should be marked used.
struct CTouch {
    CDigestCache::CKey key;
    std::int64_t nUsedMs;
};

std::string TimeSuffix() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

/// Makes the folders of an absolute path that are missing, 0700 as the cache folder spec asks.
void MakeFolders(const std::string& path) {
    for (std::size_t n = path.find('/', 1);; n = path.find('/', n + 1)) {
        const std::string part = path.substr(0, n);
        mkdir(part.c_str(), 0700);
        if (n == std::string::npos)
            break;
    }
}

} // namespace

struct CDigestCache::CCore {
    std::string strPath; // of the database file
    int nFolderFd = -1;  // the held cache folder
    std::atomic<bool> bOpen{false};
    std::atomic<std::uint64_t> nSizeLimit{DefaultSizeLimit};

    std::mutex messageMutex;
    std::vector<std::string> messages; // guarded by messageMutex

    std::mutex readerMutex;
    std::vector<std::unique_ptr<CConnection>> readers; // idle ones; guarded by readerMutex

    /// The writer's connection: the constructor's until the writer starts, then the writer's.
    std::unique_ptr<CConnection> pWriter;

    std::mutex mutex;
    std::condition_variable workCondition; // the writer waits on it
    std::condition_variable doneCondition; // Flush, Forget and the destructor wait on it
    // Guarded by mutex:
    std::vector<CPendingRow> pending;
    std::vector<CTouch> touches;
    std::uint64_t nStored = 0;        // rows handed over so far
    std::uint64_t nCommitted = 0;     // of those, committed (or dropped by Forget)
    std::uint64_t nDropped = 0;       // stores refused since the writer was behind
    std::uint64_t nPassesStarted = 0; // writer passes: a Flush waits for one begun after it
    std::uint64_t nPassesEnded = 0;
    bool bFlushAsked = false;
    bool bPruneAsked = false;
    std::uint64_t nForgetAsked = 0;
    std::uint64_t nForgotten = 0;
    std::string strForgetError;
    bool bStop = false;
    bool bWriterDone = true; // until the writer starts

    /// A lookup handed to the reading threads; co-owned by the caller, who may stop waiting.
    struct CLookupRequest {
        std::vector<CKey> keys;
        std::vector<CDigests> digests;
        std::uint32_t nFirstBlock = 0;
        std::size_t nHits = 0;
        /// Asks only whether the file system of `keys[0]` has rows (`KnowsFileSystem`).
        bool bFileSystem = false;
        /// Reads the files ahead (`Prefetch`); nobody waits for it.
        bool bPrefetch = false;
        bool bDone = false; // guarded by lookupMutex
        /// The caller's own, so that an answer wakes only the caller it is for.
        std::condition_variable done;
    };
    std::mutex lookupMutex;
    std::condition_variable lookupWork; // the reading threads wait on it
    std::condition_variable lookupDone; // the destructor waits on it
    // Guarded by lookupMutex:
    std::deque<std::shared_ptr<CLookupRequest>> lookups;
    bool bStopReaders = false;
    unsigned nReaders = 0; // running
    void ReaderLoop();
    /// Hands a request to the reading threads and waits for its answer, at most
    /// `LookupTimeout`; false when it was not answered.
    bool Ask(const std::shared_ptr<CLookupRequest>& pRequest);
    /// `Prefetch` on a reading thread.
    void PrefetchFiles() const;

    ~CCore() {
        readers.clear();
        pWriter.reset();
        if (nFolderFd >= 0)
            close(nFolderFd);
    }

    /// Keeps a message for `TakeMessages`; one that finds no memory is lost, never thrown.
    void Message(const std::string& text) noexcept {
        try {
            std::lock_guard lock(messageMutex);
            messages.push_back(text);
        } catch (const std::exception&) {
        }
    }
    /// The cache stops being used, with one message for the first failure.
    void Fail(const std::string& what) noexcept {
        if (bOpen.exchange(false)) {
            try {
                Message("The remembered file contents cannot be used (" + what + " in " + strPath +
                        "); files are read instead.");
            } catch (const std::exception&) {
                Message("The remembered file contents cannot be used.");
            }
        }
        // Through the lock, so that a waiter between its look and its sleep sees it.
        { std::lock_guard lock(mutex); }
        doneCondition.notify_all();
    }

    bool PrepareFolder(std::string& strError);
    std::unique_ptr<CConnection> Connect(bool bCreate, int& nResult, std::string& strError) const;
    bool OpenDatabase(bool& bDamaged, std::string& strError);
    void SetAside(const std::string& strWhy);
    std::unique_ptr<CConnection> Borrow();
    void GiveBack(std::unique_ptr<CConnection> pConnection);

    void WriterLoop();
    bool WriteBatch(CConnection& connection, std::vector<CPendingRow>& rows,
                    std::vector<CTouch>& touches,
                    std::unordered_map<std::string, std::int64_t>& ids, int& nResult);
    void Prune(CConnection& connection);
    bool Empty(CConnection& connection, std::unordered_map<std::string, std::int64_t>& ids,
               std::string& strError);
};

bool CDigestCache::CCore::PrepareFolder(std::string& strError) {
    std::string strBase;
    const char* pszCache = std::getenv("XDG_CACHE_HOME");
    if (pszCache != nullptr && pszCache[0] == '/') {
        strBase = pszCache;
    } else {
        const char* pszHome = std::getenv("HOME");
        std::string strHome = pszHome && pszHome[0] == '/' ? pszHome : "";
        if (strHome.empty()) {
            if (const passwd* pUser = getpwuid(geteuid()); pUser && pUser->pw_dir)
                strHome = pUser->pw_dir;
        }
        if (strHome.empty()) {
            strError = "no cache folder: neither XDG_CACHE_HOME nor HOME names a folder";
            return false;
        }
        strBase = JoinPath(strHome, ".cache");
    }
    const std::string strFolder = JoinPath(strBase, "tovfinder");
    strPath = JoinPath(strFolder, DatabaseName);
    MakeFolders(strBase);
    // The base is the user's choice and may be a link; what we make below it may not.
    const CFileDescriptor base(open(strBase.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (base.Get() < 0 || fstat(base.Get(), &st) != 0) {
        strError = DescribeError("cannot open cache folder", strBase, errno);
        return false;
    }
    if (st.st_uid != geteuid()) {
        strError = "cache folder " + strBase + " belongs to another user";
        return false;
    }
    if (mkdirat(base.Get(), "tovfinder", 0700) != 0 && errno != EEXIST) {
        strError = DescribeError("cannot make folder", strFolder, errno);
        return false;
    }
    nFolderFd = openat(base.Get(), "tovfinder", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFolderFd < 0) {
        const int nError = errno;
        strError = nError == ELOOP || nError == ENOTDIR
                       ? "cache folder " + strFolder + " is a link or not a folder"
                       : DescribeError("cannot open cache folder", strFolder, nError);
        return false;
    }
    if (fstat(nFolderFd, &st) != 0) {
        strError = DescribeError("cannot examine cache folder", strFolder, errno);
        return false;
    }
    if (st.st_uid != geteuid()) {
        strError = "cache folder " + strFolder + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 022) != 0) {
        strError = "cache folder " + strFolder + " may be written by other users";
        return false;
    }
    for (const std::string& name : {std::string(DatabaseName), std::string(DatabaseName) + "-wal",
                                    std::string(DatabaseName) + "-shm"}) {
        if (fstatat(nFolderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            strError = DescribeError("cannot examine", JoinPath(strFolder, name), errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            strError = JoinPath(strFolder, name) + " is a link or not a file";
            return false;
        }
        if (st.st_uid != geteuid()) {
            strError = JoinPath(strFolder, name) + " belongs to another user";
            return false;
        }
    }
    return true;
}

std::unique_ptr<CConnection> CDigestCache::CCore::Connect(bool bCreate, int& nResult,
                                                          std::string& strError) const {
    // Before SQLite starts (it refuses later, harmlessly): without the statistics of its
    // allocations it takes no process-wide lock for each, and readers on several threads do
    // not queue behind one another.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    auto pConnection = std::make_unique<CConnection>();
    // The folder is ours and closed to others (PrepareFolder), so nobody but us can swap the
    // file under its name between the looks and this open.
    const int nFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW |
                       (bCreate ? SQLITE_OPEN_CREATE : 0);
    nResult = sqlite3_open_v2(strPath.c_str(), &pConnection->db, nFlags, nullptr);
    if (nResult != SQLITE_OK) {
        strError = "cannot open: " + pConnection->Error();
        return nullptr;
    }
    sqlite3_extended_result_codes(pConnection->db, 1);
    sqlite3_busy_timeout(pConnection->db, static_cast<int>(BusyTimeout.count()));
    return pConnection;
}

bool CDigestCache::CCore::OpenDatabase(bool& bDamaged, std::string& strError) {
    bDamaged = false;
    int nResult = SQLITE_OK;
    std::unique_ptr<CConnection> pConnection = Connect(true, nResult, strError);
    const auto failed = [&](const std::string& what) {
        bDamaged = IsDamage(nResult);
        strError = what + ": " + (pConnection ? pConnection->Error() : sqlite3_errstr(nResult));
        return false;
    };
    if (!pConnection)
        return failed("cannot open");
    CStatement mode;
    // Switching a new file to the log takes it whole, and SQLite answers "busy" at once, not
    // through the busy timeout, while another run is doing the same or still reading it: try
    // again for as long as the timeout would have waited.
    const auto giveUp = std::chrono::steady_clock::now() + BusyTimeout;
    for (;;) {
        nResult =
            sqlite3_prepare_v2(pConnection->db, "PRAGMA journal_mode = WAL", -1, &mode.p, nullptr);
        if (nResult == SQLITE_OK)
            nResult = sqlite3_step(mode.p);
        const int nPrimary = nResult & 0xff;
        if ((nPrimary != SQLITE_BUSY && nPrimary != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() >= giveUp)
            break;
        sqlite3_finalize(mode.p);
        mode.p = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (nResult != SQLITE_ROW)
        return failed("cannot set the journal mode");
    const auto* pszMode = reinterpret_cast<const char*>(sqlite3_column_text(mode.p, 0));
    if (pszMode == nullptr || std::strcmp(pszMode, "wal") != 0) {
        strError = "the database does not take a write-ahead log";
        return false;
    }
    sqlite3_finalize(mode.p);
    mode.p = nullptr;
    // The log is folded into the database (and synced) every 64 MiB rather than every 4:
    // a first search of a large tree writes a row a file, and a sync every few thousand
    // rows held the writer up more than the rows did. The writer keeps 16 MiB of pages, the
    // upper levels of the tables, which its inserts, in inode order, go through; more counted
    // in the search's own peak for little speed.
    nResult = pConnection->Exec("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 16384; "
                                "PRAGMA cache_size = -16384");
    if (nResult != SQLITE_OK)
        return failed("cannot set it up");

    // Two runs that start at once must not both make the tables: the check and the making
    // happen in one write transaction.
    nResult = pConnection->Exec("BEGIN IMMEDIATE");
    if (nResult != SQLITE_OK)
        return failed("cannot begin");
    const std::int64_t nTables =
        pConnection->QueryInteger("SELECT count(*) FROM sqlite_master", nResult);
    if (nResult != SQLITE_OK) {
        pConnection->Exec("ROLLBACK");
        return failed("cannot read the schema");
    }
    std::int64_t nVersion = 0;
    std::int64_t nApplication = 0;
    if (nTables != 0) {
        nVersion = pConnection->QueryInteger("PRAGMA user_version", nResult);
        if (nResult == SQLITE_OK)
            nApplication = pConnection->QueryInteger("PRAGMA application_id", nResult);
        if (nResult != SQLITE_OK) {
            pConnection->Exec("ROLLBACK");
            return failed("cannot read the schema version");
        }
    }
    // An earlier build's rows are keyed otherwise: they go, in the same transaction as the
    // check, and the tables are made anew. Nothing is lost but work, so nobody is told.
    const bool bOlder =
        nTables != 0 && nApplication == ApplicationId && nVersion >= 1 && nVersion < SchemaVersion;
    if (nTables == 0 || bOlder) {
        nResult = bOlder ? pConnection->Exec("DROP TABLE IF EXISTS digests; "
                                             "DROP TABLE IF EXISTS filesystems")
                         : SQLITE_OK;
        if (nResult == SQLITE_OK)
            nResult = pConnection->Exec(SchemaSql);
        if (nResult == SQLITE_OK)
            nResult = pConnection->Exec("COMMIT");
        if (nResult != SQLITE_OK) {
            pConnection->Exec("ROLLBACK");
            return failed("cannot make the tables");
        }
    } else {
        pConnection->Exec("COMMIT");
        if (nApplication == ApplicationId && nVersion > SchemaVersion) {
            // A later build's: left as it is for that build, and not used by this one.
            strError = "was made by a later version of the program (schema " +
                       std::to_string(nVersion) + ") and is left alone";
            return false;
        }
        if (nVersion != SchemaVersion || nApplication != ApplicationId) {
            bDamaged = true;
            strError = "not a database of this program (schema " + std::to_string(nVersion) + ")";
            return false;
        }
        CStatement check;
        nResult = sqlite3_prepare_v2(pConnection->db, "PRAGMA quick_check", -1, &check.p, nullptr);
        if (nResult == SQLITE_OK)
            nResult = sqlite3_step(check.p);
        if (nResult != SQLITE_ROW)
            return failed("cannot check it");
        const auto* pszCheck = reinterpret_cast<const char*>(sqlite3_column_text(check.p, 0));
        if (pszCheck == nullptr || std::strcmp(pszCheck, "ok") != 0) {
            bDamaged = true;
            strError = std::string("its check failed: ") + (pszCheck ? pszCheck : "no answer");
            return false;
        }
    }
    for (CStatement* pStatement : {&pConnection->store, &pConnection->touch, &pConnection->prune}) {
        const char* pszSql = pStatement == &pConnection->store   ? StoreSql
                             : pStatement == &pConnection->touch ? TouchSql
                                                                 : PruneSql;
        nResult = sqlite3_prepare_v2(pConnection->db, pszSql, -1, &pStatement->p, nullptr);
        if (nResult != SQLITE_OK)
            return failed("cannot prepare a statement");
    }
    pWriter = std::move(pConnection);
    return true;
}

void CDigestCache::CCore::SetAside(const std::string& strWhy) {
    const std::string strSuffix = ".damaged-" + TimeSuffix();
    std::string strName = std::string(DatabaseName) + strSuffix;
    for (int n = 2; faccessat(nFolderFd, strName.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0; ++n)
        strName = std::string(DatabaseName) + strSuffix + "-" + std::to_string(n);
    if (renameat(nFolderFd, DatabaseName, nFolderFd, strName.c_str()) != 0) {
        Message("The remembered file contents in " + strPath + " are damaged (" + strWhy +
                ") and cannot be set aside: " + ErrorText(errno) + ".");
        return;
    }
    // The log belongs to the damaged file; the shared-memory index is rebuilt by SQLite.
    renameat(nFolderFd, (std::string(DatabaseName) + "-wal").c_str(), nFolderFd,
             (strName + "-wal").c_str());
    unlinkat(nFolderFd, (std::string(DatabaseName) + "-shm").c_str(), 0);
    Message("The remembered file contents in " + strPath + " were damaged (" + strWhy +
            "); the file was set aside as " + strName + " and a new one made.");
}

std::unique_ptr<CConnection> CDigestCache::CCore::Borrow() {
    {
        std::lock_guard lock(readerMutex);
        if (!readers.empty()) {
            std::unique_ptr<CConnection> pConnection = std::move(readers.back());
            readers.pop_back();
            return pConnection;
        }
    }
    int nResult = SQLITE_OK;
    std::string strError;
    std::unique_ptr<CConnection> pConnection = Connect(false, nResult, strError);
    if (pConnection) {
        // Readers read through the system's cache of the file (which `Prefetch` fills) with a
        // page cache of their own for the upper levels of the tables. Not through a mapping:
        // each connection would map the file anew, and every page it touched would count once
        // a mapping in the resident size of the process, several times the database's size.
        nResult = pConnection->Exec("PRAGMA query_only = 1; PRAGMA cache_size = -2048");
        if (nResult == SQLITE_OK)
            nResult =
                sqlite3_prepare_v2(pConnection->db, LookupSql, -1, &pConnection->lookup.p, nullptr);
        if (nResult != SQLITE_OK)
            strError = "cannot prepare a lookup: " + pConnection->Error();
    }
    if (nResult != SQLITE_OK) {
        Fail(strError);
        return nullptr;
    }
    return pConnection;
}

void CDigestCache::CCore::GiveBack(std::unique_ptr<CConnection> pConnection) {
    std::lock_guard lock(readerMutex);
    readers.push_back(std::move(pConnection));
}

bool CDigestCache::CCore::WriteBatch(CConnection& connection, std::vector<CPendingRow>& rows,
                                     std::vector<CTouch>& touched,
                                     std::unordered_map<std::string, std::int64_t>& ids,
                                     int& nResult) {
    nResult = connection.Exec("BEGIN IMMEDIATE");
    if (nResult != SQLITE_OK)
        return false;
    const auto idOf = [&](const std::string& strKey, std::int64_t& nId) {
        if (const auto it = ids.find(strKey); it != ids.end()) {
            nId = it->second;
            return true;
        }
        CStatement insert;
        nResult = sqlite3_prepare_v2(connection.db,
                                     "INSERT INTO filesystems(key) VALUES(?1) ON CONFLICT(key) "
                                     "DO UPDATE SET key = key RETURNING id",
                                     -1, &insert.p, nullptr);
        if (nResult != SQLITE_OK)
            return false;
        sqlite3_bind_text(insert.p, 1, strKey.data(), static_cast<int>(strKey.size()),
                          SQLITE_STATIC);
        nResult = sqlite3_step(insert.p);
        if (nResult != SQLITE_ROW)
            return false;
        nId = sqlite3_column_int64(insert.p, 0);
        nResult = sqlite3_step(insert.p);
        if (nResult != SQLITE_DONE)
            return false;
        nResult = SQLITE_OK;
        ids.emplace(strKey, nId);
        return true;
    };
    // In the order of the table, file system then inode: the workers that stored the rows
    // finish files in an order of their own, and a B-tree insert in order touches a page once.
    // Stable: of two rows of one file, the later one is written last and wins.
    std::stable_sort(rows.begin(), rows.end(), [](const CPendingRow& a, const CPendingRow& b) {
        return a.key.nInode != b.key.nInode ? a.key.nInode < b.key.nInode
                                            : a.key.strFileSystem < b.key.strFileSystem;
    });
    bool bDone = true;
    for (const CPendingRow& row : rows) {
        std::int64_t nId = 0;
        if (!idOf(row.key.strFileSystem, nId)) {
            bDone = false;
            break;
        }
        sqlite3_stmt* p = connection.store.p;
        sqlite3_bind_int64(p, 1, nId);
        sqlite3_bind_int64(p, 2, AsInteger(row.key.nInode));
        sqlite3_bind_int64(p, 3, AsInteger(row.key.nSize));
        sqlite3_bind_int64(p, 4, row.key.nModified);
        sqlite3_bind_int64(p, 5, AsInteger(row.key.nStamp));
        if (row.digests.bFirst) {
            sqlite3_bind_int64(p, 6, row.digests.nFirstBlock);
            sqlite3_bind_blob(p, 7, row.digests.first.data(), row.digests.nFirstLength,
                              SQLITE_STATIC);
        } else {
            sqlite3_bind_null(p, 6);
            sqlite3_bind_null(p, 7);
        }
        if (row.digests.bWhole)
            sqlite3_bind_blob(p, 8, row.digests.whole.data(), 32, SQLITE_STATIC);
        else
            sqlite3_bind_null(p, 8);
        sqlite3_bind_int64(p, 9, row.nUsedMs);
        nResult = sqlite3_step(p);
        sqlite3_reset(p);
        if (nResult != SQLITE_DONE) {
            bDone = false;
            break;
        }
    }
    for (std::size_t i = 0; bDone && i < touched.size(); ++i) {
        const CTouch& touch = touched[i];
        sqlite3_stmt* p = connection.touch.p;
        sqlite3_bind_int64(p, 1, touch.nUsedMs);
        sqlite3_bind_text(p, 2, touch.key.strFileSystem.data(),
                          static_cast<int>(touch.key.strFileSystem.size()), SQLITE_STATIC);
        sqlite3_bind_int64(p, 3, AsInteger(touch.key.nInode));
        sqlite3_bind_int64(p, 4, AsInteger(touch.key.nSize));
        sqlite3_bind_int64(p, 5, touch.key.nModified);
        sqlite3_bind_int64(p, 6, AsInteger(touch.key.nStamp));
        nResult = sqlite3_step(p);
        sqlite3_reset(p);
        bDone = nResult == SQLITE_DONE;
    }
    if (bDone) {
        nResult = connection.Exec("COMMIT");
        bDone = nResult == SQLITE_OK;
    }
    if (!bDone) {
        const int nFailure = nResult;
        connection.Exec("ROLLBACK");
        // The ids of file systems made in the rolled-back transaction are gone with it.
        ids.clear();
        nResult = nFailure;
    }
    return bDone;
}

void CDigestCache::CCore::Prune(CConnection& connection) {
    const std::uint64_t nLimit = nSizeLimit.load();
    const auto bytesUsed = [&](int& nResult) -> std::uint64_t {
        const std::int64_t nPages = connection.QueryInteger("PRAGMA page_count", nResult);
        const std::int64_t nFree =
            nResult == SQLITE_OK ? connection.QueryInteger("PRAGMA freelist_count", nResult) : 0;
        const std::int64_t nPageSize =
            nResult == SQLITE_OK ? connection.QueryInteger("PRAGMA page_size", nResult) : 0;
        return nResult == SQLITE_OK ? static_cast<std::uint64_t>(nPages - nFree) *
                                          static_cast<std::uint64_t>(nPageSize)
                                    : 0;
    };
    int nResult = SQLITE_OK;
    std::uint64_t nUsed = bytesUsed(nResult);
    if (nResult != SQLITE_OK || nUsed <= nLimit)
        return;
    const std::uint64_t nTarget = nLimit / 10 * 9;
    // Each batch is a transaction of its own, so that other runs' writes go on in between; a
    // bounded number of them, in case pages do not come free as rows go.
    for (int nBatch = 0; nBatch < 1000 && nUsed > nTarget; ++nBatch) {
        const std::int64_t nRows = connection.QueryInteger("SELECT count(*) FROM digests", nResult);
        if (nResult != SQLITE_OK || nRows <= 0)
            break;
        const std::uint64_t nPerRow =
            std::max<std::uint64_t>(1, nUsed / static_cast<std::uint64_t>(nRows));
        const std::int64_t nDrop = static_cast<std::int64_t>(
            std::clamp<std::uint64_t>((nUsed - nTarget) / nPerRow + 1, 64, 65536));
        nResult = connection.Exec("BEGIN IMMEDIATE");
        if (nResult != SQLITE_OK)
            break;
        sqlite3_bind_int64(connection.prune.p, 1, nDrop);
        nResult = sqlite3_step(connection.prune.p);
        sqlite3_reset(connection.prune.p);
        if (nResult != SQLITE_DONE || (nResult = connection.Exec("COMMIT")) != SQLITE_OK) {
            connection.Exec("ROLLBACK");
            break;
        }
        nUsed = bytesUsed(nResult);
        if (nResult != SQLITE_OK)
            break;
    }
    if (nResult != SQLITE_OK && nResult != SQLITE_DONE && (nResult & 0xff) != SQLITE_BUSY)
        Fail("cannot drop old rows: " + connection.Error());
}

bool CDigestCache::CCore::Empty(CConnection& connection,
                                std::unordered_map<std::string, std::int64_t>& ids,
                                std::string& strError) {
    ids.clear();
    if (connection.Exec("BEGIN IMMEDIATE; DELETE FROM digests; DELETE FROM filesystems; COMMIT") !=
        SQLITE_OK) {
        strError = "cannot empty " + strPath + ": " + connection.Error();
        connection.Exec("ROLLBACK");
        return false;
    }
    // Gives the space back where no other run reads at the moment; otherwise the pages stay
    // free for the rows to come.
    connection.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    connection.Exec("VACUUM");
    return true;
}

void CDigestCache::CCore::WriterLoop() {
    std::unique_ptr<CConnection> pConnection = std::move(pWriter);
    std::unordered_map<std::string, std::int64_t> ids;
    std::vector<CPendingRow> rows;
    std::vector<CTouch> touched;
    std::unique_lock lock(mutex);
    for (;;) {
        workCondition.wait_for(lock, BatchTime, [&] {
            return bStop || bFlushAsked || bPruneAsked || nForgetAsked != nForgotten ||
                   pending.size() >= BatchRows || touches.size() >= BatchRows;
        });
        if (nForgetAsked != nForgotten) {
            const std::uint64_t nTicket = nForgetAsked;
            lock.unlock();
            std::string strError;
            const bool bEmptied = bOpen.load() && Empty(*pConnection, ids, strError);
            lock.lock();
            nForgotten = nTicket;
            strForgetError = bEmptied ? std::string() : strError.empty() ? "no cache" : strError;
            doneCondition.notify_all();
            continue;
        }
        const std::uint64_t nPass = ++nPassesStarted;
        const bool bPrune = std::exchange(bPruneAsked, false);
        bFlushAsked = false;
        rows.swap(pending);
        touched.swap(touches);
        const std::uint64_t nUpTo = nStored;
        const bool bStopping = bStop;
        lock.unlock();
        bool bWritten = true;
        int nResult = SQLITE_OK;
        if (!bOpen.load()) {
            rows.clear(); // a failed cache drops what it is given
            touched.clear();
        } else if (!rows.empty() || !touched.empty()) {
            bWritten = WriteBatch(*pConnection, rows, touched, ids, nResult);
            if (!bWritten && (nResult & 0xff) != SQLITE_BUSY)
                Fail("cannot write: " + pConnection->Error());
        }
        if (bOpen.load() && (bPrune || (bWritten && !rows.empty())))
            Prune(*pConnection);
        lock.lock();
        if (bWritten || !bOpen.load()) {
            nCommitted = std::max(nCommitted, nUpTo);
        } else {
            // Another run held the database past the busy timeout: the rows go with the next
            // batch, ahead of those stored meanwhile.
            rows.insert(rows.end(), std::make_move_iterator(pending.begin()),
                        std::make_move_iterator(pending.end()));
            pending.swap(rows);
            touched.clear();
        }
        rows.clear();
        touched.clear();
        nPassesEnded = nPass;
        doneCondition.notify_all();
        if (bStopping && !bWritten && bOpen.load()) {
            // Held past the busy timeout while closing: not waited for again.
            Message("Some digests were not remembered: " + strPath + " was busy.");
            break;
        }
        if (bStopping && (pending.empty() || !bOpen.load()))
            break;
    }
    // Closed before the writer says it is done, so that the owner's join waits for nothing
    // but the thread's end, and no SQLite lock is held once it has returned.
    pConnection.reset();
    bWriterDone = true;
    doneCondition.notify_all();
}

CDigestCache::CDigestCache() : m_pCore(std::make_shared<CCore>()) {
    CCore& core = *m_pCore;
    std::string strError;
    if (!core.PrepareFolder(strError)) {
        core.Message("The file contents are not remembered between searches: " + strError + ".");
        return;
    }
    bool bDamaged = false;
    if (!core.OpenDatabase(bDamaged, strError)) {
        core.pWriter.reset();
        if (!bDamaged) {
            core.Message("The file contents are not remembered between searches: " + core.strPath +
                         " " + strError + ".");
            return;
        }
        core.SetAside(strError);
        if (!core.OpenDatabase(bDamaged, strError)) {
            core.pWriter.reset();
            core.Message("The file contents are not remembered between searches: " + core.strPath +
                         " " + strError + ".");
            return;
        }
    }
    core.bOpen = true;
    core.bWriterDone = false;
    try {
        m_writer = std::thread([pCore = m_pCore] {
            // Out of memory on the writer must not end the process: the cache goes, the
            // search goes on.
            try {
                pCore->WriterLoop();
            } catch (const std::exception& error) {
                pCore->Fail(std::string("the writer stopped: ") + error.what());
                std::lock_guard lock(pCore->mutex);
                pCore->bWriterDone = true;
                pCore->doneCondition.notify_all();
            }
        });
    } catch (const std::system_error& error) {
        core.bOpen = false;
        core.bWriterDone = true;
        core.pWriter.reset();
        core.Message(std::string("The file contents are not remembered between searches: no "
                                 "thread for the cache (") +
                     error.what() + ").");
        return;
    }
    // Made here, on the owner's thread, so that they share the process's descriptors.
    for (unsigned n = 0; n < LookupThreads; ++n) {
        try {
            {
                std::lock_guard lock(core.lookupMutex);
                ++core.nReaders;
            }
            m_readers.emplace_back([pCore = m_pCore] { pCore->ReaderLoop(); });
        } catch (const std::system_error&) {
            std::lock_guard lock(core.lookupMutex);
            --core.nReaders;
            break; // the ones there are answer every lookup; without any, all miss
        }
    }
}

void CDigestCache::CCore::ReaderLoop() {
    // The requests waiting when a reading thread comes to them are answered in one read
    // transaction: under load the workers' batches queue up, and a transaction each would
    // cost more than the lookups.
    constexpr std::size_t MostTaken = 32;
    std::vector<std::shared_ptr<CLookupRequest>> taken;
    std::vector<CKey> keys;
    std::vector<CDigests> found;
    std::unique_lock lock(lookupMutex);
    for (;;) {
        lookupWork.wait(lock, [&] { return bStopReaders || !lookups.empty(); });
        if (bStopReaders)
            break;
        taken.clear();
        const std::uint32_t nFirstBlock = lookups.front()->nFirstBlock;
        if (lookups.front()->bPrefetch) {
            lookups.pop_front();
            lock.unlock();
            PrefetchFiles();
            lock.lock();
            continue;
        }
        if (lookups.front()->bFileSystem) {
            taken.push_back(std::move(lookups.front()));
            lookups.pop_front();
        } else {
            while (!lookups.empty() && taken.size() < MostTaken && !lookups.front()->bFileSystem &&
                   !lookups.front()->bPrefetch && lookups.front()->nFirstBlock == nFirstBlock) {
                taken.push_back(std::move(lookups.front()));
                lookups.pop_front();
            }
        }
        if (!lookups.empty())
            lookupWork.notify_one(); // more for another reading thread
        lock.unlock();
        try {
            if (taken.front()->bFileSystem) {
                taken.front()->nHits = KnowsIn(*this, taken.front()->keys.front().strFileSystem);
            } else {
                keys.clear();
                for (const auto& pRequest : taken)
                    keys.insert(keys.end(), pRequest->keys.begin(), pRequest->keys.end());
                found.assign(keys.size(), CDigests{});
                LookupIn(*this, keys, nFirstBlock, found);
                std::size_t n = 0;
                for (const auto& pRequest : taken) {
                    pRequest->nHits = 0;
                    for (CDigests& one : pRequest->digests) {
                        one = found[n++];
                        pRequest->nHits += one.bFirst || one.bWhole ? 1 : 0;
                    }
                }
            }
        } catch (const std::bad_alloc&) {
            for (const auto& pRequest : taken) {
                pRequest->nHits = 0;
                for (CDigests& one : pRequest->digests)
                    one = CDigests{};
            }
        }
        lock.lock();
        for (const auto& pRequest : taken) {
            pRequest->bDone = true;
            pRequest->done.notify_one();
        }
    }
    // What still waits is a miss each.
    for (const auto& pRequest : lookups) {
        pRequest->bDone = true;
        pRequest->done.notify_one();
    }
    lookups.clear();
    --nReaders;
    lookupDone.notify_all();
}

CDigestCache::~CDigestCache() {
    CCore& core = *m_pCore;
    const auto deadline = std::chrono::steady_clock::now() + CloseTimeout;
    {
        std::unique_lock lock(core.lookupMutex);
        core.bStopReaders = true;
        core.lookupWork.notify_all();
        // A reading thread held up past the deadline is left to end by itself: it co-owns
        // the core.
        const bool bEnded =
            core.lookupDone.wait_until(lock, deadline, [&] { return core.nReaders == 0; });
        lock.unlock();
        for (std::thread& reader : m_readers)
            if (bEnded)
                reader.join();
            else
                reader.detach();
    }
    std::unique_lock lock(core.mutex);
    core.bStop = true;
    core.workCondition.notify_all();
    const bool bDone =
        core.doneCondition.wait_until(lock, deadline, [&] { return core.bWriterDone; });
    lock.unlock();
    if (!m_writer.joinable())
        return;
    // A writer that said it is done only returns; past the deadline it is left to finish by
    // itself, since it co-owns the core.
    if (bDone)
        m_writer.join();
    else
        m_writer.detach();
}

bool CDigestCache::IsOpen() const {
    return m_pCore->bOpen.load();
}

std::string CDigestCache::Path() const {
    return m_pCore->strPath;
}

namespace {

/// One lookup on a borrowed connection: fills `digests` on a hit; the row's last use in
/// `nUsedMs`. The SQLite result of the step (`SQLITE_ROW` or `SQLITE_DONE` when it went well).
int ReadRow(CConnection& connection, const CDigestCache::CKey& key, std::uint32_t nFirstBlock,
            CDigestCache::CDigests& digests, std::int64_t& nUsedMs) {
    digests = CDigestCache::CDigests{};
    sqlite3_stmt* p = connection.lookup.p;
    sqlite3_bind_text(p, 1, key.strFileSystem.data(), static_cast<int>(key.strFileSystem.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(p, 2, AsInteger(key.nInode));
    const int nResult = sqlite3_step(p);
    if (nResult == SQLITE_ROW && sqlite3_column_int64(p, 0) == AsInteger(key.nSize) &&
        sqlite3_column_int64(p, 1) == key.nModified &&
        sqlite3_column_int64(p, 2) == AsInteger(key.nStamp)) {
        const void* pFirst = sqlite3_column_blob(p, 4);
        const int nFirstLength = sqlite3_column_bytes(p, 4);
        if (sqlite3_column_type(p, 3) == SQLITE_INTEGER &&
            sqlite3_column_int64(p, 3) == nFirstBlock && pFirst && nFirstLength > 0 &&
            nFirstLength <= 32) {
            digests.bFirst = true;
            digests.nFirstBlock = nFirstBlock;
            digests.nFirstLength = static_cast<std::uint8_t>(nFirstLength);
            std::memcpy(digests.first.data(), pFirst, static_cast<std::size_t>(nFirstLength));
        }
        const void* pWhole = sqlite3_column_blob(p, 5);
        if (pWhole && sqlite3_column_bytes(p, 5) == 32) {
            digests.bWhole = true;
            std::memcpy(digests.whole.data(), pWhole, 32);
        }
        nUsedMs = sqlite3_column_int64(p, 6);
    }
    sqlite3_reset(p);
    return nResult;
}

} // namespace

bool CDigestCache::Lookup(const CKey& key, std::uint32_t nFirstBlock, CDigests& digests) {
    return LookupMany(std::span<const CKey>(&key, 1), nFirstBlock,
                      std::span<CDigests>(&digests, 1)) == 1;
}

std::size_t CDigestCache::LookupMany(std::span<const CKey> keys, std::uint32_t nFirstBlock,
                                     std::span<CDigests> digests) {
    CCore& core = *m_pCore;
    const std::size_t nCount = std::min(keys.size(), digests.size());
    for (CDigests& one : digests)
        one = CDigests{};
    if (nCount == 0 || !core.bOpen.load())
        return 0;
    try {
        auto pRequest = std::make_shared<CCore::CLookupRequest>();
        pRequest->keys.assign(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(nCount));
        pRequest->digests.resize(nCount);
        pRequest->nFirstBlock = nFirstBlock;
        if (!core.Ask(pRequest))
            return 0;
        std::copy(pRequest->digests.begin(), pRequest->digests.end(), digests.begin());
        return pRequest->nHits;
    } catch (const std::bad_alloc&) {
        for (CDigests& one : digests)
            one = CDigests{};
        return 0;
    }
}

bool CDigestCache::CCore::Ask(const std::shared_ptr<CLookupRequest>& pRequest) {
    std::unique_lock lock(lookupMutex);
    if (nReaders == 0 || bStopReaders)
        return false;
    lookups.push_back(pRequest);
    lookupWork.notify_one();
    if (!pRequest->done.wait_for(lock, LookupTimeout, [&] { return pRequest->bDone; })) {
        // Not answered in time: a miss. A reading thread that took it answers to nobody.
        const auto it = std::find(lookups.begin(), lookups.end(), pRequest);
        if (it != lookups.end())
            lookups.erase(it);
        return false;
    }
    return true;
}

void CDigestCache::Prefetch() {
    CCore& core = *m_pCore;
    if (!core.bOpen.load())
        return;
    try {
        auto pRequest = std::make_shared<CCore::CLookupRequest>();
        pRequest->bPrefetch = true;
        std::lock_guard lock(core.lookupMutex);
        if (core.nReaders == 0 || core.bStopReaders)
            return;
        core.lookups.push_back(std::move(pRequest));
        core.lookupWork.notify_one();
    } catch (const std::bad_alloc&) {
        // Only the speed of the lookups depends on it.
    }
}

void CDigestCache::CCore::PrefetchFiles() const {
    // Asks the system to read the files ahead, in large sequential reads, rather than page by
    // page as lookups in file order would fault them in from a cold disk.
    for (const std::string& name :
         {std::string(DatabaseName), std::string(DatabaseName) + "-wal"}) {
        const CFileDescriptor fd(
            openat(nFolderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (fd.Get() >= 0)
            posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_WILLNEED);
    }
}

bool CDigestCache::KnowsFileSystem(const std::string& strFileSystem) {
    CCore& core = *m_pCore;
    if (!core.bOpen.load())
        return false;
    try {
        auto pRequest = std::make_shared<CCore::CLookupRequest>();
        pRequest->keys.resize(1);
        pRequest->keys[0].strFileSystem = strFileSystem;
        pRequest->digests.resize(1);
        pRequest->bFileSystem = true;
        // Where it cannot be told, the lookups are made: they find what there is.
        return !core.Ask(pRequest) || pRequest->nHits != 0;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

bool CDigestCache::KnowsIn(CCore& core, const std::string& strFileSystem) {
    std::unique_ptr<CConnection> pConnection = core.Borrow();
    if (!pConnection)
        return false;
    CStatement query;
    bool bKnown = true; // where the query fails, as if known: the lookups then tell
    if (sqlite3_prepare_v2(pConnection->db,
                           "SELECT 1 FROM digests WHERE fs = (SELECT id FROM filesystems WHERE "
                           "key = ?1) LIMIT 1",
                           -1, &query.p, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(query.p, 1, strFileSystem.data(), static_cast<int>(strFileSystem.size()),
                          SQLITE_STATIC);
        const int nResult = sqlite3_step(query.p);
        bKnown = nResult != SQLITE_DONE;
    }
    sqlite3_finalize(query.p);
    query.p = nullptr;
    core.GiveBack(std::move(pConnection));
    return bKnown;
}

std::size_t CDigestCache::LookupIn(CCore& core, std::span<const CKey> keys,
                                   std::uint32_t nFirstBlock, std::span<CDigests> digests) {
    const std::size_t nCount = keys.size();
    std::unique_ptr<CConnection> pConnection = core.Borrow();
    if (!pConnection)
        return 0;
    // Several lookups share one read transaction: the locks and looks that begin one are the
    // larger part of a lookup's cost.
    const bool bTransaction = nCount > 1 && pConnection->Exec("BEGIN") == SQLITE_OK;
    std::size_t nHits = 0;
    int nResult = SQLITE_DONE;
    const std::int64_t nNow = NowMs();
    std::vector<CTouch> touched;
    for (std::size_t i = 0; i < nCount; ++i) {
        std::int64_t nUsedMs = 0;
        nResult = ReadRow(*pConnection, keys[i], nFirstBlock, digests[i], nUsedMs);
        if (nResult != SQLITE_ROW && nResult != SQLITE_DONE) {
            digests[i] = CDigests{};
            break;
        }
        if (digests[i].bFirst || digests[i].bWhole) {
            ++nHits;
            if (nNow - nUsedMs > TouchAfterMs)
                touched.push_back({keys[i], nNow});
        }
    }
    if (bTransaction)
        pConnection->Exec("COMMIT");
    // A reader meets "busy" only while another run recovers the log: misses, not a failure.
    if (nResult != SQLITE_ROW && nResult != SQLITE_DONE && (nResult & 0xff) != SQLITE_BUSY) {
        core.Fail("cannot read: " + pConnection->Error());
        return 0;
    }
    core.GiveBack(std::move(pConnection));
    if (!touched.empty()) {
        std::lock_guard lock(core.mutex);
        for (CTouch& touch : touched)
            if (core.touches.size() < MaxWaitingRows)
                core.touches.push_back(std::move(touch));
    }
    return nHits;
}

void CDigestCache::Store(const CKey& key, const CDigests& digests) {
    CCore& core = *m_pCore;
    if (!core.bOpen.load() || (!digests.bFirst && !digests.bWhole))
        return;
    try {
        CPendingRow row{key, digests, NowMs()};
        if (row.digests.nFirstLength > 32)
            row.digests.nFirstLength = 32;
        std::unique_lock lock(core.mutex);
        if (core.pending.size() >= MaxWaitingRows) {
            core.workCondition.notify_one();
            core.doneCondition.wait_for(lock, StoreWait, [&core] {
                return core.pending.size() < MaxWaitingRows || !core.bOpen.load();
            });
        }
        if (core.pending.size() >= MaxWaitingRows) {
            if (core.nDropped++ == 0)
                core.Message("The cache of file contents falls behind (" + core.strPath +
                             "); some digests are not remembered.");
            return;
        }
        core.pending.push_back(std::move(row));
        ++core.nStored;
        // Once, as the batch fills: a wake-up per row past it would cost every store a system
        // call.
        if (core.pending.size() == BatchRows)
            core.workCondition.notify_one();
    } catch (const std::bad_alloc&) {
        core.Fail("out of memory");
    }
}

bool CDigestCache::Flush(std::chrono::milliseconds timeout, std::string& strError) {
    CCore& core = *m_pCore;
    std::unique_lock lock(core.mutex);
    if (!core.bOpen.load()) {
        strError = "no cache of file contents";
        return false;
    }
    const std::uint64_t nTarget = core.nStored;
    const std::uint64_t nPass = core.nPassesStarted + 1;
    core.bFlushAsked = true;
    core.workCondition.notify_one();
    const auto done = [&] { return core.nCommitted >= nTarget && core.nPassesEnded >= nPass; };
    const bool bDone = core.doneCondition.wait_for(
        lock, timeout, [&] { return done() || !core.bOpen.load() || core.bWriterDone; });
    if (done() && core.bOpen.load())
        return true;
    strError = bDone ? "the cache of file contents failed"
                     : "the digests were not written within " + std::to_string(timeout.count()) +
                           " ms (" + core.strPath + " is busy)";
    return false;
}

bool CDigestCache::Forget(std::chrono::milliseconds timeout, std::string& strError) {
    CCore& core = *m_pCore;
    std::unique_lock lock(core.mutex);
    if (!core.bOpen.load() || core.bWriterDone) {
        strError = "no cache of file contents";
        return false;
    }
    core.pending.clear();
    core.touches.clear();
    core.nCommitted = core.nStored;
    const std::uint64_t nTicket = ++core.nForgetAsked;
    core.workCondition.notify_one();
    if (!core.doneCondition.wait_for(
            lock, timeout, [&] { return core.nForgotten >= nTicket || core.bWriterDone; })) {
        strError = "the remembered contents were not emptied within " +
                   std::to_string(timeout.count()) + " ms";
        return false;
    }
    if (core.nForgotten < nTicket) {
        strError = "the cache of file contents stopped";
        return false;
    }
    strError = core.strForgetError;
    return strError.empty();
}

void CDigestCache::SetSizeLimit(std::uint64_t nBytes) {
    CCore& core = *m_pCore;
    core.nSizeLimit = nBytes;
    std::lock_guard lock(core.mutex);
    core.bPruneAsked = true;
    core.workCondition.notify_one();
}

std::vector<std::string> CDigestCache::TakeMessages() {
    CCore& core = *m_pCore;
    std::lock_guard lock(core.messageMutex);
    return std::exchange(core.messages, {});
}

std::uint64_t CDigestCache::RowCount() {
    CCore& core = *m_pCore;
    if (!core.bOpen.load())
        return 0;
    std::unique_ptr<CConnection> pConnection = core.Borrow();
    if (!pConnection)
        return 0;
    int nResult = SQLITE_OK;
    const std::int64_t nRows = pConnection->QueryInteger("SELECT count(*) FROM digests", nResult);
    core.GiveBack(std::move(pConnection));
    return nRows > 0 ? static_cast<std::uint64_t>(nRows) : 0;
}

std::uint64_t CDigestCache::BytesUsed() {
    CCore& core = *m_pCore;
    if (!core.bOpen.load())
        return 0;
    std::unique_ptr<CConnection> pConnection = core.Borrow();
    if (!pConnection)
        return 0;
    int nResult = SQLITE_OK;
    const std::int64_t nPages = pConnection->QueryInteger("PRAGMA page_count", nResult);
    const std::int64_t nFree = pConnection->QueryInteger("PRAGMA freelist_count", nResult);
    const std::int64_t nPageSize = pConnection->QueryInteger("PRAGMA page_size", nResult);
    core.GiveBack(std::move(pConnection));
    return nPages > nFree && nPageSize > 0
               ? static_cast<std::uint64_t>(nPages - nFree) * static_cast<std::uint64_t>(nPageSize)
               : 0;
}
