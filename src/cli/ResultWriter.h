#pragma once

#include "engine/ResultStore.h"

#include <cstdio>
#include <string>
#include <string_view>

/// How `tovfind` prints its results.
enum class EOutputFormat {
    /// Each source path, then its similar targets indented by two blanks.
    Text,
    /// One line per pair: source, a tab, target; tab, newline and backslash escaped.
    Tsv,
    /// One object with the counts and the pairs; bytes that are not UTF-8 are kept as \udcXX.
    Json,
};

/// A text for a TSV field: tab, newline, carriage return and backslash become \t \n \r \\.
[[nodiscard]] std::string EscapeTsv(std::string_view text);

/// A JSON string with its quotes. Bytes that are not part of valid UTF-8 are written as
/// \udc80 to \udcff (the surrogate escape), so that a reader can restore the exact bytes.
[[nodiscard]] std::string QuoteJson(std::string_view text);

/// Writes the pairs of the store in record order. Returns false when the output failed
/// (a full disk, a closed pipe).
bool WriteResults(const CResultStore& store, EOutputFormat format, std::FILE* out);
