#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"

#include "support/TempTree.h"
#include "support/WidgetHelpers.h"

#include <QtTest>

#include <memory>
#include <string>
#include <vector>

namespace {

using TovTest::Child;
using TovTest::Choose;

} // namespace

class CTovLeftViewTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bandsAndTreeAreStackedAtTheirHeights();
    void boxAndTreeStartOnTheirOwnDrives();
    void choosingADriveSelectsAndListsIt();
    void choosingIsIgnoredWhileTheTreeIsLocked();

private:
    std::vector<std::unique_ptr<CTempTree>> m_folders;
    std::vector<CDriveInfo> m_drives;
};

void CTovLeftViewTest::init() {
    m_folders.clear();
    for (int i = 0; i < 4; ++i)
        m_folders.push_back(std::make_unique<CTempTree>());
    m_folders[0]->File("share/readme.txt");
    m_folders[1]->File("photos/a.jpg");
    m_folders[2]->File("work/plan.txt");
    m_folders[2]->File("notes.txt");
    m_folders[3]->Folder("backup");
    // A network share first: the tree selects it, while the box shows the first fixed disk.
    m_drives = {{m_folders[0]->Root(), "Share", EDriveType::Remote},
                {m_folders[1]->Root(), "Stick", EDriveType::Removable},
                {m_folders[2]->Root(), "Disk", EDriveType::Fixed},
                {m_folders[3]->Root(), "Backup", EDriveType::Fixed}};
}

void CTovLeftViewTest::cleanup() {
    m_folders.clear();
}

void CTovLeftViewTest::bandsAndTreeAreStackedAtTheirHeights() {
    CTovLeftSourceView source(m_drives);
    source.resize(320, 480);
    source.show();
    QVERIFY(QTest::qWaitForWindowExposed(&source));

    const int h = MeasureComboHeight();
    QCOMPARE(source.m_bandCaption.Caption(), QString("Source disks, folders or files"));
    QCOMPARE(source.m_bandCaption.geometry(), QRect(0, 0, 320, h - 2));
    QCOMPARE(source.m_bandDrives.geometry(), QRect(0, h - 2, 320, h + 3));
    QCOMPARE(source.m_wndDrives.mapTo(&source, QPoint(0, 0)), QPoint(4, h - 1));
    QCOMPARE(source.m_wndDrives.width(), 320 - 8);
    QCOMPARE(source.m_wndDrives.height(), h);
    QCOMPARE(source.m_wndTree.geometry(), QRect(0, 2 * h + 1, 320, 480 - (2 * h + 1)));

    // The source tree lists files, the target tree folders only.
    QVERIFY(source.m_wndTree.ShowsFiles());
    QVERIFY(source.m_wndTree.HasCheckBoxes());
    CTovLeftTargetView target(m_drives);
    QCOMPARE(target.m_bandCaption.Caption(), QString("Target disks or folders"));
    QVERIFY(!target.m_wndTree.ShowsFiles());
    QVERIFY(target.m_wndTree.HasCheckBoxes());
}

void CTovLeftViewTest::boxAndTreeStartOnTheirOwnDrives() {
    CTovLeftTargetView view(m_drives);
    QCOMPARE(view.m_wndDrives.count(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(view.m_wndDrives.itemText(i), view.m_wndTree.topLevelItem(i)->text(0));
        QCOMPARE(view.m_wndDrives.DrivePath(i), m_drives[static_cast<std::size_t>(i)].strPath);
    }
    QCOMPARE(view.m_wndDrives.itemText(2),
             QString::fromStdString("Disk (" + m_folders[2]->Root() + ")"));
    QCOMPARE(view.m_wndDrives.currentIndex(), 2);
    QCOMPARE(view.m_wndTree.currentItem(), view.m_wndTree.topLevelItem(0));
    // Filling the box touched no drive of the tree.
    for (int i = 0; i < 4; ++i)
        QVERIFY(!view.m_wndTree.topLevelItem(i)->isExpanded());

    // Without a fixed disk the box shows none.
    CTovLeftTargetView noDisk({m_drives[0], m_drives[1]});
    QCOMPARE(noDisk.m_wndDrives.currentIndex(), -1);
}

void CTovLeftViewTest::choosingADriveSelectsAndListsIt() {
    CTovLeftSourceView view(m_drives);
    view.resize(320, 480);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    CFolderTreeCtrl& tree = view.m_wndTree;
    QTreeWidgetItem* pDisk = tree.topLevelItem(2);
    QTreeWidgetItem* pBackup = tree.topLevelItem(3);

    // An unexpanded drive is expanded and listed.
    Choose(view.m_wndDrives, 2);
    QCOMPARE(tree.currentItem(), pDisk);
    QVERIFY(pDisk->isExpanded());
    QVERIFY(Child(pDisk, "work") != nullptr);
    QVERIFY(Child(pDisk, "notes.txt") != nullptr);

    // An expanded one is only selected: its items and their checks stay.
    QTreeWidgetItem* pWork = Child(pDisk, "work");
    tree.SetCheck(pWork, true);
    Choose(view.m_wndDrives, 3);
    QCOMPARE(tree.currentItem(), pBackup);
    QVERIFY(pDisk->isExpanded());
    Choose(view.m_wndDrives, 2);
    QCOMPARE(tree.currentItem(), pDisk);
    QCOMPARE(Child(pDisk, "work"), pWork);
    QVERIFY(tree.IsItemChecked(pWork));

    // One that was expanded and collapsed is listed afresh, without a blank item.
    pDisk->setExpanded(false);
    m_folders[2]->File("later.txt");
    Choose(view.m_wndDrives, 2);
    QVERIFY(pDisk->isExpanded());
    QVERIFY(Child(pDisk, "later.txt") != nullptr);
    QVERIFY(Child(pDisk, "") == nullptr);
    QVERIFY(!tree.IsItemChecked(Child(pDisk, "work")));
    // The other expanded drive stayed as it was.
    QVERIFY(pBackup->isExpanded());

    // A removable drive opens on demand too.
    Choose(view.m_wndDrives, 1);
    QVERIFY(tree.topLevelItem(1)->isExpanded());
    QVERIFY(Child(tree.topLevelItem(1), "photos") != nullptr);
}

void CTovLeftViewTest::choosingIsIgnoredWhileTheTreeIsLocked() {
    CTovLeftSourceView view(m_drives);
    view.resize(320, 480);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    CFolderTreeCtrl& tree = view.m_wndTree;
    Choose(view.m_wndDrives, 2);
    QTreeWidgetItem* pWork = Child(tree.topLevelItem(2), "work");
    tree.SetCheck(pWork, true);
    tree.setCurrentItem(pWork);

    tree.EnableInput(false);
    // The box stays usable while a search runs, but the tree keeps every item.
    QVERIFY(view.m_wndDrives.isEnabled());
    Choose(view.m_wndDrives, 3);
    QCOMPARE(tree.currentItem(), pWork);
    QVERIFY(!tree.topLevelItem(3)->isExpanded());
    QCOMPARE(Child(tree.topLevelItem(2), "work"), pWork);
    tree.EnableInput(true);
    Choose(view.m_wndDrives, 3);
    QCOMPARE(tree.currentItem(), tree.topLevelItem(3));
}

QTEST_MAIN(CTovLeftViewTest)
#include "tst_TovLeftView.moc"
