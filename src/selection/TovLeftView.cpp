#include "selection/TovLeftView.h"

#include <QHBoxLayout>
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
    pLayout->addWidget(&m_wndTree, 1);

    m_wndDrives.FillDrives(drives);
    (void)m_wndTree.InitTree(drives);

    connect(&m_wndDrives, &CDriveComboBoxEx::driveChosen, this, &CTovLeftView::OnSelchangeDrives);
}

void CTovLeftView::OnSelchangeDrives(int nIndex) {
    (void)m_wndTree.SelectDrive(m_wndDrives.DrivePath(nIndex));
}
