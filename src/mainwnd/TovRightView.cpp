#include "mainwnd/TovRightView.h"

#include "engine/FileEntry.h"
#include "mainwnd/EmptyListHint.h"
#include "results/FileListModel.h"
#include "ui/CaptionBand.h"
#include "ui/Profile.h"

#include <QDesktopServices>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QUrl>

#include <algorithm>
#include <climits>

/// Paints the cells of a result list with the frame's appearance switches. Qt's table draws its
/// grid whatever the switch says and shows a selection whether or not the list has the focus, so both are
/// done here: a selected cell that is not to look selected is painted over with the base
/// colour before the item is drawn as unselected.
class CListItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool m_bGridLines = false;
    bool m_bFullRowSelect = false;
    bool m_bShowSelAlways = false;

    /// How the text of `index` is cut when the cell is too narrow for it.
    [[nodiscard]] Qt::TextElideMode ElideModeOf(const QModelIndex& index) const {
        QStyleOptionViewItem option;
        initStyleOption(&option, index);
        return option.textElideMode;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* pOption, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(pOption, index);
        // Folders of one list mostly share their start; their ends tell the rows apart.
        pOption->textElideMode =
            index.column() == CFileListModel::ColumnFolder ? Qt::ElideMiddle : Qt::ElideRight;
    }

public:
    void paint(QPainter* pPainter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell(option);
        const bool bFocused = option.widget != nullptr && option.widget->hasFocus();
        const bool bHidden =
            (!m_bFullRowSelect && index.column() != 0) || (!m_bShowSelAlways && !bFocused);
        if (bHidden && (cell.state & QStyle::State_Selected)) {
            cell.state &= ~QStyle::State_Selected;
            // The row's panel under the cell may have been filled with the highlight already.
            pPainter->fillRect(cell.rect, cell.palette.brush(QPalette::Base));
        }
        QStyledItemDelegate::paint(pPainter, cell, index);
        if (m_bGridLines) {
            pPainter->save();
            pPainter->setPen(cell.palette.color(QPalette::Mid));
            const QRect& r = cell.rect;
            pPainter->drawLine(r.topRight(), r.bottomRight());
            pPainter->drawLine(r.bottomLeft(), r.bottomRight());
            pPainter->restore();
        }
    }
};

namespace {
const QString WidthEntry = QStringLiteral("Width");
const QString WidthSetEntry = QStringLiteral("WidthSet");

static_assert(CFileListModel::kColumnCount == 4, "CTovRightView keeps four column widths");

// Name and In Folder cut their texts, where the others fit theirs: they take the spare width.
constexpr std::array<int, 2> SpareTakers{CFileListModel::ColumnName, CFileListModel::ColumnFolder};

constexpr unsigned Bit(int nColumn) {
    return 1U << static_cast<unsigned>(nColumn);
}

QString DefaultWidths() {
    const auto& w = CFileListModel::kDefaultColumnWidths;
    return TovProfile::FormatInts({w[0], w[1], w[2], w[3]});
}
} // namespace

CResultListView::CResultListView(QWidget* pParent) : QTableView(pParent) {
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    FitRowHeight();
}

int CResultListView::RowHeight() const {
    return verticalHeader()->defaultSectionSize();
}

void CResultListView::changeEvent(QEvent* pEvent) {
    QTableView::changeEvent(pEvent);
    if (pEvent->type() == QEvent::FontChange || pEvent->type() == QEvent::StyleChange)
        FitRowHeight();
}

void CResultListView::FitRowHeight() {
    // What the delegate asks of the style for a row: an icon and a line of text.
    QStyleOptionViewItem option;
    option.initFrom(this);
    option.font = font();
    option.fontMetrics = fontMetrics();
    option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    option.text = QStringLiteral("Xg");
    const int nIcon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    option.decorationSize = QSize(nIcon, nIcon);
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const QSize size = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(std::max(size.height(), fontMetrics().height()));
}

CTovRightView::CTovRightView(const QString& strCaption, int nListId, int nStatusLineId,
                             const QString& strSection, QWidget* pParent)
    : QWidget(pParent), m_nBandHeight(MeasureComboHeight() - 2),
      m_pBandCaption(new CCaptionBand(strCaption, this)),
      m_pBandBottom(new CCaptionBand(QString(), this)), m_pList(nullptr), m_strSection(strSection) {
    // A flat table: rows of one height let the view ask only for the rows it paints, which
    // keeps a list of a million rows as quick as one of ten.
    m_pListView = new CResultListView(this);
    m_pListView->setObjectName(QStringLiteral("list%1").arg(nListId));
    m_pListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pListView->setFocusPolicy(Qt::StrongFocus);
    // Widths are the user's, as stored; what they leave of the list goes to Name and In Folder
    // (FitColumns), not to the last column, which would take it all and leave names cut.
    m_pListView->header()->setStretchLastSection(false);
    connect(m_pListView->header(), &QHeaderView::sectionResized, this,
            [this](int nSection, int, int nNewSize) { OnSectionResized(nSection, nNewSize); });
    m_pListView->header()->setSectionsClickable(true);
    m_pListView->header()->setSortIndicatorShown(false);
    connect(m_pListView->header(), &QHeaderView::sectionClicked, this,
            &CTovRightView::OnHeaderClicked);
    // Rows are what is selected; how much of a row lights up is the delegate's business.
    m_pListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A child of the pane, not of the list, so that it outlives a list that `SetListWidget`
    // replaces.
    m_pDelegate = new CListItemDelegate(this);
    m_pListView->setItemDelegate(m_pDelegate);
    m_pListView->setAccessibleName(strCaption);
    m_pListView->installEventFilter(this);
    // The list's width for its columns is the viewport's, which a vertical scroll bar narrows.
    m_pListView->viewport()->installEventFilter(this);
    CEmptyListHint::Install(m_pListView);
    connect(m_pListView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex&) { OpenSelectedFile(); });
    m_pList = m_pListView;
    setFocusProxy(m_pList);

    m_wndStatusLine.setParent(this);
    m_wndStatusLine.setObjectName(QStringLiteral("statusLine%1").arg(nStatusLineId));
    m_wndStatusLine.setReadOnly(true);
    m_wndStatusLine.setFrame(true);
    m_wndStatusLine.setFocusPolicy(Qt::TabFocus);
    QFont font = m_wndStatusLine.font();
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    m_wndStatusLine.setFont(font);
    m_wndStatusLine.hide();

    // The bottom band lies under the status line; the list covers it while the line is hidden.
    m_pBandBottom->lower();
    LayOut();
}

void CTovRightView::SetCaption(const QString& strCaption) {
    m_pBandCaption->SetCaption(strCaption);
    if (m_pListView != nullptr)
        m_pListView->setAccessibleName(strCaption);
}

CTovRightView::~CTovRightView() {
    SaveColumnWidths();
}

void CTovRightView::SetModel(CFileListModel* pModel) {
    if (m_pListView == nullptr)
        return;
    if (m_pModel != nullptr)
        disconnect(m_pModel, nullptr, this, nullptr);
    // The list makes a selection model for each model it is given and leaves the old one to
    // its caller: kept, it would live as long as the list and still watch its model. Nothing
    // else holds it; the pane's own connection to it goes with it.
    QItemSelectionModel* pOldSelection = m_pListView->selectionModel();
    if (pOldSelection != nullptr)
        disconnect(pOldSelection, nullptr, this, nullptr);
    m_pModel = pModel;
    {
        // The header makes its sections anew for the model; that is not the user's doing.
        const QScopedValueRollback<bool> fitting(m_bFitting, true);
        m_pListView->setModel(pModel);
    }
    // The same model again keeps its selection model.
    if (pOldSelection != m_pListView->selectionModel())
        delete pOldSelection;
    LoadColumnWidths();
    if (pModel == nullptr)
        return;
    // The arrow tells the model's order: new rows are in no column's, and rows that many
    // scattered removals leave (one reset too) stay in the order they had.
    ShowModelSortMarks();
    connect(pModel, &QAbstractItemModel::modelReset, this, &CTovRightView::ShowModelSortMarks);
    // Size widens for a size wider than any before; the rows in the list so far count too.
    m_bSizeFitted = false;
    m_nTimeWidth = 0;
    connect(pModel, &QAbstractItemModel::modelReset, this, [this] {
        m_bSizeFitted = false;
        m_nTimeWidth = 0;
        FitSizeColumn(0, m_pModel->rowCount() - 1);
        FitTimeColumn(0, m_pModel->rowCount() - 1);
    });
    connect(pModel, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int nFirst, int nLast) {
                FitSizeColumn(nFirst, nLast);
                FitTimeColumn(nFirst, nLast);
            });
    FitSizeColumn(0, pModel->rowCount() - 1);
    FitTimeColumn(0, pModel->rowCount() - 1);
    connect(m_pListView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                emit currentRowChanged(current.isValid() ? current.row() : -1);
            });
}

void CTovRightView::FitSizeColumn(int nFirst, int nLast) {
    if (m_pListView == nullptr || m_pModel == nullptr)
        return;
    // One look at each new row's entry, no text made: a run adds rows by the hundred thousand.
    int nLargestRow = -1;
    std::uint64_t nLargest = 0;
    for (int nRow = std::max(0, nFirst); nRow <= nLast; ++nRow) {
        const std::uint64_t nSize = m_pModel->SizeAt(nRow);
        if (nLargestRow < 0 || nSize > nLargest) {
            nLargestRow = nRow;
            nLargest = nSize;
        }
    }
    if (nLargestRow < 0 || (m_bSizeFitted && nLargest <= m_nLargestSize))
        return;
    m_bSizeFitted = true;
    m_nLargestSize = nLargest;
    QHeaderView* pHeader = m_pListView->header();
    const int nColumn = CFileListModel::ColumnSize;
    const int nNeeded =
        std::max(m_pListView->sizeHintForIndex(m_pModel->index(nLargestRow, nColumn)).width(),
                 pHeader->sectionSizeHint(nColumn));
    // A column the user made wider stays as it is.
    if (pHeader->sectionSize(nColumn) < nNeeded) {
        m_anWidths[static_cast<std::size_t>(nColumn)] = nNeeded;
        FitColumns();
    }
}

void CTovRightView::FitTimeColumn(int nFirst, int nLast) {
    if (m_pListView == nullptr || m_pModel == nullptr || nLast < nFirst)
        return;
    // Times of one format differ only in their digits and month names: a few rows of a batch
    // and the width of two digits more cover the others, without a look at every row.
    constexpr int Sampled = 8;
    int nNeeded = 0;
    for (int nRow = std::max(0, nFirst); nRow <= std::min(nLast, nFirst + Sampled - 1); ++nRow)
        nNeeded = std::max(
            nNeeded,
            m_pListView->sizeHintForIndex(m_pModel->index(nRow, CFileListModel::ColumnModified))
                .width());
    if (nNeeded == 0)
        return;
    nNeeded += m_pListView->fontMetrics().horizontalAdvance(QStringLiteral("00"));
    if (nNeeded > m_nTimeWidth) {
        m_nTimeWidth = nNeeded;
        FitColumns();
    }
}

void CTovRightView::FitColumns() {
    if (m_pListView == nullptr || m_pModel == nullptr)
        return;
    QHeaderView* pHeader = m_pListView->header();
    if (pHeader->count() < CFileListModel::kColumnCount)
        return;
    std::array<int, 4> anShown{};
    int nTotal = 0;
    for (int i = 0; i < CFileListModel::kColumnCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        anShown[index] = (m_nHeld & Bit(i)) != 0 ? pHeader->sectionSize(i) : m_anWidths[index];
        // Modified shows its times whole, unless the user chose its width.
        if (i == CFileListModel::ColumnModified && (m_nSetByUser & Bit(i)) == 0)
            anShown[index] = std::max(anShown[index], m_nTimeWidth);
        nTotal += anShown[index];
    }
    const int nSpare = m_pListView->viewport()->width() - nTotal;
    int nWeights = 0;
    for (const int nColumn : SpareTakers) {
        if (((m_nSetByUser | m_nHeld) & Bit(nColumn)) == 0)
            nWeights += CFileListModel::kDefaultColumnWidths[static_cast<std::size_t>(nColumn)];
    }
    if (nSpare > 0 && nWeights > 0) {
        // Shares in proportion to the defaults; the last taker gets what rounding leaves over.
        int nLeft = nSpare;
        int nWeightsLeft = nWeights;
        for (const int nColumn : SpareTakers) {
            if (((m_nSetByUser | m_nHeld) & Bit(nColumn)) != 0)
                continue;
            const auto index = static_cast<std::size_t>(nColumn);
            const int nWeight = CFileListModel::kDefaultColumnWidths[index];
            const int nShare =
                nWeight == nWeightsLeft
                    ? nLeft
                    : static_cast<int>(static_cast<long long>(nSpare) * nWeight / nWeights);
            anShown[index] += nShare;
            nLeft -= nShare;
            nWeightsLeft -= nWeight;
        }
    }
    const QScopedValueRollback<bool> fitting(m_bFitting, true);
    for (int i = 0; i < CFileListModel::kColumnCount; ++i) {
        const int nWidth = anShown[static_cast<std::size_t>(i)];
        if (pHeader->sectionSize(i) != nWidth)
            pHeader->resizeSection(i, nWidth);
    }
}

void CTovRightView::OnSectionResized(int nSection, int nNewSize) {
    if (m_bFitting || m_pListView == nullptr || m_pModel == nullptr || nSection < 0 ||
        nSection >= CFileListModel::kColumnCount)
        return;
    m_anWidths[static_cast<std::size_t>(nSection)] = nNewSize;
    m_nSetByUser |= Bit(nSection);
    // Were the columns to the left of the dragged edge to give up spare width, the edge would
    // stay where it is while the mouse moves on; they keep what they show. Their stored widths
    // stay their own.
    for (const int nColumn : SpareTakers) {
        if (nColumn < nSection)
            m_nHeld |= Bit(nColumn);
    }
    FitColumns();
}

Qt::TextElideMode CTovRightView::CellElideMode(int nColumn) const {
    if (m_pModel == nullptr || m_pModel->rowCount() == 0)
        return m_pDelegate->ElideModeOf(QModelIndex());
    return m_pDelegate->ElideModeOf(m_pModel->index(0, nColumn));
}

void CTovRightView::LoadColumnWidths() {
    if (m_pListView == nullptr || m_pModel == nullptr)
        return;
    const auto& defaults = CFileListModel::kDefaultColumnWidths;
    const auto values =
        TovProfile::ParseInts(TovProfile::ReadString(m_strSection, WidthEntry, DefaultWidths()),
                              CFileListModel::kColumnCount);
    const QString strSet = TovProfile::ReadString(m_strSection, WidthSetEntry, QString());
    const auto set = TovProfile::ParseInts(strSet, CFileListModel::kColumnCount);
    // A profile without the entry was saved when the last column stretched to fill the list:
    // its stored width is what the list left over, not a width the user chose.
    const bool bLastWasStretched = strSet.isEmpty();
    m_nSetByUser = 0;
    m_nHeld = 0;
    for (int i = 0; i < CFileListModel::kColumnCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // An unreadable or unusable number keeps that column's default only.
        const bool bUsable =
            values[index].has_value() && *values[index] > 0 && *values[index] <= 32767;
        const bool bStretched = bLastWasStretched && i == CFileListModel::kColumnCount - 1;
        m_anWidths[index] = bUsable && !bStretched ? *values[index] : defaults[index];
        if (bUsable && set[index].value_or(0) == 1)
            m_nSetByUser |= Bit(i);
    }
    FitColumns();
}

void CTovRightView::SaveColumnWidths() const {
    if (m_pListView == nullptr || m_pModel == nullptr || m_strSection.isEmpty())
        return;
    const QHeaderView* pHeader = m_pListView->header();
    if (pHeader->count() < CFileListModel::kColumnCount)
        return;
    const auto& w = m_anWidths;
    TovProfile::WriteString(m_strSection, WidthEntry,
                            TovProfile::FormatInts({w[0], w[1], w[2], w[3]}));
    const auto set = [this](int nColumn) { return (m_nSetByUser & Bit(nColumn)) != 0 ? 1 : 0; };
    TovProfile::WriteString(m_strSection, WidthSetEntry,
                            TovProfile::FormatInts({set(0), set(1), set(2), set(3)}));
}

void CTovRightView::EnableSorting(bool bEnable) {
    m_bSortEnabled = bEnable ? 1 : 0;
    if (m_pModel != nullptr)
        m_pModel->SortByColumn(-1, m_pModel->SortOrder());
    ClearSortMarks();
}

bool CTovRightView::IsSortEnabled() const {
    return m_bSortEnabled != 0 && (!m_sortGate || m_sortGate());
}

void CTovRightView::ClearSortMarks() {
    if (m_pListView != nullptr)
        m_pListView->header()->setSortIndicatorShown(false);
}

void CTovRightView::ShowModelSortMarks() {
    if (m_pListView == nullptr || m_pModel == nullptr)
        return;
    QHeaderView* pHeader = m_pListView->header();
    if (m_pModel->SortColumn() >= 0) {
        pHeader->setSortIndicator(m_pModel->SortColumn(), m_pModel->SortOrder());
        pHeader->setSortIndicatorShown(true);
    } else {
        pHeader->setSortIndicatorShown(false);
    }
}

void CTovRightView::SortByColumn(int nColumn, bool bAscending) {
    if (!IsSortEnabled() || m_pModel == nullptr || m_pListView == nullptr)
        return;
    const Qt::SortOrder order = bAscending ? Qt::AscendingOrder : Qt::DescendingOrder;
    m_pModel->SortByColumn(nColumn, order);
    ShowModelSortMarks();
    // The selected rows have moved: the last of them comes into view.
    int nLast = -1;
    for (const QItemSelectionRange& range : m_pListView->selectionModel()->selection())
        nLast = std::max(nLast, range.bottom());
    if (nLast >= 0)
        m_pListView->scrollTo(m_pModel->index(nLast, 0));
}

void CTovRightView::ToggleSortColumn(int nColumn) {
    if (m_pModel == nullptr)
        return;
    const bool bDescending =
        m_pModel->SortColumn() == nColumn && m_pModel->SortOrder() == Qt::AscendingOrder;
    SortByColumn(nColumn, !bDescending);
}

void CTovRightView::OnHeaderClicked(int nSection) {
    if (!IsSortEnabled()) {
        // The header turns its own arrow on a click; while sorting is off none is shown.
        ClearSortMarks();
        return;
    }
    ToggleSortColumn(nSection);
}

int CTovRightView::FirstSelectedRow() const {
    if (m_pListView == nullptr || m_pListView->selectionModel() == nullptr)
        return -1;
    int nFirst = INT_MAX;
    for (const QItemSelectionRange& range : m_pListView->selectionModel()->selection())
        nFirst = std::min(nFirst, range.top());
    return nFirst == INT_MAX ? -1 : nFirst;
}

void CTovRightView::OpenSelectedFile() const {
    const int nRow = FirstSelectedRow();
    if (nRow < 0 || m_pModel == nullptr)
        return;
    // The exact bytes of the name, so that a name that is not UTF-8 still names the file.
    const QByteArray path =
        m_pModel->data(m_pModel->index(nRow, 0), CFileListModel::RolePathBytes).toByteArray();
    if (path.isEmpty())
        return;
    // Percent-encoded bytes: decoding the name to text would turn a byte that is not UTF-8 into
    // U+FFFD, and the program would be handed a file that does not exist.
    QDesktopServices::openUrl(QUrl::fromEncoded(QByteArrayLiteral("file://") +
                                                path.toPercentEncoding(QByteArrayLiteral("/"))));
}

void CTovRightView::SetGridLines(bool bOn) {
    m_pDelegate->m_bGridLines = bOn;
    if (m_pListView != nullptr)
        m_pListView->viewport()->update();
}

void CTovRightView::SetFullRowSelect(bool bOn) {
    m_pDelegate->m_bFullRowSelect = bOn;
    if (m_pListView != nullptr)
        m_pListView->viewport()->update();
}

void CTovRightView::SetShowSelAlways(bool bOn) {
    m_pDelegate->m_bShowSelAlways = bOn;
    if (m_pListView != nullptr)
        m_pListView->viewport()->update();
}

bool CTovRightView::HasGridLines() const {
    return m_pDelegate->m_bGridLines;
}
bool CTovRightView::IsFullRowSelect() const {
    return m_pDelegate->m_bFullRowSelect;
}
bool CTovRightView::IsShowSelAlways() const {
    return m_pDelegate->m_bShowSelAlways;
}

bool CTovRightView::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched == m_pListView && m_pListView != nullptr) {
        const QEvent::Type type = pEvent->type();
        if (type == QEvent::KeyPress) {
            const auto* pKey = static_cast<const QKeyEvent*>(pEvent);
            if (pKey->key() == Qt::Key_Return || pKey->key() == Qt::Key_Enter)
                OpenSelectedFile();
        } else if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
            // The selection shows or hides with the focus unless it is shown always.
            m_pListView->viewport()->update();
        }
    } else if (m_pListView != nullptr && pWatched == m_pListView->viewport() &&
               pEvent->type() == QEvent::Resize) {
        // A new width of the list ends what a drag held, unless the drag goes on.
        const auto* pResize = static_cast<const QResizeEvent*>(pEvent);
        if (pResize->oldSize().width() != pResize->size().width() &&
            QGuiApplication::mouseButtons() == Qt::NoButton)
            m_nHeld = 0;
        FitColumns();
    }
    // The list's own handling follows in every case.
    return QWidget::eventFilter(pWatched, pEvent);
}

CTovRightView::CBulkChange::CBulkChange(CTovRightView& view)
    : m_view(view), m_bWasEnabled(view.ListWidget()->updatesEnabled()) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    m_view.ListWidget()->setUpdatesEnabled(false);
}

CTovRightView::CBulkChange::~CBulkChange() {
    m_view.ListWidget()->setUpdatesEnabled(m_bWasEnabled);
    QGuiApplication::restoreOverrideCursor();
}

void CTovRightView::ShowStatusLine(bool bShow) {
    m_bShowStatusLine = bShow ? 1 : 0;
    m_wndStatusLine.setVisible(bShow);
    LayOut();
}

void CTovRightView::SetListWidget(QWidget* pList) {
    if (pList == nullptr || pList == m_pList)
        return;
    pList->setParent(this);
    setFocusProxy(pList);
    if (m_pList == m_pListView) {
        SaveColumnWidths();
        m_pListView = nullptr;
        m_pModel = nullptr;
    }
    delete m_pList;
    m_pList = pList;
    m_pList->show();
    LayOut();
}

void CTovRightView::resizeEvent(QResizeEvent* pEvent) {
    QWidget::resizeEvent(pEvent);
    LayOut();
}

void CTovRightView::LayOut() {
    const int cx = width();
    const int cy = height();
    const int b = m_nBandHeight;
    m_pBandCaption->setGeometry(0, 0, cx, b);
    m_pBandBottom->setGeometry(0, std::max(b, cy - b), cx, b);
    if (m_bShowStatusLine) {
        m_pList->setGeometry(0, b, cx, std::max(0, cy - 2 * b));
        m_wndStatusLine.setGeometry(10, cy - b + 3, std::max(0, cx - 20), std::max(0, b - 5));
    } else {
        m_pList->setGeometry(0, b, cx, std::max(0, cy - b));
    }
}
