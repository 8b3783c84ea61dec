#pragma once

#include "platform/Drives.h"
// moc cannot parse the standard library headers that the engine's headers bring; it needs
// nothing from them, as the host interface has no signals or slots.
#ifndef Q_MOC_RUN
#include "engine/ResultExport.h"
#include "engine/ResultStore.h"
#include "engine/SearchHost.h"
#endif

#include <QFont>
#include <QMainWindow>
#include <QString>

#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CFileEntry;
class CFileListModel;
class CHelpWindow;
class CSearchEngine;
class COptionsTabDlg;
class COrvSplitterWnd;
class CStartBar;
class CTovLeftSourceView;
class CTovLeftTargetView;
class CTovRightSourceView;
class CTovRightTargetView;
class CTovRightView;
class CFolderTreeCtrl;
class QAction;
class QCloseEvent;
class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QToolBar;
class QToolButton;

/// The program's only top-level window: menus, the toolbar, a client area split two by two
/// (source and target trees on the left, the two result lists on the right), the start bar and
/// the status bar. It remembers its placement under "MainWinPos"/"Placement" and its splitters
/// their pane sizes under "SplitterPos"; both are read when the frame is built and written when
/// it is destroyed.
///
/// Command states (enabled, checked, text) are refreshed from the frame's state when that state
/// changes: before a menu opens, when a tree's checks or current item change, when the focus
/// moves between panes, and after every command that changes the frame's members. An idle
/// window runs no timer.
///
/// The frame is also the host of the searches: the engine it owns runs inside `OnStartStop` and
/// shows what it does through the `ISearchHost` calls (MainFrameRun.cpp).
class CMainFrame : public QMainWindow, public ISearchHost {
    Q_OBJECT

public:
    /// `drives` become the roots of both trees. Reads the placement and the splitter layouts
    /// from the settings and lays the window out, but does not show it (`ShowWithStoredState`).
    explicit CMainFrame(const std::vector<CDriveInfo>& drives, QWidget* pParent = nullptr);
    /// Writes the placement, then deletes the splitters (which write their layouts) and with
    /// them the views.
    ~CMainFrame() override;

    /// The first show, in the stored state: maximized (3), minimized (2), otherwise normal.
    void ShowWithStoredState();

    /// Refreshes every command's enabled, checked and text state and the Start button's.
    void UpdateCommandStates();

    /// The action of a command number (`TovCommand::ECommand`), or null.
    [[nodiscard]] QAction* Action(int nCommand) const;

    /// Delete Checked Files and Move Checked Files To Folder: the checked target files, asking
    /// the questions of each file, with a progress window whose Cancel stops after the current
    /// file; files whose deletion could lose the only copy, and files the system refused, are
    /// listed in one box at the end (MainFrameFileOps.cpp).
    void OnDeleteCheckedFiles();
    void OnMoveCheckedFiles();
    /// Replaces the Select the Folder dialog of a move, for tests: the chooser returns the
    /// folder, or nullopt for a cancelled dialog. An empty chooser shows the dialog again.
    using FolderChooser = std::function<std::optional<std::string>()>;
    void SetFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }
    /// Copy Unmatched Files To Folder: the checked files of the source list while it shows the
    /// source files without a match, into a chosen folder, each with its path below its root.
    void OnCopyUnmatchedFiles();
    /// Replace Checked Files With Links, and With Clones: each checked target becomes a hard
    /// link to its source (or a clone of it) where their bytes are equal, and its rows go;
    /// the status bar's message pane says how many bytes were freed (MainFrameFileOps.cpp).
    void OnReplaceWithLinks();
    void OnReplaceWithClones();
    /// Undo Last Command: puts back what the last delete to the Trash, move, copy or link
    /// replacement did, as far as the disk still allows, and says what it did and what it could
    /// not do in one box. The lists are left as they are, since they no longer show the disk:
    /// the status bar says to search again (MainFrameUndo.cpp).
    void OnUndoLastCommand();
    /// Check Targets: a rule checks, unchecks or adds to the checks of the target rows the list
    /// shows, in one batch (MainFrameCheckRules.cpp). Refused during a run or a file command and
    /// while the files without a match are shown.
    void OnCheckTargets();
    /// Export Results: what the lists show, as a CSV or JSON file chosen in a file dialog.
    void OnExportResults();
    /// What the file dialog of Export Results gave: the name as the user typed or picked it,
    /// before its ending is added (empty for a cancelled dialog), and the type chosen.
    struct CExportChoice {
        std::string strPath;
        EExportFormat format = EExportFormat::Csv;
    };
    /// Replaces the file dialog of Export Results, for tests: the chooser returns what the
    /// dialog would have. Everything after the dialog (the ending, the question about a file
    /// of that name) runs as it does for the dialog's answer.
    using ExportPathChooser = std::function<CExportChoice()>;
    void SetExportPathChooser(ExportPathChooser chooser) { m_exportChooser = std::move(chooser); }
    /// Confirms a finished export in the status bar's message pane: "3 rows written to /x.csv"
    /// (the name's bytes shown as the lists show names). The text stays until the next prompt
    /// or message replaces it.
    void ReportExported(std::size_t nRows, const std::string& strPath);
    /// Whether the source list shows the source files without a match (and the target list
    /// nothing).
    [[nodiscard]] bool ShowsUnmatched() const { return m_bShowUnmatched; }
    /// What the empty target list says in place of its usual hint: why it is empty while the
    /// files without a match are shown, else nothing (the usual hint stands).
    [[nodiscard]] QString EmptyTargetListText() const;
    /// The model of the source files without a match.
    [[nodiscard]] CFileListModel& UnmatchedModel() const { return *m_pUnmatchedModel; }

    /// "Use the Trash": Delete sends files to the Trash; kept in the settings, on at first
    /// start.
    [[nodiscard]] bool UsesTrash() const { return m_bUseTrash; }

    /// The Start/Stop button's command: while idle it runs a search of the trees' checked roots
    /// and returns when the run has ended; during a run it asks the run to stop.
    void OnStartStop();

    /// The engine of the searches and the store of their results.
    [[nodiscard]] CSearchEngine& Engine() const { return *m_pEngine; }
    /// The models of the source and the target result list, over the engine's store.
    [[nodiscard]] CFileListModel& SourceModel() const { return *m_pSourceModel; }
    [[nodiscard]] CFileListModel& TargetModel() const { return *m_pTargetModel; }
    /// True while a search runs.
    [[nodiscard]] bool IsRunning() const;

    // ISearchHost: what a run shows in the window (MainFrameRun.cpp).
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

    /// Every help request: `nCommand` `HelpContext` opens the topic of `nData`, anything else
    /// the contents. A missing help file is reported in a message box.
    void WinHelp(unsigned nData, unsigned nCommand);
    static constexpr unsigned HelpContext = 1;
    static constexpr unsigned HelpFinder = 11;
    /// The help file, found beside the executable or in the share folder when the frame is built;
    /// empty when there is none.
    [[nodiscard]] const QString& HelpFilePath() const { return m_strHelpFile; }
    void SetHelpFilePath(const QString& strPath) { m_strHelpFile = strPath; }
    /// The help window once help has been asked for, else null.
    [[nodiscard]] CHelpWindow* HelpWindow() const { return m_pHelpWindow; }

    /// Writes `strText` into status pane 0 (the message pane) or 1.
    void SetPaneText(int nPane, const QString& strText);
    [[nodiscard]] QString PaneText(int nPane) const;
    /// The rectangle of status pane 0 in the status bar, where the progress bar goes.
    [[nodiscard]] QRect MessagePaneRect() const;

    /// The stored show command's meaning.
    static constexpr int ShowNormal = 1;
    static constexpr int ShowMinimized = 2;
    static constexpr int ShowMaximized = 3;
    /// A placement number that was not stored or could not be read: the window system chooses.
    static constexpr int UseDefault = INT_MIN;
    /// The largest window size and distance from the origin that a stored placement may name;
    /// X11 and Qt take no larger window, and anything beyond is a damaged value.
    static constexpr int PlacementLimit = 32767;

    /// Where a normal window stored at `stored` (frame position, client size) goes on a screen
    /// whose free area is `available`: shrunk to the area, raised to `minimum` as far as the area
    /// allows, and moved by as little as puts it wholly inside the area.
    [[nodiscard]] static QRect FitToArea(const QRect& stored, const QSize& minimum,
                                         const QRect& available);

    // The four panes; set when the client area is built, owned by the splitters.
    CTovRightTargetView* m_pRightTargetView = nullptr;
    CTovRightSourceView* m_pRightSourceView = nullptr;
    CTovLeftTargetView* m_pLeftTargetView = nullptr;
    CTovLeftSourceView* m_pLeftSourceView = nullptr;

    /// Bold 10-point font of the Start/Stop button.
    QFont m_fontStartButton;
    /// Height of a drop-down-list combo box; the panes' bands are 2 pixels lower.
    int m_nComboHeight = 0;

    // Widget children of the frame.
    QStatusBar* m_pStatusBar = nullptr;
    QToolBar* m_pToolBar = nullptr;
    // not owned: the start bar owns the tab dialog
    COptionsTabDlg* m_pOptionsTab = nullptr;
    // a widget child of the frame
    CStartBar* m_pStartBar = nullptr;

    /// Last known position, size and show command of the window.
    int m_nWinX = UseDefault;
    int m_nWinY = UseDefault;
    int m_nWinCX = UseDefault;
    int m_nWinCY = UseDefault;
    int m_nShowCmd = ShowNormal;

    // Owned by the frame: the outer one is deleted first and takes the nested ones with it.
    COrvSplitterWnd* m_pOuterSplitter = nullptr;
    COrvSplitterWnd* m_pLeftSplitter = nullptr;
    COrvSplitterWnd* m_pRightSplitter = nullptr;

    /// The list appearance switches, all off at every start; the result lists follow them.
    int m_bShowSelAlways = 0;
    int m_bFullRowSelect = 0;
    int m_bGridLines = 0;

    /// How the target list follows the source list: 1 Show All, 2 Show Related, 3 Select
    /// Related.
    int m_nRelationMode = 1;

    /// Reset may be used; 0 while a search runs.
    int m_bResetEnabled = 1;
    /// The search's progress bar over status pane 0, once it has been created; the frame keeps
    /// it on the pane when the window is resized.
    int m_bProgressCreated = 0;
    QProgressBar* m_pProgress = nullptr;

protected:
    void moveEvent(QMoveEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    /// During a run: asks "Interrupt the search?"; on Yes the run stops and the window closes
    /// once it has ended. During a delete, move or copy: asks whether to stop after the current
    /// file, with the same outcome on Yes; on No the command and the window go on.
    void closeEvent(QCloseEvent* pEvent) override;

private:
    // MainFrame.cpp
    void LoadPlacement();
    void ApplyPlacement();
    /// The frame's minimum: what its contents need (the start bar in full, the toolbar's
    /// buttons, the panes' minimums), at least 500 x 400, but never more than `available`.
    void UpdateMinimumSize(const QSize& available);
    void SavePlacement() const;
    void TrackPlacement();
    void PlaceProgressBar();
    void ShowHelp(unsigned nContext);

    // MainFrameRun.cpp
    /// Makes the engine and the two models and hands the models to the result views; after the
    /// start bar (whose pages the engine reads) and the client area (whose views show them).
    void CreateSearch();
    /// Shows the progress bar over pane 0 at position 0, creating it the first time.
    void ShowProgress();
    void HideProgress();
    /// Shows the rows recorded since the last call in both lists, one insertion per list.
    void TakeNewRows();
    /// The engine's summary `text` with its counts grouped in threes ("1 234 similar files"),
    /// the words and whatever follows them unchanged; `text` itself when it is not the summary
    /// of the results in the store.
    [[nodiscard]] std::string GroupedSummary(std::string_view text) const;

    // MainFrameFileOps.cpp
    void CheckAllTargets(bool bChecked);
    void ChangeSelectedChecks(bool bChecked);
    void OnInvertChecks();
    void OnUseTrash();
    /// The target list's context menu at `point` of its viewport.
    void OnTargetContextMenu(const QPoint& point);
    /// What a file operation does with the checked files.
    enum class EFileOperation { Delete, Move, CopyUnmatched, Link, Clone };
    void RunFileOperation(EFileOperation operation);
    /// The list whose check boxes the check commands work on: the files without a match while
    /// they are shown, else the target list; and the view that shows it.
    [[nodiscard]] CFileListModel& CheckedListModel() const;
    [[nodiscard]] CTovRightView& CheckedListView() const;

    // MainFrameUnmatched.cpp
    void OnShowUnmatched();
    /// Gives the two result views the models and captions of the current view.
    void ApplyResultView();
    /// The captions of the current view, each with the rows its list shows: "(1 234)", and
    /// "(1 234; incomplete)" after a stopped run; the files without a match also say when
    /// source folders could not be read.
    void UpdateCaptions();
    /// Whether the source list may be sorted now, by what it shows.
    [[nodiscard]] bool IsSourceSortAllowed() const;
    /// The source list's context menu at `point` of its viewport.
    void OnSourceContextMenu(const QPoint& point);
    /// Reads "Use the Trash" and connects the target list's checks and context menu.
    void LoadFileOperationSettings();

    // MainFrameLayout.cpp
    void CreateToolBar();
    void CreateStatusBar();
    void CreateStartBar(QWidget* pClient);
    void CreateClient(QWidget* pClient, const std::vector<CDriveInfo>& drives);
    [[nodiscard]] QToolButton* ToolButton(int nCommand) const;

    // MainFrameMenus.cpp
    void CreateActions();
    void CreateMenus();
    QAction* NewAction(int nCommand, const QString& strText, const QString& strPrompt,
                       const QString& strTip);
    QMenu* NewSortMenu(QWidget* pParent, bool bSource);
    QMenu* NewViewPopup();
    QMenu* NewRelationshipPopup();
    void ConnectCommands();
    [[nodiscard]] CFolderTreeCtrl& SourceTree() const;
    [[nodiscard]] CFolderTreeCtrl& TargetTree() const;
    void OnReset();
    void OnShowGrid();
    void OnFullRowSelect();
    void OnShowSelAlways();
    void OnUpOneLevel(CFolderTreeCtrl& tree);
    void OnHelpTopics();
    void OnNextPane(int nStep);
    /// A column item of a sort menu: the header rule on `nColumn` of `view`'s list.
    void OnSortColumn(CTovRightView& view, int nColumn);
    /// "Sort Ascending" or "Sort Descending": the sorted column (if any) in that direction.
    void OnSortDirection(CTovRightView& view, bool bAscending);
    /// Enables and checks the sort items of one list.
    void UpdateSortCommands(const CTovRightView& view, bool bSource);

    // MainFrameRelationship.cpp
    /// How the target list follows the source list; each does nothing in its own mode. The
    /// target list keeps its sort from mode to mode (Select Related, which shows the rows in
    /// the order of recording, puts it aside until the next mode). They stay available during
    /// a run: the rows they show are entries the store holds, and rows
    /// recorded afterwards arrive at the end of the list as usual.
    void OnRelationShowAll();
    void OnRelationShowRelated();
    void OnRelationSelectRelated();
    /// The target list shows every target entry in the order of recording.
    void RefillAllTargets();
    /// The target list shows the pairs of source number `nSource` only, in the list's sort;
    /// none for -1.
    void ShowRelatedTargets(std::int64_t nSource);
    /// Selects the target rows of source number `nSource` (and only those) and scrolls its
    /// last pair into view; for -1 the selection stays as it is. The target list's current row
    /// stays.
    void SelectRelatedTargets(std::int64_t nSource);
    /// The source number of the source list's first selected row, or -1.
    [[nodiscard]] std::int64_t SelectedSourceNumber() const;
    /// The source list's current row moved to `nRow`: the target list follows in modes 2, 3.
    void OnSourceCurrentRowChanged(int nRow);
    /// Whether the target list may be sorted now: not during a run, not in Select Related.
    [[nodiscard]] bool IsTargetSortAllowed() const;
    /// Back to Show All without a refill, for a new run or Reset (which refill the lists
    /// themselves); Show Selected Always goes back as Select Related found it.
    void ResetRelationMode();
    /// Leaving Select Related: Show Selected Always goes back off if Select Related turned it
    /// on.
    void RestoreShowSelAlways();
    /// Sorts the target list again by `nColumn` in `order` after a refill, if it was sorted and
    /// may be sorted now.
    void RestoreTargetSort(int nColumn, Qt::SortOrder order);
    /// A click on a header of `view`'s list: where the mode keeps the list from sorting (the
    /// target list in Select Related), the status bar's message pane says why.
    void OnListHeaderClicked(const CTovRightView& view);

    // MainFrameCounts.cpp
    /// Keeps the captions' row counts and the checked pane up to date as rows and checks
    /// change.
    void ConnectCounts();
    /// Status pane 1 while no run uses it: "3 rows checked, 2 files" for the target list (the
    /// files without a match: "2 files checked"); empty while nothing is checked.
    void UpdateCheckedPane();

    // Declared before the models, which point into its store, so that it goes after them; both
    // go after the views, which the destructor deletes first.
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
    /// The source list shows the source files without a match; kept for the life of the window.
    bool m_bShowUnmatched = false;
    /// The last run found pairs: the similar files may be sorted.
    bool m_bSortablePairs = false;
    /// The target list's sort when Select Related (which shows the rows in the order of
    /// recording) was chosen; it comes back when another mode is chosen.
    int m_nTargetSortColumn = -1;
    Qt::SortOrder m_targetSortOrder = Qt::AscendingOrder;
    /// Select Related turned Show Selected Always on; it goes off again when the mode is left.
    bool m_bSelAlwaysBySelectRelated = false;
    /// The checked source roots of the last run: the files without a match keep their paths
    /// below them when they are copied.
    std::vector<std::string> m_arrRunSourceRoots;
    /// A delete, move or copy runs: its progress window is modal to the frame, and every command
    /// that starts a search or changes, sorts or checks the lists is disabled and refused.
    bool m_bFileOperation = false;
    /// The window was asked to close during a file operation and the user agreed to stop it:
    /// the command stops after the current file, and the window closes when it has ended.
    bool m_bCloseAfterOperation = false;
    bool m_bUseTrash = true;
    FolderChooser m_folderChooser;
    ExportPathChooser m_exportChooser;
    /// The drives of the trees, for the Select the Folder dialog.
    std::vector<CDriveInfo> m_arrDrives;

    std::map<int, QAction*> m_mapActions;
    // Widget children of the status bar: the message pane and pane 1.
    QLabel* m_pPaneMessage = nullptr;
    QLabel* m_pPaneIndicator = nullptr;
    // Disconnected first thing in the destructor: deleting the panes moves the focus.
    QMetaObject::Connection m_connFocus;
    QString m_strHelpFile;
    // Created at the first help request; a child window of the frame, which never closes for
    // good before the frame does.
    CHelpWindow* m_pHelpWindow = nullptr;
};
