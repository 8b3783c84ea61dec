// What the two result lists show: the relationship between them (which target rows the lower
// list shows or selects for the source row that has the focus in the upper one), the sort
// commands, the view of the source files without a match, the captions and counts, and the
// appearance switches.
//
// Every refill builds the rows from the store's arrays and relation lists, so it shows only
// entries the store holds. During a run the same holds: the entries noted for the next batch
// are part of the store already, and whatever the run records after a refill arrives at the
// end of the list with the next batch, whatever the mode.

#include "mainwnd/ResultViews.h"

#include "engine/FileEntry.h"
#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/MainFrame.h"
#include "mainwnd/SearchSession.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "platform/Numbers.h"
#include "results/FileListModel.h"

#include <QAction>
#include <QEvent>
#include <QItemSelectionModel>
#include <QPainter>
#include "mainwnd/TovRightView.h"

#include <functional>
#include <initializer_list>
#include <span>

namespace {
const char* const SourceCaption = "Similar files in source";
const char* const TargetCaption = "Similar files in target";
const char* const UnmatchedCaption = "Files in source without a match";
/// Added to the captions when the results are incomplete, and to the files without a match
/// when source folders could not be read (the files below them are missing from the list).
const char* const IncompleteMark = "incomplete";
const char* const UnreadableSourceMark = "some source folders could not be read";
/// What the empty target list says while the files without a match take the source list.
const char* const UnmatchedTargetHint =
    "The target list is empty while the files without a match are shown.";
const QString UnmatchedHintName = QStringLiteral("unmatchedTargetHint");

/// Paints, in a list without rows, the text its owner gives (while the text is not empty) in
/// place of the list's own hint, which would send the user to Start. It watches the list's
/// viewport after that hint does, so it sees each paint event first, and takes it: an empty
/// list paints nothing but the background, which Qt has filled already.
class CListHintOverride final : public QObject {
public:
    CListHintOverride(QAbstractItemView* pView, std::function<QString()> text)
        : QObject(pView->viewport()), m_pView(pView), m_text(std::move(text)) {
        setObjectName(UnmatchedHintName);
        pView->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        QWidget* pViewport = m_pView->viewport();
        if (pEvent->type() != QEvent::Paint || pWatched != pViewport ||
            m_pView->model() == nullptr || m_pView->model()->rowCount() != 0)
            return QObject::eventFilter(pWatched, pEvent);
        const QString strText = m_text();
        if (strText.isEmpty())
            return QObject::eventFilter(pWatched, pEvent);
        QPainter painter(pViewport);
        painter.setPen(pViewport->palette().color(QPalette::PlaceholderText));
        const int nMargin = pViewport->fontMetrics().height();
        painter.drawText(pViewport->rect().adjusted(nMargin, nMargin, -nMargin, -nMargin),
                         Qt::AlignCenter | Qt::TextWordWrap, strText);
        return true;
    }

private:
    // not owned: the list, whose viewport owns this object
    QAbstractItemView* m_pView;
    std::function<QString()> m_text;
};

/// A count grouped as the lists group sizes.
QString CountText(std::int64_t nCount) {
    return QString::fromStdString(FormatByteCount(static_cast<std::uint64_t>(nCount)));
}

/// "1 row", "3 rows"; the same for "file".
QString Counted(std::int64_t nCount, const char* pszOne, const char* pszMany) {
    return CountText(nCount) + QLatin1Char(' ') +
           QString::fromLatin1(nCount == 1 ? pszOne : pszMany);
}
} // namespace

CResultViews::CResultViews(CMainFrame& frame) : m_frame(frame) {
    CSearchSession& session = frame.Session();
    for (CFileListModel* pModel :
         {&session.SourceModel(), &session.TargetModel(), &session.UnmatchedModel()}) {
        QObject::connect(pModel, &QAbstractItemModel::modelReset, &frame,
                         [this] { UpdateCaptions(); });
        QObject::connect(pModel, &QAbstractItemModel::rowsInserted, &frame,
                         [this] { UpdateCaptions(); });
        QObject::connect(pModel, &QAbstractItemModel::rowsRemoved, &frame,
                         [this] { UpdateCaptions(); });
    }
    for (CFileListModel* pModel : {&session.TargetModel(), &session.UnmatchedModel()})
        QObject::connect(pModel, &CFileListModel::CheckedCountChanged, &frame,
                         [this] { UpdateCheckedPane(); });
    // Every command that empties the results (Reset among them) empties the files without a
    // match: once it has returned, the captions drop what they said of the old results.
    QObject::connect(
        &session.UnmatchedModel(), &QAbstractItemModel::modelReset, &frame,
        [this] { UpdateCaptions(); }, Qt::QueuedConnection);
}

bool CResultViews::IsTargetSortAllowed() const {
    return !m_frame.IsRunning() && m_nRelationMode != SelectRelated;
}

std::int64_t CResultViews::SelectedSourceNumber() const {
    return m_frame.Session().SourceModel().NumberAt(m_frame.RightSourceView().FirstSelectedRow());
}

void CResultViews::OnRelationShowAll() {
    // A refill replaces the rows a file command holds.
    if (!m_frame.Allows(TovCommand::RelationShowAll))
        return;
    if (m_nRelationMode == ShowAll) {
        // The item toggled its own mark when it was chosen; it shows the mode again.
        m_frame.UpdateCommandStates();
        return;
    }
    if (m_nRelationMode == SelectRelated) {
        // The rows are all there already; only the highlight of the related ones goes, and
        // the sort that Select Related put aside comes back.
        m_frame.RightTargetView().ListView()->selectionModel()->clearSelection();
        m_nRelationMode = ShowAll;
        RestoreShowSelAlways();
        m_frame.RightTargetView().EnableSorting(true);
        RestoreTargetSort(m_nTargetSortColumn, m_targetSortOrder);
    } else {
        const int nColumn = m_frame.Session().TargetModel().SortColumn();
        const Qt::SortOrder order = m_frame.Session().TargetModel().SortOrder();
        m_nRelationMode = ShowAll;
        RefillAllTargets();
        RestoreTargetSort(nColumn, order);
    }
    m_frame.UpdateCommandStates();
}

void CResultViews::OnRelationShowRelated() {
    // A refill replaces the rows a file command holds.
    if (!m_frame.Allows(TovCommand::RelationShowRelated))
        return;
    if (m_nRelationMode == ShowRelated) {
        // The item toggled its own mark when it was chosen; it shows the mode again.
        m_frame.UpdateCommandStates();
        return;
    }
    const std::int64_t nSource = SelectedSourceNumber();
    const bool bFromSelectRelated = m_nRelationMode == SelectRelated;
    m_nRelationMode = ShowRelated;
    if (bFromSelectRelated) {
        RestoreShowSelAlways();
        m_frame.RightTargetView().EnableSorting(true);
    }
    // The refill keeps the list's sort; the one Select Related put aside comes back after it.
    ShowRelatedTargets(nSource);
    if (bFromSelectRelated)
        RestoreTargetSort(m_nTargetSortColumn, m_targetSortOrder);
    m_frame.UpdateCommandStates();
}

void CResultViews::OnRelationSelectRelated() {
    // A refill replaces the rows a file command holds.
    if (!m_frame.Allows(TovCommand::RelationSelectRelated))
        return;
    if (m_nRelationMode == SelectRelated) {
        // The item toggled its own mark when it was chosen; it shows the mode again.
        m_frame.UpdateCommandStates();
        return;
    }
    // The selected rows are found by the order of recording; a sort would scatter them. The
    // sort is put aside for the mode chosen next.
    m_nTargetSortColumn = m_frame.Session().TargetModel().SortColumn();
    m_targetSortOrder = m_frame.Session().TargetModel().SortOrder();
    m_frame.RightTargetView().EnableSorting(false);
    // The selection has to stay visible while the focus is in the source list.
    if (!m_bShowSelAlways) {
        OnShowSelAlways();
        m_bSelAlwaysBySelectRelated = true;
    }
    const std::int64_t nSource = SelectedSourceNumber();
    RefillAllTargets();
    m_nRelationMode = SelectRelated;
    SelectRelatedTargets(nSource);
    m_frame.UpdateCommandStates();
}

void CResultViews::ResetRelationMode() {
    RestoreShowSelAlways();
    m_nRelationMode = ShowAll;
}

void CResultViews::RestoreShowSelAlways() {
    if (m_bSelAlwaysBySelectRelated && m_bShowSelAlways)
        OnShowSelAlways();
    m_bSelAlwaysBySelectRelated = false;
}

void CResultViews::RestoreTargetSort(int nColumn, Qt::SortOrder order) {
    // The view sorts only while it may; during a run nothing is sorted anyway.
    if (nColumn >= 0)
        m_frame.RightTargetView().SortByColumn(nColumn, order == Qt::AscendingOrder);
}

void CResultViews::OnListHeaderClicked(const CTovRightView& view) {
    const CFileListModel* pModel = view.Model();
    // During a run the message pane shows what the run does, and would lose the text at once;
    // sorting comes back with the end of the run anyway.
    if (view.IsSortEnabled() || pModel == nullptr || pModel->rowCount() == 0 || m_frame.IsRunning())
        return;
    if (&view == &m_frame.RightTargetView() && m_nRelationMode == SelectRelated)
        m_frame.SetPaneText(
            0, QStringLiteral("Select Related keeps the target list in the order of the "
                              "search: choose Show All or Show Related to sort it."));
}

void CResultViews::RefillAllTargets() {
    const CTovRightView::CBulkChange bulk(m_frame.RightTargetView());
    m_frame.Session().TargetModel().ShowAll();
}

void CResultViews::ShowRelatedTargets(std::int64_t nSource) {
    const CTovRightView::CBulkChange bulk(m_frame.RightTargetView());
    // The related rows of the next source come in the order the user sorted the last ones by.
    const int nColumn = m_frame.Session().TargetModel().SortColumn();
    const Qt::SortOrder order = m_frame.Session().TargetModel().SortOrder();
    if (nSource < 0)
        m_frame.Session().TargetModel().ShowRelated({});
    else
        m_frame.Session().TargetModel().ShowRelated(std::span<const std::int64_t>(&nSource, 1));
    RestoreTargetSort(nColumn, order);
}

void CResultViews::SelectRelatedTargets(std::int64_t nSource) {
    if (nSource < 0)
        return;
    if (!m_bShowSelAlways) {
        OnShowSelAlways();
        m_bSelAlwaysBySelectRelated = true;
    }
    CResultListView* pList = m_frame.RightTargetView().ListView();
    QItemSelectionModel* pSelection = pList->selectionModel();
    pSelection->clearSelection();
    const std::vector<std::uint32_t> pairs = m_frame.Engine().Store().RelatedPairs(nSource);
    if (pairs.empty())
        return;
    const std::span<const std::uint32_t> related(pairs);
    // One selection of row ranges, whatever the number of rows; rows that file operations took
    // away are simply not among them.
    pSelection->select(m_frame.Session().TargetModel().SelectionOf(related),
                       QItemSelectionModel::Select);
    const std::vector<int> lastRow = m_frame.Session().TargetModel().RowsOf(related.last(1));
    if (!lastRow.empty())
        pList->scrollTo(m_frame.Session().TargetModel().index(lastRow.front(), 0));
}

void CResultViews::OnSourceCurrentRowChanged(int nRow) {
    // The rows of the files without a match are no source entries with targets.
    if (m_bShowUnmatched)
        return;
    const std::int64_t nSource = m_frame.Session().SourceModel().NumberAt(nRow);
    if (nSource < 0)
        return;
    if (m_nRelationMode == ShowRelated)
        ShowRelatedTargets(nSource);
    else if (m_nRelationMode == SelectRelated)
        SelectRelatedTargets(nSource);
    else
        return;
    m_frame.UpdateCommandStates();
}

void CResultViews::OnShowUnmatched() {
    if (!m_frame.Allows(TovCommand::ShowUnmatched))
        return;
    m_bShowUnmatched = !m_bShowUnmatched;
    ApplyResultView();
    m_frame.UpdateCommandStates();
    // The checks are counted in the other list now.
    UpdateCheckedPane();
}

QString CResultViews::EmptyTargetListText() const {
    return m_bShowUnmatched ? QString::fromLatin1(UnmatchedTargetHint) : QString();
}

void CResultViews::ApplyResultView() {
    const CTovRightView::CBulkChange sourceChange(m_frame.RightSourceView());
    const CTovRightView::CBulkChange targetChange(m_frame.RightTargetView());
    CResultListView* pTargets = m_frame.RightTargetView().ListView();
    if (m_bShowUnmatched && pTargets->viewport()->findChild<QObject*>(
                                UnmatchedHintName, Qt::FindDirectChildrenOnly) == nullptr)
        new CListHintOverride(pTargets, [this] { return EmptyTargetListText(); });
    if (m_bShowUnmatched) {
        m_frame.RightSourceView().SetModel(&m_frame.Session().UnmatchedModel());
        m_frame.RightTargetView().SetModel(&m_frame.Session().EmptyModel());
    } else {
        m_frame.RightSourceView().SetModel(&m_frame.Session().SourceModel());
        m_frame.RightTargetView().SetModel(&m_frame.Session().TargetModel());
    }
    UpdateCaptions();
    if (!m_frame.IsRunning())
        m_frame.RightSourceView().EnableSorting(IsSourceSortAllowed());
}

void CResultViews::UpdateCaptions() {
    // A run that goes on is neither: the marks are about results that are there.
    const CResultStore& store = m_frame.Engine().Store();
    const bool bIdle = !m_frame.IsRunning();
    const bool bIncomplete = bIdle && store.m_bIncomplete;
    // The rows the list shows come first, grouped as sizes are: "Similar files in target
    // (1 234; incomplete)".
    const auto caption = [](const char* pszCaption, const CTovRightView& view,
                            std::initializer_list<const char*> marks) {
        const int nRows = view.Model() != nullptr ? view.Model()->rowCount() : 0;
        QString strCaption = QString::fromLatin1(pszCaption) + QLatin1String(" (") +
                             QString::fromStdString(FormatByteCount(static_cast<unsigned>(nRows)));
        for (const char* pszMark : marks)
            if (pszMark != nullptr)
                strCaption += QLatin1String("; ") + QString::fromLatin1(pszMark);
        return strCaption + QLatin1Char(')');
    };
    const char* const pszIncomplete = bIncomplete ? IncompleteMark : nullptr;
    if (m_bShowUnmatched)
        m_frame.RightSourceView().SetCaption(caption(
            UnmatchedCaption, m_frame.RightSourceView(),
            {pszIncomplete,
             bIdle && store.m_nUnreadableSourceFolders > 0 ? UnreadableSourceMark : nullptr}));
    else
        m_frame.RightSourceView().SetCaption(
            caption(SourceCaption, m_frame.RightSourceView(), {pszIncomplete}));
    m_frame.RightTargetView().SetCaption(
        caption(TargetCaption, m_frame.RightTargetView(), {pszIncomplete}));
}

bool CResultViews::IsSourceSortAllowed() const {
    // The similar files sort after a run that found pairs; the files without a match whenever
    // there are some, even when no file had a match at all.
    if (m_bShowUnmatched)
        return m_frame.Session().UnmatchedModel().rowCount() > 0;
    return m_frame.Session().HasSortablePairs();
}

CFileListModel& CResultViews::CheckedListModel() const {
    return m_bShowUnmatched ? m_frame.Session().UnmatchedModel() : m_frame.Session().TargetModel();
}

CTovRightView& CResultViews::CheckedListView() const {
    if (m_bShowUnmatched)
        return m_frame.RightSourceView();
    return m_frame.RightTargetView();
}

void CResultViews::UpdateCheckedPane() {
    // During a run the pane shows what the run is doing; the end of the run brings this back.
    if (m_frame.IsRunning())
        return;
    const CFileListModel& model = CheckedListModel();
    const std::int64_t nRows = model.CheckedCount();
    QString strText;
    if (nRows > 0 && m_bShowUnmatched)
        strText = Counted(nRows, "file checked", "files checked");
    else if (nRows > 0)
        strText = Counted(nRows, "row checked", "rows checked") + QStringLiteral(", ") +
                  Counted(model.CheckedFileCount(), "file", "files");
    m_frame.SetPaneText(1, strText);
}

void CResultViews::OnSortCommand(int nCommand) {
    using namespace TovCommand;
    struct CSortCommand {
        int nCommand;
        bool bSource;
        // 0 to 3 a column; -1 ascending, -2 descending.
        int nWhat;
    };
    static constexpr CSortCommand SortCommands[] = {
        {SortSourceName, true, 0},        {SortSourceFolder, true, 1},
        {SortSourceSize, true, 2},        {SortSourceDate, true, 3},
        {SortSourceAscending, true, -1},  {SortSourceDescending, true, -2},
        {SortTargetName, false, 0},       {SortTargetFolder, false, 1},
        {SortTargetSize, false, 2},       {SortTargetDate, false, 3},
        {SortTargetAscending, false, -1}, {SortTargetDescending, false, -2},
    };
    // A sort permutes the rows a file command holds.
    if (!m_frame.Allows(nCommand))
        return;
    for (const CSortCommand& command : SortCommands) {
        if (command.nCommand != nCommand)
            continue;
        CTovRightView& view = command.bSource
                                  ? static_cast<CTovRightView&>(m_frame.RightSourceView())
                                  : m_frame.RightTargetView();
        if (command.nWhat >= 0)
            view.ToggleSortColumn(command.nWhat);
        else if (view.Model() != nullptr)
            view.SortByColumn(view.Model()->SortColumn(), command.nWhat == -1);
        m_frame.UpdateCommandStates();
        return;
    }
}

void CResultViews::OnShowGrid() {
    m_bGridLines = !m_bGridLines;
    m_frame.RightSourceView().SetGridLines(m_bGridLines);
    m_frame.RightTargetView().SetGridLines(m_bGridLines);
    m_frame.UpdateCommandStates();
}

void CResultViews::OnFullRowSelect() {
    m_bFullRowSelect = !m_bFullRowSelect;
    m_frame.RightSourceView().SetFullRowSelect(m_bFullRowSelect);
    m_frame.RightTargetView().SetFullRowSelect(m_bFullRowSelect);
    m_frame.UpdateCommandStates();
}

void CResultViews::OnShowSelAlways() {
    m_bShowSelAlways = !m_bShowSelAlways;
    m_frame.RightSourceView().SetShowSelAlways(m_bShowSelAlways);
    m_frame.RightTargetView().SetShowSelAlways(m_bShowSelAlways);
    m_frame.UpdateCommandStates();
}
