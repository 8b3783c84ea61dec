#pragma once

#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The changes that deleting, moving and copying files make on disk. Each one touches only what
/// it names and reports a failure with an errno value (`nError`) or, where several steps can
/// fail, a whole sentence (`strError`, "cannot write /d/.tov-move-1a2b: No space left on
/// device"). Nothing here asks or decides: the file operations check first, then call these.
///
/// The functions that end in `At` act in a folder the caller holds open (`dirFd`), by a name in
/// it, so that what they do happens in that very folder whatever is renamed or linked above it
/// meanwhile; the folder's path they are given only goes into messages. None of them follows a
/// link.

/// Whether a failure with the errno `nError` will come back for every other file of the same
/// command (a full or read-only destination, a quota, a failing disk): the caller then stops
/// instead of trying the rest one by one.
[[nodiscard]] bool FailsForEveryFile(int nError);

/// Writes a whole copy of the open regular file `fdSource` into a new temporary file in the
/// held folder `dirFd` (`folderPath` is its path, for messages). `source` is what `StatFd` gave
/// of `fdSource` just before; the copy is of that file as it was then.
///
/// The temporary file is made with `O_EXCL | O_NOFOLLOW` under the name `pszPrefix` (".tov-move-"
/// or ".tov-copy-", which `RemoveStaleTemporaries` knows) followed by 16 hexadecimal digits, and
/// its name is handed back in `temporaryName`. It gets:
/// - the bytes; where the source has holes (fewer blocks than its size needs), only the ranges
///   with data are written and the holes stay holes;
/// - as root, the source's owner and group (a failure to give them is an error: a user's file
///   must not turn into root's); otherwise the group where the user may give it;
/// - the source's mode bits, except that a set-user-ID or set-group-ID bit is kept only where the
///   copy has the owner (and for set-group-ID also the group) that the source has, and the
///   source is owned by the effective user or the process is root: a copy made by a user never
///   gains another user's privileges;
/// - the extended attributes, POSIX ACLs included (an ACL that the destination folder would
///   have given the copy and the source does not have is taken away). A destination that cannot
///   hold an ACL, a `user.` or a `trusted.` attribute fails the copy, as losing them would widen
///   access or lose data; `security.` attributes (labels, capabilities) and other `system.` ones
///   are the destination system's to give and are left out where it refuses them, and a copy
///   made by a user never carries `security.capability`;
/// - the access and modification times of the source.
/// With `bWaitForDisk` the copy is on the disk (`fsync`) when this returns.
///
/// Last of all the source is looked at again (`StatFd`): when its size, modification time or
/// stamp differ from `source`, it changed while it was copied and the copy is of no use; it
/// fails with exactly "it changed while it was copied" (the caller names the source).
///
/// On failure the temporary file is removed, `temporaryName` is empty and `strError` says why,
/// with the path; `*pnError` (when given) is the errno of the failed call, 0 when the failure is
/// not the system's (the source changed, or is not a regular file). The descriptor's
/// `O_NONBLOCK` is cleared; the copy does not depend on its file position, which may move.
/// Touches only the new file.
bool WriteCopyAt(int fdSource, const CFileStat& source, int dirFd, std::string_view folderPath,
                 const char* pszPrefix, bool bWaitForDisk, std::string& temporaryName,
                 std::string& strError, int* pnError = nullptr);

/// Renames the entry `from` of the held folder `fromFd` to `to` in the held folder `toFd`,
/// never replacing what is there: the system refuses (`RENAME_NOREPLACE`, EEXIST) even for a
/// name taken at this very moment. Where the file system cannot refuse in the rename itself,
/// the name is first claimed with an empty file made with `O_EXCL`, which only this call can
/// have made, and the file renamed over it (the claim is removed when that fails).
bool RenameWithoutReplacing(int fromFd, const char* from, int toFd, const char* to, int& nError);

/// Renames `temporaryName` to `finalName`, both in the held folder `dirFd`. With `bReplace`
/// false a name that is taken (by a file, a folder or a link, even one that appears at this
/// moment) is never replaced: the system refuses the rename (`RENAME_NOREPLACE`) and `nError`
/// is EEXIST. Where the file system cannot refuse that way, the name is first claimed with an
/// empty file made with `O_EXCL`, which only this call can have made, and the file renamed over
/// it. With `bReplace` true, a file of that name is replaced in one step (`renameat`). On
/// failure the temporary file stays where it was: the caller removes it.
bool PlaceAt(int dirFd, const char* temporaryName, const char* finalName, bool bReplace,
             int& nError);

/// Puts the names of the held folder `dirFd` on the disk (`fsync` of the folder), so that a
/// file placed in it is still there after a crash: a move deletes its original only after
/// this. False with "cannot write the folder PATH: reason" in `strError` when the system
/// reports a failure; a file system that keeps no folders to flush (EINVAL) is not one.
bool FlushFolder(int dirFd, std::string_view folderPath, std::string& strError);

/// Makes the folders `below` ("DCIM/2024") inside the held folder `baseFd` (at `basePath`, for
/// messages) name by name, each with mode 0777 less the umask where it is missing, and opens
/// each from the one before with `O_DIRECTORY | O_NOFOLLOW`. Unlike `mkdir -p` a link is never
/// followed: a link (to a folder or not), a file or anything else in the way fails with
/// "cannot make the folder /d/DCIM: Not a directory"; a ".." name fails with EINVAL. Where other
/// users may write the destination, they cannot steer the copies elsewhere with a link. Empty names
/// (doubled slashes) and "." are passed over. Returns the descriptor of the last folder
/// (close-on-exec; the caller closes it; a new descriptor of `baseFd` when `below` names
/// none), or -1 with `strError` naming the first folder that could not be made or opened; the
/// folders made before it stay.
[[nodiscard]] int MakeFoldersAt(int baseFd, std::string_view basePath, std::string_view below,
                                std::string& strError);

/// Removes the temporary files that a run killed in the middle of a copy left in the held
/// folder `dirFd`: the regular files (not links) named ".tov-copy-", ".tov-move-" or
/// ".tov-export-" (an export never finished: text the program made, nobody's data) and 16
/// lower-case hexadecimal digits, owned by the effective user, last changed before this process
/// started. Nothing else is ever removed, and a copy that another run of the program is writing
/// now is changed after this process started and stays. The start of the process comes from
/// `/proc/self/stat` (a little earlier than it is, never later); where that cannot be read,
/// nothing is removed. Returns how many files were removed; a file that cannot be removed is
/// passed over. The program's other hidden names are never removed here: a ".tov-link-" may
/// hold the target that an exchange displaced, a ".tov-aside-" or ".tov-undo-" a file set
/// aside for a moment, a ".tov-journal-" what an undo needs; any of them may be a last copy.
std::size_t RemoveStaleTemporaries(int dirFd);

/// A fresh name for a temporary file: `pszPrefix` followed by 16 hexadecimal digits, different
/// for every call of this process and, by the process id and the clock, most likely of any
/// other; the caller still creates it with `O_EXCL` (or a link that fails on EEXIST) and tries
/// again on a clash. Touches nothing.
[[nodiscard]] std::string MakeTemporaryName(const char* pszPrefix);

/// Makes a new, empty file in the held folder `dirFd` under a fresh `MakeTemporaryName`
/// name, with `O_EXCL | O_NOFOLLOW` (nothing there is ever opened or followed) and the
/// permission bits `nMode & 0777` less the umask; a name that is taken costs another try, up
/// to 100. Returns the descriptor, open for writing and close-on-exec, with the name in
/// `name`: the caller closes it and removes the file when it does not keep it. -1 with the
/// errno in `nError` and `name` empty when no file could be made. Every temporary file of a
/// copy, a move, a clone, an export and a command's journal is made here.
[[nodiscard]] int CreateTemporaryAt(int dirFd, const char* pszPrefix, unsigned nMode,
                                    std::string& name, int& nError);

/// Gives the file `fdTo` (new, of the caller's making) the extended attributes of `fdFrom`, as
/// `WriteCopyAt` gives them to its copy: POSIX ACLs, `user.` and `trusted.` attributes or
/// failure; `security.` and other `system.` ones where the system takes them; an access ACL that
/// `fdTo` got from its folder and `fdFrom` does not have is taken away. `path` names `fdTo` in
/// `strError`; `*pnError` (when given) is the errno of the failed call.
bool CopyExtendedAttributes(int fdFrom, int fdTo, const std::string& path, std::string& strError,
                            int* pnError = nullptr);

/// For tests only: when set, `WriteCopyAt` calls it after the copy is complete, just before it
/// looks at the source again, so that a test can change the source at that moment. Null in the
/// program.
extern void (*g_pfnBeforeSourceRecheck)();

/// Removes a file's name (`unlink`); a folder is refused with EISDIR.
bool DeleteFilePath(const std::string& path, int& nError);

/// Renames `from` to `to` on one file system, replacing a file at `to` (`rename`). EXDEV when
/// the two are on different file systems; the caller then copies. Note that the system
/// renames a file onto a hard link of itself by doing nothing and reporting success: a caller
/// must rule that out before.
bool RenameFile(const std::string& from, const std::string& to, int& nError);

/// Sets the permission bits of a file to the low twelve bits of `nMode` (`chmod`).
bool SetFileMode(const std::string& path, std::uint32_t nMode, int& nError);

/// Copies the regular file `from` to `to` so that `to` is never seen half written: a copy as
/// `WriteCopyAt` makes it, but with the permission bits of `nMode` (its set-ID bits kept only
/// as `WriteCopyAt` keeps them), flushed to the disk, renamed onto `to` replacing a file of that
/// name, and the folder flushed. `from` must still be the file `expected` (device and inode)
/// and a regular file, else nothing is written. On any failure the temporary file is removed
/// and `to` is untouched. `from` is never changed. By path: the folders are opened when it is
/// called.
bool CopyFileReplacing(const std::string& from, const CFileId& expected, const std::string& to,
                       std::uint32_t nMode, std::string& strError);

/// `CopyFileReplacing` for a name that must be new: the copy never replaces anything. A file,
/// folder or link named `to` that is there before the copy starts, or that appears while it
/// runs, is left as it is and the copy fails with "cannot create TO: File exists". The
/// temporary file is named ".tov-copy-…"; on any failure it is removed.
bool CopyFileNew(const std::string& from, const CFileId& expected, const std::string& to,
                 std::uint32_t nMode, std::string& strError);

/// Makes the folder `path` and every missing folder above it, each with mode 0777 less the
/// umask, as `mkdir -p` does. A folder that is there already, or a link to one, is fine;
/// anything else in the way fails with "cannot make the folder /a/b: Not a directory". On
/// failure `strError` names the first folder that could not be made; the folders made before
/// it stay. Follows links: where others may write the destination, use `MakeFoldersAt`.
bool MakeFolders(const std::string& path, std::string& strError);

/// Copies into new names, written one by one and put in place together: the wait for the disk
/// (one `syncfs` per file system) is paid once for all of them rather than once per file, which
/// for many small files costs more than the copying. Each copy is whole or absent, and never
/// replaces a file. Copies written but not placed are removed, in their held folders, when the
/// object goes. Holds one descriptor per distinct destination folder and a few names per copy:
/// place them in batches.
class CNewCopies {
public:
    CNewCopies() = default;
    ~CNewCopies();
    CNewCopies(const CNewCopies&) = delete;
    CNewCopies& operator=(const CNewCopies&) = delete;

    /// Writes a copy of the open regular file `fdSource` (`source`: what `StatFd` gave of it)
    /// into a temporary file ".tov-copy-…" in the held folder `dirFd` (at `folderPath`), to be
    /// named `finalName` there, as `WriteCopyAt` does without waiting for the disk. Keeps its
    /// own descriptor of the folder (the caller's stays the caller's) until the copy is placed
    /// or removed. Fails at once, writing nothing, when `finalName` exists ("cannot create
    /// /d/name: File exists", EEXIST); on failure nothing is left and `*pnError` is as
    /// `WriteCopyAt` gives it.
    bool Write(int fdSource, const CFileStat& source, int dirFd, std::string_view folderPath,
               const char* finalName, std::string& strError, int* pnError = nullptr);
    /// The same by path: opens the folder of `to` and the source `from`, which must still be
    /// the file `expected`; the copy gets the permission bits `nMode`, as `CopyFileReplacing`.
    bool Write(const std::string& from, const CFileId& expected, const std::string& to,
               std::uint32_t nMode, std::string& strError);
    /// How many copies wait to be placed.
    [[nodiscard]] std::size_t Count() const { return m_copies.size(); }
    /// Waits until every written copy is on the disk, renames each onto its name unless that
    /// name was taken meanwhile, then puts the names of each folder on the disk (`fsync` of
    /// the folder). `placed(i, strError)` then hears of the i-th written copy, in the order
    /// written: an empty `strError` when it is in place and on the disk, else why not. A copy
    /// that could not be placed is removed; one whose folder could not be flushed stays under
    /// its name, but the caller must not count on it ("cannot write the folder /d: …").
    /// Empty afterwards.
    void Place(const std::function<void(std::size_t, const std::string&)>& placed);

private:
    /// A destination folder, held open from the first copy written into it until placed.
    struct CFolder {
        int fd; // owned
        CFileId id;
    };
    struct CCopy {
        std::size_t nFolder; // index into m_folders
        std::string folderPath;
        std::string temporary;
        std::string finalName;
    };
    /// `Write` with the permission bits `permissions` in place of the source's, when given.
    bool Add(int fdSource, const CFileStat& source, int dirFd, std::string_view folderPath,
             const char* finalName, const std::optional<std::uint32_t>& permissions,
             std::string& strError, int& nError);
    /// Closes the folders and forgets the copies.
    void Clear();

    std::vector<CFolder> m_folders;
    std::vector<CCopy> m_copies;
};
