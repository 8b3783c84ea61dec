#pragma once

#include <cstdint>
#include <functional>
#include <string>

/// Compares two files byte by byte, block after block, calling `yieldStep` after each block;
/// when it returns true (the user has just confirmed an interruption) the files count as
/// different. Files that cannot be opened, a read error, or lengths that differ when read
/// (a file that changed since it was listed) also count as different. The caller has already
/// decided the cheap cases: the same file is equal, different sizes differ.
[[nodiscard]] bool CompareFileContents(const std::string& sourcePath, const std::string& targetPath,
                                       const std::function<bool()>& yieldStep);
