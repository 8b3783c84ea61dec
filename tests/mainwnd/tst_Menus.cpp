// The menus of the real frame on the offscreen platform: the menu bar, every menu and submenu
// below it, the toolbar's drop-down menus and the lists' context menus. Each item has its own
// access key within its menu, so that Alt+F, X exits and Alt+F, E exports; and what an item with
// a check mark shows, a screen reader hears.

#include "mainwnd/TovRightView.h"
#include "ResultFrame.h"

#include "mainwnd/CommandIds.h"
#include "support/WidgetHelpers.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using TovTest::NewFrame;
using TovTest::RunSearch;

namespace {

/// The access key of a menu text, folded to lower case: the character after a single "&"
/// ("&&" is an ampersand). Null where the text has none.
QChar AccessKey(const QString& strText) {
    for (qsizetype i = 0; i + 1 < strText.size(); ++i) {
        if (strText[i] != QLatin1Char('&'))
            continue;
        if (strText[i + 1] != QLatin1Char('&'))
            return strText[i + 1].toLower();
        ++i;
    }
    return {};
}

/// The texts of the items a menu shows, separators left out.
QStringList ItemTexts(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* pAction : actions)
        if (!pAction->isSeparator() && pAction->isVisible())
            texts.append(pAction->text());
    return texts;
}

/// Every item of a menu that shares its access key with another item, or has none, as
/// "menu: text" lines.
QStringList KeyFaults(const QString& strMenu, const QStringList& items) {
    QStringList faults;
    QMap<QChar, QString> owners;
    for (const QString& strItem : items) {
        const QChar key = AccessKey(strItem);
        if (key.isNull()) {
            faults.append(strMenu + QStringLiteral(": no key in ") + strItem);
            continue;
        }
        if (owners.contains(key))
            faults.append(strMenu + QStringLiteral(": ") + owners[key] + QStringLiteral(" and ") +
                          strItem);
        else
            owners.insert(key, strItem);
    }
    return faults;
}

/// `pMenu` and every submenu below it, each under the path of titles that leads to it.
void CollectMenus(const QString& strPath, QMenu* pMenu, QList<QPair<QString, QMenu*>>& menus) {
    menus.append({strPath, pMenu});
    for (QAction* pAction : pMenu->actions())
        if (QMenu* pSub = pAction->menu())
            CollectMenus(strPath + QStringLiteral(" > ") + pSub->title(), pSub, menus);
}

/// The item texts of the context menu that `pList` opens, read while it is shown (its
/// separators go with it), and then closed.
QStringList ContextMenuItems(QWidget* pList) {
    QStringList items;
    bool bSeen = false;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, pList, [&] {
        if (auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            bSeen = true;
            items = ItemTexts(pMenu->actions());
            pMenu->close();
            watcher.stop();
        }
    });
    watcher.start();
    // Closes a menu the watcher missed, rather than hanging the test.
    QTimer::singleShot(10000, pList, [] {
        if (QWidget* pPopup = QApplication::activePopupWidget())
            pPopup->close();
    });
    // The menu runs a loop of its own until it closes.
    emit pList->customContextMenuRequested(QPoint(5, 5));
    if (!bSeen)
        qWarning("no context menu was shown");
    return items;
}

} // namespace

class CMenusTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
        m_tree.File("src/a.txt", "1");
        m_tree.File("src/only.txt", "3");
        m_tree.File("tgt/x/a.txt", "1");
    }
    void init() { TovTest::ClearProfile(); }

    void everyItemHasAKeyOfItsOwn() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        QStringList faults =
            KeyFaults(QStringLiteral("menu bar"), ItemTexts(pFrame->menuBar()->actions()));

        QList<QPair<QString, QMenu*>> menus;
        for (QAction* pAction : pFrame->menuBar()->actions())
            if (QMenu* pMenu = pAction->menu())
                CollectMenus(pMenu->title(), pMenu, menus);
        for (QToolBar* pToolBar : pFrame->findChildren<QToolBar*>())
            for (QToolButton* pButton : pToolBar->findChildren<QToolButton*>())
                if (pButton->menu() != nullptr)
                    CollectMenus(QStringLiteral("toolbar ") + pButton->text(), pButton->menu(),
                                 menus);
        QVERIFY(menus.size() >= 10);
        for (const auto& [strPath, pMenu] : menus)
            faults += KeyFaults(strPath, ItemTexts(pMenu->actions()));

        // The context menus, in both views of the source list.
        CResultListView* pSources = pFrame->RightSourceView().ListView();
        CResultListView* pTargets = pFrame->RightTargetView().ListView();
        const QStringList targetItems = ContextMenuItems(pTargets);
        QVERIFY(!targetItems.isEmpty());
        faults += KeyFaults(QStringLiteral("target list"), targetItems);
        faults += KeyFaults(QStringLiteral("source list"), ContextMenuItems(pSources));
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QVERIFY(pFrame->Views().ShowsUnmatched());
        const QStringList unmatchedItems = ContextMenuItems(pSources);
        QVERIFY(unmatchedItems.contains(pFrame->Action(TovCommand::CopyUnmatched)->text()));
        faults += KeyFaults(QStringLiteral("files without a match"), unmatchedItems);

        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("\n"))));
    }

    // The keys as a user types them: the File menu opens on Alt+F, and its letters reach their
    // own items. X, the usual key of Exit, leaves the results alone until Exit is meant.
    void fileMenuKeysReachTheirItems_data() {
        QTest::addColumn<int>("nKey");
        QTest::addColumn<bool>("bExport");
        QTest::newRow("E exports") << int{Qt::Key_E} << true;
        QTest::newRow("X exits") << int{Qt::Key_X} << false;
    }
    void fileMenuKeysReachTheirItems() {
        QFETCH(int, nKey);
        QFETCH(bool, bExport);
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        pFrame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pFrame.get()));
        bool bChooserAsked = false;
        pFrame->Commands().SetExportPathChooser([&] {
            bChooserAsked = true;
            return CFileCommands::CExportChoice{};
        });
        QSignalSpy exits(pFrame->Action(TovCommand::AppExit), &QAction::triggered);

        QTest::keyClick(pFrame.get(), Qt::Key_F, Qt::AltModifier);
        QPointer<QMenu> pMenu;
        QTRY_VERIFY((pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
        QCOMPARE(pMenu->title(), QStringLiteral("&File"));
        QTest::keyClick(pMenu, static_cast<Qt::Key>(nKey));
        QTRY_VERIFY(bChooserAsked || exits.count() > 0);
        QCOMPARE(bChooserAsked, bExport);
        QCOMPARE(exits.count(), bExport ? 0 : 1);
        QCOMPARE(pFrame->isVisible(), bExport);
        // The key ended the menu: no second key is needed, and none is waiting for Enter.
        QVERIFY(QApplication::activePopupWidget() == nullptr);
    }

    // A check mark that a menu item shows is announced as one.
    void checkedItemsTellAScreenReader() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        // One item checked, the others not.
        pFrame->Action(TovCommand::FullRowSelect)->trigger();
        QMenu* pView = nullptr;
        for (QAction* pAction : pFrame->menuBar()->actions())
            if (pAction->menu() != nullptr && pAction->menu()->title() == QLatin1String("&View"))
                pView = pAction->menu();
        QVERIFY(pView != nullptr);
        QAccessibleInterface* pMenu = QAccessible::queryAccessibleInterface(pView);
        QVERIFY(pMenu != nullptr);
        int nCheckable = 0;
        int nChecked = 0;
        for (int i = 0; i < pMenu->childCount(); ++i) {
            QAccessibleInterface* pItem = pMenu->child(i);
            const QAction* pAction = pView->actions().value(i);
            QVERIFY(pItem != nullptr && pAction != nullptr);
            QCOMPARE(bool(pItem->state().checkable), pAction->isCheckable());
            QCOMPARE(bool(pItem->state().checked), pAction->isChecked());
            nCheckable += pAction->isCheckable() ? 1 : 0;
            nChecked += pAction->isChecked() ? 1 : 0;
        }
        QVERIFY(nCheckable >= 3 && nChecked >= 1);
    }

private:
    QTemporaryDir m_home;
    CTempTree m_tree;
};

QTEST_MAIN(CMenusTest)
#include "tst_Menus.moc"
