#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"

#include "support/TempTree.h"
#include "support/WidgetHelpers.h"

#include <QHeaderView>
#include <QScrollBar>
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
    void initTestCase();
    void init();
    void cleanup();

    void bandsAndTreeAreStackedAtTheirHeights();
    void boxAndTreeStartOnTheirOwnDrives();
    void choosingADriveSelectsAndListsIt();
    void choosingIsIgnoredWhileTheTreeIsLocked();
    void typedPathIsCheckedAndShown_data();
    void typedPathIsCheckedAndShown();
    void typedPathWaitsWhileTheTreeIsLocked();
    void longNamesEndInAnEllipsis();
    void usualWidthShowsAUsualPathWhole();

private:
    /// The target view reads its catalogues from the profile: never the user's.
    QTemporaryDir m_home;
    std::vector<std::unique_ptr<CTempTree>> m_folders;
    std::vector<CDriveInfo> m_drives;
};

void CTovLeftViewTest::initTestCase() {
    QVERIFY(m_home.isValid());
    TovTest::UseProfileIn(m_home);
}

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
    // The path field sits between the drive band and the tree.
    const QRect rcField = source.m_pPathField->geometry();
    QCOMPARE(rcField.top(), 2 * h + 1);
    QCOMPARE(rcField.width(), 320);
    const int nTreeTop = rcField.bottom() + 1;
    QCOMPARE(source.m_wndTree.geometry(), QRect(0, nTreeTop, 320, 480 - nTreeTop));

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

// A typed path with Enter: what the tree lists is checked, selected and expanded to; anything
// else checks nothing and says why under the field, until the text is edited.
void CTovLeftViewTest::typedPathIsCheckedAndShown_data() {
    QTest::addColumn<bool>("bTarget");
    QTest::addColumn<QString>("typed");
    // Below the disk: what is checked and shown, or empty when nothing is.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("message");
    QTest::newRow("a folder below a drive") << false << "work"
                                            << "work" << QString();
    QTest::newRow("a file in the source tree") << false << "work/plan.txt"
                                               << "work/plan.txt" << QString();
    QTest::newRow("dot-dot and a trailing slash") << true << "work/../work/"
                                                  << "work" << QString();
    QTest::newRow("a file in the target tree")
        << true << "notes.txt" << QString() << "is not a folder";
    QTest::newRow("a missing path")
        << false << "work/gone" << QString() << "No such file or directory";
    QTest::newRow("outside every drive")
        << false << "/" << QString() << "is not listed in this tree";
}

void CTovLeftViewTest::typedPathIsCheckedAndShown() {
    QFETCH(bool, bTarget);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, message);
    std::unique_ptr<CTovLeftView> pView;
    if (bTarget)
        pView = std::make_unique<CTovLeftTargetView>(m_drives);
    else
        pView = std::make_unique<CTovLeftSourceView>(m_drives);
    pView->resize(320, 480);
    pView->show();
    QVERIFY(QTest::qWaitForWindowExposed(pView.get()));
    CFolderTreeCtrl& tree = pView->m_wndTree;
    CPathField& field = *pView->m_pPathField;
    const QString strTyped = typed.startsWith(QLatin1Char('/'))
                                 ? typed
                                 : QString::fromStdString(m_folders[2]->Path(typed.toStdString()));
    field.m_wndEdit.setFocus();
    QTest::keyClicks(&field.m_wndEdit, strTyped);
    QTest::keyClick(&field.m_wndEdit, Qt::Key_Return);

    if (!shown.isEmpty()) {
        const std::string strShown = m_folders[2]->Path(shown.toStdString());
        QCOMPARE(tree.CheckedRoots(), std::vector<std::string>{strShown});
        QCOMPARE(tree.GetItemPath(tree.currentItem()), strShown);
        QVERIFY(tree.currentItem()->parent()->isExpanded());
        QVERIFY(field.Message().isEmpty());
        QVERIFY(!field.m_wndMessage.isVisible());
        return;
    }
    QCOMPARE(tree.GetCheckedCount(), 0);
    QVERIFY2(field.Message().contains(message), qPrintable(field.Message()));
    QVERIFY(field.m_wndMessage.isVisible());
    // The text stays for the user to correct; the message goes at the first edit.
    QCOMPARE(field.m_wndEdit.text(), strTyped);
    QTest::keyClick(&field.m_wndEdit, Qt::Key_Backspace);
    QVERIFY(field.Message().isEmpty());
    QVERIFY(!field.m_wndMessage.isVisible());
}

void CTovLeftViewTest::typedPathWaitsWhileTheTreeIsLocked() {
    CTovLeftSourceView view(m_drives);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.m_wndTree.EnableInput(false);
    view.m_pPathField->m_wndEdit.setText(QString::fromStdString(m_folders[2]->Path("work")));
    QVERIFY(!view.m_pPathField->ShowTypedPath());
    QCOMPARE(view.m_wndTree.GetCheckedCount(), 0);
    QCOMPARE(view.m_pPathField->Message(),
             QStringLiteral("The tree cannot change while a search runs."));
    view.m_wndTree.EnableInput(true);
    QVERIFY(view.m_pPathField->ShowTypedPath());
    QCOMPARE(view.m_wndTree.CheckedRoots(), std::vector<std::string>{m_folders[2]->Path("work")});
}

void CTovLeftViewTest::longNamesEndInAnEllipsis() {
    const std::string strLong = "A disk whose name is far longer than the pane is wide";
    CTovLeftTargetView view({{m_folders[2]->Root(), strLong, EDriveType::Fixed}});
    view.resize(180, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    CDriveComboBoxEx& box = view.m_wndDrives;
    const QString strFull = box.itemText(0);
    const QString strShown = box.ShownText();
    QVERIFY2(strShown.endsWith(QChar(0x2026)), qPrintable(strShown));
    QVERIFY(QFontMetrics(box.font()).horizontalAdvance(strShown) < box.width());
    QVERIFY(strFull.startsWith(strShown.chopped(1)));

    // The tree's one column is the tree's width: the name is cut, not scrolled to.
    CFolderTreeCtrl& tree = view.m_wndTree;
    QVERIFY(QFontMetrics(tree.font()).horizontalAdvance(tree.topLevelItem(0)->text(0)) >
            tree.viewport()->width());
    QCOMPARE(tree.textElideMode(), Qt::ElideRight);
    QCOMPARE(tree.header()->sectionSize(0), tree.viewport()->width());
    QCOMPARE(tree.horizontalScrollBar()->maximum(), 0);

    // Where there is room the whole text shows.
    view.resize(1200, 400);
    QCOMPARE(box.ShownText(), strFull);
}

void CTovLeftViewTest::usualWidthShowsAUsualPathWhole() {
    const std::string strFolder = m_folders[2]->Folder("home/user/Documents/Projects/Old letters");
    CTovLeftSourceView view({m_drives[2]});
    QTreeWidgetItem* pItem = view.m_wndTree.ExpandToPath(strFolder);
    QVERIFY(pItem != nullptr);
    QCOMPARE(pItem->text(0), QStringLiteral("Old letters"));
    view.resize(view.UsualWidth(), 480);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    CFolderTreeCtrl& tree = view.m_wndTree;
    // The deepest name, with its check box and icon, ends inside the tree.
    tree.setCurrentItem(pItem);
    const auto needed = [&tree, pItem] {
        return tree.visualItemRect(pItem).left() +
               tree.sizeHintForIndex(tree.currentIndex()).width();
    };
    QVERIFY2(needed() <= tree.viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(needed()).arg(tree.viewport()->width())));
    // A pane of the old first width, 200, could not show it.
    view.resize(200, 480);
    QVERIFY(needed() > tree.viewport()->width());
}

QTEST_MAIN(CTovLeftViewTest)
#include "tst_TovLeftView.moc"
