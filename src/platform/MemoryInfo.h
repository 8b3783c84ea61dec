#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

/// The memory the system could give a program now without swapping, in bytes: MemAvailable of
/// `/proc/meminfo` (the kernel's estimate, page cache that can be dropped included), or free
/// physical pages where the file has no such line. Reads the file each time; nullopt when
/// neither can be read.
[[nodiscard]] std::optional<std::uint64_t> AvailableMemoryBytes();

/// The value of the MemAvailable line of a `/proc/meminfo` text, in bytes; nullopt without one
/// (or with a line that is not "MemAvailable: N kB").
[[nodiscard]] std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo);
