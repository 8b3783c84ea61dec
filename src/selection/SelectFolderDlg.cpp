#include "selection/SelectFolderDlg.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

CSelectFolderDlg::CSelectFolderDlg(const std::vector<CDriveInfo>& drives, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_wndTree(false, false, this), m_wndDrives(true, this), m_btnOk(QStringLiteral("OK"), this),
      m_btnCancel(QStringLiteral("Cancel"), this), m_lineAboveButtons(this) {
    setWindowTitle(QStringLiteral("Select the Folder"));
    setModal(true);

    m_lineAboveButtons.setFrameShape(QFrame::HLine);
    m_lineAboveButtons.setFrameShadow(QFrame::Sunken);
    m_btnOk.setDefault(true);

    auto* pButtons = new QHBoxLayout();
    pButtons->addStretch(1);
    pButtons->addWidget(&m_btnOk);
    pButtons->addWidget(&m_btnCancel);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(&m_wndDrives);
    pLayout->addWidget(&m_wndTree, 1);
    pLayout->addWidget(&m_lineAboveButtons);
    pLayout->addLayout(pButtons);

    setTabOrder(&m_btnOk, &m_btnCancel);
    setTabOrder(&m_btnCancel, &m_wndDrives);
    setTabOrder(&m_wndDrives, &m_wndTree);
    resize(340, 300);

    m_wndDrives.FillDrives(drives);
    (void)m_wndTree.InitTree(drives);

    connect(&m_btnOk, &QPushButton::clicked, this, &CSelectFolderDlg::accept);
    connect(&m_btnCancel, &QPushButton::clicked, this, &CSelectFolderDlg::reject);
    connect(&m_wndDrives, &CDriveComboBoxEx::driveChosen, this,
            &CSelectFolderDlg::OnSelchangeDrives);
}

void CSelectFolderDlg::accept() {
    const QTreeWidgetItem* pItem = m_wndTree.currentItem();
    if (pItem == nullptr) {
        reject();
        return;
    }
    m_strPath = m_wndTree.GetItemPath(pItem);
    QDialog::accept();
}

void CSelectFolderDlg::OnSelchangeDrives(int nIndex) {
    (void)m_wndTree.SelectDrive(m_wndDrives.DrivePath(nIndex));
}
