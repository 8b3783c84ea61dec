#pragma once

#include "engine/ResultStore.h"
#include "fileops/FilePrompt.h"
#include "fileops/TargetList.h"
#include "platform/LinkReplace.h"

#include <functional>
#include <span>
#include <string>

/// Deletes or moves the files of the checked target rows (or copies the files of the checked
/// rows of the unmatched sources), asking about read-only and system
/// files and about replacing files, and never losing the last copy of a file: right before it
/// acts on a file it checks on disk that the file is still the one the search recorded, and
/// that its source file is still there, is another file, is unchanged, and was not deleted or
/// moved earlier in the same command. A file that fails a check is left alone (unchecked, and
/// listed once at the end). Runs on the calling thread; the prompt's `Progress` is its only
/// yield.
class CFileOperations {
public:
    /// `store` gives the source entry of each target (not owned, read only: the list removes
    /// entries through `ITargetList::RemoveEntries`).
    CFileOperations(const CResultStore& store, ITargetList& list, IFilePrompt& prompt);

    /// With the Trash, Delete sends files to the desktop's Trash (never deleting one for good
    /// in its place) and asks "Move %d checked files to the Trash?"; without it (the default)
    /// it deletes them for good, and asks "Delete %d checked files? This cannot be undone.".
    ///
    /// Every command but deleting for good writes a journal (`CJournal`) before it acts, and a
    /// record after each file; Undo Last Command (`UndoLastCommand`) reads it. When the journal
    /// cannot be written the command does nothing and says why; when a record cannot be
    /// written it stops there, and what it did is in the journal.
    void SetUseTrash(bool bTrash) { m_bTrash = bTrash; }

    /// Delete Checked Files.
    void DeleteCheckedFiles();
    /// Move Checked Files To Folder.
    void MoveCheckedFiles();
    /// Copy Unmatched Files To Folder: the list given at construction is then the list of the
    /// unmatched source files (the store's unmatched list), and each checked file is copied
    /// into the chosen folder under its path below its source root: `/card/DCIM/a.jpg` of the
    /// root `/card` becomes `FOLDER/DCIM/a.jpg`, a root that is a single file becomes
    /// `FOLDER/name`. `sourceRoots` are the checked source roots of the run (absolute,
    /// normalised); an entry belongs to the longest root that is its path or a folder above it.
    /// Missing folders are made; a file of the same name is only replaced after the replace
    /// question; a copy is whole or absent. The sources are never changed. A file that changed
    /// since the search, lies below no root, or would be copied onto itself is left alone.
    /// Each copied file leaves the list.
    void CopyUnmatchedFiles(std::span<const std::string> sourceRoots);
    /// Replace Checked Files With Links (or With Clones): asks "Replace %d checked files with
    /// links to their sources?" ("with clones of their sources?"), then makes each checked
    /// target a hard link to its source, or a clone of it (`ReplaceWithLink`), after the same
    /// checks and questions as a delete. Only a pair whose bytes are equal at that moment, on
    /// one file system, is replaced; a refused file is left alone, unchecked, and listed with
    /// the reason. A replaced target's rows leave the list, as a deleted one's do. Ends with
    /// `ShowSummary` of `LinkSummary`.
    void ReplaceCheckedWithLinks(ELinkKind kind);
    /// The summary of a link command: "3 files replaced with links. 12 345 bytes freed."
    [[nodiscard]] static std::string LinkSummary(ELinkKind kind, std::size_t nReplaced,
                                                 std::uint64_t nBytesFreed);

private:
    const CResultStore& m_store;
    ITargetList& m_list;
    IFilePrompt& m_prompt;
    bool m_bTrash = false;
};

/// For the benchmark only: whether a delete sets each file aside and reads its source once
/// more before the file goes (true in the program), so that the cost of that step can be told.
extern bool g_bDeleteSetsAside;
