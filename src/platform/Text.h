#pragma once

#include <string>
#include <string_view>

/// Case-insensitive comparison of two names or paths by Unicode case folding, character by
/// character, so that a multibyte character is never split. When either text is not valid
/// UTF-8 both are compared by their bytes. Returns <0, 0 or >0.
[[nodiscard]] int CompareNoCase(std::string_view a, std::string_view b);

/// Exact comparison by bytes. Returns <0, 0 or >0.
[[nodiscard]] int CompareExact(std::string_view a, std::string_view b);

/// The order in which a folder's entries are visited and shown: `CompareNoCase`, ties broken
/// by the exact bytes, so that the order is total and the same on every file system.
[[nodiscard]] bool NameLess(std::string_view a, std::string_view b);

/// A key with FoldCase(a) == FoldCase(b) exactly when CompareNoCase(a, b) == 0: the folded
/// text of valid UTF-8, the bytes themselves otherwise. Appends to `out`.
void AppendFoldedKey(std::string_view text, std::string& out);

/// Whether the text is well-formed UTF-8.
[[nodiscard]] bool IsValidUtf8(std::string_view text);
