#include "selection/SelectFolderDlg.h"

#include "support/TempTree.h"
#include "support/WidgetHelpers.h"

#include <QLineEdit>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

namespace {

using TovTest::Child;
using TovTest::Choose;

} // namespace

class CSelectFolderDlgTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void okAtOnceReturnsTheFirstDiskThatIsNotRemovable();
    void okWithoutSelectionEndsAsCancelled();
    void returnsTheChosenDriveOrFolder();
    void typedTextIsNotTheAnswer();
    void cancelAndEscapeChooseNothing();

private:
    /// Shows the dialog without blocking; the test plays the user.
    void Open(CSelectFolderDlg& dlg);

    std::unique_ptr<CTempTree> m_pStick;
    std::unique_ptr<CTempTree> m_pDisk;
    std::unique_ptr<CTempTree> m_pData;
    std::vector<CDriveInfo> m_drives;
};

void CSelectFolderDlgTest::init() {
    m_pStick = std::make_unique<CTempTree>();
    m_pDisk = std::make_unique<CTempTree>();
    m_pData = std::make_unique<CTempTree>();
    m_pDisk->File("Data/Old/file.txt");
    m_pDisk->File("top.txt");
    m_pData->Folder("archive");
    m_drives = {{m_pStick->Root(), "Stick", EDriveType::Removable},
                {m_pDisk->Root(), "Disk", EDriveType::Fixed},
                {m_pData->Root(), "Data", EDriveType::Fixed}};
}

void CSelectFolderDlgTest::cleanup() {
    m_drives.clear();
    m_pStick.reset();
    m_pDisk.reset();
    m_pData.reset();
}

void CSelectFolderDlgTest::Open(CSelectFolderDlg& dlg) {
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg))
        qFatal("the dialog was never shown");
}

void CSelectFolderDlgTest::okAtOnceReturnsTheFirstDiskThatIsNotRemovable() {
    CSelectFolderDlg dlg(m_drives);
    QCOMPARE(dlg.windowTitle(), QString("Select the Folder"));
    QVERIFY(!dlg.m_wndTree.HasCheckBoxes());
    QVERIFY(!dlg.m_wndTree.ShowsFiles());
    QVERIFY(dlg.m_wndDrives.isEditable());
    Open(dlg);
    QVERIFY(dlg.Path().empty());
    QTest::mouseClick(&dlg.m_btnOk, Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.Path(), m_pDisk->Root());
}

void CSelectFolderDlgTest::okWithoutSelectionEndsAsCancelled() {
    CSelectFolderDlg dlg({m_drives[0]});
    Open(dlg);
    QCOMPARE(dlg.m_wndTree.currentItem(), nullptr);
    QTest::mouseClick(&dlg.m_btnOk, Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QVERIFY(!dlg.isVisible());
    QVERIFY(dlg.Path().empty());
}

void CSelectFolderDlgTest::returnsTheChosenDriveOrFolder() {
    {
        CSelectFolderDlg dlg(m_drives);
        Open(dlg);
        Choose(dlg.m_wndDrives, 2);
        QCOMPARE(dlg.m_wndTree.currentItem(), dlg.m_wndTree.topLevelItem(2));
        QVERIFY(dlg.m_wndTree.topLevelItem(2)->isExpanded());
        QTest::mouseClick(&dlg.m_btnOk, Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Path(), m_pData->Root());
    }
    {
        CSelectFolderDlg dlg(m_drives);
        Open(dlg);
        CFolderTreeCtrl& tree = dlg.m_wndTree;
        QTreeWidgetItem* pDisk = tree.topLevelItem(1);
        pDisk->setExpanded(true);
        // Folders only: the file beside them is not offered.
        QCOMPARE(pDisk->childCount(), 1);
        QTreeWidgetItem* pData = Child(pDisk, "Data");
        pData->setExpanded(true);
        QTreeWidgetItem* pOld = Child(pData, "Old");
        QVERIFY(pOld != nullptr);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(pOld).center());
        QCOMPARE(tree.currentItem(), pOld);
        QTest::keyClick(&tree, Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Path(), m_pDisk->Path("Data/Old"));
    }
}

void CSelectFolderDlgTest::typedTextIsNotTheAnswer() {
    CSelectFolderDlg dlg(m_drives);
    Open(dlg);
    QLineEdit* pEdit = dlg.m_wndDrives.lineEdit();
    QVERIFY(pEdit != nullptr);
    pEdit->setFocus();
    // Even the exact text of another drive picks nothing.
    pEdit->selectAll();
    QTest::keyClicks(pEdit, dlg.m_wndDrives.itemText(2));
    QTest::keyClick(pEdit, Qt::Key_Return);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.Path(), m_pDisk->Root());
    QCOMPARE(dlg.m_wndDrives.count(), 3);
}

void CSelectFolderDlgTest::cancelAndEscapeChooseNothing() {
    {
        CSelectFolderDlg dlg(m_drives);
        Open(dlg);
        QTest::mouseClick(&dlg.m_btnCancel, Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(dlg.Path().empty());
    }
    {
        CSelectFolderDlg dlg(m_drives);
        Open(dlg);
        QTest::keyClick(&dlg.m_wndTree, Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(!dlg.isVisible());
        QVERIFY(dlg.Path().empty());
    }
}

QTEST_MAIN(CSelectFolderDlgTest)
#include "tst_SelectFolderDlg.moc"
