#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

/// The place of each text in the program's order of names: the folded key of `AppendFoldedKey`
/// (case and the encoding of accents ignored), ties broken by the exact bytes, as `NameLess`.
/// Returns one rank per text, dense from 0: rank(a) < rank(b) exactly when NameLess(a, b), and
/// equal texts get equal ranks. A sort then compares two small numbers instead of two texts.
///
/// The keys are built once per text, held in one buffer for the call only, and sorted by 16
/// bytes at a time, so that names with long common beginnings ("IMG_2023...") cost no more than
/// a few passes. Texts must not hold NUL bytes (no file name or path does). Fits texts that are
/// mostly distinct, such as file names.
[[nodiscard]] std::vector<std::uint32_t> RankTexts(std::span<const std::string_view> texts);

/// The same ranks for texts that repeat a lot, such as the folders of many files: every
/// distinct text gets its key built once.
[[nodiscard]] std::vector<std::uint32_t> RankRepeatedTexts(std::span<const std::string_view> texts);
