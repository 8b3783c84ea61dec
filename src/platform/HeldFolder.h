#pragma once

#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

/// Opening a folder the way a search reached it, so that what is done in it afterwards happens
/// in that very folder: the root by its path, every folder below it by name from the one
/// above, never through a link, each one's identity checked on the way. The walk opens its
/// folders this way; so do the file operations before they act.

/// One step of the digest of a chain of folders: the digest of the folders down to and
/// including the one of identity `id`, from the digest of those above it (0 above the root).
/// Never 0.
[[nodiscard]] std::uint64_t FolderChainStep(std::uint64_t nAbove, const CFileId& id);

/// Looks at one folder on the way down: its level (0 is the root) and what `fstat` gave of
/// it. False refuses it, and the open fails with ESTALE.
using FolderCheck = std::function<bool(std::size_t nLevel, const CFileStat& stat)>;

/// Opens the folder `path`: its first `nRootLength` bytes name the root, which is opened by its
/// path with links followed (as a root the user gave); every name after that is opened from
/// the folder before with `O_DIRECTORY | O_NOFOLLOW`, so that no folder on the way is a link,
/// and every folder, the root included, goes to `check`. Doubled slashes are passed over.
/// Returns the descriptor (close-on-exec, the caller closes it), or -1 with `nError`: the
/// system's error, ELOOP or ENOTDIR where a folder has become a link or a file, ESTALE where
/// `check` refused. Touches nothing but the file system; safe on any thread.
[[nodiscard]] int OpenFolderFromRoot(std::string_view path, std::size_t nRootLength,
                                     const FolderCheck& check, int& nError);

/// `OpenFolderFromRoot` that checks the folders against the digest a search recorded of them
/// (`FolderChainStep` from the root down): ESTALE when any folder on the way is not the one it
/// saw. A digest of 0 (not known) checks nothing beyond the links.
[[nodiscard]] int OpenRecordedFolder(std::string_view path, std::size_t nRootLength,
                                     std::uint64_t nChain, int& nError);

/// The digest of the folders from the root down to `path`, as they are now (what a search
/// records); false with `nError` when one cannot be opened.
bool RecordFolderChain(std::string_view path, std::size_t nRootLength, std::uint64_t& nChain,
                       int& nError);
