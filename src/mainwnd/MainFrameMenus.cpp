// The frame's commands: actions, menus, the toolbar's drop-down menus, command states and the
// handlers that belong to the frame itself.

#include "mainwnd/MainFrame.h"

#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/FileCommands.h"
#include "mainwnd/ResultViews.h"
#include "mainwnd/SearchSession.h"
#include "mainwnd/StartBar.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "options/OptionsPage.h"
#include "options/OptionsTabDlg.h"
#include "results/FileListModel.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"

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
#include "mainwnd/TovRightView.h"
#include "selection/CatalogueRoots.h"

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
    NewAction(CheckBackup, S("Check &Backup..."),
              S("Checks that every file of the checked sources is at the same place below the "
                "checked targets, with the same contents"),
              S("Checks a backup"));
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
    NewAction(SaveCatalogue, S("&Save Catalogue..."),
              S("Writes a catalogue of the target files of the last search, or of the checked "
                "target folders, to compare with when the disk is not plugged in"),
              S("Saves a catalogue"));
    NewAction(AddCatalogue, S("&Add Catalogue..."),
              S("Puts a catalogue in the target tree, to search it as a folder of its own"),
              S("Adds a catalogue to the targets"));
    NewAction(ForgetContents, S("&Forget Remembered Contents"),
              S("Forgets the contents remembered between searches: the next search reads every "
                "file again"),
              S("Forgets remembered contents"));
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
    pFile->addAction(Action(SaveCatalogue));
    pFile->addAction(Action(AddCatalogue));
    pFile->addSeparator();
    pFile->addAction(Action(ForgetContents));
    pFile->addSeparator();
    pFile->addAction(Action(AppExit));

    QMenu* pActions = pBar->addMenu(QStringLiteral("&Actions"));
    pActions->addAction(Action(StartStop));
    pActions->addAction(Action(Reset));
    pActions->addAction(Action(CheckBackup));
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
    const auto on = [this](int nCommand, auto handler) {
        connect(Action(nCommand), &QAction::triggered, this, handler);
    };
    CSearchSession& session = *m_pSession;
    CResultViews& views = *m_pViews;
    CFileCommands& commands = *m_pCommands;
    // Each handler that changes the lists, the store or the disk asks the command table
    // whether it may run now (`Allows`), for a shortcut or a click that a yield step lets
    // through after the state has changed.
    on(AppExit, [this] { close(); });
    on(StartStop, [&session] { session.OnStartStop(); });
    on(Reset, [&session] { session.OnReset(); });
    on(CheckBackup, [&session] { session.OnCheckBackup(); });
    on(SaveCatalogue, [&session] { session.OnSaveCatalogue(); });
    on(ForgetContents, [&session] { session.OnForgetContents(); });
    on(AddCatalogue, [this] {
        if (Allows(TovCommand::AddCatalogue))
            TovCatalogueRoots::AddCatalogueInteractive(this, TargetTree());
    });
    on(CheckAll, [&commands] { commands.CheckAll(true); });
    on(RemoveChecks, [&commands] { commands.CheckAll(false); });
    on(CheckTargets, [&commands] { commands.OnCheckTargets(); });
    on(CheckSelected, [&commands] { commands.ChangeSelectedChecks(true); });
    on(UncheckSelected, [&commands] { commands.ChangeSelectedChecks(false); });
    on(InvertChecks, [&commands] { commands.OnInvertChecks(); });
    on(DeleteChecked, [&commands] { commands.OnDeleteCheckedFiles(); });
    on(MoveChecked, [&commands] { commands.OnMoveCheckedFiles(); });
    on(ReplaceWithLinks, [&commands] { commands.OnReplaceWithLinks(); });
    on(ReplaceWithClones, [&commands] { commands.OnReplaceWithClones(); });
    on(UndoLastCommand, [&commands] { commands.OnUndoLastCommand(); });
    on(UseTrash, [&commands] { commands.OnUseTrash(); });
    on(CopyUnmatched, [&commands] { commands.OnCopyUnmatchedFiles(); });
    on(ExportResults, [&commands] { commands.OnExportResults(); });
    on(ShowUnmatched, [&views] { views.OnShowUnmatched(); });
    on(ShowGrid, [&views] { views.OnShowGrid(); });
    on(FullRowSelect, [&views] { views.OnFullRowSelect(); });
    on(ShowSelAlways, [&views] { views.OnShowSelAlways(); });
    on(RelationShowAll, [&views] { views.OnRelationShowAll(); });
    on(RelationShowRelated, [&views] { views.OnRelationShowRelated(); });
    on(RelationSelectRelated, [&views] { views.OnRelationSelectRelated(); });
    for (const bool bSource : {true, false})
        for (const int nCommand : SortCommands(bSource))
            on(nCommand, [&views, nCommand] { views.OnSortCommand(nCommand); });
    on(UpOneLevelSource, [this] { OnUpOneLevel(SourceTree()); });
    on(UpOneLevelTarget, [this] { OnUpOneLevel(TargetTree()); });
    on(HelpTopics, [this] { OnHelpTopics(); });
    on(NextPane, [this] { OnNextPane(1); });
    on(PrevPane, [this] { OnNextPane(-1); });
    connect(m_pStartBar->StartButton(), &QPushButton::clicked, this,
            [&session] { session.OnStartStop(); });

    // The target list is not sorted while it highlights the related rows, nor during a run or
    // a file command, whoever turns its sorting on meanwhile.
    m_pRightTargetView->SetSortGate([this, &views] {
        return views.IsTargetSortAllowed() && State() != EFrameState::FileCommand;
    });
    m_pRightSourceView->SetSortGate(
        [this] { return !IsRunning() && State() != EFrameState::FileCommand; });
    for (CTovRightView* pView : {static_cast<CTovRightView*>(m_pRightSourceView),
                                 static_cast<CTovRightView*>(m_pRightTargetView)}) {
        connect(pView->ListView()->header(), &QHeaderView::sectionClicked, this,
                &CMainFrame::UpdateCommandStates);
        connect(pView->ListView()->header(), &QHeaderView::sectionClicked, this,
                [pView, &views] { views.OnListHeaderClicked(*pView); });
    }
    connect(m_pRightSourceView, &CTovRightView::currentRowChanged, this,
            [&views](int nRow) { views.OnSourceCurrentRowChanged(nRow); });
    // Rows come and go during a run and with every refill; the commands on the lists follow.
    for (CFileListModel* pModel :
         {&session.SourceModel(), &session.TargetModel(), &session.UnmatchedModel()}) {
        connect(pModel, &QAbstractItemModel::modelReset, this, &CMainFrame::UpdateCommandStates);
        connect(pModel, &QAbstractItemModel::rowsInserted, this, &CMainFrame::UpdateCommandStates);
        connect(pModel, &QAbstractItemModel::rowsRemoved, this, &CMainFrame::UpdateCommandStates);
    }
    for (CFileListModel* pModel : {&session.TargetModel(), &session.UnmatchedModel()})
        connect(pModel, &CFileListModel::CheckedCountChanged, this,
                &CMainFrame::UpdateCommandStates);

    // The lists' context menus.
    CResultListView* pTargets = m_pRightTargetView->ListView();
    pTargets->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pTargets, &QWidget::customContextMenuRequested, this, &CMainFrame::OnTargetContextMenu);
    CResultListView* pSources = m_pRightSourceView->ListView();
    pSources->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pSources, &QWidget::customContextMenuRequested, this, &CMainFrame::OnSourceContextMenu);

    // The command states follow the state they show, so that an idle window does no work:
    // every source of a change below refreshes them, and so does every handler that changes the
    // state of a part.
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

void CMainFrame::OnTargetContextMenu(const QPoint& point) {
    using namespace TovCommand;
    // The target list is empty while the files without a match are shown.
    if (m_pViews->ShowsUnmatched() || State() == EFrameState::FileCommand)
        return;
    UpdateCommandStates();
    QMenu menu(this);
    constexpr int Separator = -1;
    const int commands[] = {CheckAll,      RemoveChecks,    Separator,
                            CheckSelected, UncheckSelected, InvertChecks,
                            Separator,     DeleteChecked,   MoveChecked};
    for (const int nCommand : commands) {
        if (nCommand == Separator)
            menu.addSeparator();
        else
            menu.addAction(Action(nCommand));
    }
    menu.exec(m_pRightTargetView->ListView()->viewport()->mapToGlobal(point));
}

void CMainFrame::OnSourceContextMenu(const QPoint& point) {
    using namespace TovCommand;
    if (State() == EFrameState::FileCommand)
        return;
    UpdateCommandStates();
    QMenu menu(this);
    menu.addAction(Action(ShowUnmatched));
    if (m_pViews->ShowsUnmatched()) {
        constexpr int Separator = -1;
        const int commands[] = {Separator,    CheckAll,      RemoveChecks,
                                Separator,    CheckSelected, UncheckSelected,
                                InvertChecks, Separator,     CopyUnmatched};
        for (const int nCommand : commands) {
            if (nCommand == Separator)
                menu.addSeparator();
            else
                menu.addAction(Action(nCommand));
        }
    }
    menu.exec(m_pRightSourceView->ListView()->viewport()->mapToGlobal(point));
}

CFolderTreeCtrl& CMainFrame::SourceTree() const {
    return m_pLeftSourceView->m_wndTree;
}
CFolderTreeCtrl& CMainFrame::TargetTree() const {
    return m_pLeftTargetView->m_wndTree;
}

CFrameFacts CMainFrame::Facts() const {
    using enum EFrameFact;
    CFrameFacts facts;
    const int nSourceChecked = SourceTree().GetCheckedCount();
    const int nTargetChecked = TargetTree().GetCheckedCount();
    facts.Set(BothTreesChecked, nSourceChecked > 0 && nTargetChecked > 0);
    facts.Set(AnyTreeChecked, nSourceChecked > 0 || nTargetChecked > 0);
    const auto hasParent = [](const CFolderTreeCtrl& tree) {
        const QTreeWidgetItem* pItem = tree.currentItem();
        return pItem != nullptr && pItem->parent() != nullptr;
    };
    facts.Set(SourceTreeHasParent, hasParent(SourceTree()));
    facts.Set(TargetTreeHasParent, hasParent(TargetTree()));
    // The list the check commands work on: the target list, or the files without a match
    // while they are shown.
    const CFileListModel& checkList = m_pViews->CheckedListModel();
    const QItemSelectionModel* pSelection =
        m_pViews->CheckedListView().ListView()->selectionModel();
    facts.Set(CheckListHasRows, checkList.rowCount() > 0);
    facts.Set(CheckListHasChecks, checkList.CheckedCount() > 0);
    facts.Set(CheckListHasSelection, pSelection != nullptr && pSelection->hasSelection());
    facts.Set(SimilarSourcesFound, m_pSession->SourceModel().rowCount() > 0);
    const auto hasRows = [](const CTovRightView& view) {
        return view.Model() != nullptr && view.Model()->rowCount() > 0;
    };
    facts.Set(SourceViewHasRows, hasRows(*m_pRightSourceView));
    facts.Set(TargetViewHasRows, hasRows(*m_pRightTargetView));
    facts.Set(TargetViewSortable, m_pRightTargetView->IsSortEnabled());
    return facts;
}

void CMainFrame::UpdateCommandStates() {
    using namespace TovCommand;
    if (m_pLeftSourceView == nullptr || m_pLeftTargetView == nullptr ||
        m_pRightSourceView == nullptr || m_pRightTargetView == nullptr || m_pSession == nullptr ||
        m_pViews == nullptr || m_pCommands == nullptr)
        return;
    // Enabled: from the table only.
    const EFrameState state = State();
    const CFrameFacts facts = Facts();
    for (const auto& [nCommand, pAction] : m_mapActions)
        pAction->setEnabled(TovCommandStates::IsEnabled(nCommand, state, facts));
    m_pStartBar->StartButton()->setEnabled(TovCommandStates::IsEnabled(StartStop, state, facts));
    // Search Within Results as its page shows it, but not while the results are changing.
    if (m_pOptionsTab != nullptr && m_pOptionsTab->m_pOptionsPage != nullptr) {
        COptionsPage& page = *m_pOptionsTab->m_pOptionsPage;
        page.Box(CSearchOptions::SearchWithinResults)
            ->setEnabled(page.m_options.m_bSearchWithinResultsAvailable &&
                         TovCommandStates::IsEnabled(TovCommandStates::SearchWithinResultsBox,
                                                     state, facts));
    }

    // Checked and text: what the parts hold.
    const CResultViews& views = *m_pViews;
    Action(ShowGrid)->setText(views.ShowsGrid() ? QStringLiteral("Hide &Grid")
                                                : QStringLiteral("Show &Grid"));
    Action(FullRowSelect)->setChecked(views.SelectsFullRow());
    Action(ShowSelAlways)->setChecked(views.ShowsSelAlways());
    Action(RelationShowAll)->setChecked(views.RelationMode() == CResultViews::ShowAll);
    Action(RelationShowRelated)->setChecked(views.RelationMode() == CResultViews::ShowRelated);
    Action(RelationSelectRelated)->setChecked(views.RelationMode() == CResultViews::SelectRelated);
    Action(ShowUnmatched)->setChecked(views.ShowsUnmatched());
    Action(UseTrash)->setChecked(m_pCommands->UsesTrash());
    UpdateSortMarks(*m_pRightSourceView, true);
    UpdateSortMarks(*m_pRightTargetView, false);
    // The menu item says what the button says: Stop during a run.
    Action(StartStop)->setText(IsRunning() ? QStringLiteral("&Stop") : QStringLiteral("&Start"));
}

void CMainFrame::UpdateSortMarks(const CTovRightView& view, bool bSource) {
    const std::array<int, 6>& commands = SortCommands(bSource);
    const CFileListModel* pModel = view.Model();
    const int nColumn = pModel != nullptr ? pModel->SortColumn() : -1;
    const bool bAscending = pModel == nullptr || pModel->SortOrder() == Qt::AscendingOrder;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        QAction* pAction = Action(commands[i]);
        if (i < 4)
            pAction->setChecked(nColumn == static_cast<int>(i));
        else
            pAction->setChecked(i == 4 ? bAscending : !bAscending);
    }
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
