#pragma once

#include "platform/FileSystem.h"

#include <cstdint>
#include <string>

/// The changes that deleting and moving files make on disk. Each one acts on one path, touches
/// nothing else, and reports a failure with an errno value (`nError`) or, where several steps
/// can fail, a whole sentence (`strError`, "cannot write /d/.tov-move-1a2b: No space left on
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
