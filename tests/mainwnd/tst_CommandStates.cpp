// The table of command states, read against what the window is expected to allow: every
// command in every state, and the facts each command waits for. The expectations are written
// here from what each state means for the user, not copied from the table: a file command
// holds the lists and the disk, a run holds the store and keeps adding rows, and the view of
// the files without a match empties the target list.

#include "mainwnd/CommandIds.h"
#include "mainwnd/CommandStates.h"

#include <QTest>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

using namespace TovCommand;
using enum EFrameFact;

constexpr EFrameState AllStates[] = {EFrameState::Idle, EFrameState::ShowingUnmatched,
                                     EFrameState::Running, EFrameState::RunningShowingUnmatched,
                                     EFrameState::FileCommand};

const char* StateName(EFrameState state) {
    switch (state) {
    case EFrameState::Idle:
        return "idle";
    case EFrameState::ShowingUnmatched:
        return "showing unmatched";
    case EFrameState::Running:
        return "running";
    case EFrameState::RunningShowingUnmatched:
        return "running, showing unmatched";
    case EFrameState::FileCommand:
        return "file command";
    }
    return "?";
}

/// One command as the user should find it: its name, the states it may run in, spelled as
/// five letters (I idle, U showing unmatched, R running, r running while showing unmatched,
/// F file command; "-" where it is refused), and the facts it waits for.
struct CExpected {
    int nCommand;
    const char* pszName;
    const char* pszStates;
    CFrameFacts needed;
};

// The commands of the window itself never touch the lists: always there.
// A run: Start turns into Stop; checks and sorts may change (a sort is off and does nothing);
// the relationship refills from what the store holds. What frees, removes or reads rows that
// are still coming waits: Reset, the file commands, undo, the rules, the export.
// The files without a match: the commands on the pairs and the relationship wait.
const std::vector<CExpected>& Expectations() {
    static const std::vector<CExpected> expected = {
        {StartStop, "Start/Stop", "IURr-", {BothTreesChecked}},
        {Reset, "Reset", "IU---", {AnyTreeChecked}},
        // A search of its own, in a window of its own: not during a run or a file command.
        {CheckBackup, "Check Backup", "IU---", {BothTreesChecked}},
        // The cache and the catalogues: not while a run reads or a file command acts.
        {ForgetContents, "Forget Remembered Contents", "IU---", {}},
        {SaveCatalogue, "Save Catalogue", "IU---", {}},
        {AddCatalogue, "Add Catalogue", "IU---", {}},
        {TovCommandStates::SearchWithinResultsBox, "Search Within Results", "IURr-", {}},
        {CheckAll, "Check All", "IURr-", {CheckListHasRows}},
        {RemoveChecks, "Remove Checks", "IURr-", {CheckListHasChecks}},
        {CheckSelected, "Check Selected", "IURr-", {CheckListHasRows, CheckListHasSelection}},
        {UncheckSelected, "Uncheck Selected", "IURr-", {CheckListHasRows, CheckListHasSelection}},
        {InvertChecks, "Invert Checks", "IURr-", {CheckListHasRows}},
        {CheckTargets, "Check Targets", "I----", {CheckListHasRows}},
        {DeleteChecked, "Delete Checked", "I----", {CheckListHasChecks}},
        {MoveChecked, "Move Checked", "I----", {CheckListHasChecks}},
        {ReplaceWithLinks, "Replace With Links", "I----", {CheckListHasChecks}},
        {ReplaceWithClones, "Replace With Clones", "I----", {CheckListHasChecks}},
        {CopyUnmatched, "Copy Unmatched", "-U---", {CheckListHasChecks}},
        {UndoLastCommand, "Undo", "IU---", {}},
        {ExportResults, "Export", "IU---", {SourceViewHasRows}},
        {UseTrash, "Use the Trash", "IURr-", {}},
        {ShowUnmatched, "Show Unmatched", "IURr-", {}},
        {RelationShowAll, "Show All", "I-R--", {SimilarSourcesFound}},
        {RelationShowRelated, "Show Related", "I-R--", {SimilarSourcesFound}},
        {RelationSelectRelated, "Select Related", "I-R--", {SimilarSourcesFound}},
        {SortSourceName, "Sort Source Name", "IURr-", {SourceViewHasRows}},
        {SortSourceFolder, "Sort Source Folder", "IURr-", {SourceViewHasRows}},
        {SortSourceSize, "Sort Source Size", "IURr-", {SourceViewHasRows}},
        {SortSourceDate, "Sort Source Date", "IURr-", {SourceViewHasRows}},
        {SortSourceAscending, "Sort Source Ascending", "IURr-", {SourceViewHasRows}},
        {SortSourceDescending, "Sort Source Descending", "IURr-", {SourceViewHasRows}},
        {SortTargetName, "Sort Target Name", "IURr-", {TargetViewHasRows, TargetViewSortable}},
        {SortTargetFolder, "Sort Target Folder", "IURr-", {TargetViewHasRows, TargetViewSortable}},
        {SortTargetSize, "Sort Target Size", "IURr-", {TargetViewHasRows, TargetViewSortable}},
        {SortTargetDate, "Sort Target Date", "IURr-", {TargetViewHasRows, TargetViewSortable}},
        {SortTargetAscending,
         "Sort Target Ascending",
         "IURr-",
         {TargetViewHasRows, TargetViewSortable}},
        {SortTargetDescending,
         "Sort Target Descending",
         "IURr-",
         {TargetViewHasRows, TargetViewSortable}},
        {UpOneLevelSource, "Up One Level Source", "IURrF", {SourceTreeHasParent}},
        {UpOneLevelTarget, "Up One Level Target", "IURrF", {TargetTreeHasParent}},
        {ShowGrid, "Show Grid", "IURrF", {}},
        {FullRowSelect, "Full Row Select", "IURrF", {}},
        {ShowSelAlways, "Show Selected Always", "IURrF", {}},
        {ViewDropDown, "View drop-down", "IURrF", {}},
        {RelationshipDropDown, "Relationship drop-down", "IURrF", {}},
        {AppAbout, "About", "IURrF", {}},
        {AppExit, "Exit", "IURrF", {}},
        {HelpTopics, "Help Topics", "IURrF", {}},
        {NextPane, "Next Pane", "IURrF", {}},
        {PrevPane, "Previous Pane", "IURrF", {}},
    };
    return expected;
}

constexpr EFrameFact AllFacts[] = {BothTreesChecked,      AnyTreeChecked,      SourceTreeHasParent,
                                   TargetTreeHasParent,   CheckListHasRows,    CheckListHasChecks,
                                   CheckListHasSelection, SimilarSourcesFound, SourceViewHasRows,
                                   TargetViewHasRows,     TargetViewSortable};

CFrameFacts Everything() {
    CFrameFacts facts;
    for (const EFrameFact fact : AllFacts)
        facts.Set(fact, true);
    return facts;
}

} // namespace

class CCommandStatesTest : public QObject {
    Q_OBJECT

private slots:
    void eachCommandRunsInTheStatesItShould_data() {
        QTest::addColumn<int>("nCommand");
        QTest::addColumn<int>("nState");
        QTest::addColumn<bool>("bAllowed");
        QTest::addColumn<bool>("bNeedsNothing");
        for (const CExpected& expected : Expectations())
            for (std::size_t i = 0; i < std::size(AllStates); ++i)
                QTest::addRow("%s, %s", expected.pszName, StateName(AllStates[i]))
                    << expected.nCommand << static_cast<int>(AllStates[i])
                    << (expected.pszStates[i] != '-') << CFrameFacts{}.Has(expected.needed);
    }
    void eachCommandRunsInTheStatesItShould() {
        QFETCH(int, nCommand);
        QFETCH(int, nState);
        QFETCH(bool, bAllowed);
        QFETCH(bool, bNeedsNothing);
        const auto state = static_cast<EFrameState>(nState);
        // A handler asks this whatever the facts; the enabled state adds the facts.
        QCOMPARE(TovCommandStates::IsAllowedIn(nCommand, state), bAllowed);
        QCOMPARE(TovCommandStates::IsEnabled(nCommand, state, Everything()), bAllowed);
        // With nothing in the trees or the lists, only what needs nothing stays enabled.
        QCOMPARE(TovCommandStates::IsEnabled(nCommand, state, CFrameFacts{}),
                 bAllowed && bNeedsNothing);
    }

    void eachCommandWaitsForItsFacts_data() {
        QTest::addColumn<int>("nCommand");
        QTest::addColumn<int>("nMissing");
        QTest::addColumn<bool>("bNeeded");
        for (const CExpected& expected : Expectations())
            for (const EFrameFact fact : AllFacts)
                QTest::addRow("%s without fact %u", expected.pszName, static_cast<unsigned>(fact))
                    << expected.nCommand << static_cast<int>(fact) << expected.needed.Has(fact);
    }
    void eachCommandWaitsForItsFacts() {
        QFETCH(int, nCommand);
        QFETCH(int, nMissing);
        QFETCH(bool, bNeeded);
        // In a state where the command may run: the first one its row allows.
        const CExpected* pExpected = nullptr;
        for (const CExpected& expected : Expectations())
            if (expected.nCommand == nCommand)
                pExpected = &expected;
        QVERIFY(pExpected != nullptr);
        std::size_t nState = 0;
        while (pExpected->pszStates[nState] == '-')
            ++nState;
        CFrameFacts facts = Everything();
        facts.Set(static_cast<EFrameFact>(nMissing), false);
        QCOMPARE(TovCommandStates::IsEnabled(nCommand, AllStates[nState], facts), !bNeeded);
        // A missing fact never refuses a command outright: the handler does nothing, or says
        // why.
        QVERIFY(TovCommandStates::IsAllowedIn(nCommand, AllStates[nState]));
    }

    void everyCommandOfTheWindowIsExpectedSomething() {
        // A new command must be given its states, here and in the table; one that changes the
        // lists must not slip through as a command of the window itself.
        const int windowCommands[] = {
            ShowGrid, FullRowSelect, ShowSelAlways, ViewDropDown, RelationshipDropDown,
            AppAbout, AppExit,       HelpTopics,    NextPane,     PrevPane};
        for (const CExpected& expected : Expectations()) {
            const bool bWindow = std::find(std::begin(windowCommands), std::end(windowCommands),
                                           expected.nCommand) != std::end(windowCommands);
            QVERIFY2(TovCommandStates::IsListed(expected.nCommand) != bWindow, expected.pszName);
        }
        // Every command number there is, in CommandIds.h order.
        const int allCommands[] = {Reset,
                                   CheckAll,
                                   RemoveChecks,
                                   DeleteChecked,
                                   MoveChecked,
                                   UseTrash,
                                   CheckSelected,
                                   UncheckSelected,
                                   InvertChecks,
                                   ShowUnmatched,
                                   CopyUnmatched,
                                   ExportResults,
                                   ReplaceWithLinks,
                                   ReplaceWithClones,
                                   UndoLastCommand,
                                   CheckTargets,
                                   CheckBackup,
                                   ForgetContents,
                                   SaveCatalogue,
                                   AddCatalogue,
                                   ShowGrid,
                                   FullRowSelect,
                                   ShowSelAlways,
                                   RelationShowAll,
                                   RelationShowRelated,
                                   RelationSelectRelated,
                                   UpOneLevelSource,
                                   UpOneLevelTarget,
                                   SortSourceName,
                                   SortSourceAscending,
                                   SortSourceDescending,
                                   SortSourceFolder,
                                   SortSourceSize,
                                   SortSourceDate,
                                   SortTargetName,
                                   SortTargetFolder,
                                   SortTargetSize,
                                   SortTargetDate,
                                   SortTargetAscending,
                                   SortTargetDescending,
                                   ViewDropDown,
                                   RelationshipDropDown,
                                   StartStop,
                                   AppAbout,
                                   AppExit,
                                   HelpTopics,
                                   NextPane,
                                   PrevPane};
        for (const int nCommand : allCommands) {
            const bool bExpected =
                std::any_of(Expectations().begin(), Expectations().end(),
                            [nCommand](const CExpected& e) { return e.nCommand == nCommand; });
            QVERIFY2(bExpected, qPrintable(QString::number(nCommand)));
        }
    }
};

QTEST_APPLESS_MAIN(CCommandStatesTest)
#include "tst_CommandStates.moc"
