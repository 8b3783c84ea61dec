#pragma once

#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// Opening a folder the way a search reached it, so that what is done in it afterwards happens
/// in that very folder: the root by its path, every folder below it by name from the one
/// above, never through a link, each one's identity checked on the way. The walk opens its
/// folders this way; so do the file operations before they act.

/// One step of the digest of a chain of folders: the digest of the folders down to and
/// including the one of identity `id`, from the digest of those above it (0 above the root).
/// Never 0.
[[nodiscard]] std::uint64_t FolderChainStep(std::uint64_t nAbove, const CFileId& id);

/// Looks at one folder on the way down: its level (0 is the root) and what `fstat` gave of
/// it. False refuses it, and the open fails with ESTALE.
using FolderCheck = std::function<bool(std::size_t nLevel, const CFileStat& stat)>;

/// Opens the folder `path`: its first `nRootLength` bytes name the root, which is opened by its
/// path with links followed (as a root the user gave); every name after that is opened from
/// the folder before with `O_DIRECTORY | O_NOFOLLOW`, so that no folder on the way is a link,
/// and every folder, the root included, goes to `check`. Doubled slashes are passed over.
/// Returns the descriptor (close-on-exec, the caller closes it), or -1 with `nError`: the
/// system's error, ELOOP or ENOTDIR where a folder has become a link or a file, ESTALE where
/// `check` refused. Touches nothing but the file system; safe on any thread.
[[nodiscard]] int OpenFolderFromRoot(std::string_view path, std::size_t nRootLength,
                                     const FolderCheck& check, int& nError);

/// `OpenFolderFromRoot` that checks the folders against the digest a search recorded of them
/// (`FolderChainStep` from the root down): ESTALE when any folder on the way is not the one it
/// saw. A digest of 0 (not known) checks nothing beyond the links.
[[nodiscard]] int OpenRecordedFolder(std::string_view path, std::size_t nRootLength,
                                     std::uint64_t nChain, int& nError);

/// The digest of the folders from the root down to `path`, as they are now (what a search
/// records); false with `nError` when one cannot be opened.
bool RecordFolderChain(std::string_view path, std::size_t nRootLength, std::uint64_t& nChain,
                       int& nError);

/// The folders a worker reads files in, one after another, held open the way a search reached
/// them: the root by its path, every folder below it by name from the one above, never through a
/// link, and the digest of their identities checked against the recorded one, as
/// `OpenRecordedFolder` does. The folders from the root down to the last one opened stay open
/// (the root and the nearest `nMaxOpen` levels), so the next folder is opened from the nearest
/// one the two share: in walk order that is its parent, one `openat` for a sibling, instead of a
/// path walk for every file. Only what was opened since the last `Clear` is reused, so whoever
/// holds one clears it when the files may have changed (a new run) or before it sleeps.
/// Touches nothing but the file system; one per thread.
class CHeldFolder {
public:
    /// Descriptors kept besides the root's where no other bound is given.
    static constexpr std::size_t DefaultOpen = 32;

    /// Keeps at most `nMaxOpen` descriptors besides the root's (at least 1).
    explicit CHeldFolder(std::size_t nMaxOpen = DefaultOpen);
    ~CHeldFolder();
    CHeldFolder(const CHeldFolder&) = delete;
    CHeldFolder& operator=(const CHeldFolder&) = delete;

    /// Opens the folder `path` as `OpenRecordedFolder(path, nRootLength, nChain)` would, reusing
    /// the folders it shares with the last one opened. Returns the descriptor, owned by this and
    /// valid until the next `Open` or `Clear`, or -1 with `nError` as `OpenRecordedFolder` sets
    /// it (ELOOP or ENOTDIR for a folder that became a link or a file, ESTALE for one that is
    /// not the folder the search saw); after a failure nothing is held. Out of descriptors
    /// (EMFILE, ENFILE), it keeps fewer levels and tries again.
    [[nodiscard]] int Open(std::string_view path, std::size_t nRootLength, std::uint64_t nChain,
                           int& nError);
    /// Closes what it holds.
    void Clear();
    /// Descriptors held open now.
    [[nodiscard]] std::size_t OpenCount() const;

private:
    struct CLevel {
        std::size_t nEnd;     // where its name ends in `m_strPath`
        int fd;               // -1 where given up to stay within `m_nMaxOpen`
        std::uint64_t nChain; // `FolderChainStep` of the levels down to it
    };
    /// Opens level `nLevel` again from the open one above it, checking that it is the folder
    /// it was; false with `nError` set when it is not.
    bool Reopen(std::size_t nLevel, int& nError);
    /// Opens the name `name` below the last level and enters it; false with `nError`.
    bool Enter(std::string_view name, std::size_t nEnd, int& nError);
    /// Gives up the open level nearest the root, but the root and the last; false when none.
    bool GiveUpOne();

    std::size_t m_nMaxOpen;
    std::string m_strPath;
    std::size_t m_nRootLength = 0;
    std::vector<CLevel> m_levels;
    std::string m_strName;
};
