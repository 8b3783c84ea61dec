#pragma once

#include "engine/FileEntry.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

/// How `tovfind` prints its results.
enum class EOutputFormat {
    /// Each source path, then its similar targets indented by two blanks.
    Text,
    /// One line per pair: source, a tab, target; tab, newline, carriage return and backslash
    /// escaped.
    Tsv,
    /// One object with the counts and the pairs; bytes that are not UTF-8 are kept as \udcXX.
    Json,
};

/// A text for a TSV field: tab, newline, carriage return and backslash become \t \n \r \\.
[[nodiscard]] std::string EscapeTsv(std::string_view text);

/// A JSON string with its quotes. Bytes that are not part of valid UTF-8 are written as
/// \udc80 to \udcff (the surrogate escape), so that a reader can restore the exact bytes.
[[nodiscard]] std::string QuoteJson(std::string_view text);

/// Writes the pairs while they are found, in record order, so that the search keeps none of
/// them in memory. JSON puts the counts first; its pairs wait in a temporary file until the
/// counts are known.
class CResultWriter {
public:
    CResultWriter(EOutputFormat format, std::FILE* pOut);
    ~CResultWriter();
    CResultWriter(const CResultWriter&) = delete;
    CResultWriter& operator=(const CResultWriter&) = delete;

    /// A new source entry; its targets follow.
    void Source(const CFileEntry& source);
    /// A pair of the last source and this target.
    void Target(const CFileEntry& target);
    /// Writes what is still to come and flushes. False when any output failed (a full disk, a
    /// closed pipe); `Error` then tells why.
    bool Finish(std::int64_t nSourceEntries, std::int64_t nTargetEntries);

    /// True once a write has failed; nothing more is written then.
    [[nodiscard]] bool HasFailed() const { return m_nError != 0; }
    [[nodiscard]] int Error() const { return m_nError; }

private:
    void Put(std::FILE* pFile, std::string_view text);

    EOutputFormat m_format;
    std::FILE* m_pOut;             // not owned
    std::FILE* m_pPairs = nullptr; // owned: the JSON pairs until the counts are known
    std::string m_strSource;
    std::string m_strLine;
    bool m_bFirstPair = true;
    int m_nError = 0;
};
