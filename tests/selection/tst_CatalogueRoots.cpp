// Catalogues in the target tree: a root of their own kind that a search takes among the checked
// roots, refused with the reader's message when old or damaged, taken out again, remembered in
// the profile, and added through the Add Catalogue flow.
#include "selection/CatalogueRoots.h"
#include "selection/FolderTreeCtrl.h"
#include "selection/TovLeftTargetView.h"

#include "engine/Catalogue.h"
#include "support/TempTree.h"
#include "support/WidgetHelpers.h"
#include "ui/MessageBox.h"

#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using EItemKind = CFolderTreeCtrl::EItemKind;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

/// Writes the catalogue of `root` to `path` as the program does; fails the test otherwise.
void MakeCatalogue(const std::string& path, const std::string& root) {
    CCatalogueWriteResult result;
    std::string strError;
    if (!CCatalogue::Write(path, {root}, CCatalogueWriteSettings{}, result, strError))
        qFatal("cannot make the catalogue fixture: %s", strError.c_str());
}

QTreeWidgetItem* LastRoot(const CFolderTreeCtrl& tree) {
    return tree.topLevelItem(tree.topLevelItemCount() - 1);
}

EItemKind KindOf(const QTreeWidgetItem* pItem) {
    return static_cast<EItemKind>(pItem->data(0, CFolderTreeCtrl::RoleKind).toInt());
}

/// Answers every message box in the user's place and keeps what they said.
class CBoxRecorder {
public:
    explicit CBoxRecorder(QMessageBox::StandardButton answer = QMessageBox::Ok) {
        m_previous = TovMessageBox::SetAnswerHook([this, answer](const TovMessageBox::CRequest& r) {
            m_boxes.push_back(r);
            return answer;
        });
    }
    ~CBoxRecorder() { TovMessageBox::SetAnswerHook(m_previous); }
    CBoxRecorder(const CBoxRecorder&) = delete;
    CBoxRecorder& operator=(const CBoxRecorder&) = delete;

    std::vector<TovMessageBox::CRequest> m_boxes;

private:
    TovMessageBox::AnswerHook m_previous;
};

} // namespace

class CCatalogueRootsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void catalogueIsACheckableRootOfItsOwnKind();
    void refusedCatalogueLeavesTheTreeAsItWas_data();
    void refusedCatalogueLeavesTheTreeAsItWas();
    void sourceTreeAndRunningSearchTakeNone();
    void deleteKeyRemovesOnlyCatalogues();
    void contextMenuOffersRemoveOnCataloguesOnly();
    void profileBringsBackWhatIsStillACatalogue();
    void addCatalogueFlowChecksOrRefuses();

private:
    QTemporaryDir m_home;
    CTempTree m_tree;
    std::vector<CDriveInfo> m_drives;
    std::string m_strCatalogue;
};

void CCatalogueRootsTest::initTestCase() {
    QVERIFY(m_home.isValid());
    TovTest::UseProfileIn(m_home);
    m_tree.File("disk/Photos/a.jpg", "a");
    m_tree.File("disk/Photos/b.jpg", "bb");
    m_tree.File("disk/notes.txt", "ccc");
    m_tree.Folder("shelf");
    m_drives = {{m_tree.Path("disk"), "Disk", EDriveType::Fixed},
                {m_tree.Path("shelf"), "Shelf", EDriveType::Fixed}};
    m_strCatalogue = m_tree.Path("shelf/photos.tovcat");
    MakeCatalogue(m_strCatalogue, m_tree.Path("disk"));
}

void CCatalogueRootsTest::init() {
    TovTest::ClearProfile();
}

void CCatalogueRootsTest::catalogueIsACheckableRootOfItsOwnKind() {
    CFolderTreeCtrl tree(false, true);
    tree.SetTakesCatalogues(true);
    QVERIFY(tree.InitTree(m_drives));
    QSignalSpy changed(&tree, &CFolderTreeCtrl::cataloguesChanged);

    std::string strError;
    QTreeWidgetItem* pItem = nullptr;
    QVERIFY2(tree.AddCatalogue(m_strCatalogue, strError, &pItem), strError.c_str());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(tree.topLevelItemCount(), 3);
    QCOMPARE(pItem, LastRoot(tree));
    QCOMPARE(KindOf(pItem), EItemKind::Catalogue);
    QVERIFY(CFolderTreeCtrl::IsCatalogueItem(pItem));
    // Its caption says what it is, which folder it lists, and how many files.
    const QString strCaption = pItem->text(0);
    QVERIFY2(strCaption.startsWith(QStringLiteral("photos.tovcat (catalogue of '")),
             qPrintable(strCaption));
    QVERIFY2(strCaption.endsWith(QStringLiteral(", 3 files)")), qPrintable(strCaption));
    QVERIFY(!pItem->icon(0).isNull());
    QVERIFY(pItem->icon(0).cacheKey() != tree.topLevelItem(0)->icon(0).cacheKey());
    // Nothing below it, and no expand button that would pretend otherwise.
    QCOMPARE(pItem->childCount(), 0);
    QCOMPARE(pItem->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    tree.expandItem(pItem);
    QCOMPARE(pItem->childCount(), 0);

    // Checked, it is a root of the search, by the catalogue file's own path.
    QVERIFY(tree.CheckedRoots().empty());
    tree.SetCheck(tree.topLevelItem(0), true);
    tree.SetCheck(pItem, true);
    QCOMPARE(tree.GetCheckedCount(), 2);
    QCOMPARE(tree.CheckedRoots(), (std::vector<std::string>{m_tree.Path("disk"), m_strCatalogue}));

    // Added again, it is the same root.
    QTreeWidgetItem* pAgain = nullptr;
    QVERIFY(tree.AddCatalogue(m_strCatalogue, strError, &pAgain));
    QCOMPARE(pAgain, pItem);
    QCOMPARE(tree.topLevelItemCount(), 3);
    QCOMPARE(changed.count(), 1);

    // A new list of drives keeps the catalogue, checked, after the drives.
    QVERIFY(tree.InitTree({m_drives[1]}));
    QCOMPARE(tree.topLevelItemCount(), 2);
    QCOMPARE(tree.Catalogues(), std::vector<std::string>{m_strCatalogue});
    QCOMPARE(tree.GetCheckedCount(), 1);
    QCOMPARE(tree.CheckedRoots(), std::vector<std::string>{m_strCatalogue});
    // A path "inside" it is in no root: the tree never lists into a file.
    QVERIFY(tree.ExpandToPath(m_strCatalogue + "/Photos") == nullptr);
}

void CCatalogueRootsTest::refusedCatalogueLeavesTheTreeAsItWas_data() {
    QTest::addColumn<QString>("spoil");
    QTest::addColumn<QString>("message");
    QTest::newRow("older form") << "older"
                                << "is not a catalogue this version can read (it is of "
                                   "form 0, made by an older version";
    QTest::newRow("cut short") << "cut"
                               << "is damaged (";
    QTest::newRow("not a catalogue") << "text"
                                     << "is not a catalogue";
    QTest::newRow("gone") << "gone"
                          << "No such file or directory";
    QTest::newRow("relative path") << "relative"
                                   << "the path is not absolute";
}

void CCatalogueRootsTest::refusedCatalogueLeavesTheTreeAsItWas() {
    QFETCH(QString, spoil);
    QFETCH(QString, message);
    CTempTree spoilt;
    std::string path = spoilt.Path("spoilt.tovcat");
    MakeCatalogue(path, m_tree.Path("disk"));
    std::string bytes = ReadBytes(path);
    if (spoil == QLatin1String("older")) {
        bytes.replace(60, 4, std::string(4, '\0'));
        WriteBytes(path, bytes);
    } else if (spoil == QLatin1String("cut")) {
        WriteBytes(path, bytes.substr(0, bytes.size() / 2));
    } else if (spoil == QLatin1String("text")) {
        WriteBytes(path, "a list of files\n");
    } else if (spoil == QLatin1String("gone")) {
        QVERIFY(std::remove(path.c_str()) == 0);
    } else {
        path = "spoilt.tovcat";
    }

    CFolderTreeCtrl tree(false, true);
    tree.SetTakesCatalogues(true);
    QVERIFY(tree.InitTree(m_drives));
    QSignalSpy changed(&tree, &CFolderTreeCtrl::cataloguesChanged);
    std::string strError;
    QVERIFY(!tree.AddCatalogue(path, strError));
    QVERIFY2(QString::fromStdString(strError).contains(message), strError.c_str());
    QVERIFY2(strError.find(path) != std::string::npos, strError.c_str());
    QCOMPARE(tree.topLevelItemCount(), 2);
    QVERIFY(tree.Catalogues().empty());
    QCOMPARE(changed.count(), 0);
}

void CCatalogueRootsTest::sourceTreeAndRunningSearchTakeNone() {
    CFolderTreeCtrl source(true, true);
    QVERIFY(source.InitTree(m_drives));
    std::string strError;
    QVERIFY(!source.AddCatalogue(m_strCatalogue, strError));
    QCOMPARE(strError, CCatalogue::SourceRefusal(m_strCatalogue));
    QCOMPARE(source.topLevelItemCount(), 2);

    // While a search holds the tree, its roots neither come nor go.
    CFolderTreeCtrl target(false, true);
    target.SetTakesCatalogues(true);
    QVERIFY(target.InitTree(m_drives));
    QTreeWidgetItem* pItem = nullptr;
    QVERIFY(target.AddCatalogue(m_strCatalogue, strError, &pItem));
    target.EnableInput(false);
    QVERIFY(!target.RemoveCatalogue(pItem));
    QVERIFY(!target.AddCatalogue(m_tree.Path("shelf/other.tovcat"), strError));
    QCOMPARE(target.topLevelItemCount(), 3);
    target.EnableInput(true);
    QVERIFY(target.RemoveCatalogue(pItem));
    QCOMPARE(target.topLevelItemCount(), 2);
}

void CCatalogueRootsTest::deleteKeyRemovesOnlyCatalogues() {
    CFolderTreeCtrl tree(false, true);
    tree.SetTakesCatalogues(true);
    QVERIFY(tree.InitTree(m_drives));
    std::string strError;
    QTreeWidgetItem* pItem = nullptr;
    QVERIFY(tree.AddCatalogue(m_strCatalogue, strError, &pItem));
    tree.SetCheck(pItem, true);
    QCOMPARE(tree.GetCheckedCount(), 1);
    QSignalSpy changed(&tree, &CFolderTreeCtrl::cataloguesChanged);
    QSignalSpy counted(&tree, &CFolderTreeCtrl::checkedCountChanged);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));

    // On a drive Delete does nothing.
    tree.setCurrentItem(tree.topLevelItem(0));
    QTest::keyClick(&tree, Qt::Key_Delete);
    QCOMPARE(tree.topLevelItemCount(), 3);
    QCOMPARE(changed.count(), 0);

    tree.setCurrentItem(pItem);
    QTest::keyClick(&tree, Qt::Key_Delete);
    QCOMPARE(tree.topLevelItemCount(), 2);
    QVERIFY(tree.Catalogues().empty());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(tree.GetCheckedCount(), 0);
    QCOMPARE(counted.count(), 1);
    QVERIFY(tree.CheckedRoots().empty());
    // The file itself stays.
    QVERIFY(CCatalogue::IsCatalogueFile(m_strCatalogue));
}

void CCatalogueRootsTest::contextMenuOffersRemoveOnCataloguesOnly() {
    CFolderTreeCtrl tree(false, true);
    tree.SetTakesCatalogues(true);
    QVERIFY(tree.InitTree(m_drives));
    std::string strError;
    QTreeWidgetItem* pItem = nullptr;
    QVERIFY(tree.AddCatalogue(m_strCatalogue, strError, &pItem));
    tree.resize(400, 300);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));

    // The menu that comes up is chosen from with the keys, as the user may; what it offered is
    // kept.
    QStringList offered;
    const auto openMenuAt = [&](QTreeWidgetItem* pAt) {
        offered.clear();
        bool bDone = false;
        QTimer::singleShot(0, &tree, [&] {
            QMenu* pMenu = nullptr;
            for (int n = 0; n < 200 && pMenu == nullptr; ++n) {
                pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (pMenu == nullptr)
                    QTest::qWait(5);
            }
            if (pMenu != nullptr) {
                for (const QAction* pAction : pMenu->actions())
                    offered << pAction->text();
                QTest::keyClick(pMenu, Qt::Key_Down);
                QTest::keyClick(pMenu, Qt::Key_Return);
            }
            bDone = true;
        });
        const QPoint pos = tree.visualItemRect(pAt).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(tree.viewport(), &event);
        // Without a menu the look for one ends after a second.
        QTRY_VERIFY_WITH_TIMEOUT(bDone, 5000);
    };
    openMenuAt(tree.topLevelItem(0));
    QVERIFY(offered.isEmpty());
    QCOMPARE(tree.topLevelItemCount(), 3);
    openMenuAt(pItem);
    QCOMPARE(offered, QStringList{QStringLiteral("&Remove Catalogue")});
    QCOMPARE(tree.topLevelItemCount(), 2);
    QVERIFY(tree.Catalogues().empty());
}

void CCatalogueRootsTest::profileBringsBackWhatIsStillACatalogue() {
    CTempTree shelf;
    // A name that is not UTF-8 and has a blank: the profile keeps its bytes.
    const std::string strOdd = shelf.Path("old caf\xe9.tovcat");
    const std::string strGone = shelf.Path("gone.tovcat");
    MakeCatalogue(strOdd, m_tree.Path("disk/Photos"));
    MakeCatalogue(strGone, m_tree.Path("disk"));
    {
        CTovLeftTargetView view(m_drives);
        QVERIFY(view.m_wndTree.TakesCatalogues());
        std::string strError;
        QVERIFY(view.m_wndTree.AddCatalogue(strOdd, strError));
        QVERIFY(view.m_wndTree.AddCatalogue(strGone, strError));
        QVERIFY(view.m_wndTree.AddCatalogue(m_strCatalogue, strError));
        // Taken out again, it is no longer remembered.
        QVERIFY(view.m_wndTree.RemoveCatalogue(LastRoot(view.m_wndTree)));
    }
    {
        CTovLeftTargetView view(m_drives);
        QCOMPARE(view.m_wndTree.Catalogues(), (std::vector<std::string>{strOdd, strGone}));
        QVERIFY(view.CataloguesLeftOut().empty());
        // They come back unchecked, after the drives, and are roots of their kind.
        QCOMPARE(view.m_wndTree.GetCheckedCount(), 0);
        QVERIFY(CFolderTreeCtrl::IsCatalogueItem(LastRoot(view.m_wndTree)));
    }
    // One gone since: left out with its reason, and no longer remembered.
    QVERIFY(std::remove(strGone.c_str()) == 0);
    {
        CTovLeftTargetView view(m_drives);
        QCOMPARE(view.m_wndTree.Catalogues(), std::vector<std::string>{strOdd});
        QCOMPARE(view.CataloguesLeftOut().size(), std::size_t{1});
        QVERIFY2(view.CataloguesLeftOut()[0].find(strGone) != std::string::npos,
                 view.CataloguesLeftOut()[0].c_str());
    }
    MakeCatalogue(strGone, m_tree.Path("disk"));
    {
        CTovLeftTargetView view(m_drives);
        QCOMPARE(view.m_wndTree.Catalogues(), std::vector<std::string>{strOdd});
        QVERIFY(view.CataloguesLeftOut().empty());
    }
    // A hand-edited profile with a count too large and an empty entry spoils nothing.
    {
        QSettings settings(QString::fromLatin1(TovProfile::Organization),
                           QString::fromLatin1(TovProfile::Application));
        settings.setValue(QStringLiteral("TargetCatalogues/Count"), QStringLiteral("4"));
        settings.setValue(QStringLiteral("TargetCatalogues/Catalogue2"), QString());
    }
    {
        CTovLeftTargetView view(m_drives);
        QCOMPARE(view.m_wndTree.Catalogues(), std::vector<std::string>{strOdd});
    }
}

void CCatalogueRootsTest::addCatalogueFlowChecksOrRefuses() {
    CFolderTreeCtrl tree(false, true);
    tree.SetTakesCatalogues(true);
    QVERIFY(tree.InitTree(m_drives));
    std::optional<std::string> chosen;
    int nAsked = 0;
    const auto previous = TovCatalogueRoots::SetOpenChooser([&](QWidget*) {
        ++nAsked;
        return chosen;
    });

    // Cancelled: nothing is said and nothing added.
    {
        CBoxRecorder boxes;
        QVERIFY(!TovCatalogueRoots::AddCatalogueInteractive(&tree, tree));
        QCOMPARE(nAsked, 1);
        QVERIFY(boxes.m_boxes.empty());
        QCOMPARE(tree.topLevelItemCount(), 2);
    }
    // A damaged one is refused in a box with the reader's reason.
    CTempTree spoilt;
    const std::string strDamaged = spoilt.Path("damaged.tovcat");
    MakeCatalogue(strDamaged, m_tree.Path("disk"));
    const std::string bytes = ReadBytes(strDamaged);
    WriteBytes(strDamaged, bytes.substr(0, bytes.size() / 2));
    {
        CBoxRecorder boxes;
        chosen = strDamaged;
        QVERIFY(!TovCatalogueRoots::AddCatalogueInteractive(&tree, tree));
        QCOMPARE(boxes.m_boxes.size(), std::size_t{1});
        QCOMPARE(boxes.m_boxes[0].icon, QMessageBox::Critical);
        QVERIFY2(
            boxes.m_boxes[0].strText.contains(QString::fromStdString(strDamaged + " is damaged (")),
            qPrintable(boxes.m_boxes[0].strText));
        QCOMPARE(tree.topLevelItemCount(), 2);
    }
    // A good one is added checked and made current, ready for the search.
    {
        CBoxRecorder boxes;
        chosen = m_strCatalogue;
        QVERIFY(TovCatalogueRoots::AddCatalogueInteractive(&tree, tree));
        QVERIFY(boxes.m_boxes.empty());
        QTreeWidgetItem* pItem = LastRoot(tree);
        QVERIFY(CFolderTreeCtrl::IsCatalogueItem(pItem));
        QVERIFY(tree.IsItemChecked(pItem));
        QCOMPARE(tree.currentItem(), pItem);
        QCOMPARE(tree.CheckedRoots(), std::vector<std::string>{m_strCatalogue});
    }
    TovCatalogueRoots::SetOpenChooser(previous);
}

QTEST_MAIN(CCatalogueRootsTest)
#include "tst_CatalogueRoots.moc"
