#include "selection/FolderTreeCtrl.h"

#include "platform/Text.h"
#include "support/TempTree.h"

#include <QHBoxLayout>
#include <QHash>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using EItemKind = CFolderTreeCtrl::EItemKind;

/// The child of `pParent` whose name has exactly these bytes, or null.
QTreeWidgetItem* Child(QTreeWidgetItem* pParent, const QByteArray& name) {
    for (int i = 0; i < pParent->childCount(); ++i) {
        if (pParent->child(i)->data(0, CFolderTreeCtrl::RoleBytes).toByteArray() == name)
            return pParent->child(i);
    }
    return nullptr;
}

QStringList ChildNames(const QTreeWidgetItem* pParent) {
    QStringList names;
    for (int i = 0; i < pParent->childCount(); ++i)
        names << QString::fromUtf8(
            pParent->child(i)->data(0, CFolderTreeCtrl::RoleBytes).toByteArray());
    return names;
}

bool HasExpandButton(const QTreeWidgetItem* pItem) {
    return pItem->childCount() > 0;
}

/// Expands `pItem` as the user would and returns it, so that calls can be chained.
QTreeWidgetItem* Expand(QTreeWidgetItem* pItem) {
    pItem->setExpanded(true);
    return pItem;
}

/// The large folder of the batch tests: 1,200 folders (more than a batch, so that folders still
/// come in the second one) and 98,800 files, with names whose order is not their creation
/// order and that differ in letter case and in letters beyond ASCII.
constexpr int kLargeFolders = 1200;
constexpr int kLargeFiles = 98'800;

std::string LargeFolderName(int i) {
    return (i % 2 != 0 ? "dir " : "DIR ") + std::to_string(i);
}

std::string LargeFileName(int i) {
    const int n = (i * 7919) % kLargeFiles;
    switch (i % 4) {
    case 0:
        return "IMG_" + std::to_string(n) + ".jpg";
    case 1:
        return "img_" + std::to_string(n) + ".JPG";
    case 2:
        return "\xc3\x84nderung " + std::to_string(n);
    default:
        return "\xc3\xa4nderung " + std::to_string(n) + ".txt";
    }
}

/// The children the large folder must show, in the tree's order: the folders, then the files,
/// each in the program's order of names.
QStringList LargeFolderOrder() {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    for (int i = 0; i < kLargeFolders; ++i)
        folders.push_back(LargeFolderName(i));
    for (int i = 0; i < kLargeFiles; ++i)
        files.push_back(LargeFileName(i));
    std::sort(folders.begin(), folders.end(), NameLess);
    std::sort(files.begin(), files.end(), NameLess);
    QStringList names;
    for (const std::vector<std::string>* pNames : {&folders, &files}) {
        for (const std::string& name : *pNames)
            names << QString::fromStdString(name);
    }
    return names;
}

} // namespace

class CFolderTreeCtrlTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rootsAndInitialSelection();
    void noSelectionWithoutAFixedOrRemoteDrive();
    void listsFoldersBeforeFilesInCaseInsensitiveOrder();
    void expandButtonsFollowWhatWouldBeListed();
    void itemPathsAreJoinedFromTheRoot();
    void checkedWalksAndRoots();
    void collapsingForgetsTheChecksBelow();
    void clickOnBoxTogglesWithoutSelecting();
    void spaceTogglesTheSelectedItem();
    void disabledInputIgnoresClicksKeysAndExpansion();
    void namesKeepTheirExactBytes();
    void unreadableFolderShowsNothing();
    void remoteDrivesAreListedOnlyWhenOpened();
    void onlyTheFocusedTreeShowsTheActiveHighlight_data();
    void onlyTheFocusedTreeShowsTheActiveHighlight();
    void treeWithoutCheckBoxes();
    void largeFolderIsListedInBatches();
    void batchesKeepChecksAndFindPaths();
    void collapsingDropsTheRestOfALargeFolder();

    void initTestCase();
    void cleanupTestCase();

private:
    /// Builds the source tree (files shown) over the fixture and shows it.
    CFolderTreeCtrl& ShowSourceTree();

    /// Shows a source tree over the large folder's tree and returns the folder's item, not yet
    /// expanded.
    QTreeWidgetItem* ShowLargeTree(CFolderTreeCtrl& tree);

    CTempTree* m_pFixture = nullptr;
    CTempTree* m_pStick = nullptr;
    /// Made once for all tests: "big" holds the large folder.
    CTempTree* m_pLarge = nullptr;
    std::vector<CDriveInfo> m_drives;
    CFolderTreeCtrl* m_pTree = nullptr;
};

void CFolderTreeCtrlTest::init() {
    m_pFixture = new CTempTree();
    CTempTree& t = *m_pFixture;
    t.Folder("b");
    t.File("A/sub/deep.txt", "d");
    t.File("A/x.txt", "x");
    t.Folder("c");
    t.File("onlyhidden/.secret", "s");
    t.File("onlyfiles/f.txt", "f");
    t.Folder("withhiddenfolder/.git");
    t.File("Zeta.txt");
    t.File("alpha.txt");
    t.File("Beta.TXT");
    t.File(".profile");
    // A removable drive is never looked at when the drives are listed.
    m_pStick = new CTempTree();
    m_drives = {{m_pStick->Root(), "Stick", EDriveType::Removable},
                {t.Root(), "Disk", EDriveType::Fixed},
                {m_pStick->Path("missing"), "Network", EDriveType::Remote}};
}

void CFolderTreeCtrlTest::cleanup() {
    delete m_pTree;
    m_pTree = nullptr;
    delete m_pStick;
    delete m_pFixture;
}

CFolderTreeCtrl& CFolderTreeCtrlTest::ShowSourceTree() {
    m_pTree = new CFolderTreeCtrl(true, true);
    m_pTree->resize(400, 600);
    m_pTree->InitTree(m_drives);
    m_pTree->show();
    if (!QTest::qWaitForWindowExposed(m_pTree))
        qFatal("the tree was never shown");
    return *m_pTree;
}

void CFolderTreeCtrlTest::rootsAndInitialSelection() {
    CFolderTreeCtrl& tree = ShowSourceTree();
    QCOMPARE(tree.topLevelItemCount(), 3);
    QCOMPARE(tree.topLevelItem(0)->text(0),
             QString::fromStdString("Stick (" + m_pStick->Root() + ")"));
    QCOMPARE(tree.GetItemPath(tree.topLevelItem(1)), m_pFixture->Root());
    // The removable drive and the missing network share are not looked at: both offer to be
    // opened, though neither has anything.
    QVERIFY(HasExpandButton(tree.topLevelItem(0)));
    QVERIFY(HasExpandButton(tree.topLevelItem(2)));
    // The first drive that is neither removable nor CD-ROM is the one selected.
    QCOMPARE(tree.currentItem(), tree.topLevelItem(1));
    QCOMPARE(tree.InitialItem(), tree.topLevelItem(1));
    QCOMPARE(tree.selectedItems(), QList<QTreeWidgetItem*>{tree.topLevelItem(1)});

    // Opening them shows they have nothing.
    Expand(tree.topLevelItem(0));
    QCOMPARE(tree.topLevelItem(0)->childCount(), 0);
    Expand(tree.topLevelItem(2));
    QCOMPARE(tree.topLevelItem(2)->childCount(), 0);
}

void CFolderTreeCtrlTest::remoteDrivesAreListedOnlyWhenOpened() {
    // Folders stand in for mounts: an empty one would get no expand button if it were looked
    // at, a full one would show its entries.
    CTempTree shares;
    shares.Folder("empty");
    shares.File("full/report.txt");
    m_pFixture->Folder("net");
    const std::vector<CDriveInfo> drives = {
        {shares.Path("empty"), "Empty Share", EDriveType::Remote},
        {shares.Path("full"), "Full Share", EDriveType::Remote},
        {m_pFixture->Root(), "Disk", EDriveType::Fixed},
        // A share mounted inside the disk.
        {m_pFixture->Path("net"), "Inner Share", EDriveType::Remote},
        {shares.Path("empty"), "Empty Disk", EDriveType::Fixed}};
    CFolderTreeCtrl tree(true, true);
    tree.InitTree(drives);
    QTreeWidgetItem* pEmpty = tree.topLevelItem(0);
    QTreeWidgetItem* pFull = tree.topLevelItem(1);
    QTreeWidgetItem* pDisk = tree.topLevelItem(2);
    // The first drive that is not removable is selected, remote or not, and is not opened.
    QCOMPARE(tree.currentItem(), pEmpty);
    QVERIFY(!pEmpty->isExpanded());
    for (QTreeWidgetItem* pShare : {pEmpty, pFull, tree.topLevelItem(3)}) {
        QCOMPARE(pShare->childCount(), 1);
        QCOMPARE(pShare->child(0)->data(0, CFolderTreeCtrl::RoleKind).toInt(),
                 static_cast<int>(EItemKind::Placeholder));
    }
    // The same empty folder as a fixed disk is looked at.
    QVERIFY(!HasExpandButton(tree.topLevelItem(4)));

    QCOMPARE(ChildNames(Expand(pFull)), QStringList{"report.txt"});
    QCOMPARE(Expand(pEmpty)->childCount(), 0);

    // Listing the disk does not look into the share mounted in it, while an empty folder
    // beside it is looked at; opening the share lists it.
    Expand(pDisk);
    QTreeWidgetItem* pNet = Child(pDisk, "net");
    QVERIFY(pNet != nullptr);
    QCOMPARE(pNet->data(0, CFolderTreeCtrl::RoleKind).toInt(), static_cast<int>(EItemKind::Folder));
    QVERIFY(HasExpandButton(pNet));
    QVERIFY(!HasExpandButton(Child(pDisk, "b")));
    m_pFixture->File("net/x.txt");
    QCOMPARE(ChildNames(Expand(pNet)), QStringList{"x.txt"});
}

void CFolderTreeCtrlTest::onlyTheFocusedTreeShowsTheActiveHighlight_data() {
    QTest::addColumn<QColor>("inactiveHighlight");
    QTest::newRow("palette with its own inactive colour") << QColor(0, 160, 0);
    // Qt's own styles give both groups one highlight: the tree without the focus still differs.
    QTest::newRow("palette with one highlight") << QColor(200, 0, 0);
}

void CFolderTreeCtrlTest::onlyTheFocusedTreeShowsTheActiveHighlight() {
    QFETCH(QColor, inactiveHighlight);
    const QColor activeHighlight(200, 0, 0);
    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Active, QPalette::Highlight, activeHighlight);
    palette.setColor(QPalette::Inactive, QPalette::Highlight, inactiveHighlight);
    window.setPalette(palette);
    auto* pLayout = new QHBoxLayout(&window);
    auto* pSource = new CFolderTreeCtrl(true, true);
    auto* pTarget = new CFolderTreeCtrl(false, true);
    for (CFolderTreeCtrl* pTree : {pSource, pTarget}) {
        pTree->InitTree(m_drives);
        pLayout->addWidget(pTree);
    }
    window.resize(700, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // The colours of the current row of `tree`, with how many pixels each has.
    const auto colorsOfCurrentRow = [](CFolderTreeCtrl& tree) {
        const QImage image = tree.viewport()->grab().toImage();
        QRect row = tree.visualItemRect(tree.currentItem());
        row.setLeft(0);
        row &= image.rect();
        QHash<QRgb, int> counts;
        for (int y = row.top(); y <= row.bottom(); ++y) {
            for (int x = row.left(); x <= row.right(); ++x)
                ++counts[image.pixelColor(x, y).rgb()];
        }
        return counts;
    };
    const auto mostFrequent = [](const QHash<QRgb, int>& counts) {
        QRgb best = 0;
        int nBest = -1;
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            if (it.value() > nBest) {
                best = it.key();
                nBest = it.value();
            }
        }
        return best;
    };
    const QRgb base = window.palette().color(QPalette::Base).rgb();
    for (CFolderTreeCtrl* pFocused : {pSource, pTarget}) {
        CFolderTreeCtrl* pOther = pFocused == pSource ? pTarget : pSource;
        pFocused->setFocus();
        QTRY_VERIFY(pFocused->hasFocus());
        QCOMPARE(mostFrequent(colorsOfCurrentRow(*pFocused)), activeHighlight.rgb());
        const QHash<QRgb, int> other = colorsOfCurrentRow(*pOther);
        QCOMPARE(other.value(activeHighlight.rgb()), 0);
        const QRgb otherFill = mostFrequent(other);
        if (inactiveHighlight != activeHighlight) {
            QCOMPARE(otherFill, inactiveHighlight.rgb());
        } else {
            // Still drawn as a selection, not as a plain row.
            QVERIFY(otherFill != base);
        }
    }
}

void CFolderTreeCtrlTest::noSelectionWithoutAFixedOrRemoteDrive() {
    CFolderTreeCtrl tree(true, true);
    QVERIFY(tree.InitTree({{m_pStick->Root(), "Stick", EDriveType::Removable},
                           {m_pFixture->Root(), "DVD", EDriveType::CdRom}}));
    QCOMPARE(tree.topLevelItemCount(), 2);
    QCOMPARE(tree.currentItem(), nullptr);
    QVERIFY(tree.selectedItems().isEmpty());
    QVERIFY(!tree.InitTree({}));
    QCOMPARE(tree.topLevelItemCount(), 0);
}

void CFolderTreeCtrlTest::listsFoldersBeforeFilesInCaseInsensitiveOrder() {
    CFolderTreeCtrl& tree = ShowSourceTree();
    QTreeWidgetItem* pDisk = Expand(tree.topLevelItem(1));
    QCOMPARE(ChildNames(pDisk),
             (QStringList{"A", "b", "c", "onlyfiles", "onlyhidden", "withhiddenfolder", ".profile",
                          "alpha.txt", "Beta.TXT", "Zeta.txt"}));
    QCOMPARE(Child(pDisk, "A")->data(0, CFolderTreeCtrl::RoleKind).toInt(),
             static_cast<int>(EItemKind::Folder));
    QCOMPARE(Child(pDisk, "alpha.txt")->data(0, CFolderTreeCtrl::RoleKind).toInt(),
             static_cast<int>(EItemKind::File));
    QVERIFY(!Child(pDisk, "A")->icon(0).isNull());
    QVERIFY(!Child(pDisk, "alpha.txt")->icon(0).isNull());

    CFolderTreeCtrl target(false, true);
    target.InitTree(m_drives);
    QCOMPARE(ChildNames(Expand(target.topLevelItem(1))),
             (QStringList{"A", "b", "c", "onlyfiles", "onlyhidden", "withhiddenfolder"}));
}

void CFolderTreeCtrlTest::expandButtonsFollowWhatWouldBeListed() {
    struct CRow {
        const char* folder;
        bool bButtonInSource;
        bool bButtonInTarget;
    };
    const CRow rows[] = {
        {"A", true, true},
        {"b", false, false},
        {"onlyfiles", true, false},
        // Hidden files are listed once a folder is open, but do not make it openable...
        {"onlyhidden", false, false},
        // ...while hidden folders do.
        {"withhiddenfolder", true, true},
    };
    CFolderTreeCtrl source(true, true);
    source.InitTree(m_drives);
    CFolderTreeCtrl target(false, true);
    target.InitTree(m_drives);
    QTreeWidgetItem* pSourceDisk = Expand(source.topLevelItem(1));
    QTreeWidgetItem* pTargetDisk = Expand(target.topLevelItem(1));
    for (const CRow& row : rows) {
        QVERIFY2(HasExpandButton(Child(pSourceDisk, row.folder)) == row.bButtonInSource,
                 row.folder);
        QVERIFY2(HasExpandButton(Child(pTargetDisk, row.folder)) == row.bButtonInTarget,
                 row.folder);
    }
    // A folder that only holds hidden files, once opened, shows them.
    QCOMPARE(ChildNames(Expand(Child(pSourceDisk, "onlyhidden"))), QStringList{".secret"});
}

void CFolderTreeCtrlTest::itemPathsAreJoinedFromTheRoot() {
    CFolderTreeCtrl& tree = ShowSourceTree();
    QTreeWidgetItem* pDisk = Expand(tree.topLevelItem(1));
    QTreeWidgetItem* pSub = Expand(Child(Expand(Child(pDisk, "A")), "sub"));
    QCOMPARE(tree.GetItemPath(pDisk), m_pFixture->Root());
    QCOMPARE(tree.GetItemPath(pSub), m_pFixture->Path("A/sub"));
    QCOMPARE(tree.GetItemPath(Child(pSub, "deep.txt")), m_pFixture->Path("A/sub/deep.txt"));
    QCOMPARE(tree.GetItemPath(nullptr), std::string());

    // Below the file-system root no second "/" is added.
    CFolderTreeCtrl rootTree(false, true);
    rootTree.InitTree({{"/", "File System", EDriveType::Fixed}});
    QTreeWidgetItem* pRoot = Expand(rootTree.topLevelItem(0));
    QCOMPARE(rootTree.GetItemPath(pRoot), std::string("/"));
    QVERIFY(pRoot->childCount() > 0);
    const std::string first = rootTree.GetItemPath(pRoot->child(0));
    QCOMPARE(first.substr(0, 1), std::string("/"));
    QVERIFY(first.substr(1, 1) != "/");
}

void CFolderTreeCtrlTest::checkedWalksAndRoots() {
    CFolderTreeCtrl& tree = ShowSourceTree();
    QSignalSpy countChanged(&tree, &CFolderTreeCtrl::checkedCountChanged);
    QCOMPARE(tree.GetFirstCheckedItem(), nullptr);
    QVERIFY(tree.CheckedRoots().empty());

    QTreeWidgetItem* pDisk = Expand(tree.topLevelItem(1));
    QTreeWidgetItem* pA = Expand(Child(pDisk, "A"));
    QTreeWidgetItem* pSub = Child(pA, "sub");
    QTreeWidgetItem* pX = Child(pA, "x.txt");
    QTreeWidgetItem* pDeep = Child(Expand(pSub), "deep.txt");
    QTreeWidgetItem* pOnlyFiles = Expand(Child(pDisk, "onlyfiles"));
    QTreeWidgetItem* pFile = Child(pOnlyFiles, "f.txt");
    QTreeWidgetItem* pZeta = Child(pDisk, "Zeta.txt");
    QTreeWidgetItem* pNetwork = tree.topLevelItem(2);

    // A checked folder with a checked sub-folder and a file deeper still: one root. A file
    // under an unchecked folder, the last file of the disk and a later drive: roots of their own.
    for (QTreeWidgetItem* pItem : {pA, pSub, pDeep, pFile, pZeta, pNetwork})
        tree.SetCheck(pItem, true);
    QCOMPARE(tree.GetCheckedCount(), 6);
    QCOMPARE(countChanged.count(), 6);
    QVERIFY(!tree.IsItemChecked(pX));
    QVERIFY(!tree.IsItemChecked(pDisk));

    QCOMPARE(tree.GetFirstCheckedItem(), pA);
    QCOMPARE(tree.GetNextCheckedItem(pA), pSub);
    QCOMPARE(tree.GetNextCheckedItem(pSub), pDeep);
    QCOMPARE(tree.GetNextCheckedItem(pDeep), pFile);
    QCOMPARE(tree.GetNextCheckedBranch(pA), pFile);
    QCOMPARE(tree.GetNextCheckedBranch(pSub), pFile);
    QCOMPARE(tree.GetNextCheckedBranch(pFile), pZeta);
    QCOMPARE(tree.GetNextCheckedBranch(pZeta), pNetwork);
    QCOMPARE(tree.GetNextCheckedBranch(pNetwork), nullptr);
    // The walk may start from an unchecked item too.
    QCOMPARE(tree.GetNextCheckedItem(pX), pFile);

    const std::vector<std::string> expected = {
        m_pFixture->Path("A"), m_pFixture->Path("onlyfiles/f.txt"), m_pFixture->Path("Zeta.txt"),
        m_pStick->Path("missing")};
    QCOMPARE(tree.CheckedRoots(), expected);

    // Checking a checked item again changes nothing; the items' own setter is counted as well.
    tree.SetCheck(pA, true);
    QCOMPARE(tree.GetCheckedCount(), 6);
    pZeta->setCheckState(0, Qt::Unchecked);
    QCOMPARE(tree.GetCheckedCount(), 5);

    tree.ClearChecks();
    QCOMPARE(tree.GetCheckedCount(), 0);
    QCOMPARE(tree.GetFirstCheckedItem(), nullptr);
    QVERIFY(tree.CheckedRoots().empty());
}

void CFolderTreeCtrlTest::collapsingForgetsTheChecksBelow() {
    CFolderTreeCtrl& tree = ShowSourceTree();
    QTreeWidgetItem* pDisk = Expand(tree.topLevelItem(1));
    QTreeWidgetItem* pA = Expand(Child(pDisk, "A"));
    tree.SetCheck(pA, true);
    tree.SetCheck(Child(pA, "sub"), true);
    tree.SetCheck(Child(pA, "x.txt"), true);
    tree.setCurrentItem(Child(pA, "x.txt"));
    QCOMPARE(tree.GetCheckedCount(), 3);

    QSignalSpy countChanged(&tree, &CFolderTreeCtrl::checkedCountChanged);
    pA->setExpanded(false);
    QCOMPARE(tree.GetCheckedCount(), 1);
    QCOMPARE(countChanged.count(), 1);
    // The branch is gone but keeps its expand button; the selection moved up to the folder.
    QCOMPARE(pA->childCount(), 1);
    QCOMPARE(tree.currentItem(), pA);

    // Re-expanding lists the disk afresh: a new file shows, and the old checks are gone.
    m_pFixture->File("A/new.txt");
    Expand(pA);
    QCOMPARE(ChildNames(pA), (QStringList{"sub", "new.txt", "x.txt"}));
    QVERIFY(!tree.IsItemChecked(Child(pA, "sub")));
    QVERIFY(!tree.IsItemChecked(Child(pA, "x.txt")));
    QVERIFY(tree.IsItemChecked(pA));

    // Collapsing a whole drive forgets the checks at every depth.
    tree.SetCheck(Child(Expand(Child(pA, "sub")), "deep.txt"), true);
    QCOMPARE(tree.GetCheckedCount(), 2);
    pDisk->setExpanded(false);
    QCOMPARE(tree.GetCheckedCount(), 0);
}

void CFolderTreeCtrlTest::clickOnBoxTogglesWithoutSelecting() {
    CFolderTreeCtrl& tree = ShowSourceTree();
    QTreeWidgetItem* pDisk = Expand(tree.topLevelItem(1));
    QTreeWidgetItem* pB = Child(pDisk, "b");
    QTreeWidgetItem* pAlpha = Child(pDisk, "alpha.txt");
    QCOMPARE(tree.currentItem(), pDisk);

    const QRect box = tree.CheckBoxRect(pB);
    QVERIFY(box.isValid());
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, box.center());
    QVERIFY(tree.IsItemChecked(pB));
    QCOMPARE(tree.currentItem(), pDisk);
    QCOMPARE(tree.selectedItems(), QList<QTreeWidgetItem*>{pDisk});
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, box.center());
    QVERIFY(!tree.IsItemChecked(pB));

    // A click on the name selects and leaves the check alone.
    const QRect text = tree.visualItemRect(pAlpha);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      QPoint(box.right() + 40, text.center().y()));
    QCOMPARE(tree.currentItem(), pAlpha);
    QVERIFY(!tree.IsItemChecked(pAlpha));

    // Double-clicking a folder's box toggles twice and does not open it.
    QTreeWidgetItem* pA = Child(pDisk, "A");
    // (The test library sends the second press of a double click alone.)
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.CheckBoxRect(pA).center());
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, tree.CheckBoxRect(pA).center());
    QVERIFY(!tree.IsItemChecked(pA));
    QVERIFY(!pA->isExpanded());
    QCOMPARE(tree.currentItem(), pAlpha);
}

void CFolderTreeCtrlTest::spaceTogglesTheSelectedItem() {
    CFolderTreeCtrl& tree = ShowSourceTree();
    QTreeWidgetItem* pDisk = tree.topLevelItem(1);
    QTest::keyClick(&tree, Qt::Key_Space);
    QVERIFY(tree.IsItemChecked(pDisk));
    QCOMPARE(tree.currentItem(), pDisk);
    QVERIFY(!pDisk->isExpanded());
    QTest::keyClick(&tree, Qt::Key_Space);
    QVERIFY(!tree.IsItemChecked(pDisk));

    // Other keys still navigate.
    QTest::keyClick(&tree, Qt::Key_Down);
    QCOMPARE(tree.currentItem(), tree.topLevelItem(2));
}

void CFolderTreeCtrlTest::disabledInputIgnoresClicksKeysAndExpansion() {
    CFolderTreeCtrl& tree = ShowSourceTree();
    QTreeWidgetItem* pDisk = Expand(tree.topLevelItem(1));
    QTreeWidgetItem* pA = Expand(Child(pDisk, "A"));
    QTreeWidgetItem* pSub = Child(pA, "sub");
    QTreeWidgetItem* pB = Child(pDisk, "b");
    QTreeWidgetItem* pC = Child(pDisk, "c");
    tree.SetCheck(pSub, true);
    tree.setCurrentItem(pB);

    tree.EnableInput(false);
    QVERIFY(!tree.IsInputEnabled());
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.CheckBoxRect(pC).center());
    QVERIFY(!tree.IsItemChecked(pC));
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(pC).center());
    QCOMPARE(tree.currentItem(), pB);
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(pA).center());
    QVERIFY(pA->isExpanded());
    for (const Qt::Key key :
         {Qt::Key_Space, Qt::Key_Down, Qt::Key_Left, Qt::Key_Home, Qt::Key_Minus}) {
        QTest::keyClick(&tree, key);
        QCOMPARE(tree.currentItem(), pB);
        QVERIFY(!tree.IsItemChecked(pB));
    }

    // A collapse requested by code keeps the items a running search may hold.
    pA->setExpanded(false);
    QCOMPARE(Child(pA, "sub"), pSub);
    QVERIFY(tree.IsItemChecked(pSub));
    QCOMPARE(tree.GetCheckedCount(), 1);
    pA->setExpanded(true);
    QCOMPARE(Child(pA, "sub"), pSub);
    QVERIFY(!tree.SelectDrive(m_pStick->Root()));
    QCOMPARE(tree.currentItem(), pB);
    // Reading the tree still works.
    QCOMPARE(tree.CheckedRoots(), std::vector<std::string>{m_pFixture->Path("A/sub")});

    tree.EnableInput(true);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.CheckBoxRect(pC).center());
    QVERIFY(tree.IsItemChecked(pC));
    QTest::keyClick(&tree, Qt::Key_Down);
    QCOMPARE(tree.currentItem(), pC);
}

void CFolderTreeCtrlTest::namesKeepTheirExactBytes() {
    const std::string latin1 = "caf\xe9.txt";
    const std::string newline = "two\nlines";
    m_pFixture->File("odd/" + latin1);
    m_pFixture->Folder("odd/" + newline);
    CFolderTreeCtrl tree(true, true);
    tree.InitTree(m_drives);
    QTreeWidgetItem* pOdd = Child(Expand(tree.topLevelItem(1)), "odd");
    Expand(pOdd);
    QTreeWidgetItem* pLatin1 = Child(pOdd, QByteArray::fromStdString(latin1));
    QTreeWidgetItem* pNewline = Child(pOdd, QByteArray::fromStdString(newline));
    QVERIFY(pLatin1 != nullptr);
    QVERIFY(pNewline != nullptr);
    QCOMPARE(tree.GetItemPath(pLatin1), m_pFixture->Path("odd/" + latin1));
    QCOMPARE(tree.GetItemPath(pNewline), m_pFixture->Path("odd/" + newline));
    // Shown with a replacement character, on one line.
    QCOMPARE(pLatin1->text(0), QStringLiteral(u"caf\ufffd.txt"));
    QCOMPARE(pNewline->text(0), QStringLiteral(u"two\ufffdlines"));
    tree.SetCheck(pNewline, true);
    QCOMPARE(tree.CheckedRoots(), std::vector<std::string>{m_pFixture->Path("odd/" + newline)});
}

void CFolderTreeCtrlTest::unreadableFolderShowsNothing() {
    if (RunningAsRoot())
        QSKIP("root reads every folder");
    m_pFixture->File("locked/inside.txt");
    m_pFixture->Chmod("locked", 0);
    CFolderTreeCtrl tree(true, true);
    tree.InitTree(m_drives);
    QTreeWidgetItem* pLocked = Child(Expand(tree.topLevelItem(1)), "locked");
    QVERIFY(pLocked != nullptr);
    QCOMPARE(pLocked->childCount(), 0);
    Expand(pLocked);
    QCOMPARE(pLocked->childCount(), 0);
}

void CFolderTreeCtrlTest::treeWithoutCheckBoxes() {
    CFolderTreeCtrl tree(false, false);
    tree.resize(400, 400);
    tree.InitTree(m_drives);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    QTreeWidgetItem* pDisk = tree.topLevelItem(1);
    QVERIFY(!pDisk->data(0, Qt::CheckStateRole).isValid());
    QVERIFY(tree.CheckBoxRect(pDisk).isNull());
    tree.SetCheck(pDisk, true);
    QTest::keyClick(&tree, Qt::Key_Space);
    QCOMPARE(tree.GetCheckedCount(), 0);
    QCOMPARE(tree.GetFirstCheckedItem(), nullptr);
    // A click at the far left of the row selects it, as there is no box there.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      tree.visualItemRect(tree.topLevelItem(0)).center());
    QCOMPARE(tree.currentItem(), tree.topLevelItem(0));
}

void CFolderTreeCtrlTest::initTestCase() {
    m_pLarge = new CTempTree();
    m_pLarge->Folder("big");
    for (int i = 0; i < kLargeFolders; ++i)
        m_pLarge->Folder("big/" + LargeFolderName(i));
    // One folder of the second batch has something to show, its neighbour has not.
    m_pLarge->File("big/" + LargeFolderName(1101) + "/inside.txt");
    for (int i = 0; i < kLargeFiles; ++i) {
        const std::string path = m_pLarge->Path("big/" + LargeFileName(i));
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY2(fd >= 0, path.c_str());
        close(fd);
    }
}

void CFolderTreeCtrlTest::cleanupTestCase() {
    delete m_pLarge;
    m_pLarge = nullptr;
}

QTreeWidgetItem* CFolderTreeCtrlTest::ShowLargeTree(CFolderTreeCtrl& tree) {
    tree.resize(400, 600);
    tree.InitTree({{m_pLarge->Root(), "Large", EDriveType::Fixed}});
    tree.show();
    if (!QTest::qWaitForWindowExposed(&tree))
        qFatal("the tree was never shown");
    return Child(Expand(tree.topLevelItem(0)), "big");
}

void CFolderTreeCtrlTest::largeFolderIsListedInBatches() {
    const QStringList expected = LargeFolderOrder();
    const int nBatch = static_cast<int>(CFolderTreeCtrl::kFetchBatch);
    CFolderTreeCtrl tree(true, true);
    QTreeWidgetItem* pBig = Expand(ShowLargeTree(tree));

    // The expansion makes one batch of items, the first entries in the tree's order.
    QCOMPARE(pBig->childCount(), nBatch);
    QVERIFY(tree.CanFetchMore(pBig));
    QCOMPARE(ChildNames(pBig), expected.mid(0, nBatch));
    tree.FetchMore(pBig);
    QCOMPARE(pBig->childCount(), 2 * nBatch);
    QCOMPARE(ChildNames(pBig), expected.mid(0, 2 * nBatch));
    // The second batch holds the last folders, then files; its folders got their expand
    // buttons as they came.
    QCOMPARE(pBig->child(kLargeFolders - 1)->data(0, CFolderTreeCtrl::RoleKind).toInt(),
             static_cast<int>(EItemKind::Folder));
    QCOMPARE(pBig->child(kLargeFolders)->data(0, CFolderTreeCtrl::RoleKind).toInt(),
             static_cast<int>(EItemKind::File));
    QVERIFY(HasExpandButton(Child(pBig, QByteArray::fromStdString(LargeFolderName(1101)))));
    QVERIFY(!HasExpandButton(Child(pBig, QByteArray::fromStdString(LargeFolderName(1100)))));

    // Scrolling to the last listed rows lists more below them, but not the whole folder.
    tree.scrollToItem(pBig->child(pBig->childCount() - 1));
    QVERIFY(pBig->childCount() > 2 * nBatch);
    QVERIFY(tree.CanFetchMore(pBig));
    QVERIFY(tree.visualItemRect(pBig->child(pBig->childCount() - 1)).top() >
            tree.viewport()->height());

    // End goes to the end of the folder, not of what was listed so far.
    tree.setFocus();
    tree.setCurrentItem(pBig);
    QTest::keyClick(&tree, Qt::Key_End);
    QVERIFY(!tree.CanFetchMore(pBig));
    QCOMPARE(ChildNames(pBig), expected);
    QCOMPARE(tree.currentItem(), pBig->child(pBig->childCount() - 1));
    tree.FetchMore(pBig);
    QCOMPARE(pBig->childCount(), kLargeFolders + kLargeFiles);

    // Without files the folders alone are listed, in the same batches.
    CFolderTreeCtrl target(false, true);
    QTreeWidgetItem* pTargetBig = Expand(ShowLargeTree(target));
    QCOMPARE(pTargetBig->childCount(), nBatch);
    target.FetchMore(pTargetBig);
    QVERIFY(!target.CanFetchMore(pTargetBig));
    QCOMPARE(ChildNames(pTargetBig), expected.mid(0, kLargeFolders));
}

void CFolderTreeCtrlTest::batchesKeepChecksAndFindPaths() {
    const QStringList expected = LargeFolderOrder();
    const int nBatch = static_cast<int>(CFolderTreeCtrl::kFetchBatch);
    CFolderTreeCtrl tree(true, true);
    QTreeWidgetItem* pBig = Expand(ShowLargeTree(tree));
    tree.SetCheck(pBig, true);
    tree.SetCheck(pBig->child(3), true);
    QSignalSpy countChanged(&tree, &CFolderTreeCtrl::checkedCountChanged);

    // Entries listed later arrive unchecked, as any newly listed item does: the count and the
    // search's roots stay.
    tree.FetchMore(pBig);
    QCOMPARE(tree.GetCheckedCount(), 2);
    QCOMPARE(countChanged.count(), 0);
    for (int i = nBatch; i < pBig->childCount(); ++i)
        QVERIFY(!tree.IsItemChecked(pBig->child(i)));
    QCOMPARE(tree.GetNextCheckedItem(pBig->child(3)), nullptr);
    QCOMPARE(tree.CheckedRoots(), std::vector<std::string>{m_pLarge->Path("big")});

    // A path into the part not yet listed lists whole batches up to it.
    const int nWanted = 50'123;
    const std::string path = m_pLarge->Path("big/" + expected[nWanted].toStdString());
    QTreeWidgetItem* pFound = tree.ExpandToPath(path);
    QVERIFY(pFound != nullptr);
    QCOMPARE(tree.GetItemPath(pFound), path);
    QCOMPARE(tree.currentItem(), pFound);
    QCOMPARE(pBig->childCount(), (nWanted / nBatch + 1) * nBatch);
    QCOMPARE(ChildNames(pBig), expected.mid(0, pBig->childCount()));
    QVERIFY(tree.CanFetchMore(pBig));
    QCOMPARE(tree.GetCheckedCount(), 2);
    // A name the listing does not hold lists nothing more.
    const int nListed = pBig->childCount();
    QCOMPARE(tree.ExpandToPath(m_pLarge->Path("big/no such file")), nullptr);
    QCOMPARE(pBig->childCount(), nListed);
}

void CFolderTreeCtrlTest::collapsingDropsTheRestOfALargeFolder() {
    const int nBatch = static_cast<int>(CFolderTreeCtrl::kFetchBatch);
    CFolderTreeCtrl tree(true, true);
    QTreeWidgetItem* pBig = Expand(ShowLargeTree(tree));
    tree.FetchMore(pBig);
    pBig->setExpanded(false);
    QVERIFY(!tree.CanFetchMore(pBig));
    QCOMPARE(pBig->childCount(), 1);
    // Opened again, it is listed afresh from its first batch.
    Expand(pBig);
    QCOMPARE(pBig->childCount(), nBatch);
    QVERIFY(tree.CanFetchMore(pBig));

    // Collapsing the drive deletes the folder's item with the rest of its listing: scrolling
    // and resizing afterwards must not reach it.
    QTreeWidgetItem* pDrive = tree.topLevelItem(0);
    pDrive->setExpanded(false);
    tree.resize(400, 900);
    tree.verticalScrollBar()->setValue(tree.verticalScrollBar()->maximum());
    QTest::keyClick(&tree, Qt::Key_End);
    QTreeWidgetItem* pNewBig = Child(Expand(pDrive), "big");
    QVERIFY(!tree.CanFetchMore(pNewBig));
    QCOMPARE(Expand(pNewBig)->childCount(), nBatch);

    // While input is off a collapse keeps the listed items, and the rest of the listing stays.
    tree.EnableInput(false);
    pNewBig->setExpanded(false);
    QVERIFY(tree.CanFetchMore(pNewBig));
    tree.verticalScrollBar()->setValue(tree.verticalScrollBar()->maximum());
    QCOMPARE(pNewBig->childCount(), nBatch);
}

QTEST_MAIN(CFolderTreeCtrlTest)
#include "tst_FolderTreeCtrl.moc"
