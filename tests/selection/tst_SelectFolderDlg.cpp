#include "selection/SelectFolderDlg.h"

#include "support/TempTree.h"
#include "support/WidgetHelpers.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>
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
    void typedPathIsSelectedNotAccepted();
    void newFolderIsMadeAndSelected_data();
    void newFolderIsMadeAndSelected();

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

// Enter in the path field selects the folder and leaves the dialog open; OK then answers it. A
// path that is not there selects nothing and says so in the dialog.
void CSelectFolderDlgTest::typedPathIsSelectedNotAccepted() {
    CSelectFolderDlg dlg(m_drives);
    Open(dlg);
    QLineEdit& edit = dlg.m_wndPath.m_wndEdit;
    edit.setFocus();
    QTest::keyClicks(&edit, QString::fromStdString(m_pDisk->Path("Data/Gone")));
    QTest::keyClick(&edit, Qt::Key_Return);
    QVERIFY(dlg.isVisible());
    QVERIFY2(dlg.m_wndPath.Message().contains(QStringLiteral("No such file or directory")),
             qPrintable(dlg.m_wndPath.Message()));
    QCOMPARE(dlg.m_wndTree.currentItem(), dlg.m_wndTree.topLevelItem(1));

    edit.clear();
    QTest::keyClicks(&edit, QString::fromStdString(m_pDisk->Path("Data/Old")));
    QTest::keyClick(&edit, Qt::Key_Return);
    QVERIFY(dlg.isVisible());
    QVERIFY(dlg.m_wndPath.Message().isEmpty());
    QCOMPARE(dlg.m_wndTree.GetItemPath(dlg.m_wndTree.currentItem()), m_pDisk->Path("Data/Old"));
    QTest::mouseClick(&dlg.m_btnOk, Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.Path(), m_pDisk->Path("Data/Old"));
}

// New Folder makes the named folder in the selected one, lists it and selects it; a name that
// is not one folder's, or that is taken, is refused and makes nothing.
void CSelectFolderDlgTest::newFolderIsMadeAndSelected_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("a new name") << QStringLiteral("Sorted ü") << QString();
    QTest::newRow("a taken name") << QStringLiteral("Old") << QStringLiteral("File exists");
    QTest::newRow("a slash") << QStringLiteral("a/b") << QStringLiteral("cannot hold \"/\"");
    QTest::newRow("dot-dot") << QStringLiteral("..") << QStringLiteral("cannot be empty");
    QTest::newRow("empty") << QString() << QStringLiteral("cannot be empty");
}

void CSelectFolderDlgTest::newFolderIsMadeAndSelected() {
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    CSelectFolderDlg dlg(m_drives);
    Open(dlg);
    QVERIFY(dlg.m_wndPath.m_wndEdit.text().isEmpty());
    dlg.m_wndPath.m_wndEdit.setText(QString::fromStdString(m_pDisk->Path("Data")));
    QVERIFY(dlg.m_wndPath.ShowTypedPath());
    QTreeWidgetItem* pData = dlg.m_wndTree.currentItem();
    pData->setExpanded(true);
    QCOMPARE(pData->childCount(), 1);

    QStringList refusals;
    const TovMessageBox::AnswerHook previous =
        TovMessageBox::SetAnswerHook([&refusals](const TovMessageBox::CRequest& request) {
            refusals.append(request.strText);
            return QMessageBox::Ok;
        });
    bool bAsked = false;
    // The name is typed into the input dialog once it is up.
    QTimer::singleShot(0, &dlg, [&] {
        auto* pInput = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (pInput == nullptr || pInput->objectName() != QStringLiteral("newFolderName"))
            return;
        bAsked = true;
        pInput->setTextValue(name);
        pInput->accept();
    });
    QTest::mouseClick(&dlg.m_btnNewFolder, Qt::LeftButton);
    TovMessageBox::SetAnswerHook(previous);
    QVERIFY(bAsked);
    QVERIFY(dlg.isVisible());

    const std::string strNew = m_pDisk->Path("Data/" + name.toStdString());
    if (refusal.isEmpty()) {
        QVERIFY(refusals.isEmpty());
        QVERIFY(QFileInfo(QString::fromStdString(strNew)).isDir());
        QCOMPARE(dlg.m_wndTree.GetItemPath(dlg.m_wndTree.currentItem()), strNew);
        QTest::mouseClick(&dlg.m_btnOk, Qt::LeftButton);
        QCOMPARE(dlg.Path(), strNew);
        return;
    }
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals[0].contains(refusal), qPrintable(refusals[0]));
    QCOMPARE(QDir(QString::fromStdString(m_pDisk->Path("Data")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Old")});
    QCOMPARE(dlg.m_wndTree.GetItemPath(dlg.m_wndTree.currentItem()), m_pDisk->Path("Data"));
}

QTEST_MAIN(CSelectFolderDlgTest)
#include "tst_SelectFolderDlg.moc"
