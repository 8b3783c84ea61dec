#pragma once

#include "engine/ResultStore.h"
#include "fileops/EntryFolders.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

/// How a file left its place during one command.
enum class ERemoval : std::uint8_t { Deleted, Trashed, Moved };

/// Keeps one command from deleting or moving the last copy of a file. A target is only worth
/// removing because its source holds the same data; so right before a target goes, after the
/// last question about it, the guard checks on disk, in the held folders of both, that the
/// target is still the file the search recorded, and that its source is still there,
/// unchanged, and another file. It also remembers which files the command removed, so that of
/// two files found similar to each other (a folder searched against itself) the second is kept
/// when the first went, and which files it changed in a way that shows (another name of a file
/// with hard links removed), so that their other names are not taken for changed.
class CLastCopyGuard {
public:
    /// `store` gives the source entry of each target (not owned; sources stay while a command
    /// runs).
    explicit CLastCopyGuard(const CResultStore& store) : m_store(store) {}

    /// Why `target` must be kept, as a sentence without the target's own path ("its source file
    /// /a/x is gone"), or nullopt when it may go. `dirFd` is the target's held folder; the
    /// target is looked at without following a link (a link that took its place is not it), the
    /// source in its own held folder, through a link only where the search found it so (a
    /// source root given as a link). On nullopt `targetNow` holds the target as it is now.
    [[nodiscard]] std::optional<std::string> ReasonToKeep(const CFileEntry& target, int dirFd,
                                                          CFileStat& targetNow);

    /// Why the file of `entry` is not the one the search recorded, looked at now in its held
    /// folder `dirFd` under `name` (`LookAgain`, then the comparison with what the search
    /// recorded: "it changed since the search"), or nullopt with `now` its data.
    [[nodiscard]] std::optional<std::string> ReasonChanged(const CFileEntry& entry, int dirFd,
                                                           const char* name, bool bFollowLink,
                                                           CFileStat& now) const;

    /// The source entry of a target, or nullptr when it is no longer among the results. Made
    /// from the store the first time a source is asked for, and kept for the command (owned by
    /// the guard).
    [[nodiscard]] const CFileEntry* SourceOf(const CFileEntry& target) const;
    /// The source of `target` into `pSource` and its held folder into `dirFd`, or why it cannot
    /// be reached (`NoSourceReason`, or "its source file /a/x cannot be reached: " and
    /// `CEntryFolders::Reason`), with `dirFd` -1 and `pSource` null when it is not among the
    /// results. Opens the folder; looks at no file.
    [[nodiscard]] std::optional<std::string> ReachSource(const CFileEntry& target,
                                                         const CFileEntry*& pSource, int& dirFd);
    /// The held folder of a source entry (-1 with `nError`).
    [[nodiscard]] int SourceFolder(const CFileEntry& source, int& nError) {
        return m_sourceFolders.Open(source, nError);
    }

    /// Notes that this command took the file `id` from its place.
    void NoteRemoved(const CFileId& id, ERemoval how) { m_removed.emplace(id, how); }
    /// Notes that this command changed the file `id` in a way its other names show (its change
    /// time): `now` is what it is now.
    void NoteTouched(const CFileId& id, const CFileStat& now) { m_touched[id] = now.stamp; }

private:
    [[nodiscard]] bool IsAsRecorded(const CFileStat& now, const CFileEntry& entry) const;
    [[nodiscard]] std::optional<std::string> SourceReason(const CFileEntry& source,
                                                          const CFileStat& targetNow);
    /// `ReachSource` of a source entry already found.
    [[nodiscard]] std::optional<std::string> SourceFolderReason(const CFileEntry& source,
                                                                int& dirFd);

    const CResultStore& m_store;
    /// The source entries asked for, by source number (a map's nodes stay where they are).
    mutable std::unordered_map<std::int64_t, std::optional<CFileEntry>> m_sourceEntries;
    CEntryFolders m_sourceFolders;
    /// The files this command deleted or moved, by the identity the search recorded.
    std::unordered_map<CFileId, ERemoval, CFileIdHash> m_removed;
    /// The stamps of the files this command changed, by identity.
    std::unordered_map<CFileId, std::uint64_t, CFileIdHash> m_touched;
};
