#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// A number in decimal with a single blank between groups of three digits counted from the
/// right: 0 -> "0", 1234 -> "1 234", 5000000000 -> "5 000 000 000".
[[nodiscard]] std::string FormatByteCount(std::uint64_t n);

/// Reads a number the way `atol` does: leading blanks skipped, an optional sign, then digits up
/// to the first other character; no digits give 0. Past the 64-bit range the value saturates.
[[nodiscard]] std::int64_t ParseAtol(std::string_view text);
