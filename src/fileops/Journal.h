#pragma once

#include "platform/FileSystem.h"
#include "platform/Trash.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The journal of a command that changes files, and the undo that reads it. Before a command
/// acts it writes down every file it means to act on, where it is and what it is; after each
/// file it appends where that file is now. Undo reads the last journal and puts back what was
/// done, as far as the disk still allows, checking every file before it touches it.
///
/// The journals live in `$XDG_STATE_HOME/tovfinder/journal/` (`$HOME/.local/state/...` when
/// XDG_STATE_HOME is unset or not absolute), a folder of the user's with mode 0700; the last
/// ten are kept. Deleting for good writes none: nothing could put the bytes back.
///
/// A journal is a text file of lines, fields separated by tabs:
///
///     tovfinder-journal  1
///     command            trash | move | link | clone | copy
///     started            <nanoseconds since 1970 UTC>
///     item   <i>  <from place>  <to place>        one per file, i = 0, 1, 2, ...
///     plan-end                                      the plan is complete
///     done   <i>  <place now> [<note place>]        file i was acted on; it is there now
///     end                                           the command finished
///     undone <i>                                    the undo put file i back
///     undo-end                                      the undo is over
///
/// A place is thirteen fields: the path, the device and inode of its folder, then of the file
/// its kind (`f` file, `l` link, `d` folder, `o` other, `-` not known or not there), device,
/// inode, size, birth time, modification time (whole seconds; the nanoseconds are in the
/// stamp), stamp (see `CFileStat`), mode, owner and group, all in decimal. A path is its bytes,
/// with `\` written
/// `\\` and every byte of a control character (C0, DEL, the C1 range), and every byte that is
/// not part of well-formed UTF-8, written `\xHH`: a path with a tab, a newline or any other
/// bytes comes back exactly (`EscapeJournalText`).
///
/// What the places are, per command: for trash, `from` is the file and `to` is not known (the
/// Trash picks the name); its `done` gives the file in the Trash's `files` folder and its note
/// in `info`. For a move, `from` is the file and `to` where it goes. For a link or a clone,
/// `from` is the target that is replaced and `to` its source; `done` gives what the target's
/// name leads to afterwards. For a copy, `from` is the source and `to` the new copy's name;
/// `done` gives the copy.
///
/// Everything up to `plan-end` is written to a temporary file, put on the disk and renamed into
/// place before the command acts; from then on each record is one `write` of whole lines, so a
/// crash of the program loses none of them; they are put on the disk at most a tenth of a
/// second apart (a wait for the disk per file would cost more than many moves themselves) and
/// when the command finishes. A journal that has `plan-end` but no `end` is of a command that
/// stopped in the middle: its `done` records say what was done. The last line of a journal
/// that lacks its line feed was cut by a crash and is passed over.

/// The commands that keep a journal.
enum class EJournalCommand : std::uint8_t { Trash, Move, Link, Clone, Copy };

/// The word for a command in a journal ("trash", "move", "link", "clone", "copy").
[[nodiscard]] const char* JournalCommandWord(EJournalCommand command);

/// A file as a journal holds it: its absolute path, the identity of the folder it is in (undo
/// opens that folder by its path and goes on only when it is the same folder), and what the file
/// was (`kind` Missing where it was not there or is not known yet).
struct CJournalPlace {
    std::string strPath;
    CFileId folder;
    CFileStat file;
};

/// Opens the folder `folder` by its path and holds it only when it is the folder `id` that a
/// command recorded: a place of a journal is looked for in that folder or nowhere. Nothing held,
/// with `strWhy` ("the folder /a is not the one the command used any more"), otherwise. Changes
/// nothing.
[[nodiscard]] CFileDescriptor OpenRecordedFolderByPath(const std::string& folder, const CFileId& id,
                                                       std::string& strWhy);

/// What `JournalPlaceAt` gives of the entry `name` in the held folder `dirFd` (at `folderPath`):
/// the place with the folder's identity and the entry as it is now (not following a link;
/// `kind` Missing when there is none). False with `nError` when the folder or the entry cannot
/// be examined.
bool JournalPlaceAt(int dirFd, std::string_view folderPath, const char* name, CJournalPlace& place,
                    int& nError);

/// One file of a command.
struct CJournalItem {
    CJournalPlace from;
    CJournalPlace to;
    /// Whether it was acted on, and where it is since (`note`: its note in the Trash).
    bool bDone = false;
    CJournalPlace result;
    CJournalPlace note;
    /// Whether an undo put it back.
    bool bUndone = false;
};

/// A journal as read back.
struct CJournalContents {
    EJournalCommand command = EJournalCommand::Trash;
    std::int64_t nStarted = 0;
    std::vector<CJournalItem> items;
    /// `end`: the command ran to its end.
    bool bFinished = false;
    /// `undo-end`: an undo of it is over.
    bool bUndoFinished = false;
};

/// `text` with `\` as `\\` and the bytes of control characters and of what is not well-formed
/// UTF-8 as `\xHH`; the result holds no tab, line feed or other control character.
[[nodiscard]] std::string EscapeJournalText(std::string_view text);

/// The bytes `EscapeJournalText` was given; false for a text it cannot have made (a `\`
/// followed by anything but `\` or `x` and two hexadecimal digits).
bool UnescapeJournalText(std::string_view text, std::string& out);

/// The journal folder, made (with its missing folders, mode 0700) when `bMake`, else only
/// looked for. False with a sentence in `strError` when no home is known, or a folder on the way
/// is a link, not a folder, or (for `tovfinder` and `journal`) another user's.
bool JournalFolder(bool bMake, std::string& path, std::string& strError);

/// The journals in the journal folder, oldest first, as paths. Empty when there is none or no
/// folder.
[[nodiscard]] std::vector<std::string> ListJournals();

/// Reads a journal. False with `strError` when it cannot be read or is not a journal; a damaged
/// line after `plan-end` (other than a cut last line) also fails, naming its line number.
bool ReadJournal(const std::string& path, CJournalContents& contents, std::string& strError);

/// Writes the journal of one command, as the header describes. Use: `Open`, `Plan` for each
/// file, `Start` (before the first file is acted on), `Done` after each file that was, `Finish`.
/// The journal is locked (`flock`) while the object lives, so that an undo elsewhere leaves a
/// command that is running alone. Not thread-safe; one object per command.
class CJournal {
public:
    CJournal() = default;
    /// Closes the journal; one that was not finished stays as the record of a stopped command.
    ~CJournal();
    CJournal(const CJournal&) = delete;
    CJournal& operator=(const CJournal&) = delete;

    /// Makes the journal folder when needed and a new temporary journal in it for `command`.
    bool Open(EJournalCommand command, std::string& strError);
    /// Adds a file to the plan; its index is the number of files planned before it. Written
    /// into the temporary file in large pieces.
    bool Plan(const CJournalPlace& from, const CJournalPlace& to, std::string& strError);
    /// Completes the plan: flushed, on the disk, renamed to its name, the folder flushed; then
    /// all but the last ten journals are removed. Until this succeeds the command must not act.
    bool Start(std::string& strError);
    /// File `nItem` was acted on and is at `result` now (what `JournalPlaceAt` gives of it right
    /// after the act, so that undo finds it as it was left). False with `strError` when the
    /// record cannot be written: the command should then stop, as what it did next could not
    /// be undone.
    bool Done(std::size_t nItem, const CJournalPlace& result, std::string& strError);
    /// File `nItem` went to the Trash, to where `trashed` says.
    bool DoneTrash(std::size_t nItem, const CTrashedFile& trashed, std::string& strError);
    /// The command is over: `end`, on the disk, closed.
    bool Finish(std::string& strError);

    /// The journal's path once started, else empty.
    [[nodiscard]] const std::string& Path() const { return m_strPath; }
    /// How many files are planned.
    [[nodiscard]] std::size_t Count() const { return m_nItems; }

private:
    /// Writes `text` (whole lines) now, and puts it on the disk when the last time was a tenth
    /// of a second ago or `bNow`.
    bool Append(const std::string& text, bool bNow, std::string& strError);
    void Close();

    CFileDescriptor m_folder;
    CFileDescriptor m_file;
    std::string m_strFolder;
    std::string m_strTemporary;
    std::string m_strName;
    std::string m_strPath;
    std::string m_buffer;
    std::size_t m_nItems = 0;
    std::int64_t m_nLastSync = 0;
    bool m_bStarted = false;
};

/// One file that an undo could not put back.
struct CUndoFailure {
    std::string strPath;
    std::string strWhy;
};

/// What `UndoLastCommand` did.
struct CUndoReport {
    /// The journal undone; empty when there was nothing to undo.
    std::string strJournal;
    EJournalCommand command = EJournalCommand::Trash;
    /// The files put back (for a clone: the files that needed nothing).
    std::size_t nUndone = 0;
    /// The files that could not be put back, with why, in the order tried (last done first).
    std::vector<CUndoFailure> failures;
};

/// Puts back what the last command whose undo is not over did, newest file first, as far as the
/// disk still allows; every file is checked right before it is touched, through the folder its
/// journal names, opened by path and taken only when it is the folder recorded:
/// - a moved file goes back only when the file at its new place is still the file moved, as
///   the journal saw it there (identity, size, birth and modification time: not a new file
///   given the old one's inode), never over anything at its old place
///   (`RenameWithoutReplacing`); moved across
///   file systems, it is copied back beside its old place, placed there without replacing
///   anything, and removed from the new place only when it is still what was copied;
/// - a file in the Trash comes back the same way, and its note is removed after;
/// - a copy is removed when it is unchanged since it was made (identity, size, times and
///   stamp), else it stays;
/// - a hard link made for a target is made a file of its own again (`SeparateLinkAt`): the
///   target gets its own bytes back, with the owner and mode it had (a link needed them equal)
///   and the source's times; a clone is a file of its own with the target's metadata already
///   and needs nothing.
/// Each file put back is recorded (`undone`) as it goes, and `undo-end` at the end, so that the
/// next undo takes the command before. Only the files whose `done` record is there are touched:
/// the undo of a command that stopped in the middle puts back just what it did.
/// False with `strError` when there is no journal folder or the journal cannot be read or
/// written, or its command is still running (the journal is locked); `report.strJournal` is
/// empty and nothing done when there is nothing to undo.
bool UndoLastCommand(CUndoReport& report, std::string& strError);
