#pragma once

/// The texts a run shows, in one place, so that every front end says the same.
namespace TovText {
inline constexpr const char* NoCriterion = "Choose at least one option of similarity of files!";
inline constexpr const char* NoSourceFiles = "No files in the source!";
inline constexpr const char* NoTargetFiles = "No files in the target!";
inline constexpr const char* InterruptQuestion = "Interrupt the search?";
inline constexpr const char* CountingSource = "Counting of files in the source...";
inline constexpr const char* CountingTarget = "Counting of files in the target...";
/// printf format with the sources done and the source files counted.
inline constexpr const char* SourceProgress = "Source: %lu of %lu";
/// printf format with the target entries and the source entries, in this order.
inline constexpr const char* Summary = "Under given options of similarity of files\n"
                                       "there are %d similar files in the target\n"
                                       "for %d files in the source.";
} // namespace TovText
