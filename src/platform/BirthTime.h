#pragma once

#include <string>

/// Whether the file system holding the file at `path` keeps birth times: asks `statx` for the
/// birth time of that file (a final link not followed) and looks whether it came. Where the
/// kernel has no `statx`, none does. `CFileStat::timeCreated` holds the modification time for a
/// file without one, so this tells a real birth time from its stand-in.
///
/// Returns false with `nError` set to an errno value when the file cannot be examined (gone,
/// or a path the system refuses); `bKept` is then left alone. Touches nothing but the file
/// system; safe on any thread.
[[nodiscard]] bool KeepsBirthTime(const std::string& path, bool& bKept, int& nError);
