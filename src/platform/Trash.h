#pragma once

#include "platform/FileSystem.h"

#include <functional>
#include <string>

/// The desktop's Trash, done by hand on held folders, so that a file goes only where its user
/// can take it back and nobody else can reach it.
///
/// Which Trash a file goes to:
/// - the home Trash, `$XDG_DATA_HOME/Trash` (`$HOME/.local/share/Trash` when XDG_DATA_HOME is
///   unset or not an absolute path), when it is on the file's file system (device). Its missing
///   folders are made with mode 0700, but only inside a home folder that exists (and, for
///   XDG_DATA_HOME, either it exists or it lies inside that home folder). The home and data
///   folders themselves are opened by their paths; every name below them, and `Trash`, `files`
///   and `info`, is opened from the one above with `O_NOFOLLOW`, and `Trash`, `files` and `info`
///   must be folders of the current user. When the file is on that file system and something
///   is wrong there, the file stays: no other Trash is tried.
/// - otherwise a Trash at the top folder of the file's own file system (found by going up
///   through ".." from the held folder while the device stays the same): `.Trash/UID` when
///   `.Trash` is a real folder with the sticky bit, owned by root or the user, and `UID` in it is
///   a real folder of the user's with mode 0700 (made so when missing); else `.Trash-UID`, a real
///   folder of the user's with mode 0700 (made so when missing and the top folder takes it).
///   When neither can be used, the file stays: it is never copied to the home Trash of another
///   file system.
/// With no home known (HOME unset, empty, not absolute, or missing; an XDG_DATA_HOME that is
/// missing and not inside that home) nothing is trashed at all, whatever file system the file
/// is on: nothing is ever made in the working folder or anywhere outside those folders.
///
/// A file in the Trash is a pair: `info/N.trashinfo`, written and flushed first, then the file
/// itself renamed to `files/N`, under a name N that is free in both (the file's own name, then
/// "name.2", "name.3" and so on, the name shortened at a character boundary where the note's
/// name would pass 255 bytes). The note reads
///     [Trash Info]
///     Path=<where the file was, percent-encoded byte by byte>
///     DeletionDate=<local time, YYYY-MM-DDThh:mm:ss>
/// with an absolute Path for the home Trash and one relative to the top folder for the Trash of
/// a top folder. The folder's path comes from the system (`/proc/self/fd`), never from a path
/// the caller kept, and must still lead to the held folder (a removed folder does not); a
/// folder whose path is longer than the system can name (about 4095 bytes) cannot be trashed
/// from.

/// Where a file went in the Trash, for putting it back: the Trash folder ("/h/.local/share/Trash"
/// or "/m/.Trash-1000"), the name N of the pair `files/N` and `info/N.trashinfo`, the identities
/// of those two folders as they were held, and what the file and its note were right after they
/// arrived.
struct CTrashedFile {
    std::string strTrash;
    std::string strName;
    CFileId filesFolder;
    CFileId infoFolder;
    CFileStat file;
    CFileStat note;
};

/// Moves the entry `name` (a plain name, no "/") of the held folder `dirFd` into the Trash.
/// `expected` is what the caller just saw of the entry with `StatAt(dirFd, name, false, ...)`
/// (that is, without following a link): the entry must be that very file, unchanged (identity,
/// size, times and stamp, `IsUnchanged`), when it is looked at first and again right before it
/// is renamed; after the rename, what arrived in the Trash is looked at once more, and when it
/// is another file (swapped in at that moment) it is put back under `name` and nothing is
/// trashed. Only a regular file or a symbolic link (the link itself, not what it points to) is
/// trashed; a folder is refused. The file keeps its mode, owner, times and content: it is only
/// renamed.
///
/// True when the file is in the Trash with its note. False with a sentence in `strError` that
/// says why and does not name the file (the caller does: "the Trash folder /m/.Trash-0 is a
/// link, so it is not used"); the file is then where it was, and no note is left for it. The one
/// exception is a file swapped in during the rename that cannot be put back (its name has been
/// taken again meanwhile): it stays in the Trash with its note, and `strError` says where.
/// Nothing is ever deleted for good, nothing is written outside the Trash and the data folders
/// leading to it, and a folder another user could control is never used. Every step is one
/// system call on a local folder; the flush waits for the disk as long as the disk takes.
/// Reads HOME and XDG_DATA_HOME; safe on any thread as long as no thread changes them.
/// When `pTrashed` is given and the file is in the Trash, it says where.
bool MoveToTrashAt(int dirFd, const char* name, const CFileStat& expected, std::string& strError,
                   CTrashedFile* pTrashed = nullptr);

/// `MoveToTrashAt` that calls `beforeRename` between the last look at the entry and its rename:
/// the moment at which another program could still put another file in its place. For the
/// tests of that moment, which cannot be made to happen otherwise.
bool MoveToTrashAtWithPause(int dirFd, const char* name, const CFileStat& expected,
                            const std::function<void()>& beforeRename, std::string& strError,
                            CTrashedFile* pTrashed = nullptr);
