#pragma once

#include "platform/FileSystem.h"

#include <cstdint>
#include <string>
#include <string_view>

/// Replacing a copy by a link to its source: the target's name then leads to the source's bytes
/// (a hard link: the very same file; a clone: a file of its own that shares the source's blocks
/// on the disk), and the space the copy took is free. Done on held folders, on what the disk
/// holds at that moment, and whole or not at all: the target is never half replaced, and on any
/// failure it is what it was.

/// What the target becomes.
enum class ELinkKind : std::uint8_t {
    /// A hard link: the target's name leads to the source file itself, with the source's owner,
    /// mode and times; a change to one is a change to the other.
    HardLink,
    /// A shared-extent clone (`FICLONE`): a file of its own with the target's owner, mode,
    /// extended attributes and times, whose blocks are the source's until one of them is written.
    Clone,
};

/// How a replacement ended: done, or why it was refused. Every refusal leaves the target as it
/// was and nothing behind (no temporary file).
enum class ELinkOutcome : std::uint8_t {
    /// The target's name leads to the link or clone now.
    Replaced,
    /// The two are on different file systems (or mounts), where neither a link nor a clone can
    /// be made.
    OtherFileSystem,
    /// One of the two is not a regular file (a link, a folder, a FIFO...), now or as recorded.
    NotRegular,
    /// One of the two is not what the search recorded (identity, size, times, stamp), is not
    /// there any more, or changed while it was compared or linked.
    Changed,
    /// The target is the source already (a hard link of it): nothing to do.
    SameFile,
    /// Their bytes differ.
    ContentsDiffer,
    /// For a hard link: the source has another owner, group or mode than the target. A link
    /// would give the target the source's, which could open it to users the target was closed
    /// to, or take it from its owner; a clone keeps the target's own.
    MetadataDiffers,
    /// The file system cannot clone (EOPNOTSUPP, ENOTTY, EINVAL, EXDEV from `FICLONE`).
    CloneNotSupported,
    /// A call of the system failed (`nError`); `strError` says which, with the path.
    Failed,
};

/// One side of a replacement: the held folder of the file (`folderPath` is its path, only for
/// messages), the file's plain name in it, and what the search recorded of it (`StatAt` without
/// following a link). The path and the name are viewed, not copied: they must outlive the call.
struct CLinkSide {
    int dirFd = -1;
    std::string_view folderPath;
    const char* name = nullptr;
    CFileStat recorded;
};

/// What `ReplaceWithLink` did.
struct CLinkResult {
    ELinkOutcome outcome = ELinkOutcome::Failed;
    /// Why it was refused, as a sentence that names the file it is about ("/t/a.jpg has changed
    /// since it was found"). For `Replaced`, empty, or a warning that the old file could not be
    /// removed and where it is.
    std::string strError;
    /// The errno of the failed call, 0 when the refusal is not the system's.
    int nError = 0;
    /// The bytes given back to the file system: for a hard link the target's size, for a clone
    /// its allocated blocks; 0 when the old file had other names (its link count was above 1),
    /// and for every refusal.
    std::uint64_t nBytesFreed = 0;
    /// For `Replaced`: what the target's name leads to now (for a hard link the source, whose
    /// change time the link moved on: the caller records this in place of what it had).
    CFileStat target;
};

/// Replaces the file `target` by a hard link to `source`, or by a clone of it. Refuses (and
/// changes nothing) unless both are regular files on one file system, both are still what was
/// recorded, their bytes are equal (read again now, through descriptors opened with `O_NOFOLLOW`
/// from the held folders, byte for byte) and, for a hard link, they have the same owner, group
/// and mode.
///
/// The link or clone is made under a hidden temporary name ".tov-link-" and 16 hexadecimal
/// digits in the target's held folder; a clone is then given the target's owner (as root; a
/// user gives the group where it may), extended attributes, mode and times, and is flushed to the
/// disk. The temporary is checked (a link's file is the source; a clone has the source's size
/// and the source did not change meanwhile), the target is checked once more, and the temporary
/// and the target are exchanged in one step (`RENAME_EXCHANGE`): what was displaced is looked
/// at, and if it is not the recorded target (another file took its name at that moment) the
/// exchange is undone and the replacement refused as `Changed`. Where the file system cannot
/// exchange, the temporary is renamed over the target right after the last check. The folder is
/// flushed, then the old target is removed. On any failure before that last removal the
/// temporary is removed and the target is as it was.
///
/// Touches the target's folder only; the source is never written (a hard link moves its change
/// time on). Safe on any thread.
[[nodiscard]] CLinkResult ReplaceWithLink(const CLinkSide& target, const CLinkSide& source,
                                          ELinkKind kind);

/// Makes the hard link `name` of the held folder `dirFd` (at `folderPath`, for messages) a file
/// of its own again: the entry must be the regular file `linkedTo` (another name of it is
/// elsewhere). Its bytes, owner, mode, extended attributes and times are copied into a
/// temporary file beside it (as `WriteCopyAt` copies), which is flushed and exchanged with the
/// entry in one step; the entry's name then leads to the copy and the other names keep the
/// file. Where the file has no other name any more (its link count is 1) there is nothing to
/// separate and it returns true without a change. False with `strError` naming the file when
/// it is not `linkedTo`, or a step fails; the entry is then as it was. This is how the undo of
/// a link replacement gives the target its own bytes back.
bool SeparateLinkAt(int dirFd, std::string_view folderPath, const char* name,
                    const CFileId& linkedTo, std::string& strError);

/// The steps of `ReplaceWithLink`, at which a test can make it fail.
enum class ELinkStep : std::uint8_t {
    OpenFiles,
    Compare,
    MakeTemporary,
    CopyMetadata,
    CheckTemporary,
    Place,
    Flush,
    RemoveOld,
};

/// For tests only: when set, `ReplaceWithLink` calls it before each step; a value other than 0
/// is taken as the errno with which the step failed. It may also change the files at that
/// moment. Null in the program.
extern int (*g_pfnLinkStep)(ELinkStep step);

/// For tests only: when set, a clone is made by this in place of `ioctl(FICLONE)` (returns 0
/// or an errno), so that the rest of a clone's steps can be tested where no file system at hand
/// clones. Null in the program.
extern int (*g_pfnClone)(int fdTo, int fdFrom);
