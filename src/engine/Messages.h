#pragma once

#include <string>
#include <string_view>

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

/// How a count is written: plain digits for the command line, whose output scripts read; the
/// window hands in its own, which groups the digits as its sizes are.
using NumberText = std::string (*)(unsigned long long);
inline std::string PlainNumber(unsigned long long n) {
    return std::to_string(n);
}

/// "1 file" or "N files": a count with the word that fits it, the singular for exactly one.
inline std::string Counted(unsigned long long n, std::string_view one, std::string_view many,
                           NumberText number = PlainNumber) {
    std::string text = number(n);
    text += ' ';
    text += n == 1 ? one : many;
    return text;
}

/// The summary of a run, from its target entries (the pairs) and its source entries.
inline std::string SummaryText(unsigned long long nTargets, unsigned long long nSources,
                               NumberText number = PlainNumber) {
    return std::string("Under given options of similarity of files\n") +
           (nTargets == 1 ? "there is " : "there are ") +
           Counted(nTargets, "similar file", "similar files", number) + " in the target\nfor " +
           Counted(nSources, "file", "files", number) + " in the source.";
}

/// "2 folders and 1 file could not be read.", with only the counts that are not 0; empty when
/// both are.
inline std::string UnreadableText(unsigned long long nFolders, unsigned long long nFiles,
                                  NumberText number = PlainNumber) {
    std::string text;
    if (nFolders > 0)
        text = Counted(nFolders, "folder", "folders", number);
    if (nFolders > 0 && nFiles > 0)
        text += " and ";
    if (nFiles > 0)
        text += Counted(nFiles, "file", "files", number);
    if (!text.empty())
        text += " could not be read.";
    return text;
}

/// "N files in the source have no similar file in the target.", the singular for one.
inline std::string UnmatchedText(unsigned long long nUnmatched, NumberText number = PlainNumber) {
    return Counted(nUnmatched, "file in the source has", "files in the source have", number) +
           " no similar file in the target.";
}
/// Added to the summary of a run without the content criterion: its pairs are not copies.
inline constexpr const char* ContentNotCompared =
    "\nContents were not compared: files found similar by their names, sizes or times may "
    "hold different data.";
/// Added to the summary of a run that the user stopped (or that narrowed the results of one):
/// files it never compared may have similar files, or lack them.
inline constexpr const char* StoppedIncomplete =
    "The search was stopped; the results are incomplete.";
/// printf format, with the pairs kept as unsigned long long: a run whose results would take more
/// memory than its budget (`CSearchEngine::SetResultBudget`) stops with it.
inline constexpr const char* ResultsOverBudget =
    "The search stopped because its results would not fit in memory. %llu pairs are shown.";
/// printf format, with the pairs kept: a run that ran out of memory all the same.
inline constexpr const char* OutOfMemory =
    "The search stopped because the memory ran out. %llu pairs are shown.";
/// The operation of a file whose content could not be read ("cannot read file /x: reason").
inline constexpr const char* CannotReadFile = "cannot read file";
/// The operation of a file whose content is not compared ("left out /x: reason").
inline constexpr const char* LeftOutFile = "left out";
/// The reason given for a file of a pseudo file system.
inline constexpr const char* PseudoFile =
    "a pseudo-file (as in /proc and /sys) has no stable content to compare";
/// The reason given for a file that is no longer the one listed.
inline constexpr const char* ChangedSinceListed = "it changed since it was listed";
} // namespace TovText
