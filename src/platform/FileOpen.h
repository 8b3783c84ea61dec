#pragma once

#include <string>

/// Opens a file that a listing found to be a regular file, to read its content. The final
/// component is never followed when it has become a link (the open fails with ELOOP), a FIFO or
/// a device is not waited for (`O_NONBLOCK`), a terminal never becomes the controlling one, and
/// the descriptor is closed on exec. The caller must still compare what it got (`StatFd`) with
/// what it listed: this only makes the open itself safe.
///
/// Paths of `PATH_MAX` bytes or more, which the system refuses whole, are opened in pieces: the
/// leading folders, in chunks below `PATH_MAX` that end at a "/", each relative to the one
/// before (links among them are followed, as in any path), then the rest from the last of them.
///
/// Returns the descriptor, which the caller closes, or -1 with `nError` set to an errno value.
/// Safe on any thread; it touches nothing but the file system.
[[nodiscard]] int OpenForReading(const std::string& path, int& nError);

/// `OpenForReading` of the entry `name` of the open folder `nFolderFd`, with the same flags:
/// the name is never followed when it has become a link (ELOOP). Returns the descriptor, which
/// the caller closes, or -1 with `nError`. Safe on any thread.
[[nodiscard]] int OpenForReadingAt(int nFolderFd, const char* name, int& nError);
