#pragma once

#include "engine/FileEntry.h"

#include <cstdint>
#include <string_view>

/// The kind of a message box a run shows.
enum class EMessageKind {
    /// A refusal: stop icon, OK.
    Stop,
    /// The summary: information icon, OK.
    Information,
};

/// Everything a run tells or asks its surroundings. The window implements it in the main
/// frame; the command line and the tests have their own. Every call comes on the thread that
/// runs the search. Defaults do nothing, so a host implements what it shows.
class ISearchHost {
public:
    virtual ~ISearchHost() = default;

    /// A run begins: Reset is greyed out, both result lists are emptied and cannot be sorted,
    /// the trees ignore input.
    virtual void OnRunStarting() {}
    /// The Start/Stop button becomes Stop and the options are disabled (true), or back to
    /// Start with the options enabled and pane 0 of the status bar empty (false).
    virtual void OnRunStateChanged(bool bRunning) { (void)bRunning; }
    /// The trees take input again.
    virtual void OnRunEnded() {}
    /// No criterion is chosen; after the refusal was shown: the Options page comes to the front
    /// with Name focused.
    virtual void OnNoCriterion() {}
    /// The keyboard focus goes to the source tree (side 1) or the target tree (side 2).
    virtual void FocusTree(std::int32_t nSide) { (void)nSide; }

    /// The comparison begins: relationship Show All, both status lines shown, progress at 0.
    virtual void OnCompareStarting() {}
    /// The comparison has ended: progress hidden, pane 1 empty, status lines hidden.
    virtual void OnCompareFinished() {}
    /// After the summary: sorting comes back when there are source entries, and "Search within
    /// results" becomes available or not.
    virtual void OnRunCompleted(std::int64_t nSourceEntries, std::int64_t nTargetEntries) {
        (void)nSourceEntries;
        (void)nTargetEntries;
    }

    /// Pane 0 of the status bar.
    virtual void SetStatusText(std::string_view text) { (void)text; }
    /// Pane 1 of the status bar ("Source: %lu of %lu").
    virtual void SetProgressText(std::string_view text) { (void)text; }
    /// The progress bar, 0 to 1000; sent only when the position changes.
    virtual void SetProgress(int nPosition) { (void)nPosition; }
    /// The status lines of the two result views: the files under examination. Refreshed at the
    /// yield steps that process events, not for every file.
    virtual void SetStatusLines(std::string_view sourcePath, std::string_view targetPath) {
        (void)sourcePath;
        (void)targetPath;
    }

    /// Whether the host takes an entry for each recorded result through the three calls
    /// below (asked when a comparison begins). A host whose lists watch the store
    /// (`IResultObserver`) says no, so that a run makes no entry per pair.
    [[nodiscard]] virtual bool TakesRecordedEntries() const { return true; }
    /// A source entry was recorded (valid until the call returns); it is the store's next
    /// source.
    virtual void OnSourceRecorded(const CFileEntry& entry) { (void)entry; }
    /// A target entry was recorded (valid until the call returns): the next pair.
    virtual void OnTargetRecorded(const CFileEntry& entry) { (void)entry; }
    /// A source file that takes part in the run met no similar target (the entry is valid
    /// until the call returns). Comes only when the engine keeps them
    /// (`CSearchEngine::SetKeepUnmatched`), in walk order, once the source is decided: right
    /// after its comparisons, so never for a source that an interruption left undecided.
    virtual void OnSourceUnmatched(const CFileEntry& entry) { (void)entry; }

    /// Processes pending user input (at most about 60 times a second); a press on Stop calls
    /// the engine's `OnStartStop` or `RequestStop` from here.
    virtual void PumpMessages() {}
    /// Puts "Interrupt the search?" with Yes and No; true for Yes.
    virtual bool AskInterrupt() { return true; }
    /// A message box of the run.
    virtual void ShowMessage(EMessageKind kind, std::string_view text) {
        (void)kind;
        (void)text;
    }
    /// A folder or file that could not be read ("cannot read folder /x: Permission denied").
    /// The run goes on without it.
    virtual void OnReadError(std::string_view message) { (void)message; }
};
