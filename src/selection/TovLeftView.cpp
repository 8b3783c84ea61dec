#include "selection/TovLeftView.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

CTovLeftView::CTovLeftView(const QString& strTitle, bool bShowFiles,
                           const std::vector<CDriveInfo>& drives, QWidget* pParent)
    : QWidget(pParent), m_nComboHeight(MeasureComboHeight()), m_nBandHeight(m_nComboHeight - 2),
      m_nDriveBandHeight(m_nComboHeight + 3), m_bandCaption(strTitle, this),
      m_bandDrives(QString(), this), m_wndDrives(false, &m_bandDrives),
      m_wndTree(bShowFiles, true, this) {
    m_bandDrives.setFixedHeight(m_nDriveBandHeight);
    m_wndDrives.setFixedHeight(m_nComboHeight);

    // The box sits one pixel below the band's top edge and four in from either side.
    auto* pDriveLayout = new QHBoxLayout(&m_bandDrives);
    pDriveLayout->setContentsMargins(4, 1, 4, m_nDriveBandHeight - m_nComboHeight - 1);
    pDriveLayout->addWidget(&m_wndDrives);

    m_wndTree.setFrameShape(QFrame::NoFrame);
    // A screen reader names the tree and its drive box by the band above them.
    m_wndTree.setAccessibleName(strTitle);
    // A combo box is read out by its entry; the description says what the entry is.
    m_wndDrives.setAccessibleName(strTitle + QStringLiteral(": drive"));
    m_wndDrives.setAccessibleDescription(m_wndDrives.accessibleName());

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    pLayout->addWidget(&m_bandCaption);
    pLayout->addWidget(&m_bandDrives);
    m_pPathField = new CPathField(m_wndTree, strTitle, this);
    pLayout->addWidget(m_pPathField);
    setTabOrder(&m_wndDrives, &m_pPathField->m_wndEdit);
    setTabOrder(&m_pPathField->m_wndEdit, &m_wndTree);
    pLayout->addWidget(&m_wndTree, 1);

    m_wndDrives.FillDrives(drives);
    (void)m_wndTree.InitTree(drives);

    connect(&m_wndDrives, &CDriveComboBoxEx::driveChosen, this, &CTovLeftView::OnSelchangeDrives);
}

void CTovLeftView::OnSelchangeDrives(int nIndex) {
    (void)m_wndTree.SelectDrive(m_wndDrives.DrivePath(nIndex));
}

int CTovLeftView::UsualWidth() const {
    // The drive's root item is level 0, and the root items have a branch mark of their own.
    constexpr int nLevels = 5;
    constexpr int nNameChars = 20;
    const QStyle* pStyle = m_wndTree.style();
    const int nMargin = pStyle->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &m_wndTree) + 1;
    const int nIcon = m_wndTree.iconSize().isValid()
                          ? m_wndTree.iconSize().width()
                          : pStyle->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &m_wndTree);
    const int nCheck = pStyle->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &m_wndTree);
    const int nName = QFontMetrics(m_wndTree.font()).averageCharWidth() * nNameChars;
    const int nScrollBar = pStyle->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &m_wndTree);
    return (nLevels + 1) * m_wndTree.indentation() + nCheck + nIcon + nName + 6 * nMargin +
           nScrollBar + 2 * m_wndTree.frameWidth();
}
