#pragma once

/// The texts a run shows, in one place, so that every front end says the same.
namespace TovText {
inline constexpr const char* NoCriterion = "Choose at least one option of similarity of files!";
inline constexpr const char* NoSourceFiles = "No files in the source!";
inline constexpr const char* NoTargetFiles = "No files in the target!";
inline constexpr const char* InterruptQuestion = "Interrupt the search?";
inline constexpr const char* CountingSource = "Counting of files in the source...";
inline constexpr const char* CountingTarget = "Counting of files in the target...";
/// printf format with the sources done and the source files counted, as unsigned long long.
inline constexpr const char* SourceProgress = "Source: %llu of %llu";
/// printf format with the target entries and the source entries, in this order, as unsigned
/// long long.
inline constexpr const char* Summary = "Under given options of similarity of files\n"
                                       "there are %llu similar files in the target\n"
                                       "for %llu files in the source.";
/// Added to the summary of a run without the content criterion: its pairs are not copies.
inline constexpr const char* ContentNotCompared =
    "\nContents were not compared: files found similar by their names, sizes or times may "
    "hold different data.";
/// The operation of a file whose content could not be read ("cannot read file /x: reason").
inline constexpr const char* CannotReadFile = "cannot read file";
/// The reason given for a file that is no longer the one listed.
inline constexpr const char* ChangedSinceListed = "it changed since it was listed";
} // namespace TovText
