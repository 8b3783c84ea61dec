#pragma once

#include <string>
#include <string_view>

/// Compares two names or paths without regard to case or to how accents are encoded: both
/// are compared by their `AppendFoldedKey` keys, so "Report.TXT" equals "report.txt", "\u00c4"
/// equals "a\u0308" and "stra\u00dfe" equals "STRASSE". A byte that is not part of well-formed
/// UTF-8 compares by its value, after every character; the text around it still folds. Being
/// the order of the keys, it is transitive, as a sort needs; ASCII takes a fast path without
/// building keys. Returns <0, 0 or >0.
[[nodiscard]] int CompareNoCase(std::string_view a, std::string_view b);

/// Exact comparison by bytes. Returns <0, 0 or >0.
[[nodiscard]] int CompareExact(std::string_view a, std::string_view b);

/// The order in which a folder's entries are visited and shown: `CompareNoCase`, ties broken
/// by the exact bytes, so that the order is total and the same on every file system. To sort
/// many names, build each key once and compare (key, bytes) instead.
[[nodiscard]] bool NameLess(std::string_view a, std::string_view b);

/// Appends the sort key of `text` to `out`. Each maximal run of well-formed UTF-8 is brought
/// to canonical composed form with full Unicode case folding (ASCII: just lower case); every
/// other byte b becomes the two bytes 0xFF b, which no UTF-8 text holds. Two keys are equal
/// exactly when CompareNoCase() == 0, and comparing them by bytes (as `std::string` does)
/// gives the sign of CompareNoCase(). The key holds a NUL only where `text` does.
void AppendFoldedKey(std::string_view text, std::string& out);

/// Whether the text is well-formed UTF-8.
[[nodiscard]] bool IsValidUtf8(std::string_view text);
