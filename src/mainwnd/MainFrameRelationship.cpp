// The relationship between the two result lists: which target rows the lower list shows or
// selects for the source row that has the focus in the upper one.
//
// Every refill builds the rows from the store's arrays and relation lists, so it shows only
// entries the store holds. During a run the same holds: the entries noted for the next batch
// are part of the store already, and whatever the run records after a refill arrives at the
// end of the list with the next batch, whatever the mode.

#include "mainwnd/MainFrame.h"

#include "engine/FileEntry.h"
#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "results/FileListModel.h"

#include <QItemSelectionModel>
#include <QTreeView>

#include <span>

namespace {
constexpr int ModeShowAll = 1;
constexpr int ModeShowRelated = 2;
constexpr int ModeSelectRelated = 3;
} // namespace

bool CMainFrame::IsTargetSortAllowed() const {
    return !IsRunning() && m_nRelationMode != ModeSelectRelated;
}

std::int64_t CMainFrame::SelectedSourceNumber() const {
    return m_pSourceModel->NumberAt(m_pRightSourceView->FirstSelectedRow());
}

void CMainFrame::OnRelationShowAll() {
    if (m_nRelationMode == ModeShowAll) {
        // The item toggled its own mark when it was chosen; it shows the mode again.
        UpdateCommandStates();
        return;
    }
    if (m_nRelationMode == ModeSelectRelated) {
        // The rows are all there already; only the highlight of the related ones goes, and
        // the sort that Select Related put aside comes back.
        m_pRightTargetView->ListView()->selectionModel()->clearSelection();
        m_nRelationMode = ModeShowAll;
        RestoreShowSelAlways();
        m_pRightTargetView->EnableSorting(true);
        RestoreTargetSort(m_nTargetSortColumn, m_targetSortOrder);
    } else {
        const int nColumn = m_pTargetModel->SortColumn();
        const Qt::SortOrder order = m_pTargetModel->SortOrder();
        m_nRelationMode = ModeShowAll;
        RefillAllTargets();
        RestoreTargetSort(nColumn, order);
    }
    UpdateCommandStates();
}

void CMainFrame::OnRelationShowRelated() {
    if (m_nRelationMode == ModeShowRelated) {
        // The item toggled its own mark when it was chosen; it shows the mode again.
        UpdateCommandStates();
        return;
    }
    const std::int64_t nSource = SelectedSourceNumber();
    const bool bFromSelectRelated = m_nRelationMode == ModeSelectRelated;
    m_nRelationMode = ModeShowRelated;
    if (bFromSelectRelated) {
        RestoreShowSelAlways();
        m_pRightTargetView->EnableSorting(true);
    }
    // The refill keeps the list's sort; the one Select Related put aside comes back after it.
    ShowRelatedTargets(nSource);
    if (bFromSelectRelated)
        RestoreTargetSort(m_nTargetSortColumn, m_targetSortOrder);
    UpdateCommandStates();
}

void CMainFrame::OnRelationSelectRelated() {
    if (m_nRelationMode == ModeSelectRelated) {
        // The item toggled its own mark when it was chosen; it shows the mode again.
        UpdateCommandStates();
        return;
    }
    // The selected rows are found by the order of recording; a sort would scatter them. The
    // sort is put aside for the mode chosen next.
    m_nTargetSortColumn = m_pTargetModel->SortColumn();
    m_targetSortOrder = m_pTargetModel->SortOrder();
    m_pRightTargetView->EnableSorting(false);
    // The selection has to stay visible while the focus is in the source list.
    if (!m_bShowSelAlways) {
        OnShowSelAlways();
        m_bSelAlwaysBySelectRelated = true;
    }
    const std::int64_t nSource = SelectedSourceNumber();
    RefillAllTargets();
    m_nRelationMode = ModeSelectRelated;
    SelectRelatedTargets(nSource);
    UpdateCommandStates();
}

void CMainFrame::ResetRelationMode() {
    RestoreShowSelAlways();
    m_nRelationMode = ModeShowAll;
}

void CMainFrame::RestoreShowSelAlways() {
    if (m_bSelAlwaysBySelectRelated && m_bShowSelAlways)
        OnShowSelAlways();
    m_bSelAlwaysBySelectRelated = false;
}

void CMainFrame::RestoreTargetSort(int nColumn, Qt::SortOrder order) {
    // The view sorts only while it may; during a run nothing is sorted anyway.
    if (nColumn >= 0)
        m_pRightTargetView->SortByColumn(nColumn, order == Qt::AscendingOrder);
}

void CMainFrame::OnListHeaderClicked(const CTovRightView& view) {
    const CFileListModel* pModel = view.Model();
    // During a run the message pane shows what the run does, and would lose the text at once;
    // sorting comes back with the end of the run anyway.
    if (view.IsSortEnabled() || pModel == nullptr || pModel->rowCount() == 0 || IsRunning())
        return;
    if (&view == m_pRightTargetView && m_nRelationMode == ModeSelectRelated)
        SetPaneText(0, QStringLiteral("Select Related keeps the target list in the order of the "
                                      "search: choose Show All or Show Related to sort it."));
}

void CMainFrame::RefillAllTargets() {
    const CTovRightView::CBulkChange bulk(*m_pRightTargetView);
    m_pTargetModel->ShowAll();
}

void CMainFrame::ShowRelatedTargets(std::int64_t nSource) {
    const CTovRightView::CBulkChange bulk(*m_pRightTargetView);
    // The related rows of the next source come in the order the user sorted the last ones by.
    const int nColumn = m_pTargetModel->SortColumn();
    const Qt::SortOrder order = m_pTargetModel->SortOrder();
    if (nSource < 0)
        m_pTargetModel->ShowRelated({});
    else
        m_pTargetModel->ShowRelated(std::span<const std::int64_t>(&nSource, 1));
    RestoreTargetSort(nColumn, order);
}

void CMainFrame::SelectRelatedTargets(std::int64_t nSource) {
    if (nSource < 0)
        return;
    if (!m_bShowSelAlways) {
        OnShowSelAlways();
        m_bSelAlwaysBySelectRelated = true;
    }
    QTreeView* pList = m_pRightTargetView->ListView();
    QItemSelectionModel* pSelection = pList->selectionModel();
    pSelection->clearSelection();
    const std::vector<std::uint32_t> pairs = m_pEngine->Store().RelatedPairs(nSource);
    if (pairs.empty())
        return;
    const std::span<const std::uint32_t> related(pairs);
    // One selection of row ranges, whatever the number of rows; rows that file operations took
    // away are simply not among them.
    pSelection->select(m_pTargetModel->SelectionOf(related), QItemSelectionModel::Select);
    const std::vector<int> lastRow = m_pTargetModel->RowsOf(related.last(1));
    if (!lastRow.empty())
        pList->scrollTo(m_pTargetModel->index(lastRow.front(), 0));
}

void CMainFrame::OnSourceCurrentRowChanged(int nRow) {
    // The rows of the files without a match are no source entries with targets.
    if (m_bShowUnmatched)
        return;
    const std::int64_t nSource = m_pSourceModel->NumberAt(nRow);
    if (nSource < 0)
        return;
    if (m_nRelationMode == ModeShowRelated)
        ShowRelatedTargets(nSource);
    else if (m_nRelationMode == ModeSelectRelated)
        SelectRelatedTargets(nSource);
    else
        return;
    UpdateCommandStates();
}
