#pragma once

#include <QString>
#include <Qt>

#include <cstdint>

class CFileListModel;
class CMainFrame;
class CTovRightView;

/// What the two result lists show, over the session's models: the relationship of the target
/// list to the source list, the sort commands, the switch to the source files without a match,
/// the captions with their row counts, the checked pane, and the three appearance switches.
///
/// Everything here rebuilds rows from what the store holds and frees nothing: the relationship
/// and the switch stay available during a run (rows recorded later arrive at the end of the
/// list with the next batch). During a file command every command here that changes the lists
/// is refused (`CMainFrame::Allows`).
class CResultViews final {
public:
    /// How the target list follows the source list.
    enum ERelationMode : int { ShowAll = 1, ShowRelated = 2, SelectRelated = 3 };

    /// Connects the captions and the checked pane to the session's models; after the session.
    explicit CResultViews(CMainFrame& frame);
    CResultViews(const CResultViews&) = delete;
    CResultViews& operator=(const CResultViews&) = delete;

    /// The relationship commands; each does nothing in its own mode. The target list keeps its
    /// sort from mode to mode (Select Related, which shows the rows in the order of recording,
    /// puts it aside until the next mode).
    void OnRelationShowAll();
    void OnRelationShowRelated();
    void OnRelationSelectRelated();
    [[nodiscard]] int RelationMode() const { return m_nRelationMode; }
    /// Back to Show All without a refill, for a new run or Reset (which refill the lists
    /// themselves); Show Selected Always goes back as Select Related found it.
    void ResetRelationMode();
    /// The source list's current row moved to `nRow`: the target list follows in Show Related
    /// and Select Related.
    void OnSourceCurrentRowChanged(int nRow);
    /// A click on a header of `view`'s list: where the mode keeps the list from sorting (the
    /// target list in Select Related), the status bar's message pane says why.
    void OnListHeaderClicked(const CTovRightView& view);

    /// An item of a "Sort ... By" menu (`TovCommand::SortSourceName` to `SortTargetDescending`):
    /// a column applies the header rule to its list, "Sort Ascending" and "Sort Descending"
    /// sort the sorted column (if any) in that direction. Refused during a file command.
    void OnSortCommand(int nCommand);
    /// Whether the source list may be sorted now, by what it shows: the similar files after a
    /// run that found pairs, the files without a match whenever there are some.
    [[nodiscard]] bool IsSourceSortAllowed() const;
    /// Whether the target list may be sorted now: not during a run, not in Select Related.
    [[nodiscard]] bool IsTargetSortAllowed() const;

    /// Show Sources Without Match: the source list shows the source files without a match
    /// (and the target list nothing), or the similar files again.
    void OnShowUnmatched();
    /// Whether the source list shows the source files without a match; kept for the life of
    /// the window.
    [[nodiscard]] bool ShowsUnmatched() const { return m_bShowUnmatched; }
    /// What the empty target list says in place of its usual hint: why it is empty while the
    /// files without a match are shown, else nothing (the usual hint stands).
    [[nodiscard]] QString EmptyTargetListText() const;
    /// The list whose check boxes the check commands work on: the files without a match while
    /// they are shown, else the target list; and the view that shows it.
    [[nodiscard]] CFileListModel& CheckedListModel() const;
    [[nodiscard]] CTovRightView& CheckedListView() const;

    /// The captions of the current view, each with the rows its list shows: "(1 234)", and
    /// "(1 234; incomplete)" after a stopped run; the files without a match also say when
    /// source folders could not be read.
    void UpdateCaptions();
    /// Status pane 1 while no run uses it: "3 rows checked, 2 files" for the target list (the
    /// files without a match: "2 files checked"); empty while nothing is checked.
    void UpdateCheckedPane();

    /// The list appearance switches, all off at every start; both lists follow them.
    void OnShowGrid();
    void OnFullRowSelect();
    void OnShowSelAlways();
    [[nodiscard]] bool ShowsGrid() const { return m_bGridLines; }
    [[nodiscard]] bool SelectsFullRow() const { return m_bFullRowSelect; }
    [[nodiscard]] bool ShowsSelAlways() const { return m_bShowSelAlways; }

private:
    /// Gives the two result views the models and captions of the current view.
    void ApplyResultView();
    /// The target list shows every target entry in the order of recording.
    void RefillAllTargets();
    /// The target list shows the pairs of source number `nSource` only, in the list's sort;
    /// none for -1.
    void ShowRelatedTargets(std::int64_t nSource);
    /// Selects the target rows of source number `nSource` (and only those) and scrolls its
    /// last pair into view; for -1 the selection stays as it is.
    void SelectRelatedTargets(std::int64_t nSource);
    /// The source number of the source list's first selected row, or -1.
    [[nodiscard]] std::int64_t SelectedSourceNumber() const;
    /// Leaving Select Related: Show Selected Always goes back off if Select Related turned it
    /// on.
    void RestoreShowSelAlways();
    /// Sorts the target list again by `nColumn` in `order` after a refill, if it was sorted and
    /// may be sorted now.
    void RestoreTargetSort(int nColumn, Qt::SortOrder order);

    // not owned: the frame owns the views part
    CMainFrame& m_frame;
    int m_nRelationMode = ShowAll;
    /// The target list's sort when Select Related was chosen; it comes back when another mode
    /// is chosen.
    int m_nTargetSortColumn = -1;
    Qt::SortOrder m_targetSortOrder = Qt::AscendingOrder;
    /// Select Related turned Show Selected Always on; it goes off again when the mode is left.
    bool m_bSelAlwaysBySelectRelated = false;
    bool m_bShowUnmatched = false;
    bool m_bShowSelAlways = false;
    bool m_bFullRowSelect = false;
    bool m_bGridLines = false;
};
