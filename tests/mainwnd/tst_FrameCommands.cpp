// The frame's commands on the offscreen platform: the toolbar's drop-down buttons, command states
// that follow their sources at once, an idle window that runs no timer, the toolbar images of
// the two trees, the commands that are gone and the confirmation of an export.

#include "ResultFrame.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/FileCommands.h"
#include "mainwnd/MainFrame.h"
#include "mainwnd/SearchSession.h"
#include "mainwnd/StartBar.h"
#include "results/BackupCheckWindow.h"
#include "results/BackupListModel.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "support/TempTree.h"
#include "ui/Profile.h"

#include "support/WidgetHelpers.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {
// Counts the timer events of the whole application, so that a timer without a parent counts too.
class CTimerEventCounter : public QObject {
public:
    QStringList m_receivers;

    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Timer)
            m_receivers.append(QStringLiteral("%1 '%2'").arg(
                QLatin1String(pWatched->metaObject()->className()), pWatched->objectName()));
        return false;
    }
};

// The share of pixels in which two images differ plainly (by more than a quarter of the range
// in some channel, transparency included).
double PlainlyDifferentShare(const QImage& a, const QImage& b) {
    const QImage first = a.convertToFormat(QImage::Format_ARGB32);
    const QImage second = b.convertToFormat(QImage::Format_ARGB32);
    if (first.size() != second.size() || first.isNull())
        return 0.0;
    int nDifferent = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const QRgb p = first.pixel(x, y);
            const QRgb q = second.pixel(x, y);
            const int nMax =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            if (nMax > 64)
                ++nDifferent;
        }
    }
    return static_cast<double>(nDifferent) / (first.width() * first.height());
}
} // namespace

class CFrameCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
        m_tree.File("source/photos/a.jpg", "a");
        m_tree.File("target/backup/a.jpg", "a");
        m_drives = {
            {m_tree.Path("source"), "Source", EDriveType::Fixed},
            {m_tree.Path("target"), "Target", EDriveType::Fixed},
        };
    }
    void init() { TovTest::ClearProfile(); }

    void dropDownButtonOpensItsMenuOnAClick_data() {
        QTest::addColumn<int>("nCommand");
        QTest::addColumn<QString>("strText");
        QTest::addColumn<QString>("strTip");
        QTest::addColumn<int>("nFirstItem");
        QTest::newRow("View") << int{TovCommand::ViewDropDown} << "View"
                              << "Views of lists" << int{TovCommand::ShowGrid};
        QTest::newRow("Relationship") << int{TovCommand::RelationshipDropDown} << "Relationship"
                                      << "Shows relationship" << int{TovCommand::RelationShowAll};
    }
    void dropDownButtonOpensItsMenuOnAClick() {
        QFETCH(int, nCommand);
        QFETCH(QString, strText);
        QFETCH(QString, strTip);
        QFETCH(int, nFirstItem);
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        pFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
        auto* pToolBar = pFrame->findChild<QToolBar*>(QStringLiteral("toolBar"));
        QVERIFY(pToolBar != nullptr);
        auto* pButton =
            qobject_cast<QToolButton*>(pToolBar->widgetForAction(pFrame->Action(nCommand)));
        QVERIFY(pButton != nullptr);
        QCOMPARE(pButton->text(), strText);
        QCOMPARE(pButton->toolTip(), strTip);
        QVERIFY(!pButton->icon().isNull());
        QVERIFY(pButton->isEnabled());
        QVERIFY(pButton->menu() != nullptr);

        // The menu runs a loop of its own until it closes; a watcher notes it and closes it.
        QPointer<QWidget> pOpened;
        QTimer watcher;
        watcher.setInterval(10);
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (QWidget* pPopup = QApplication::activePopupWidget()) {
                pOpened = pPopup;
                pPopup->close();
                watcher.stop();
            }
        });
        watcher.start();
        // On the picture and the text, well away from the arrow at the right.
        QTest::mouseClick(pButton, Qt::LeftButton, {},
                          QPoint(pButton->width() / 3, pButton->height() / 2));
        QTRY_VERIFY(pOpened != nullptr);
        QCOMPARE(pOpened.data(), pButton->menu());
        QCOMPARE(pButton->menu()->actions().value(0), pFrame->Action(nFirstItem));
    }

    void commandStatesFollowTheTreesAtOnce() {
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        pFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
        CFolderTreeCtrl& source = pFrame->LeftSourceView().m_wndTree;
        CFolderTreeCtrl& target = pFrame->LeftTargetView().m_wndTree;
        QPushButton* pStart = pFrame->StartBar().StartButton();
        QAction* pReset = pFrame->Action(TovCommand::Reset);
        QVERIFY(!pStart->isEnabled());
        QVERIFY(!pReset->isEnabled());

        // No event is processed in between: the states follow the trees' signals.
        source.SetCheck(source.topLevelItem(0), true);
        QVERIFY(pReset->isEnabled());
        QVERIFY(!pStart->isEnabled());
        target.SetCheck(target.topLevelItem(1), true);
        QVERIFY(pStart->isEnabled());
        target.SetCheck(target.topLevelItem(1), false);
        QVERIFY(!pStart->isEnabled());
        QVERIFY(pReset->isEnabled());

        // Collapsing a folder forgets the checks below it.
        QTreeWidgetItem* pRoot = target.topLevelItem(0);
        target.expandItem(pRoot);
        QVERIFY(pRoot->childCount() > 0);
        target.SetCheck(pRoot->child(0), true);
        QVERIFY(pStart->isEnabled());
        target.collapseItem(pRoot);
        QVERIFY(!pStart->isEnabled());
    }

    void idleWindowRunsNoTimer() {
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        pFrame->show();
        pFrame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pFrame.get()));
        pFrame->LeftSourceView().m_wndTree.setFocus();
        QTRY_VERIFY(pFrame->LeftSourceView().m_wndTree.hasFocus());
        // Whatever the first show set off (delayed layouts) runs out first.
        QTest::qWait(300);

        CTimerEventCounter counter;
        qApp->installEventFilter(&counter);
        QTest::qWait(1000);
        qApp->removeEventFilter(&counter);
        QVERIFY2(counter.m_receivers.isEmpty(),
                 qPrintable(QStringLiteral("timer events went to: ") +
                            counter.m_receivers.join(QStringLiteral(", "))));

        // Nor is a slower timer waiting to wake the window.
        QStringList timers;
        QList<QObject*> objects = pFrame->findChildren<QObject*>();
        objects.append(pFrame.get());
        const QAbstractEventDispatcher* pDispatcher = QAbstractEventDispatcher::instance();
        for (QObject* pObject : objects) {
            for (const auto& timer : pDispatcher->registeredTimers(pObject)) {
                timers.append(QStringLiteral("%1 '%2' every %3 ms")
                                  .arg(QLatin1String(pObject->metaObject()->className()),
                                       pObject->objectName())
                                  .arg(timer.interval));
            }
        }
        QVERIFY2(timers.isEmpty(), qPrintable(timers.join(QStringLiteral(", "))));
        // Deleting the frame moves the focus away from the tree while the frame goes.
        pFrame.reset();
    }

    // Actions > Check Backup opens its window over the trees' checked roots, which checks the
    // first source root against the first target root; the window runs a check of its own and
    // the frame stays idle. The command waits for both trees to be checked.
    void checkBackupOpensItsWindowOverTheCheckedRoots() {
        CTempTree tree;
        tree.File("card/DCIM/a.jpg", "aaaa");
        tree.File("card/DCIM/b.jpg", "bbbb");
        tree.File("card/c.txt", "cc");
        tree.File("disk/DCIM/a.jpg", "aaaa");
        tree.File("disk/DCIM/b.jpg", "bbbX");
        tree.File("disk/old.txt", "o");
        auto pFrame = TovTest::NewFrame(tree, "card", "disk");
        QAction* pCheck = pFrame->Action(TovCommand::CheckBackup);
        pFrame->UpdateCommandStates();
        QVERIFY(pCheck->isEnabled());
        pCheck->trigger();
        auto* pWindow = pFrame->findChild<CBackupCheckWindow*>();
        QVERIFY(pWindow != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!pWindow->IsRunning() && pWindow->IsComplete(), 20000);
        QVERIFY(!pFrame->IsRunning());
        // a same, b differs, c missing, old extra.
        for (const EBackupState eState : {EBackupState::Same, EBackupState::Differs,
                                          EBackupState::Missing, EBackupState::Extra})
            QCOMPARE(pWindow->Model().StateCount(eState), std::uint64_t{1});
        pWindow->close();

        CFolderTreeCtrl& target = pFrame->LeftTargetView().m_wndTree;
        target.SetCheck(target.topLevelItem(1), false);
        pFrame->UpdateCommandStates();
        QVERIFY(!pCheck->isEnabled());
    }

    // The File menu holds the catalogue commands and Forget Remembered Contents, which asks
    // first and leaves the cache as it was on No.
    void fileMenuHoldsTheCatalogueCommands() {
        const CMainFrame frame(m_drives);
        QStringList items;
        for (QAction* pAction : frame.menuBar()->actions().first()->menu()->actions())
            if (!pAction->isSeparator())
                items << pAction->text();
        QCOMPARE(items, (QStringList{QStringLiteral("&Export Results..."),
                                     QStringLiteral("&Save Catalogue..."),
                                     QStringLiteral("&Add Catalogue..."),
                                     QStringLiteral("&Forget Remembered Contents"),
                                     QStringLiteral("E&xit")}));
    }

    // Keys and items that did nothing a user could see (a New that changed nothing, an Open
    // that read nothing from the file it had chosen, a home page nobody can reach) are gone.
    void noCommandThatDoesNothing() {
        const CMainFrame frame(m_drives);
        QStringList found;
        for (QAction* pAction : frame.findChildren<QAction*>()) {
            const QKeySequence key = pAction->shortcut();
            if (key == QKeySequence(Qt::CTRL | Qt::Key_N) ||
                key == QKeySequence(Qt::CTRL | Qt::Key_O) ||
                pAction->text().contains(QLatin1String("Home Page")))
                found.append(pAction->text());
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1String(", "))));
    }

    // What the status bar says once an export has written its file: the rows and the name as
    // the lists show names.
    void exportIsConfirmedInTheStatusBar_data() {
        QTest::addColumn<int>("nRows");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("strExpected");
        QTest::newRow("rows") << 3 << QByteArray("/tmp/r.csv") << "3 rows written to /tmp/r.csv";
        QTest::newRow("one row") << 1 << QByteArray("/tmp/r.json")
                                 << "1 row written to /tmp/r.json";
        QTest::newRow("none") << 0 << QByteArray("/tmp/r.csv") << "0 rows written to /tmp/r.csv";
        QTest::newRow("name not UTF-8") << 2 << QByteArray("/tmp/r\xff.csv")
                                        << QStringLiteral("2 rows written to /tmp/r\uFFFD.csv");
    }
    void exportIsConfirmedInTheStatusBar() {
        QFETCH(int, nRows);
        QFETCH(QByteArray, path);
        QFETCH(QString, strExpected);
        CMainFrame frame(m_drives);
        frame.Commands().ReportExported(static_cast<std::size_t>(nRows), path.toStdString());
        QCOMPARE(frame.PaneText(0), strExpected);
    }

    // After a run the message pane says "Ready"; pane 1 counts the checked rows and the files
    // they are (a target of two sources has a row for each), in the list the checks are on.
    void statusBarCountsTheChecks() {
        CTempTree tree;
        for (const char* pszPath :
             {"src/1/a.txt", "src/2/a.txt", "src/only.txt", "tgt/a.txt", "tgt/c/a.txt"})
            tree.File(pszPath, "a");
        auto pFrame = TovTest::NewFrame(tree, "src", "tgt");
        QVERIFY(TovTest::RunSearch(*pFrame));
        QCOMPARE(pFrame->PaneText(0), QStringLiteral("Ready"));
        QCOMPARE(pFrame->PaneText(1), QString());
        CFileListModel& targets = pFrame->Session().TargetModel();
        QCOMPARE(targets.rowCount(), 4);
        pFrame->Action(TovCommand::CheckAll)->trigger();
        QCOMPARE(pFrame->PaneText(1), QStringLiteral("4 rows checked, 2 files"));
        targets.SetChecked(0, false);
        QCOMPARE(pFrame->PaneText(1), QStringLiteral("3 rows checked, 2 files"));
        for (const int nRow : {1, 2})
            targets.SetChecked(nRow, false);
        QCOMPARE(pFrame->PaneText(1), QStringLiteral("1 row checked, 1 file"));
        // The files without a match carry checks of their own.
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QCOMPARE(pFrame->PaneText(1), QString());
        pFrame->Action(TovCommand::CheckAll)->trigger();
        QCOMPARE(pFrame->PaneText(1), QStringLiteral("1 file checked"));
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QCOMPARE(pFrame->PaneText(1), QStringLiteral("1 row checked, 1 file"));
        pFrame->Action(TovCommand::RemoveChecks)->trigger();
        QCOMPARE(pFrame->PaneText(1), QString());
        // A new run takes the checks away; the pane says so once it has ended.
        pFrame->Action(TovCommand::CheckAll)->trigger();
        QVERIFY(TovTest::RunSearch(*pFrame));
        QCOMPARE(pFrame->PaneText(0), QStringLiteral("Ready"));
        QCOMPARE(pFrame->PaneText(1), QString());
    }

    // Both buttons start greyed out (nothing is selected below a root), where colour tells
    // nothing apart: the pictures themselves have to.
    void upButtonsTellApartAtAGlance_data() {
        QTest::addColumn<int>("nSize");
        QTest::addColumn<int>("nMode");
        for (const int nSize : {16, 24, 42}) {
            QTest::addRow("%d px", nSize) << nSize << int{QIcon::Normal};
            QTest::addRow("%d px greyed", nSize) << nSize << int{QIcon::Disabled};
        }
    }
    void upButtonsTellApartAtAGlance() {
        QFETCH(int, nSize);
        QFETCH(int, nMode);
        const CMainFrame frame(m_drives);
        const QSize size(nSize, nSize * 35 / 42);
        const auto mode = static_cast<QIcon::Mode>(nMode);
        const QImage source =
            frame.Action(TovCommand::UpOneLevelSource)->icon().pixmap(size, 1.0, mode).toImage();
        const QImage target =
            frame.Action(TovCommand::UpOneLevelTarget)->icon().pixmap(size, 1.0, mode).toImage();
        QVERIFY(!source.isNull() && !target.isNull());
        // Pictures that differ only by a small letter differ in two or three hundredths of
        // their pixels.
        const double dShare = PlainlyDifferentShare(source, target);
        QVERIFY2(
            dShare >= 0.05,
            qPrintable(
                QStringLiteral("only %1 of the pixels differ plainly").arg(dShare, 0, 'f', 3)));
    }

private:
    QTemporaryDir m_home;
    CTempTree m_tree;
    std::vector<CDriveInfo> m_drives;
};

QTEST_MAIN(CFrameCommandsTest)
#include "tst_FrameCommands.moc"
