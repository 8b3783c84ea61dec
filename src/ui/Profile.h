#pragma once

#include <QString>

#include <initializer_list>
#include <optional>
#include <vector>

/// The program's settings store: `QSettings("Orvane", "Tov")`, on Linux the file
/// ~/.config/Orvane/Tov.conf. Values are strings of decimal integers separated by single blanks,
/// so that every reader parses the same way and a hand-edited file degrades value by value.
/// Failures of the store are silent: a value that cannot be read is its default, a write that
/// fails is lost.
namespace TovProfile {

/// The company and the application name under which every section lives.
inline constexpr const char* Organization = "Orvane";
inline constexpr const char* Application = "Tov";

/// The stored string of `strSection`/`strEntry`, or `strDefault` when there is none or it is
/// not a string. Reads the settings file.
[[nodiscard]] QString ReadString(const QString& strSection, const QString& strEntry,
                                 const QString& strDefault);

/// Stores `strValue` under `strSection`/`strEntry`. Writes the settings file (at the latest when
/// the process ends).
void WriteString(const QString& strSection, const QString& strEntry, const QString& strValue);

/// Splits `strValue` at blanks and reads the first `nCount` fields as decimal integers. A field
/// that is missing, is not an optionally signed run of digits, or lies outside the int range
/// gives an empty value in its place; the fields around it are still read.
[[nodiscard]] std::vector<std::optional<int>> ParseInts(const QString& strValue, int nCount);

/// The numbers in decimal separated by single blanks ("%d %d ..." form).
[[nodiscard]] QString FormatInts(std::initializer_list<int> numbers);

} // namespace TovProfile
