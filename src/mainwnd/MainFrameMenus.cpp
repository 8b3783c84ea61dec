// The frame's commands: actions, menus, the toolbar's drop-down menus, command states and the
// handlers that belong to the frame itself.

#include "mainwnd/MainFrame.h"

#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/EmptyListHint.h"
#include "mainwnd/StartBar.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "options/OptionsPage.h"
#include "options/OptionsTabDlg.h"
#include "results/FileListModel.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "ui/WaitCursor.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <array>

namespace {
// The items of a "Sort ... By" menu in menu order: the four columns, then the two directions.
const std::array<int, 6>& SortCommands(bool bSource) {
    using namespace TovCommand;
    static constexpr std::array<int, 6> source = {SortSourceName,      SortSourceFolder,
                                                  SortSourceSize,      SortSourceDate,
                                                  SortSourceAscending, SortSourceDescending};
    static constexpr std::array<int, 6> target = {SortTargetName,      SortTargetFolder,
                                                  SortTargetSize,      SortTargetDate,
                                                  SortTargetAscending, SortTargetDescending};
    return bSource ? source : target;
}

QIcon ToolIcon(const char* pName) {
    return QIcon(QStringLiteral(":/res/%1.svg").arg(QLatin1String(pName)));
}

} // namespace

QAction* CMainFrame::Action(int nCommand) const {
    const auto it = m_mapActions.find(nCommand);
    return it != m_mapActions.end() ? it->second : nullptr;
}

QAction* CMainFrame::NewAction(int nCommand, const QString& strText, const QString& strPrompt,
                               const QString& strTip) {
    auto* pAction = new QAction(strText, this);
    pAction->setObjectName(QStringLiteral("command%1").arg(nCommand));
    pAction->setData(nCommand);
    pAction->setStatusTip(strPrompt);
    pAction->setToolTip(strTip.isEmpty() ? strPrompt : strTip);
    m_mapActions[nCommand] = pAction;
    return pAction;
}

void CMainFrame::CreateActions() {
    using namespace TovCommand;
    const auto S = [](const char* p) { return QString::fromUtf8(p); };

    NewAction(AppExit, S("E&xit"), S("Quits the application"), S("Exits"));

    // The menu item of the start bar's button, with its text; F5 as in other programs that
    // run something.
    NewAction(StartStop, S("&Start"),
              S("Searches the checked targets for files similar to the checked sources, or "
                "stops the search"),
              S("Starts or stops the search"))
        ->setShortcut(QKeySequence(Qt::Key_F5));
    NewAction(Reset, S("&Reset"), S("Resets settings for comparison"), S("Resets settings"));
    NewAction(CheckAll, S("To Check &All"), S("Checks all the items of the target list"),
              S("Checks all the items"));
    NewAction(RemoveChecks, S("To Remo&ve Check"), S("Removes all the checks from the target list"),
              S("Removes all the checks"));
    NewAction(CheckTargets, S("C&heck Targets..."),
              S("Checks, unchecks or adds to the checks the target rows that meet a rule"),
              S("Checks targets by a rule"));
    NewAction(DeleteChecked, S("&Delete Checked Files"),
              S("Deletes checked files of the target list"), S("Deletes checked files"));
    NewAction(MoveChecked, S("&Move Checked Files To Folder..."),
              S("Moves checked files of the target list to the specified folder"),
              S("Moves checked files to the folder"));
    NewAction(ReplaceWithLinks, S("Replace Checked Files With &Links"),
              S("Replaces checked files of the target list with hard links to their sources, "
                "where their contents are equal"),
              S("Replaces checked files with links"));
    NewAction(ReplaceWithClones, S("Replace Checked Files With &Clones"),
              S("Replaces checked files of the target list with clones of their sources that "
                "share their space on the disk, where their contents are equal"),
              S("Replaces checked files with clones"));
    NewAction(UndoLastCommand, S("&Undo Last Command"),
              S("Puts back what the last move, copy, link replacement or delete into the Trash "
                "did"),
              S("Undoes the last command"))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    NewAction(UseTrash, S("Use the &Trash"),
              S("Deletes checked files by moving them to the Trash, from where they can be "
                "restored"),
              S("Deletes into the Trash"));
    Action(UseTrash)->setCheckable(true);
    NewAction(ShowUnmatched, S("Show Sources &Without Match"),
              S("Shows the source files that have no similar file in the target"),
              S("Shows sources without a match"));
    Action(ShowUnmatched)->setCheckable(true);
    NewAction(CopyUnmatched, S("C&opy Unmatched Files To Folder..."),
              S("Copies checked files without a match to the specified folder, keeping their "
                "folders"),
              S("Copies unmatched files to the folder"));
    NewAction(ExportResults, S("&Export Results..."),
              S("Writes the lists as they are shown to a CSV or JSON file"),
              S("Exports the results"));
    NewAction(CheckSelected, S("&Check Selected"),
              S("Checks the selected items of the target list"), S("Checks the selected items"));
    NewAction(UncheckSelected, S("&Uncheck Selected"),
              S("Removes the checks from the selected items of the target list"),
              S("Unchecks the selected items"));
    NewAction(InvertChecks, S("&Invert Checks"),
              S("Checks the unchecked items of the target list and unchecks the checked ones"),
              S("Inverts the checks"));
    Action(Reset)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    Action(CheckAll)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // Ctrl+V takes the checks away here; it is not paste.
    Action(RemoveChecks)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    Action(DeleteChecked)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    Action(MoveChecked)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    Action(Reset)->setIconText(S("Reset"));
    Action(Reset)->setIcon(ToolIcon("reset"));

    NewAction(ShowGrid, S("Show &Grid"), S("Shows or hides gridlines around list items"),
              S("Toggles grid"));
    NewAction(FullRowSelect, S("Select &Full Row"), S("Highlights list item and its subitems"),
              S("Highlights the full row of the list"));
    NewAction(ShowSelAlways, S("Show Selected &Always"),
              S("Always shows the selected item, even if it does not have the focus"),
              S("Always shows the selected item"));
    NewAction(RelationShowAll, S("Show &All"), S("Shows all items of the target list"),
              S("Shows all items"));
    NewAction(RelationShowRelated, S("Show &Related"),
              S("Shows only related items of the target list"), S("Shows only related items"));
    NewAction(RelationSelectRelated, S("&Select Related"),
              S("Highlights related items of the target list"), S("Highlights related items"));
    for (const int nCommand : {FullRowSelect, ShowSelAlways, RelationShowAll, RelationShowRelated,
                               RelationSelectRelated})
        Action(nCommand)->setCheckable(true);
    // One of the three modes is always on: radio items.
    auto* pRelationGroup = new QActionGroup(this);
    pRelationGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (const int nCommand : {RelationShowAll, RelationShowRelated, RelationSelectRelated})
        pRelationGroup->addAction(Action(nCommand));

    NewAction(UpOneLevelSource, S("Up One Level &Source"),
              S("Goes up one level in the source tree"), S("Goes up one level in the source tree"));
    NewAction(UpOneLevelTarget, S("Up One Level &Target"),
              S("Goes up one level in the target tree"), S("Goes up one level in the target tree"));
    Action(UpOneLevelSource)->setIconText(S("Up Source"));
    Action(UpOneLevelSource)->setIcon(ToolIcon("up_source"));
    Action(UpOneLevelTarget)->setIconText(S("Up Target"));
    Action(UpOneLevelTarget)->setIcon(ToolIcon("up_target"));

    struct CSortItem {
        int nSource;
        int nTarget;
        const char* pText;
        const char* pPrompt;
    };
    const CSortItem sortItems[] = {
        {SortSourceName, SortTargetName, "&Name", "Sorts items alphabetically by name"},
        {SortSourceFolder, SortTargetFolder, "&Folder", "Sorts items by folder"},
        {SortSourceSize, SortTargetSize, "&Size", "Sorts items by size"},
        {SortSourceDate, SortTargetDate, "Da&te", "Sorts items by date"},
        {SortSourceAscending, SortTargetAscending, "Sort &Ascending",
         "Sorts the selected column in ascending order"},
        {SortSourceDescending, SortTargetDescending, "Sort &Descending",
         "Sorts the selected column in descending order"},
    };
    for (const CSortItem& item : sortItems) {
        for (const int nCommand : {item.nSource, item.nTarget}) {
            NewAction(nCommand, S(item.pText), S(item.pPrompt), S(item.pPrompt))
                ->setCheckable(true);
        }
    }

    NewAction(ViewDropDown, S("View"), S("Sets mode of view of lists"), S("Views of lists"))
        ->setIcon(ToolIcon("view"));
    NewAction(RelationshipDropDown, S("Relationship"),
              S("Shows relationship between items of the lists"), S("Shows relationship"))
        ->setIcon(ToolIcon("relationship"));

    NewAction(HelpTopics, S("&Help Topics"), S("Shows table of contents of online documentation"),
              S("Shows table of contents"))
        ->setShortcut(QKeySequence::HelpContents);
    NewAction(AppAbout, S("&About Tov..."), QString(), QString());

    // Commands with a key but no menu item; the window itself carries them.
    NewAction(NextPane, S("Next Pane"), QString(), QString())
        ->setShortcut(QKeySequence(Qt::Key_F6));
    NewAction(PrevPane, S("Previous Pane"), QString(), QString())
        ->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));
    for (const int nCommand : {NextPane, PrevPane})
        addAction(Action(nCommand));
}

QMenu* CMainFrame::NewSortMenu(QWidget* pParent, bool bSource) {
    using namespace TovCommand;
    auto* pMenu = new QMenu(
        bSource ? QStringLiteral("Sort &Source By") : QStringLiteral("Sort &Target By"), pParent);
    const std::array<int, 6>& commands = SortCommands(bSource);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i == 4)
            pMenu->addSeparator();
        pMenu->addAction(Action(commands[i]));
    }
    connect(pMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    return pMenu;
}

void CMainFrame::CreateMenus() {
    using namespace TovCommand;
    QMenuBar* pBar = menuBar();

    QMenu* pFile = pBar->addMenu(QStringLiteral("&File"));
    pFile->addAction(Action(ExportResults));
    pFile->addSeparator();
    pFile->addAction(Action(AppExit));

    QMenu* pActions = pBar->addMenu(QStringLiteral("&Actions"));
    pActions->addAction(Action(StartStop));
    pActions->addAction(Action(Reset));
    pActions->addSeparator();
    pActions->addAction(Action(CheckAll));
    pActions->addAction(Action(RemoveChecks));
    pActions->addAction(Action(CheckTargets));
    pActions->addSeparator();
    pActions->addAction(Action(DeleteChecked));
    pActions->addAction(Action(MoveChecked));
    pActions->addAction(Action(CopyUnmatched));
    pActions->addAction(Action(ReplaceWithLinks));
    pActions->addAction(Action(ReplaceWithClones));
    pActions->addSeparator();
    pActions->addAction(Action(UseTrash));

    // After Actions, whose commands it undoes; Actions keeps its place beside File.
    QMenu* pEdit = pBar->addMenu(QStringLiteral("&Edit"));
    pEdit->addAction(Action(UndoLastCommand));

    QMenu* pView = pBar->addMenu(QStringLiteral("&View"));
    pView->addAction(Action(ShowGrid));
    pView->addAction(Action(FullRowSelect));
    pView->addAction(Action(ShowSelAlways));
    pView->addSeparator();
    pView->addAction(Action(ShowUnmatched));
    pView->addSeparator();
    QMenu* pRelationship = pView->addMenu(QStringLiteral("&Relationship"));
    pRelationship->addAction(Action(RelationShowAll));
    pRelationship->addAction(Action(RelationShowRelated));
    pRelationship->addAction(Action(RelationSelectRelated));
    pView->addSeparator();
    QMenu* pGoTo = pView->addMenu(QStringLiteral("G&o To"));
    pGoTo->addAction(Action(UpOneLevelSource));
    pGoTo->addAction(Action(UpOneLevelTarget));
    pView->addSeparator();
    pView->addMenu(NewSortMenu(pView, true));
    pView->addMenu(NewSortMenu(pView, false));

    QMenu* pHelp = pBar->addMenu(QStringLiteral("&Help"));
    pHelp->addAction(Action(HelpTopics));
    pHelp->addSeparator();
    pHelp->addAction(Action(AppAbout));

    for (QMenu* pMenu : {pFile, pEdit, pActions, pView, pRelationship, pGoTo, pHelp})
        connect(pMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
}

QMenu* CMainFrame::NewViewPopup() {
    using namespace TovCommand;
    auto* pMenu = new QMenu(QStringLiteral("View"), this);
    pMenu->addAction(Action(ShowGrid));
    pMenu->addAction(Action(FullRowSelect));
    pMenu->addAction(Action(ShowSelAlways));
    pMenu->addSeparator();
    pMenu->addMenu(NewSortMenu(pMenu, true));
    pMenu->addMenu(NewSortMenu(pMenu, false));
    connect(pMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    return pMenu;
}

QMenu* CMainFrame::NewRelationshipPopup() {
    using namespace TovCommand;
    auto* pMenu = new QMenu(QStringLiteral("Relationship"), this);
    pMenu->addAction(Action(RelationShowAll));
    pMenu->addAction(Action(RelationShowRelated));
    pMenu->addAction(Action(RelationSelectRelated));
    connect(pMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    return pMenu;
}

void CMainFrame::ConnectCommands() {
    using namespace TovCommand;
    connect(Action(AppExit), &QAction::triggered, this, &QWidget::close);
    connect(Action(Reset), &QAction::triggered, this, &CMainFrame::OnReset);
    connect(Action(CheckAll), &QAction::triggered, this, [this] { CheckAllTargets(true); });
    connect(Action(RemoveChecks), &QAction::triggered, this, [this] { CheckAllTargets(false); });
    connect(Action(CheckTargets), &QAction::triggered, this, &CMainFrame::OnCheckTargets);
    connect(Action(CheckSelected), &QAction::triggered, this,
            [this] { ChangeSelectedChecks(true); });
    connect(Action(UncheckSelected), &QAction::triggered, this,
            [this] { ChangeSelectedChecks(false); });
    connect(Action(InvertChecks), &QAction::triggered, this, &CMainFrame::OnInvertChecks);
    connect(Action(DeleteChecked), &QAction::triggered, this, &CMainFrame::OnDeleteCheckedFiles);
    connect(Action(MoveChecked), &QAction::triggered, this, &CMainFrame::OnMoveCheckedFiles);
    connect(Action(ReplaceWithLinks), &QAction::triggered, this, &CMainFrame::OnReplaceWithLinks);
    connect(Action(ReplaceWithClones), &QAction::triggered, this, &CMainFrame::OnReplaceWithClones);
    connect(Action(UndoLastCommand), &QAction::triggered, this, &CMainFrame::OnUndoLastCommand);
    connect(Action(UseTrash), &QAction::triggered, this, &CMainFrame::OnUseTrash);
    // The handlers of these switch or refill the lists, which a running delete, move or copy
    // holds: they are refused then, even when a shortcut queued before they were disabled gets
    // through. The handlers of this file and MainFrameFileOps.cpp refuse for themselves.
    const auto unlessFileOperation = [this](void (CMainFrame::*pHandler)()) {
        return [this, pHandler] {
            if (!m_bFileOperation)
                (this->*pHandler)();
        };
    };
    connect(Action(ShowUnmatched), &QAction::triggered, this,
            unlessFileOperation(&CMainFrame::OnShowUnmatched));
    connect(Action(CopyUnmatched), &QAction::triggered, this, &CMainFrame::OnCopyUnmatchedFiles);
    connect(Action(ExportResults), &QAction::triggered, this, &CMainFrame::OnExportResults);
    connect(Action(ShowGrid), &QAction::triggered, this, &CMainFrame::OnShowGrid);
    connect(Action(FullRowSelect), &QAction::triggered, this, &CMainFrame::OnFullRowSelect);
    connect(Action(ShowSelAlways), &QAction::triggered, this, &CMainFrame::OnShowSelAlways);
    connect(Action(UpOneLevelSource), &QAction::triggered, this,
            [this] { OnUpOneLevel(SourceTree()); });
    connect(Action(UpOneLevelTarget), &QAction::triggered, this,
            [this] { OnUpOneLevel(TargetTree()); });
    connect(Action(HelpTopics), &QAction::triggered, this, &CMainFrame::OnHelpTopics);
    connect(Action(NextPane), &QAction::triggered, this, [this] { OnNextPane(1); });
    connect(Action(PrevPane), &QAction::triggered, this, [this] { OnNextPane(-1); });
    connect(Action(RelationShowAll), &QAction::triggered, this,
            unlessFileOperation(&CMainFrame::OnRelationShowAll));
    connect(Action(RelationShowRelated), &QAction::triggered, this,
            unlessFileOperation(&CMainFrame::OnRelationShowRelated));
    connect(Action(RelationSelectRelated), &QAction::triggered, this,
            unlessFileOperation(&CMainFrame::OnRelationSelectRelated));

    struct CSortCommand {
        int nCommand;
        bool bSource;
        // 0 to 3 a column; -1 ascending, -2 descending.
        int nWhat;
    };
    const CSortCommand sortCommands[] = {
        {SortSourceName, true, 0},        {SortSourceFolder, true, 1},
        {SortSourceSize, true, 2},        {SortSourceDate, true, 3},
        {SortSourceAscending, true, -1},  {SortSourceDescending, true, -2},
        {SortTargetName, false, 0},       {SortTargetFolder, false, 1},
        {SortTargetSize, false, 2},       {SortTargetDate, false, 3},
        {SortTargetAscending, false, -1}, {SortTargetDescending, false, -2},
    };
    for (const CSortCommand& command : sortCommands) {
        connect(Action(command.nCommand), &QAction::triggered, this, [this, command] {
            CTovRightView& view = command.bSource ? static_cast<CTovRightView&>(*m_pRightSourceView)
                                                  : *m_pRightTargetView;
            if (command.nWhat >= 0)
                OnSortColumn(view, command.nWhat);
            else
                OnSortDirection(view, command.nWhat == -1);
        });
    }
    // The target list is not sorted while it highlights the related rows, nor during a run or
    // a delete, move or copy, whoever turns its sorting on meanwhile.
    m_pRightTargetView->SetSortGate([this] { return IsTargetSortAllowed() && !m_bFileOperation; });
    m_pRightSourceView->SetSortGate([this] { return !IsRunning() && !m_bFileOperation; });
    for (CTovRightView* pView : {static_cast<CTovRightView*>(m_pRightSourceView),
                                 static_cast<CTovRightView*>(m_pRightTargetView)}) {
        connect(pView->ListView()->header(), &QHeaderView::sectionClicked, this,
                &CMainFrame::UpdateCommandStates);
        connect(pView->ListView()->header(), &QHeaderView::sectionClicked, this,
                [this, pView] { OnListHeaderClicked(*pView); });
    }
    connect(m_pRightSourceView, &CTovRightView::currentRowChanged, this,
            &CMainFrame::OnSourceCurrentRowChanged);
    // Rows come and go during a run and with every refill; the commands on the lists follow.
    for (CFileListModel* pModel :
         {m_pSourceModel.get(), m_pTargetModel.get(), m_pUnmatchedModel.get()}) {
        connect(pModel, &QAbstractItemModel::modelReset, this, &CMainFrame::UpdateCommandStates);
        connect(pModel, &QAbstractItemModel::rowsInserted, this, &CMainFrame::UpdateCommandStates);
        connect(pModel, &QAbstractItemModel::rowsRemoved, this, &CMainFrame::UpdateCommandStates);
    }

    connect(m_pStartBar->StartButton(), &QPushButton::clicked, this, &CMainFrame::OnStartStop);
    connect(Action(StartStop), &QAction::triggered, this, &CMainFrame::OnStartStop);
    ConnectCounts();

    // The command states follow the state they show, so that an idle window does no work:
    // every source of a change below refreshes them, and so does every handler that changes the
    // frame's own members.
    for (CFolderTreeCtrl* pTree : {&SourceTree(), &TargetTree()}) {
        connect(pTree, &CFolderTreeCtrl::checkedCountChanged, this,
                &CMainFrame::UpdateCommandStates);
        connect(pTree, &QTreeWidget::currentItemChanged, this, &CMainFrame::UpdateCommandStates);
    }
    // Commands that act on "the" list or tree follow the pane that has the focus.
    m_connFocus = connect(qApp, &QApplication::focusChanged, this,
                          [this](const QWidget* pOld, const QWidget* pNew) {
                              const auto inFrame = [this](const QWidget* p) {
                                  return p != nullptr && isAncestorOf(p);
                              };
                              if (inFrame(pOld) || inFrame(pNew))
                                  UpdateCommandStates();
                          });
}

CFolderTreeCtrl& CMainFrame::SourceTree() const {
    return m_pLeftSourceView->m_wndTree;
}
CFolderTreeCtrl& CMainFrame::TargetTree() const {
    return m_pLeftTargetView->m_wndTree;
}

void CMainFrame::UpdateCommandStates() {
    using namespace TovCommand;
    if (m_pLeftSourceView == nullptr || m_pLeftTargetView == nullptr ||
        m_pRightSourceView == nullptr || m_pRightTargetView == nullptr)
        return;
    const int nSourceChecked = SourceTree().GetCheckedCount();
    const int nTargetChecked = TargetTree().GetCheckedCount();
    // A delete, move or copy holds the lists and the entries of their rows: nothing that
    // changes them, sorts them or starts a search is available until it has ended (its
    // progress window, modal to the frame, takes the mouse and the keys meanwhile).
    const bool bNoFileOperation = !m_bFileOperation;

    Action(Reset)->setEnabled(bNoFileOperation && m_bResetEnabled != 0 &&
                              (nSourceChecked > 0 || nTargetChecked > 0));
    Action(ShowGrid)->setText(m_bGridLines ? QStringLiteral("Hide &Grid")
                                           : QStringLiteral("Show &Grid"));
    Action(FullRowSelect)->setChecked(m_bFullRowSelect != 0);
    Action(ShowSelAlways)->setChecked(m_bShowSelAlways != 0);
    Action(RelationShowAll)->setChecked(m_nRelationMode == 1);
    Action(RelationShowRelated)->setChecked(m_nRelationMode == 2);
    Action(RelationSelectRelated)->setChecked(m_nRelationMode == 3);

    const auto hasParent = [](const CFolderTreeCtrl& tree) {
        const QTreeWidgetItem* pItem = tree.currentItem();
        return pItem != nullptr && pItem->parent() != nullptr;
    };
    Action(UpOneLevelSource)->setEnabled(hasParent(SourceTree()));
    Action(UpOneLevelTarget)->setEnabled(hasParent(TargetTree()));

    // The commands on the checks need rows in the list they check (the target list, or the
    // files without a match while they are shown); deleting, moving and copying need a checked
    // row and no run, which could free the entries of the rows under them.
    const CFileListModel* pChecked =
        m_pTargetModel != nullptr && m_pUnmatchedModel != nullptr ? &CheckedListModel() : nullptr;
    const bool bCheckRows = pChecked != nullptr && pChecked->rowCount() > 0;
    const bool bChecked = pChecked != nullptr && pChecked->CheckedCount() > 0;
    const QItemSelectionModel* pSelection =
        pChecked != nullptr ? CheckedListView().ListView()->selectionModel() : nullptr;
    const bool bSelected = bCheckRows && pSelection != nullptr && pSelection->hasSelection();
    const bool bMayAct = !IsRunning() && !m_bFileOperation;
    Action(CheckAll)->setEnabled(bCheckRows && bNoFileOperation);
    Action(RemoveChecks)->setEnabled(bChecked && bNoFileOperation);
    // A rule reads the rows as they are, which a run keeps adding to; only the target list.
    Action(CheckTargets)->setEnabled(bCheckRows && bMayAct && !m_bShowUnmatched);
    Action(CheckSelected)->setEnabled(bSelected && bNoFileOperation);
    Action(UncheckSelected)->setEnabled(bSelected && bNoFileOperation);
    Action(InvertChecks)->setEnabled(bCheckRows && bNoFileOperation);
    Action(DeleteChecked)->setEnabled(bChecked && bMayAct && !m_bShowUnmatched);
    Action(MoveChecked)->setEnabled(bChecked && bMayAct && !m_bShowUnmatched);
    Action(ReplaceWithLinks)->setEnabled(bChecked && bMayAct && !m_bShowUnmatched);
    Action(ReplaceWithClones)->setEnabled(bChecked && bMayAct && !m_bShowUnmatched);
    // Undo changes the disk under the lists, which a run fills and a command holds.
    Action(UndoLastCommand)->setEnabled(bMayAct);
    Action(CopyUnmatched)->setEnabled(bChecked && bMayAct && m_bShowUnmatched);
    Action(ShowUnmatched)->setChecked(m_bShowUnmatched);
    Action(ShowUnmatched)->setEnabled(bNoFileOperation);
    const bool bShownRows =
        m_pRightSourceView->Model() != nullptr && m_pRightSourceView->Model()->rowCount() > 0;
    Action(ExportResults)->setEnabled(bShownRows && bMayAct);
    Action(UseTrash)->setChecked(m_bUseTrash);
    Action(UseTrash)->setEnabled(bNoFileOperation);
    // The target list follows the source list only while it shows the similar files.
    const bool bSourceRows = m_pSourceModel != nullptr && m_pSourceModel->rowCount() > 0;
    for (const int nCommand : {RelationShowAll, RelationShowRelated, RelationSelectRelated})
        Action(nCommand)->setEnabled(bSourceRows && !m_bShowUnmatched && bNoFileOperation);
    UpdateSortCommands(*m_pRightSourceView, true);
    UpdateSortCommands(*m_pRightTargetView, false);

    // A search needs something checked on both sides. The menu item says what the button
    // says: Stop during a run.
    const bool bStartEnabled = bNoFileOperation && nSourceChecked > 0 && nTargetChecked > 0;
    m_pStartBar->StartButton()->setEnabled(bStartEnabled);
    Action(StartStop)->setEnabled(bStartEnabled);
    Action(StartStop)->setText(IsRunning() ? QStringLiteral("&Stop") : QStringLiteral("&Start"));
    // Search Within Results as its page shows it, but not while the results are changing.
    if (m_pOptionsTab != nullptr && m_pOptionsTab->m_pOptionsPage != nullptr) {
        COptionsPage& page = *m_pOptionsTab->m_pOptionsPage;
        page.Box(CSearchOptions::SearchWithinResults)
            ->setEnabled(bNoFileOperation && page.m_options.m_bSearchWithinResultsAvailable);
    }
}

void CMainFrame::OnReset() {
    if (m_bFileOperation)
        return;
    const CWaitCursor wait;
    SourceTree().ClearChecks();
    TargetTree().ClearChecks();
    // The rows go before the store frees their entries, in every list whether it is shown or
    // not (the files without a match may be on view); without rows nothing is sorted.
    {
        const CTovRightView::CBulkChange sourceBulk(*m_pRightSourceView);
        const CTovRightView::CBulkChange targetBulk(*m_pRightTargetView);
        for (CFileListModel* pModel :
             {m_pSourceModel.get(), m_pTargetModel.get(), m_pUnmatchedModel.get()})
            pModel->Clear();
        m_pRightSourceView->EnableSorting(false);
        m_pRightTargetView->EnableSorting(false);
    }
    m_bSortablePairs = false;
    m_pOptionsTab->Reset();
    m_pEngine->Store().ClearResults();
    ResetRelationMode();
    for (CTovRightView* pView : {static_cast<CTovRightView*>(m_pRightSourceView),
                                 static_cast<CTovRightView*>(m_pRightTargetView)})
        CEmptyListHint::SetWanted(pView->ListView(), true);
    UpdateCommandStates();
}

void CMainFrame::UpdateSortCommands(const CTovRightView& view, bool bSource) {
    using namespace TovCommand;
    const std::array<int, 6>& commands = SortCommands(bSource);
    const CFileListModel* pModel = view.Model();
    const bool bRows = pModel != nullptr && pModel->rowCount() > 0;
    // The source items wait only for rows (and do nothing while sorting is off); the target
    // items also for sorting, which Select Related takes away. Neither sorts during a delete,
    // move or copy.
    const bool bEnabled = bRows && !m_bFileOperation && (bSource || view.IsSortEnabled());
    const int nColumn = pModel != nullptr ? pModel->SortColumn() : -1;
    const bool bAscending = pModel == nullptr || pModel->SortOrder() == Qt::AscendingOrder;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        QAction* pAction = Action(commands[i]);
        pAction->setEnabled(bEnabled);
        if (i < 4)
            pAction->setChecked(nColumn == static_cast<int>(i));
        else
            pAction->setChecked(i == 4 ? bAscending : !bAscending);
    }
}

void CMainFrame::OnSortColumn(CTovRightView& view, int nColumn) {
    if (m_bFileOperation)
        return;
    view.ToggleSortColumn(nColumn);
    UpdateCommandStates();
}

void CMainFrame::OnSortDirection(CTovRightView& view, bool bAscending) {
    if (m_bFileOperation)
        return;
    if (view.Model() != nullptr)
        view.SortByColumn(view.Model()->SortColumn(), bAscending);
    UpdateCommandStates();
}

void CMainFrame::OnShowGrid() {
    m_bGridLines = m_bGridLines ? 0 : 1;
    m_pRightSourceView->SetGridLines(m_bGridLines != 0);
    m_pRightTargetView->SetGridLines(m_bGridLines != 0);
    UpdateCommandStates();
}

void CMainFrame::OnFullRowSelect() {
    m_bFullRowSelect = m_bFullRowSelect ? 0 : 1;
    m_pRightSourceView->SetFullRowSelect(m_bFullRowSelect != 0);
    m_pRightTargetView->SetFullRowSelect(m_bFullRowSelect != 0);
    UpdateCommandStates();
}

void CMainFrame::OnShowSelAlways() {
    m_bShowSelAlways = m_bShowSelAlways ? 0 : 1;
    m_pRightSourceView->SetShowSelAlways(m_bShowSelAlways != 0);
    m_pRightTargetView->SetShowSelAlways(m_bShowSelAlways != 0);
    UpdateCommandStates();
}

void CMainFrame::OnUpOneLevel(CFolderTreeCtrl& tree) {
    QTreeWidgetItem* pItem = tree.currentItem();
    if (pItem == nullptr || pItem->parent() == nullptr)
        return;
    tree.setCurrentItem(pItem->parent());
    tree.scrollToItem(pItem->parent());
    // The toolbar button greys out at once when the top is reached.
    UpdateCommandStates();
}

void CMainFrame::ReportExported(std::size_t nRows, const std::string& strPath) {
    const QString strRows = nRows == 1
                                ? QStringLiteral("1 row")
                                : QStringLiteral("%1 rows").arg(static_cast<qulonglong>(nRows));
    SetPaneText(0, strRows + QStringLiteral(" written to ") + CFileListModel::DisplayText(strPath));
}

void CMainFrame::OnHelpTopics() {
    WinHelp(0, HelpFinder);
}

void CMainFrame::OnNextPane(int nStep) {
    QWidget* const panes[] = {m_pLeftSourceView, m_pLeftTargetView, m_pRightSourceView,
                              m_pRightTargetView};
    QWidget* const targets[] = {&m_pLeftSourceView->m_wndTree, &m_pLeftTargetView->m_wndTree,
                                m_pRightSourceView->ListWidget(), m_pRightTargetView->ListWidget()};
    constexpr int nCount = 4;
    int nCurrent = -1;
    const QWidget* pFocus = QApplication::focusWidget();
    for (int i = 0; i < nCount && pFocus != nullptr; ++i)
        if (panes[i] == pFocus || panes[i]->isAncestorOf(pFocus))
            nCurrent = i;
    for (int nTried = 1; nTried <= nCount; ++nTried) {
        const int i =
            ((nCurrent < 0 ? (nStep > 0 ? -1 : 0) : nCurrent) + nStep * nTried + 2 * nCount) %
            nCount;
        if (panes[i]->isVisible()) {
            targets[i]->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}
