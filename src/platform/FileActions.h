#pragma once

#include "platform/FileSystem.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// The changes that deleting, moving and copying files make on disk. Each one acts on one path,
/// touches nothing else, and reports a failure with an errno value (`nError`) or, where several
/// steps can fail, a whole sentence (`strError`, "cannot write /d/.tov-move-1a2b: No space left on
/// device"). Nothing here asks or decides: the file operations check first, then call these.

/// Removes a file's name (`unlink`); a folder is refused with EISDIR.
bool DeleteFilePath(const std::string& path, int& nError);

/// Renames `from` to `to` on one file system, replacing a file at `to` (`rename`). EXDEV when
/// the two are on different file systems; the caller then copies. Note that the system
/// renames a file onto a hard link of itself by doing nothing and reporting success: a caller
/// must rule that out before.
bool RenameFile(const std::string& from, const std::string& to, int& nError);

/// Sets the permission bits of a file to the low twelve bits of `nMode` (`chmod`).
bool SetFileMode(const std::string& path, std::uint32_t nMode, int& nError);

/// Copies the regular file `from` to `to` so that `to` is never seen half written: the bytes go
/// into a new temporary file in the folder of `to` (made with `O_EXCL` under a unique name),
/// which gets the permission bits `nMode` and the access and modification times of `from`, is
/// flushed to the disk (`fsync`), and is then renamed onto `to`, replacing a file of that name.
/// `from` must still be the file `expected` (device and inode) and a regular file, else
/// nothing is written. On any failure the temporary file is removed and `to` is untouched.
/// `from` is never changed.
bool CopyFileReplacing(const std::string& from, const CFileId& expected, const std::string& to,
                       std::uint32_t nMode, std::string& strError);

/// `CopyFileReplacing` for a name that must be new: the copy never replaces anything. A file,
/// folder or link named `to` that is there before the copy starts, or that appears while it
/// runs, is left as it is and the copy fails with "cannot create TO: File exists" (the system
/// refuses the final rename, `RENAME_NOREPLACE`, so there is no moment at which it could be
/// overwritten). The temporary file is named ".tov-copy-…"; on any failure it is removed.
bool CopyFileNew(const std::string& from, const CFileId& expected, const std::string& to,
                 std::uint32_t nMode, std::string& strError);

/// Makes the folder `path` and every missing folder above it, each with mode 0777 less the
/// umask, as `mkdir -p` does. A folder that is there already, or a link to one, is fine;
/// anything else in the way fails with "cannot make the folder /a/b: Not a directory". On
/// failure `strError` names the first folder that could not be made; the folders made before
/// it stay.
bool MakeFolders(const std::string& path, std::string& strError);

/// Copies into new names, written one by one and put in place together: the wait for the disk
/// (one `syncfs` per file system) is paid once for all of them rather than once per file, which
/// for many small files costs more than the copying. Each copy is whole or absent, and never
/// replaces a file, as with `CopyFileNew`. Copies written but not placed are removed when the
/// object goes. Holds a few paths per copy: place them in batches.
class CNewCopies {
public:
    CNewCopies() = default;
    ~CNewCopies();
    CNewCopies(const CNewCopies&) = delete;
    CNewCopies& operator=(const CNewCopies&) = delete;

    /// Writes the copy of `from` (still the file `expected`) into a temporary file in the
    /// folder of `to`, with the permission bits `nMode` and the times of `from`. Fails at once,
    /// writing nothing, when `to` exists ("cannot create TO: File exists") or the copy cannot
    /// be written; on failure nothing is left.
    bool Write(const std::string& from, const CFileId& expected, const std::string& to,
               std::uint32_t nMode, std::string& strError);
    /// How many copies wait to be placed.
    [[nodiscard]] std::size_t Count() const { return m_copies.size(); }
    /// Waits until every written copy is on the disk, then renames each onto its name unless
    /// that name was taken meanwhile. `placed(i, strError)` hears of the i-th written copy, in
    /// the order written: an empty `strError` when it is in place, else why not (the copy is
    /// then removed). Empty afterwards.
    void Place(const std::function<void(std::size_t, const std::string&)>& placed);

private:
    struct CCopy {
        std::string folder;
        std::string temporary;
        std::string finalName;
        std::uint64_t nDevice;
    };
    std::vector<CCopy> m_copies;
};
