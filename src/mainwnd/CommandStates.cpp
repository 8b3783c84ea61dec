#include "mainwnd/CommandStates.h"

#include "mainwnd/CommandIds.h"

#include <array>
#include <cstdint>

namespace {

using enum EFrameFact;

/// A set of states, one bit each.
constexpr std::uint8_t Bit(EFrameState state) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(state));
}
constexpr std::uint8_t IdleStates = Bit(EFrameState::Idle) | Bit(EFrameState::ShowingUnmatched);
constexpr std::uint8_t RunStates =
    Bit(EFrameState::Running) | Bit(EFrameState::RunningShowingUnmatched);
/// Every state but a file command: the lists may change.
constexpr std::uint8_t ListStates = IdleStates | RunStates;
constexpr std::uint8_t AllStates = ListStates | Bit(EFrameState::FileCommand);

struct CCommandRow {
    int nCommand;
    std::uint8_t nStates;
    CFrameFacts needed;
};

// Why each row is what it is:
// - a file command holds the lists and their entries: nothing that changes, sorts or checks
//   them, starts a search or changes the disk under them runs meanwhile;
// - a run fills the lists and holds the store: Reset and the file commands, which free or
//   remove entries, wait for its end, and so do the rules and the export, which read rows
//   that are still coming; the checks and the sorts may change meanwhile (a sort is off until
//   the end of the run, its items do nothing);
// - while the files without a match are shown, the target list is empty: the commands on the
//   pairs and the relationship wait for the similar files to be shown again.
using namespace TovCommand;
constexpr std::array TheTable = {
    CCommandRow{StartStop, ListStates, {BothTreesChecked}},
    CCommandRow{Reset, IdleStates, {AnyTreeChecked}},
    CCommandRow{CheckBackup, IdleStates, {BothTreesChecked}},
    CCommandRow{ForgetContents, IdleStates, {}},
    CCommandRow{SaveCatalogue, IdleStates, {}},
    CCommandRow{AddCatalogue, IdleStates, {}},
    CCommandRow{TovCommandStates::SearchWithinResultsBox, ListStates, {}},
    CCommandRow{CheckAll, ListStates, {CheckListHasRows}},
    CCommandRow{RemoveChecks, ListStates, {CheckListHasChecks}},
    CCommandRow{CheckSelected, ListStates, {CheckListHasRows, CheckListHasSelection}},
    CCommandRow{UncheckSelected, ListStates, {CheckListHasRows, CheckListHasSelection}},
    CCommandRow{InvertChecks, ListStates, {CheckListHasRows}},
    CCommandRow{CheckTargets, Bit(EFrameState::Idle), {CheckListHasRows}},
    CCommandRow{DeleteChecked, Bit(EFrameState::Idle), {CheckListHasChecks}},
    CCommandRow{MoveChecked, Bit(EFrameState::Idle), {CheckListHasChecks}},
    CCommandRow{ReplaceWithLinks, Bit(EFrameState::Idle), {CheckListHasChecks}},
    CCommandRow{ReplaceWithClones, Bit(EFrameState::Idle), {CheckListHasChecks}},
    CCommandRow{CopyUnmatched, Bit(EFrameState::ShowingUnmatched), {CheckListHasChecks}},
    CCommandRow{UndoLastCommand, IdleStates, {}},
    CCommandRow{ExportResults, IdleStates, {SourceViewHasRows}},
    CCommandRow{UseTrash, ListStates, {}},
    CCommandRow{ShowUnmatched, ListStates, {}},
    CCommandRow{
        RelationShowAll, Bit(EFrameState::Idle) | Bit(EFrameState::Running), {SimilarSourcesFound}},
    CCommandRow{RelationShowRelated,
                Bit(EFrameState::Idle) | Bit(EFrameState::Running),
                {SimilarSourcesFound}},
    CCommandRow{RelationSelectRelated,
                Bit(EFrameState::Idle) | Bit(EFrameState::Running),
                {SimilarSourcesFound}},
    CCommandRow{UpOneLevelSource, AllStates, {SourceTreeHasParent}},
    CCommandRow{UpOneLevelTarget, AllStates, {TargetTreeHasParent}},
    CCommandRow{SortSourceName, ListStates, {SourceViewHasRows}},
    CCommandRow{SortSourceFolder, ListStates, {SourceViewHasRows}},
    CCommandRow{SortSourceSize, ListStates, {SourceViewHasRows}},
    CCommandRow{SortSourceDate, ListStates, {SourceViewHasRows}},
    CCommandRow{SortSourceAscending, ListStates, {SourceViewHasRows}},
    CCommandRow{SortSourceDescending, ListStates, {SourceViewHasRows}},
    CCommandRow{SortTargetName, ListStates, {TargetViewHasRows, TargetViewSortable}},
    CCommandRow{SortTargetFolder, ListStates, {TargetViewHasRows, TargetViewSortable}},
    CCommandRow{SortTargetSize, ListStates, {TargetViewHasRows, TargetViewSortable}},
    CCommandRow{SortTargetDate, ListStates, {TargetViewHasRows, TargetViewSortable}},
    CCommandRow{SortTargetAscending, ListStates, {TargetViewHasRows, TargetViewSortable}},
    CCommandRow{SortTargetDescending, ListStates, {TargetViewHasRows, TargetViewSortable}},
};

const CCommandRow* RowOf(int nCommand) {
    for (const CCommandRow& row : TheTable)
        if (row.nCommand == nCommand)
            return &row;
    return nullptr;
}

} // namespace

namespace TovCommandStates {

bool IsAllowedIn(int nCommand, EFrameState state) {
    const CCommandRow* pRow = RowOf(nCommand);
    return pRow == nullptr || (pRow->nStates & Bit(state)) != 0;
}

bool IsEnabled(int nCommand, EFrameState state, CFrameFacts facts) {
    const CCommandRow* pRow = RowOf(nCommand);
    return pRow == nullptr || ((pRow->nStates & Bit(state)) != 0 && facts.Has(pRow->needed));
}

bool IsListed(int nCommand) {
    return RowOf(nCommand) != nullptr;
}

} // namespace TovCommandStates
