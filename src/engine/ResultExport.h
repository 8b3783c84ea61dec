#pragma once

#include "engine/FileEntry.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Exporting what the result lists show, for a spreadsheet or a script.
//
// CSV: UTF-8 without a byte order mark, one header line, one record per pair or file, every line
// ended by CR LF (as RFC 4180 has it; readers that expect LF take it as well). A field is put in
// double quotes when it holds a comma, a double quote, a CR or a LF, or begins or ends with a
// blank or a tab (some readers trim those otherwise); a double quote inside is doubled.
// Columns of pairs: source_path,source_size,source_modified,target_path,target_size,
// target_modified; columns of files: path,size,modified.
//
// JSON: UTF-8, {"pairs":[{"source":{"path":P,"size":N,"modified":T},"target":{...}},...]} or
// {"unmatched":[{"path":P,"size":N,"modified":T},...]}, one record a line. Strings follow JSON:
// '"', '\' and every control character below U+0020 are escaped (\b \f \n \r \t, else \u00XX),
// and so are U+2028 and U+2029, which older JavaScript does not take raw.
//
// Paths, in both formats: a file name is bytes and need not be UTF-8, while both formats must be
// valid UTF-8. So before a path is quoted for either format, each byte that is not part of a
// well-formed UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF)
// becomes the four characters \xHH (two lower-case hex digits), and a backslash itself becomes
// \\ (two backslashes). Everything else stays as it is. The rule can be reversed exactly: read
// the text from left to right; "\\" is one backslash, "\xHH" is the byte HH, and no other
// backslash occurs. In JSON the escape comes first and JSON's own quoting second, so that a
// backslash in a name reads "\\\\" in the file and "\\" once parsed - the same text as in CSV.
//
// Incomplete results (a stopped search; for files without a match also source folders that
// could not be read) say so in a way no reader of either format can miss or misread: in CSV the
// header gets a last column "incomplete" and every record the field "true" there (a column of
// its own, so that a reader that picks columns by name or by number reads the others as
// before, and a file with no records still says it in its header); in JSON the object begins
// with "incomplete":true. Complete results have neither.
//
// Sizes are plain decimal integers (64-bit). Modification times are ISO 8601 local times with
// the offset from UTC, to the second: 2024-05-01T13:45:00+02:00 (+00:00 where local time is
// UTC). Where the offset of the moment is not a whole number of minutes (the local mean times
// before time zones) the time is given in UTC with a Z; a time that has no date of year 0000 to
// 9999 is written as an empty field in CSV and as null in JSON.

class CResultStore;

/// The format of an export.
enum class EExportFormat { Csv, Json };

/// A pair as the list shows it: a target entry and its source entry (neither owned).
struct CExportPair {
    const CFileEntry* pSource = nullptr;
    const CFileEntry* pTarget = nullptr;
};

/// The text of an export of the pairs, in the given order, into `out` (replaced). False, with
/// `out` untouched and `strError` saying why, when a pair lacks an entry. Holds the whole text
/// in memory: for a file, `ExportPairsToFile` writes it in blocks. With `bIncomplete` the
/// export carries the mark of incomplete results.
bool ExportPairs(std::span<const CExportPair> pairs, EExportFormat format, std::string& out,
                 std::string& strError, bool bIncomplete = false);

/// The text of an export of single files (the unmatched sources), in the given order, into
/// `out` (replaced). False, with `out` untouched, when an entry is missing.
bool ExportFiles(std::span<const CFileEntry* const> files, EExportFormat format, std::string& out,
                 std::string& strError, bool bIncomplete = false);

/// What an export written to a file may do with a file that is at its name.
enum class EExistingFile {
    /// Nothing is replaced: when the name is taken, or is taken by the time the export is
    /// complete, the export fails with "File exists" and what is there stays. For a name the
    /// user was not asked about.
    Keep,
    /// A regular file at the name is replaced (the user agreed to it). A new name is taken as
    /// with `Keep`.
    Replace,
};

/// Writes the export of the pairs to the file `path` the way `WriteFileSafely` does, in blocks
/// of about 1 MiB, so that a million pairs do not make a 200 MB text in memory first. False,
/// with the reason in `strError` ("cannot write /x/pairs.csv: No space left on device"), when
/// an entry is missing (then nothing is touched) or the file cannot be written.
bool ExportPairsToFile(const std::string& path, std::span<const CExportPair> pairs,
                       EExportFormat format, EExistingFile existing, std::string& strError,
                       bool bIncomplete = false);

/// `ExportPairsToFile` for single files (the unmatched sources).
bool ExportFilesToFile(const std::string& path, std::span<const CFileEntry* const> files,
                       EExportFormat format, EExistingFile existing, std::string& strError,
                       bool bIncomplete = false);

/// `ExportPairsToFile` for pairs of a store, by pair number, in the given order (what the
/// target list shows): each pair's entries are made from the store's sets as it is written,
/// so a million pairs take no million entries. Every number must be a stored pair; a pair
/// that is not refuses the export before anything is touched ("cannot export pair 3 of 9: it
/// is no longer among the results"). A stored pair always has its source: the store removes a
/// source only with its last pair.
bool ExportStorePairsToFile(const std::string& path, const CResultStore& store,
                            std::span<const std::uint32_t> pairs, EExportFormat format,
                            EExistingFile existing, std::string& strError,
                            bool bIncomplete = false);

/// `ExportStorePairsToFile` for the store's unmatched files, by unmatched number.
bool ExportStoreFilesToFile(const std::string& path, const CResultStore& store,
                            std::span<const std::uint32_t> unmatched, EExportFormat format,
                            EExistingFile existing, std::string& strError,
                            bool bIncomplete = false);

/// Writes `text` to `path` so that the path holds either its old file or the whole new text,
/// never a part: the text goes into a new file in the same folder (a hidden ".tov-export-" name
/// made by `CreateTemporaryAt`, which `RemoveStaleTemporaries` knows), which is flushed to the
/// disk and then renamed onto `path`. The folder of `path` is opened once and every step acts
/// relative to it; nothing is ever opened at `path` itself.
///
/// Only a new name or a regular file takes the export. A file there is replaced when
/// `existing` allows it, and the replacement gets its permission bits (not its set-user,
/// set-group and sticky bits); a new file gets 0666 less the umask. Refused with a message,
/// touching nothing: a symbolic link at `path` (to a file, to a folder or to nothing; it is
/// never followed and never replaced), a folder, a device, a FIFO or a socket. What `path`
/// holds is looked at when the export starts and again right before the rename, so that one
/// put there meanwhile is refused as well.
///
/// On failure (no permission, a full disk, a refused name) the temporary file is removed, the
/// old file stays, and `strError` gives the operation, the path and the reason.
bool WriteFileSafely(const std::string& path, std::string_view text, EExistingFile existing,
                     std::string& strError);

/// The pieces of the export's text, for writers of other lists that must read as it does:
/// the reversible text of a path ("\\" for a backslash, "\xHH" for a byte outside well-formed
/// UTF-8), a CSV field quoted where a reader could split or trim it, a JSON string, and the
/// ISO 8601 form of a time value (false, with nothing appended, when it has no date of year
/// 0000 to 9999). Each appends to `out`.
void AppendEscapedPath(std::string_view path, std::string& out);
void AppendCsvField(std::string_view text, std::string& out);
void AppendJsonString(std::string_view text, std::string& out);
bool AppendIsoTime(std::int64_t time, std::string& out);
