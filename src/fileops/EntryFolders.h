#pragma once

#include "engine/FileEntry.h"
#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The words in which the file operations say that a found file is not what the search
/// recorded, each of a subject ("it", "its source file /a/x", "a folder on its path"): every
/// check says it alike, and the user meets one sentence for one state.

/// "<subject> is gone".
[[nodiscard]] std::string GoneReason(std::string_view subject);
/// "<subject> changed since the search".
[[nodiscard]] std::string ChangedReason(std::string_view subject);
/// "its source file <path>", the subject of every sentence about a target's source.
[[nodiscard]] std::string SourceSubject(std::string_view path);
/// "its source file is no longer among the results".
[[nodiscard]] std::string NoSourceReason();
/// "it is the same file as its source <path>".
[[nodiscard]] std::string SameAsSourceReason(std::string_view path);
/// "its source file <path> is not the file it was": opened or looked at again, another file.
[[nodiscard]] std::string NotTheSourceReason(std::string_view path);

/// The one look at a found file right before it is acted on: the entry `name` of its held
/// folder `dirFd`, into `now`, without following a final link, or through one with
/// `bFollowLink` (a root given as a link to a file was found through it). Why `subject` cannot
/// be acted on ("<subject> is gone", "<subject> cannot be examined: <reason>"), or nullopt
/// with `now` what the disk holds; whether that is what the search recorded is the caller's
/// comparison. Touches nothing.
[[nodiscard]] std::optional<std::string> LookAgain(int dirFd, const char* name, bool bFollowLink,
                                                   std::string_view subject, CFileStat& now);

/// The folders of found files, held open while a command works in them: each one opened as the
/// search reached it (from its root, name by name, never through a link, each folder's identity
/// checked against what the search recorded), so that what the command does there happens in
/// that very folder, whatever a path names meanwhile. Files of one folder follow each other in
/// the lists, so a few folders kept open save nearly every opening.
class CEntryFolders {
public:
    CEntryFolders() = default;
    CEntryFolders(const CEntryFolders&) = delete;
    CEntryFolders& operator=(const CEntryFolders&) = delete;

    /// The descriptor of the folder that holds `entry`'s file (owned here: valid until the next
    /// call or `Clear`), or -1 with `nError`: ESTALE or ELOOP or ENOTDIR when a folder on its
    /// path is no longer the one the search saw, else the system's error. An entry that says
    /// nothing of its root (`m_nRootLength` 0) has its folder opened by path.
    [[nodiscard]] int Open(const CFileEntry& entry, int& nError);
    /// Closes every folder held.
    void Clear();

    /// Why `Open` failed, as a sentence without the file's path ("a folder on its path changed
    /// since the search").
    [[nodiscard]] static std::string Reason(int nError);

private:
    struct CHeld {
        std::string folder;
        std::uint64_t nChain;
        CFileDescriptor fd;
        std::uint64_t nUsed;
    };
    static constexpr std::size_t Keep = 8;
    std::vector<CHeld> m_held;
    std::uint64_t m_nClock = 0;
};
