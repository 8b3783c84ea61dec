#pragma once

#include "engine/FileEntry.h"

#include <cstdint>
#include <string>
#include <string_view>

/// How `tovfind` prints its results.
enum class EOutputFormat {
    /// Each source path, then its similar targets indented by two blanks; names escaped for a
    /// terminal (`EscapeForTerminal`).
    Text,
    /// One line per pair: source, a tab, target; tab, newline, carriage return, backslash and
    /// the invisible format characters escaped.
    Tsv,
    /// One object with the pairs and the counts; bytes that are not UTF-8 are kept as \udcXX,
    /// invisible format characters written as \uXXXX.
    Json,
};

/// A text for a TSV field: tab, newline, carriage return and backslash become \t \n \r \\,
/// and an invisible format character (category Cf and the tag block U+E0000 to U+E007F: a
/// name must not display reversed) \xNN per byte of its UTF-8.
[[nodiscard]] std::string EscapeTsv(std::string_view text);
/// `EscapeTsv`, appended to `out` (no allocation of its own on the output path).
void AppendEscapeTsv(std::string_view text, std::string& out);

/// A JSON string with its quotes. Bytes that are not part of valid UTF-8 are written as
/// \udc80 to \udcff (the surrogate escape), so that a reader can restore the exact bytes;
/// invisible format characters are written as \uXXXX (a surrogate pair above U+FFFF).
[[nodiscard]] std::string QuoteJson(std::string_view text);
/// `QuoteJson`, appended to `out` (no allocation of its own on the output path).
void AppendQuoteJson(std::string_view text, std::string& out);

/// A text that is safe to show on a terminal: a name with an escape sequence in it must not
/// set the title or clear the screen. Tab, newline and carriage return become \t \n \r, a
/// backslash becomes \\, and every other control character (C0, DEL, and the C1 characters
/// U+0080 to U+009F of valid UTF-8), every invisible format character (category Cf and the tag
/// block U+E0000 to U+E007F) and every byte that is not part of valid UTF-8 becomes \xNN per
/// byte. Since every backslash starts an escape, the exact bytes can be restored.
[[nodiscard]] std::string EscapeForTerminal(std::string_view text);
/// `EscapeForTerminal`, appended to `out` (no allocation of its own on the output path).
void AppendEscapeForTerminal(std::string_view text, std::string& out);

/// What `tovfind` prints: the similar pairs, the source files that have no similar target, or
/// the states of a check of a backup.
enum class EResultKind {
    Pairs,
    Unmatched,
    Backup,
};

/// Writes the pairs (or the unmatched sources) while they are found, in record order, so that the
/// search keeps none of them in memory. Records are gathered in a buffer of whole records and
/// written to the descriptor in blocks of about 1 MiB (or one by one for a terminal), so that
/// output cut off by a signal or a closed reader never ends in the middle of a record. JSON puts
/// the pairs first and the counts after them, so that nothing has to wait for the end. A record
/// (or the end of the document) that runs out of memory is taken back out of the buffer before
/// `std::bad_alloc` goes on, so the buffer holds whole records whatever happens.
class CResultWriter {
public:
    /// Writes to the open descriptor `fd` (not owned). With `bEveryRecord` each record is
    /// written at once (for a terminal that watches the search).
    CResultWriter(EOutputFormat format, int fd, bool bEveryRecord,
                  EResultKind kind = EResultKind::Pairs);
    CResultWriter(const CResultWriter&) = delete;
    CResultWriter& operator=(const CResultWriter&) = delete;

    /// A new source entry; its targets follow.
    void Source(const CFileEntry& source);
    /// A pair of the last source and this target.
    void Target(const CFileEntry& target);
    /// Writes what is still to come and the buffer. False when any output failed (a full disk,
    /// a closed pipe); `Error` then tells why. Nothing is written when the buffer is never
    /// finished (a refused run prints nothing). The end of the document is written once: a
    /// second call, after one that ran out of memory, only writes what is left.
    bool Finish(std::int64_t nSourceEntries, std::int64_t nTargetEntries);
    /// Writes the whole records gathered so far and nothing more: for a run that ends without
    /// the memory to finish its document. False when any output failed.
    bool Flush();

    /// A source file with no similar target: its path alone, one a line in text and tsv, an
    /// object with its path in json (the fields a pair has for each of its files).
    void Unmatched(const CFileEntry& source);
    /// `Finish` of the unmatched sources: json closes with the number of source files that
    /// took part and the number of folders and files that could not be read.
    bool FinishUnmatched(std::int64_t nSourceFiles, std::uint64_t nErrors);

    /// A file's state in a check of a backup (`EResultKind::Backup`): `state` is its word
    /// ("same", "differs", "missing", "extra"), `path` the file's. Text prints the word padded
    /// to seven characters, a blank and the path escaped for a terminal; tsv the word, a tab
    /// and the path (`EscapeTsv`); json an object {"state": ..., "path": ...}.
    void BackupState(std::string_view state, std::string_view path);
    /// `Finish` of a check of a backup: json closes with the four counts and the number of
    /// folders and files that could not be read.
    bool FinishBackup(std::uint64_t nSame, std::uint64_t nDiffer, std::uint64_t nMissing,
                      std::uint64_t nExtra, std::uint64_t nErrors);

    /// True once a write has failed; nothing more is written then.
    [[nodiscard]] bool HasFailed() const { return m_nError != 0; }
    /// The errno value of the failed write, or 0.
    [[nodiscard]] int Error() const { return m_nError; }
    /// The pairs handed over so far (written or still in the buffer).
    [[nodiscard]] std::int64_t Pairs() const { return m_nPairs; }
    /// The sources of those pairs.
    [[nodiscard]] std::int64_t PairSources() const { return m_nSources; }
    /// The unmatched sources handed over so far.
    [[nodiscard]] std::int64_t UnmatchedCount() const { return m_nUnmatched; }

private:
    /// Closes a JSON document's list of records, followed by `strCounts` (", \"key\": N..."),
    /// once; other formats have nothing to close. Writes out what is left; false after an error.
    bool CloseDocument(const std::string& strCounts);
    /// After a whole record: writes the buffer out when it is due.
    void EndRecord();
    /// Writes the whole buffer, going on after partial writes and interruptions.
    void WriteOut();

    EOutputFormat m_format;
    int m_fd; // not owned
    bool m_bEveryRecord;
    std::string m_strBuffer;
    std::string m_strSource;
    bool m_bFirstRecord = true;
    /// The end of the json document is in the buffer or written.
    bool m_bClosed = false;
    std::int64_t m_nPairs = 0;
    std::int64_t m_nSources = 0;
    /// The last source has had no pair handed over yet.
    bool m_bSourceWithoutPair = false;
    std::int64_t m_nUnmatched = 0;
    int m_nError = 0;
};
