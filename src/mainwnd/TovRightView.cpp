#include "mainwnd/TovRightView.h"

#include "results/FileListModel.h"
#include "ui/CaptionBand.h"
#include "ui/Profile.h"

#include <QFont>
#include <QHeaderView>
#include <QResizeEvent>
#include <QTreeView>

#include <algorithm>

namespace {
const QString WidthEntry = QStringLiteral("Width");

QString DefaultWidths() {
    const auto& w = CFileListModel::kDefaultColumnWidths;
    return TovProfile::FormatInts({w[0], w[1], w[2], w[3]});
}
} // namespace

CTovRightView::CTovRightView(const QString& strCaption, int nListId, int nStatusLineId,
                             const QString& strSection, QWidget* pParent)
    : QWidget(pParent), m_nBandHeight(MeasureComboHeight() - 2),
      m_pBandCaption(new CCaptionBand(strCaption, this)),
      m_pBandBottom(new CCaptionBand(QString(), this)), m_pList(nullptr), m_strSection(strSection) {
    // A flat table: rows of one height let the view ask only for the rows it paints, which
    // keeps a list of a million rows as quick as one of ten.
    m_pListView = new QTreeView(this);
    m_pListView->setObjectName(QStringLiteral("list%1").arg(nListId));
    m_pListView->setUniformRowHeights(true);
    m_pListView->setRootIsDecorated(false);
    m_pListView->setItemsExpandable(false);
    m_pListView->setAllColumnsShowFocus(false);
    m_pListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pListView->setFocusPolicy(Qt::StrongFocus);
    // Widths are the user's, as stored; the last column does not swallow the rest.
    m_pListView->header()->setStretchLastSection(false);
    m_pListView->header()->setSectionsClickable(true);
    m_pListView->header()->setSortIndicatorShown(false);
    connect(m_pListView->header(), &QHeaderView::sectionClicked, this,
            &CTovRightView::OnHeaderClicked);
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

CTovRightView::~CTovRightView() {
    SaveColumnWidths();
}

void CTovRightView::SetModel(CFileListModel* pModel) {
    if (m_pListView == nullptr)
        return;
    m_pModel = pModel;
    m_pListView->setModel(pModel);
    LoadColumnWidths();
}

void CTovRightView::LoadColumnWidths() {
    if (m_pListView == nullptr || m_pModel == nullptr)
        return;
    const auto& defaults = CFileListModel::kDefaultColumnWidths;
    const auto values =
        TovProfile::ParseInts(TovProfile::ReadString(m_strSection, WidthEntry, DefaultWidths()),
                              CFileListModel::kColumnCount);
    QHeaderView* pHeader = m_pListView->header();
    for (int i = 0; i < pHeader->count() && i < CFileListModel::kColumnCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // An unreadable or unusable number keeps that column's default only.
        const bool bUsable =
            values[index].has_value() && *values[index] > 0 && *values[index] <= 32767;
        pHeader->resizeSection(i, bUsable ? *values[index] : defaults[index]);
    }
}

void CTovRightView::SaveColumnWidths() const {
    if (m_pListView == nullptr || m_pModel == nullptr || m_strSection.isEmpty())
        return;
    const QHeaderView* pHeader = m_pListView->header();
    if (pHeader->count() < CFileListModel::kColumnCount)
        return;
    TovProfile::WriteString(
        m_strSection, WidthEntry,
        TovProfile::FormatInts({pHeader->sectionSize(0), pHeader->sectionSize(1),
                                pHeader->sectionSize(2), pHeader->sectionSize(3)}));
}

void CTovRightView::EnableSorting(bool bEnable) {
    m_bSortEnabled = bEnable ? 1 : 0;
    if (m_pModel != nullptr)
        m_pModel->SortByColumn(-1, m_pModel->SortOrder());
    if (m_pListView != nullptr)
        m_pListView->header()->setSortIndicatorShown(false);
}

void CTovRightView::OnHeaderClicked(int nSection) {
    if (!m_bSortEnabled || m_pModel == nullptr)
        return;
    const Qt::SortOrder order =
        m_pModel->SortColumn() == nSection && m_pModel->SortOrder() == Qt::AscendingOrder
            ? Qt::DescendingOrder
            : Qt::AscendingOrder;
    m_pModel->SortByColumn(nSection, order);
    QHeaderView* pHeader = m_pListView->header();
    pHeader->setSortIndicator(nSection, order);
    pHeader->setSortIndicatorShown(true);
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
