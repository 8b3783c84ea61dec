#pragma once

#include "engine/ResultStore.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

/// How a file left its place during one command.
enum class ERemoval : std::uint8_t { Deleted, Trashed, Moved };

/// Keeps one command from deleting or moving the last copy of a file. A target is only worth
/// removing because its source holds the same data; so right before a target goes, the guard
/// checks on disk that the target is still the file the search recorded, and that its source
/// is still there, unchanged, and another file. It also remembers which files the command
/// removed, so that of two files found similar to each other (a folder searched against
/// itself) the second is kept when the first went.
class CLastCopyGuard {
public:
    /// `store` gives the source entry of each target (not owned; sources stay while a command
    /// runs).
    explicit CLastCopyGuard(const CResultStore& store) : m_store(store) {}

    /// Why `target` must be kept, as a sentence without the target's own path ("its source file
    /// /a/x is gone"), or nullopt when it may go. Reads the disk: the target without following
    /// a final link (a link that took its place is not it), the source following links (a
    /// source given as a link is found through it). On nullopt `targetNow` holds the target's
    /// data as it is now, its mode included.
    [[nodiscard]] std::optional<std::string> ReasonToKeep(const CFileEntry& target,
                                                          CFileStat& targetNow) const;

    /// Notes that this command took the file `id` from its place.
    void NoteRemoved(const CFileId& id, ERemoval how) { m_removed.emplace(id, how); }

private:
    [[nodiscard]] std::optional<std::string> SourceReason(const CFileEntry& source,
                                                          const CFileStat& targetNow) const;

    const CResultStore& m_store;
    /// The files this command deleted or moved, by the identity the search recorded.
    std::unordered_map<CFileId, ERemoval, CFileIdHash> m_removed;
};
