#pragma once

// moc, which reads the files of a widget test that include this header, cannot parse the
// standard library headers that the engine's headers bring; it needs nothing from them.
#ifndef Q_MOC_RUN
#include "engine/ResultStore.h"
#include "engine/SearchHost.h"
#endif

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CDigestCache;
class CFileListModel;
class CMainFrame;
class CSearchEngine;

/// The searches of the window: the engine, the result store it fills, the models of the lists
/// over that store, and the state of a run. It is the engine's host (`ISearchHost`): a run
/// starts in `OnStartStop` and returns when it has ended, on the window's thread; the yield
/// step (`PumpMessages`) takes the new rows into the lists in batches and is the only place a
/// run lets events through.
///
/// What a run holds is safe from those events: every command that frees or replaces the store
/// or the models refuses in a run state (`CMainFrame::Allows`): Reset (here), the file
/// commands, undo, the rules and the export (`CFileCommands`). Start during a run only asks it
/// to stop, and a close asks "Interrupt the search?" and closes once the run has returned.
///
/// The session tells the frame what changes through the frame's public interface: the status
/// panes, the progress bar, the Start button, the command states, and the views
/// (`CResultViews`) for captions and the relationship.
class CSearchSession final : public ISearchHost {
public:
    /// Makes the engine over the options record and filter pages of the frame's start bar and
    /// the models over its store, and gives the models to the frame's result views; after the
    /// frame's client area is built.
    explicit CSearchSession(CMainFrame& frame);
    ~CSearchSession() override;
    CSearchSession(const CSearchSession&) = delete;
    CSearchSession& operator=(const CSearchSession&) = delete;

    /// The Start/Stop command: while idle it runs a search of the trees' checked roots (a tree
    /// without a check is refused by name) and returns when the run has ended; during a run it
    /// asks the run to stop at its next yield step. Refused during a file command.
    void OnStartStop();
    /// Reset: clears the trees' checks, the options and the results, rows first. Refused during
    /// a run (it would free what the run holds) and during a file command.
    void OnReset();
    /// Check Backup: opens a window of its own that checks each checked source root against
    /// the checked target root of the same rank (the first against the first, and so on),
    /// with the leave-out list and the filters of the Options pages as they are now. Refused
    /// during a run and a file command; the main window goes on meanwhile.
    void OnCheckBackup();
    /// Save Catalogue: a catalogue of the target set of the last search or of the checked target
    /// folders, as the user chooses; Forget Remembered Contents: empties the cache after a
    /// question. Both refused during a run and a file command.
    void OnSaveCatalogue();
    void OnForgetContents();
    /// Whether the window may close now. During a run: asks "Interrupt the search?"; on Yes
    /// the run stops and the window closes once it has returned; either way false.
    [[nodiscard]] bool MayClose();

    /// True while a search runs.
    [[nodiscard]] bool IsRunning() const;
    /// The contents remembered between searches: opened at the first content search that the
    /// Options page lets remember them, or here, and kept for the life of the window (other
    /// windows and `tovfind` share the database). Never null; it may have failed to open
    /// (`CDigestCache::IsOpen`), with a message.
    [[nodiscard]] std::shared_ptr<CDigestCache> RememberedContents();
    /// Shows in one box what the cache has to say (a damaged file set aside, a folder refused),
    /// if anything.
    void ShowCacheMessages();
    /// The engine of the searches and the store of their results.
    [[nodiscard]] CSearchEngine& Engine() const { return *m_pEngine; }
    /// The models of the source and the target list, and of the source files without a match,
    /// over the engine's store; the empty model the target list shows with the latter.
    [[nodiscard]] CFileListModel& SourceModel() const { return *m_pSourceModel; }
    [[nodiscard]] CFileListModel& TargetModel() const { return *m_pTargetModel; }
    [[nodiscard]] CFileListModel& UnmatchedModel() const { return *m_pUnmatchedModel; }
    [[nodiscard]] CFileListModel& EmptyModel() const { return *m_pEmptyModel; }
    /// The last run found pairs: the similar files may be sorted. False during a run.
    [[nodiscard]] bool HasSortablePairs() const { return m_bSortablePairs; }
    /// The checked source roots of the last run that was not a search within results: the
    /// files without a match keep their paths below them when they are copied.
    [[nodiscard]] const std::vector<std::string>& RunSourceRoots() const {
        return m_arrRunSourceRoots;
    }

    // ISearchHost: what a run shows in the window.
    void OnRunStarting() override;
    void OnRunStateChanged(bool bRunning) override;
    void OnRunEnded() override;
    void OnNoCriterion() override;
    void FocusTree(std::int32_t nSide) override;
    void OnCompareStarting() override;
    void OnCompareFinished() override;
    void OnRunCompleted(std::int64_t nSourceEntries, std::int64_t nTargetEntries) override;
    void SetStatusText(std::string_view text) override;
    void SetProgressText(std::string_view text) override;
    void SetProgress(int nPosition) override;
    void SetStatusLines(std::string_view sourcePath, std::string_view targetPath) override;
    /// No: the lists hear of new results from the store.
    [[nodiscard]] bool TakesRecordedEntries() const override { return false; }
    void PumpMessages() override;
    bool AskInterrupt() override;
    void ShowMessage(EMessageKind kind, std::string_view text) override;

private:
    /// Shows the rows recorded since the last call in all lists, one insertion per list.
    void TakeNewRows();
    /// The engine's summary `text` with its counts grouped in threes ("1 234 similar files"),
    /// the words and whatever follows them unchanged; `text` itself when it is not the summary
    /// of the results in the store.
    [[nodiscard]] std::string GroupedSummary(std::string_view text) const;

    // not owned: the frame owns the session
    CMainFrame& m_frame;
    // Declared before the models, which point into its store, so that it goes after them.
    std::unique_ptr<CSearchEngine> m_pEngine;
    std::unique_ptr<CFileListModel> m_pSourceModel;
    std::unique_ptr<CFileListModel> m_pTargetModel;
    std::unique_ptr<CFileListModel> m_pUnmatchedModel;
    /// What the target list shows while the source list shows the files without a match.
    CResultStore m_emptyStore;
    std::unique_ptr<CFileListModel> m_pEmptyModel;
    /// The window was asked to close during a run and the user agreed to interrupt it: the next
    /// question of the run is answered Yes without asking again, and the window closes when the
    /// run has returned.
    bool m_bInterruptConfirmed = false;
    bool m_bCloseAfterRun = false;
    /// A run ended at the criteria check: Name gets the focus once the options are enabled.
    bool m_bFocusNamePending = false;
    /// When the lists last took new rows during a run, and how long they wait before the next
    /// batch (see PumpMessages).
    std::chrono::steady_clock::time_point m_rowsTakenAt;
    std::chrono::steady_clock::duration m_rowsInterval{};
    bool m_bSortablePairs = false;
    std::vector<std::string> m_arrRunSourceRoots;
    /// Null until a run or a command first wants it.
    std::shared_ptr<CDigestCache> m_pCache;
};
