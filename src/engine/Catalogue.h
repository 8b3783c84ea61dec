#pragma once

#include "engine/DigestCache.h"
#include "engine/FileSet.h"
#include "engine/PathPatterns.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// One root of a catalogue: where its files lay when it was made, and the file system that
/// held it, so that a person can tell which disk a catalogue describes.
struct CCatalogueRoot {
    /// The folder the files' paths are below (for a root that was one file, its folder).
    std::string strPath;
    /// The file system's label (`FileSystemLabelOfDevice`) and UUID; empty where it has none.
    std::string strLabel;
    std::string strUuid;
    /// `FileSystemKeyOf` of its file system; empty where it could not be found.
    std::string strFileSystem;
};

/// What a catalogue says of itself.
struct CCatalogueInfo {
    std::vector<CCatalogueRoot> roots;
    /// When it was made, seconds since 1970 UTC.
    std::int64_t timeMade = 0;
    /// Files it holds, and of them those without a digest (they could not be read).
    std::uint64_t nFiles = 0;
    std::uint64_t nWithoutDigest = 0;
};

/// How a catalogue is written: what is left out, where digests may come from, and the
/// surroundings. Every callback comes on the thread that writes.
struct CCatalogueWriteSettings {
    /// Left out of the walk, as a search leaves them out.
    CPathPatterns leftOut;
    /// Whole digests are taken from it where every key field matches, and what is read is
    /// stored in it; null for none. Not owned.
    CDigestCache* pCache = nullptr;
    /// Threads that read contents: 0 for the machine's cores, at most 16.
    unsigned nThreads = 0;
    /// A folder or file that could not be read, "operation path: reason".
    std::function<void(std::string_view)> onError;
    /// Asked every few hundred files and every few tens of milliseconds of a wait; false stops
    /// the writing, and nothing is written.
    std::function<bool()> goOn;
};

/// What writing a catalogue did.
struct CCatalogueWriteResult {
    std::uint64_t nFiles = 0;
    /// Digests read from the files, and taken from the cache.
    std::uint64_t nRead = 0;
    std::uint64_t nFromCache = 0;
    /// Files stored without a digest (they could not be read, or changed while they were),
    /// and folders that could not be listed; each reported once through `onError`.
    std::uint64_t nUnreadableFiles = 0;
    std::uint64_t nUnreadableFolders = 0;
    bool bStopped = false;
};

/// A catalogue: what a search needs to know of the files of a disk that is not plugged in. One
/// SQLite file (`.tovcat`) with each file's path below its root (the raw bytes: names need not
/// be UTF-8), its size, modification and creation times (whole seconds, as the listing keeps
/// them) and the SHA-256 of its whole content; each root's path, its file system's label, UUID
/// and key; and when it was made. A catalogue is told by its content, never by its name: an
/// SQLite file whose application id is `ApplicationId`.
///
/// Loaded, a catalogue becomes files of a `CFileSet` that are never opened (`IsCatalogueFile`):
/// every criterion reads what the catalogue holds, and content compares its digests
/// (`KnownDigests`). Their folders are named below the catalogue's own path, so the folder of
/// a file shows which catalogue it comes from: "/media/x/backup.tovcat/Photos/2019" for
/// "Photos/2019" below the only root of "/media/x/backup.tovcat"; a catalogue of several roots
/// puts each below its root's path as it was, "/media/x/backup.tovcat/home/me/Photos/2019" for
/// a root "/home/me". Either way the root of the files ends after that part, so the Path
/// criterion and Check Backup see the same paths below the root as on the disk. Nothing
/// opened through such a path can reach a file: the catalogue is a file, not a folder.
///
/// A front end needs nothing more than the path: a catalogue among the target roots of a run
/// (`CSearchRoots::target`, a Check Backup's targets) is read by the engine in place of a walk,
/// after the folder roots of its set, and one among the source roots is refused with
/// `SourceRefusal` as a root that cannot be read. To save one, `Write` walks folders the user
/// names, and `WriteSet` takes a set already listed, such as the target set of the last search
/// (`CResultStore::TargetSet`); `ReadInfo` gives a root's caption (label, path, when made).
///
/// The file is written whole in memory and then, through the held destination folder, to a
/// temporary file that is flushed and renamed onto its name, so that a catalogue is never
/// seen half written and no path is followed to somewhere else. It is read whole from one
/// descriptor opened without following a link, and checked (`PRAGMA quick_check`, the tables
/// and every row) before anything of it is handed over.
class CCatalogue {
public:
    static constexpr std::string_view Extension = ".tovcat";
    /// "TovC": the catalogue's `PRAGMA application_id`.
    static constexpr std::uint32_t ApplicationId = 0x546F7643;
    /// The form this build reads and writes (`PRAGMA user_version`).
    static constexpr int SchemaVersion = 1;
    /// A catalogue larger than this is refused unread: it is held whole in memory.
    static constexpr std::uint64_t MaxBytes = std::uint64_t{16} << 30;

    /// Whether `path` is a catalogue of any version: a regular file (a final link followed, as
    /// for a root) that starts with SQLite's header and carries `ApplicationId`. Reads its first
    /// 100 bytes; false for anything that cannot be read.
    [[nodiscard]] static bool IsCatalogueFile(const std::string& path);

    /// Splits the roots of a set into those to walk and the catalogues among them, each in the
    /// order given; a catalogue given again (the same file by another name) is passed over.
    /// Looks at each root that is a regular file (`IsCatalogueFile`).
    static void SplitRoots(const std::vector<std::string>& roots, std::vector<std::string>& walked,
                           std::vector<std::string>& catalogues);

    /// The message for a catalogue given as a source: its files cannot be acted on or copied,
    /// so it is only ever a target.
    [[nodiscard]] static std::string SourceRefusal(const std::string& path);

    /// Reads the catalogue `path` and appends its files to `set`, in the order they were
    /// listed, with their known digests; fills `pInfo` when given. All or nothing: a catalogue
    /// of another version ("PATH is not a catalogue this version can read (...)"), a damaged
    /// one ("PATH is damaged (...); nothing of it was read"), one that cannot be read, or a stop
    /// (`goOn`, asked every few thousand files; the message is empty then) leave `set` as it
    /// was and return false with `strError`. Touches only the file.
    static bool Load(const std::string& path, CFileSet& set, CCatalogueInfo* pInfo,
                     std::string& strError, const std::function<bool()>& goOn = {});

    /// Reads only what the catalogue says of itself (checked as `Load` checks it).
    static bool ReadInfo(const std::string& path, CCatalogueInfo& info, std::string& strError);

    /// Walks `roots` as a search walks them (`CSetWalker`, the leave-out patterns) and writes
    /// the catalogue of what it found to `path`, reading every file's whole digest (see
    /// `WriteSet`). False with `strError` when it cannot be written, or when stopped (empty
    /// message, `bStopped`); files and folders that could not be read are reported, counted,
    /// and no reason to fail.
    static bool Write(const std::string& path, const std::vector<std::string>& roots,
                      const CCatalogueWriteSettings& settings, CCatalogueWriteResult& result,
                      std::string& strError);

    /// Writes the catalogue of the files of `set` (as a walk listed them, with their folder
    /// chains and roots: the target set of the last search, say) to `path`. Every file's whole
    /// SHA-256 is read on a bounded pool of threads, each opening the file's folders from the
    /// root, never through a link, checked against what the walk saw (`CHeldFolder`), and the
    /// file with `O_NOFOLLOW`; a file that is no longer as listed, changes while it is read or
    /// cannot be read is stored without a digest, reported and counted. Files of the set that
    /// come from a catalogue are left out (reported once). A file at `path` that is not a
    /// catalogue is never replaced ("refusing to replace PATH: it is not a catalogue"); a
    /// catalogue there is replaced in one step once the new one is complete.
    static bool WriteSet(const std::string& path, const CFileSet& set,
                         const CCatalogueWriteSettings& settings, CCatalogueWriteResult& result,
                         std::string& strError);

    /// The SHA-256 of the whole content of the open regular file `fd`, which `before` describes
    /// (`StatFd` of it), read from its start in blocks of `nBuffer` bytes into `buffer`; the
    /// file must be the same after the read as before it (`IsUnchanged`) and hold exactly
    /// `before.size` bytes. False with `nError` (an errno value, or `ChangedSinceListed`); false
    /// with `nError` 0 when `pCancelled` is set between two blocks. Safe on any thread.
    static constexpr int ChangedSinceListed = -1;
    static bool DigestOpenFile(int fd, const CFileStat& before, char* buffer, std::size_t nBuffer,
                               const std::atomic<bool>* pCancelled,
                               std::array<std::uint8_t, 32>& digest, int& nError);
};
