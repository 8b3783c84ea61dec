#pragma once

#include <string>
#include <string_view>

/// The attributes the file operations ask about, mapped onto POSIX.

/// A hidden file: its name begins with ".".
[[nodiscard]] bool IsHidden(std::string_view name);

/// Read-only: the current user may not write the file (the rule by which `rm` asks).
[[nodiscard]] bool IsReadOnly(const std::string& path);

/// System: the file belongs to another user than the current one.
[[nodiscard]] bool IsSystem(const std::string& path);

/// Gives the owner the write bit, keeping all other mode bits. Returns false when the mode
/// cannot be changed.
bool ClearReadOnly(const std::string& path);
