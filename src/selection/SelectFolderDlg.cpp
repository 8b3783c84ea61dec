#include "selection/SelectFolderDlg.h"

#include "platform/FileSystem.h"
#include "ui/MessageBox.h"

#include <QFile>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QVBoxLayout>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

CSelectFolderDlg::CSelectFolderDlg(const std::vector<CDriveInfo>& drives, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_wndTree(false, false, this), m_wndDrives(true, this),
      m_wndPath(m_wndTree, QStringLiteral("Folders"), this),
      m_btnNewFolder(QStringLiteral("New Folder"), this), m_btnOk(QStringLiteral("OK"), this),
      m_btnCancel(QStringLiteral("Cancel"), this), m_lineAboveButtons(this) {
    setWindowTitle(QStringLiteral("Select the Folder"));
    setModal(true);

    m_lineAboveButtons.setFrameShape(QFrame::HLine);
    m_lineAboveButtons.setFrameShadow(QFrame::Sunken);
    m_btnOk.setDefault(true);
    m_btnNewFolder.setAutoDefault(false);
    m_wndPath.layout()->setContentsMargins(0, 0, 0, 0);

    auto* pButtons = new QHBoxLayout();
    pButtons->addWidget(&m_btnNewFolder);
    pButtons->addStretch(1);
    pButtons->addWidget(&m_btnOk);
    pButtons->addWidget(&m_btnCancel);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(&m_wndDrives);
    pLayout->addWidget(&m_wndPath);
    pLayout->addWidget(&m_wndTree, 1);
    pLayout->addWidget(&m_lineAboveButtons);
    pLayout->addLayout(pButtons);

    setTabOrder(&m_btnOk, &m_btnCancel);
    setTabOrder(&m_btnCancel, &m_wndDrives);
    setTabOrder(&m_wndDrives, &m_wndPath.m_wndEdit);
    setTabOrder(&m_wndPath.m_wndEdit, &m_wndTree);
    setTabOrder(&m_wndTree, &m_btnNewFolder);
    resize(340, 300);

    m_wndDrives.FillDrives(drives);
    (void)m_wndTree.InitTree(drives);

    connect(&m_btnNewFolder, &QPushButton::clicked, this, &CSelectFolderDlg::OnNewFolder);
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

void CSelectFolderDlg::OnNewFolder() {
    QTreeWidgetItem* pParent = m_wndTree.currentItem();
    if (pParent == nullptr)
        return;
    const std::string strFolder = m_wndTree.GetItemPath(pParent);
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("newFolderName"));
    dialog.setWindowTitle(QStringLiteral("New Folder"));
    dialog.setLabelText(QStringLiteral("Name of the new folder in %1:")
                            .arg(QFile::decodeName(QByteArray::fromStdString(strFolder))));
    dialog.setTextValue(QStringLiteral("New Folder"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString strName = dialog.textValue();
    if (strName.isEmpty() || strName == QStringLiteral(".") || strName == QStringLiteral("..") ||
        strName.contains(QLatin1Char('/'))) {
        TovMessageBox::Refuse(this, QStringLiteral("A folder name cannot be empty, \".\" or "
                                                   "\"..\", and cannot hold \"/\"."));
        return;
    }
    const std::string name = QFile::encodeName(strName).toStdString();
    const std::string strNewPath = JoinPath(strFolder, name);
    // Made by name in the folder held open, so that the folder is the one the tree shows even
    // if its path has changed meanwhile.
    const CFileDescriptor folder(::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        TovMessageBox::Refuse(this, QFile::decodeName(QByteArray::fromStdString(
                                        DescribeError("cannot open", strFolder, errno))));
        return;
    }
    if (::mkdirat(folder.Get(), name.c_str(), 0777) != 0) {
        TovMessageBox::Refuse(this, QFile::decodeName(QByteArray::fromStdString(DescribeError(
                                        "cannot make the folder", strNewPath, errno))));
        return;
    }
    // The folder's listing is read afresh on the next expansion: the new folder is in it.
    pParent->setExpanded(false);
    if (QTreeWidgetItem* pNew = m_wndTree.ExpandToPath(strNewPath); pNew != nullptr)
        m_wndTree.scrollToItem(pNew);
}

void CSelectFolderDlg::OnSelchangeDrives(int nIndex) {
    (void)m_wndTree.SelectDrive(m_wndDrives.DrivePath(nIndex));
}
