#pragma once

#include "mainwnd/CommandStates.h"
#include "platform/Drives.h"

#include <QFont>
#include <QMainWindow>
#include <QString>

#include <climits>
#include <map>
#include <memory>
#include <vector>

class CFileCommands;
class CFileListModel;
class CFolderTreeCtrl;
class CHelpWindow;
class COptionsTabDlg;
class COrvSplitterWnd;
class CResultViews;
class CSearchEngine;
class CSearchSession;
class CStartBar;
class CTovLeftSourceView;
class CTovLeftTargetView;
class CTovRightSourceView;
class CTovRightTargetView;
class CTovRightView;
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
/// The frame wires, it does not work: each job belongs to a part it owns and builds after the
/// client area,
/// - `CSearchSession`: the searches (the engine's host), the store and the list models;
/// - `CResultViews`: what the two lists show (relationship, sorting, the files without a
///   match, captions and counts, the appearance switches);
/// - `CFileCommands`: the checks, the file commands, undo, the rules and the export.
/// The parts reach each other and the window's widgets through the frame's accessors.
///
/// Command states (enabled, checked, text) are refreshed when the state they show changes:
/// before a menu opens, when a tree's checks or current item change, when the focus moves
/// between panes, and after every command. Which command is enabled comes from one table
/// (`TovCommandStates`) over one value (`State`) and a few facts; an idle window runs no timer.
class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    /// `drives` become the roots of both trees. Reads the placement and the splitter layouts
    /// from the settings and lays the window out, but does not show it (`ShowWithStoredState`).
    explicit CMainFrame(const std::vector<CDriveInfo>& drives, QWidget* pParent = nullptr);
    /// Writes the placement, then deletes the splitters (which write their layouts) and with
    /// them the views, and then the parts (the models go after the views that show them).
    ~CMainFrame() override;

    /// The first show, in the stored state: maximized (3), minimized (2), otherwise normal.
    void ShowWithStoredState();

    /// What the window is doing now: a file command, else a run, else idle; with the view of
    /// the files without a match where it matters.
    [[nodiscard]] EFrameState State() const;
    /// Whether command `nCommand` may run in the current state (`TovCommandStates`); every
    /// handler of a command that changes the lists, the store or the disk asks first.
    [[nodiscard]] bool Allows(int nCommand) const;
    /// Refreshes every command's enabled, checked and text state and the Start button's.
    void UpdateCommandStates();

    /// The action of a command number (`TovCommand::ECommand`), or null.
    [[nodiscard]] QAction* Action(int nCommand) const;

    /// The parts; they live as long as the frame.
    [[nodiscard]] CSearchSession& Session() const { return *m_pSession; }
    [[nodiscard]] CResultViews& Views() const { return *m_pViews; }
    [[nodiscard]] CFileCommands& Commands() const { return *m_pCommands; }

    /// The Start/Stop button's command (`CSearchSession::OnStartStop`).
    void OnStartStop();
    /// The engine of the searches and the store of their results (the session's).
    [[nodiscard]] CSearchEngine& Engine() const;
    /// True while a search runs.
    [[nodiscard]] bool IsRunning() const;

    /// The widgets of the layout; set when the client area is built, owned by the splitters
    /// (the panes) or by the frame (the start bar and its options, the status bar).
    [[nodiscard]] CTovLeftSourceView& LeftSourceView() const { return *m_pLeftSourceView; }
    [[nodiscard]] CTovLeftTargetView& LeftTargetView() const { return *m_pLeftTargetView; }
    [[nodiscard]] CTovRightSourceView& RightSourceView() const { return *m_pRightSourceView; }
    [[nodiscard]] CTovRightTargetView& RightTargetView() const { return *m_pRightTargetView; }
    [[nodiscard]] CFolderTreeCtrl& SourceTree() const;
    [[nodiscard]] CFolderTreeCtrl& TargetTree() const;
    [[nodiscard]] CStartBar& StartBar() const { return *m_pStartBar; }
    [[nodiscard]] COptionsTabDlg& OptionsTab() const { return *m_pOptionsTab; }
    [[nodiscard]] COrvSplitterWnd& OuterSplitter() const { return *m_pOuterSplitter; }
    [[nodiscard]] COrvSplitterWnd& LeftSplitter() const { return *m_pLeftSplitter; }
    [[nodiscard]] COrvSplitterWnd& RightSplitter() const { return *m_pRightSplitter; }
    /// The drives of the trees, for the Select the Folder dialogs.
    [[nodiscard]] const std::vector<CDriveInfo>& Drives() const { return m_arrDrives; }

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
    /// The search's progress bar over status pane 0: shown at 0 (made the first time), hidden,
    /// and a position that shows at the next `ShowPendingProgress` (a run's yield step).
    void ShowProgress();
    void HideProgress();
    void SetPendingProgress(int nPosition);
    void ShowPendingProgress();
    /// The progress bar once a run has made it, else null; a widget child of the status bar.
    [[nodiscard]] QProgressBar* ProgressBar() const { return m_pProgress; }

    /// The stored show command's meaning.
    static constexpr int ShowNormal = 1;
    static constexpr int ShowMinimized = 2;
    static constexpr int ShowMaximized = 3;
    /// A placement number that was not stored or could not be read: the window system chooses.
    static constexpr int UseDefault = INT_MIN;
    /// The largest window size and distance from the origin that a stored placement may name;
    /// X11 and Qt take no larger window, and anything beyond is a damaged value.
    static constexpr int PlacementLimit = 32767;
    /// The show command the frame would store now.
    [[nodiscard]] int ShowCommand() const { return m_nShowCmd; }

    /// Where a normal window stored at `stored` (frame position, client size) goes on a screen
    /// whose free area is `available`: shrunk to the area, raised to `minimum` as far as the area
    /// allows, and moved by as little as puts it wholly inside the area.
    [[nodiscard]] static QRect FitToArea(const QRect& stored, const QSize& minimum,
                                         const QRect& available);

protected:
    void moveEvent(QMoveEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    /// Asks the file commands, then the session, whether the window may go now
    /// (`CFileCommands::MayClose`, `CSearchSession::MayClose`); either may keep it and close
    /// it once its command or run has ended.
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
    /// The facts of the command table, read from the trees, the lists and the views now.
    [[nodiscard]] CFrameFacts Facts() const;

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
    /// The context menus of the two lists at `point` of their viewports.
    void OnTargetContextMenu(const QPoint& point);
    void OnSourceContextMenu(const QPoint& point);
    void OnUpOneLevel(CFolderTreeCtrl& tree);
    void OnHelpTopics();
    void OnNextPane(int nStep);
    /// Checks the sort items of one list by its model's sort.
    void UpdateSortMarks(const CTovRightView& view, bool bSource);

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

    /// The search's progress bar over status pane 0, once a run has made it (a widget child of
    /// the status bar); the frame keeps it on the pane when the window is resized.
    QProgressBar* m_pProgress = nullptr;

    // The parts, made after the client area whose views they drive; the destructor deletes the
    // views first, then these in reverse order: the session last, as the models and the store
    // it owns are what the others point into.
    std::unique_ptr<CSearchSession> m_pSession;
    std::unique_ptr<CResultViews> m_pViews;
    std::unique_ptr<CFileCommands> m_pCommands;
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
