// The main frame on the offscreen platform: placement and pane sizes through real settings files
// in a temporary home, the Start button's rule with real trees over temporary folders, the size
// limit, and the frame's own commands.

#include "mainwnd/TovRightView.h"
#include "ResultFrame.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/EmptyListHint.h"
#include "mainwnd/HelpWindow.h"
#include "mainwnd/MainFrame.h"
#include "mainwnd/OrvSplitterWnd.h"
#include "mainwnd/ResultViews.h"
#include "mainwnd/SearchSession.h"
#include "mainwnd/StartBar.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "support/TempTree.h"
#include "ui/MessageBox.h"
#include "ui/Profile.h"

#include "support/WidgetHelpers.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <memory>

namespace {
QString StoredPlacement() {
    return TovProfile::ReadString(QStringLiteral("MainWinPos"), QStringLiteral("Placement"),
                                  QString());
}

void StorePlacement(const QString& strValue) {
    TovProfile::WriteString(QStringLiteral("MainWinPos"), QStringLiteral("Placement"), strValue);
}

// The two panes of a column share its height: their heights differ by the rounding at most.
bool ShareHeight(const QWidget* pUpper, const QWidget* pLower) {
    return qAbs(pUpper->height() - pLower->height()) <= 1;
}
} // namespace

class CMainFrameTest : public QObject {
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

    void firstStartLayout() {
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        QCOMPARE(pFrame->windowTitle(), QStringLiteral("Tovfinder"));
        pFrame->ShowWithStoredState();
        QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
        QCOMPARE(pFrame->ShowCommand(), CMainFrame::ShowNormal);
        QVERIFY(!pFrame->isMaximized());
        // The trees are as wide as a usual path needs; the panes of each column share its height.
        QCOMPARE(pFrame->LeftSourceView().width(), pFrame->LeftSourceView().UsualWidth());
        QCOMPARE(pFrame->OuterSplitter().CurrentSize(0), pFrame->LeftSourceView().width());
        QVERIFY(ShareHeight(&pFrame->LeftSourceView(), &pFrame->LeftTargetView()));
        QVERIFY(ShareHeight(&pFrame->RightSourceView(), &pFrame->RightTargetView()));
        QVERIFY(pFrame->RightSourceView().width() > 200);
        // The status bar's message pane and its 200-pixel second pane.
        QCOMPARE(pFrame->PaneText(0), QStringLiteral("Ready"));
        QCOMPARE(pFrame->statusBar()->findChild<QLabel*>(QStringLiteral("indicatorPane"))->width(),
                 200);
    }

    void paneSizesSurviveARestart() {
        {
            auto pFrame = std::make_unique<CMainFrame>(m_drives);
            pFrame->resize(780, 700);
            pFrame->show();
            QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
            for (auto [pSplitter, nSize] : {std::pair{&pFrame->OuterSplitter(), 320},
                                            std::pair{&pFrame->RightSplitter(), 260}}) {
                const QList<int> sizes = pSplitter->sizes();
                pSplitter->setSizes({nSize, sizes[0] + sizes[1] - nSize});
            }
        }
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        pFrame->ShowWithStoredState();
        QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
        QCOMPARE(pFrame->size(), QSize(780, 700));
        QCOMPARE(pFrame->LeftSourceView().width(), 320);
        QCOMPARE(pFrame->RightSourceView().height(), 260);
        QVERIFY(ShareHeight(&pFrame->LeftSourceView(), &pFrame->LeftTargetView()));
    }

    void storedValueNeverHidesATree_data() {
        QTest::addColumn<QString>("strEntry");
        QTest::addColumn<QString>("strStored");
        QTest::addColumn<QString>("strHidden");
        QTest::newRow("source tree") << "View_1"
                                     << "-1 150 0 150"
                                     << "";
        QTest::newRow("target tree") << "View_1"
                                     << "-1 150 1 150"
                                     << "";
        QTest::newRow("left column") << "View_0"
                                     << "0 150 -1 150"
                                     << "";
        // No command shows a result list again either.
        QTest::newRow("source results") << "View_2"
                                        << "-1 150 0 150"
                                        << "";
        QTest::newRow("target results") << "View_2"
                                        << "-1 150 1 150"
                                        << "";
        QTest::newRow("right column") << "View_0"
                                      << "1 150 -1 150"
                                      << "";
    }
    void storedValueNeverHidesATree() {
        QFETCH(QString, strEntry);
        QFETCH(QString, strStored);
        QFETCH(QString, strHidden);
        TovProfile::WriteString(QStringLiteral("SplitterPos"), strEntry, strStored);
        {
            auto pFrame = std::make_unique<CMainFrame>(m_drives);
            pFrame->show();
            QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
            // Both trees are there with the stored sizes, so Start can be enabled, and both lists.
            QVERIFY(pFrame->LeftSourceView().isVisible());
            QVERIFY(pFrame->LeftTargetView().isVisible());
            QVERIFY(ShareHeight(&pFrame->LeftSourceView(), &pFrame->LeftTargetView()));
            QVERIFY(pFrame->LeftSourceView().width() >= 150);
            QVERIFY(pFrame->LeftTargetView().height() >= 100);
            QCOMPARE(pFrame->RightSourceView().isHidden(), strHidden == "rightSource");
            QVERIFY(pFrame->RightTargetView().isVisible());
            QVERIFY(pFrame->RightSourceView().width() >= 200);
            CFolderTreeCtrl& source = pFrame->LeftSourceView().m_wndTree;
            CFolderTreeCtrl& target = pFrame->LeftTargetView().m_wndTree;
            source.SetCheck(source.topLevelItem(0), true);
            target.SetCheck(target.topLevelItem(1), true);
            pFrame->UpdateCommandStates();
            QVERIFY(pFrame->StartBar().StartButton()->isEnabled());
        }
        // The value written back hides no tree any more.
        const auto values = TovProfile::ParseInts(
            TovProfile::ReadString(QStringLiteral("SplitterPos"), strEntry, QString()), 4);
        const int nHidden = strEntry == "View_0" ? *values[0] : *values[2];
        QCOMPARE(nHidden, strHidden.isEmpty() ? -1 : 0);
    }

    void placementRoundTrip_data() {
        QTest::addColumn<QString>("strStored");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("nShowCmd");
        QTest::newRow("normal") << "40 30 740 560 1" << QPoint(40, 30) << QSize(740, 560) << 1;
        QTest::newRow("maximized") << "40 30 740 560 3" << QPoint() << QSize() << 3;
        QTest::newRow("minimized") << "40 30 740 560 2" << QPoint() << QSize() << 2;
    }
    void placementRoundTrip() {
        QFETCH(QString, strStored);
        QFETCH(QPoint, pos);
        QFETCH(QSize, size);
        QFETCH(int, nShowCmd);
        StorePlacement(strStored);
        {
            auto pFrame = std::make_unique<CMainFrame>(m_drives);
            pFrame->ShowWithStoredState();
            QCOMPARE(pFrame->ShowCommand(), nShowCmd);
            switch (nShowCmd) {
            case CMainFrame::ShowNormal:
                QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
                QCOMPARE(pFrame->pos(), pos);
                QCOMPARE(pFrame->size(), size);
                break;
            case CMainFrame::ShowMaximized:
                QVERIFY(pFrame->windowState() & Qt::WindowMaximized);
                // Only a normal window gets the stored size.
                QVERIFY(pFrame->normalGeometry().size() != QSize(740, 560));
                break;
            case CMainFrame::ShowMinimized:
                QVERIFY(pFrame->windowState() & Qt::WindowMinimized);
                break;
            }
        }
        // Written back as it was: a window closed maximized or minimized opens that way again.
        const auto values = TovProfile::ParseInts(StoredPlacement(), 5);
        QCOMPARE(values[4], std::optional<int>(nShowCmd));
        if (nShowCmd == CMainFrame::ShowNormal)
            QCOMPARE(StoredPlacement(), strStored);
    }

    void movedAndResizedWindowIsStored() {
        {
            auto pFrame = std::make_unique<CMainFrame>(m_drives);
            pFrame->show();
            QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
            pFrame->move(60, 50);
            pFrame->resize(720, 540);
            QTRY_COMPARE(pFrame->pos(), QPoint(60, 50));
        }
        QCOMPARE(StoredPlacement(), QStringLiteral("60 50 720 540 1"));
    }

    void unreadablePlacementFallsBackToTheFirstStart_data() {
        QTest::addColumn<QString>("strStored");
        QTest::newRow("the default text") << PlacementDefault();
        QTest::newRow("x unreadable") << "abc 30 760 560 1";
        QTest::newRow("height unreadable") << "40 30 760 5x0 1";
        QTest::newRow("show command unreadable") << "40 30 760 560 max";
        QTest::newRow("too few numbers") << "40 30 760";
        QTest::newRow("too many numbers") << "40 30 760 560 1 1";
        QTest::newRow("negative width") << "40 30 -760 560 1";
        QTest::newRow("zero height") << "40 30 760 0 1";
        QTest::newRow("absurd size") << "0 0 99999 99999 1";
        QTest::newRow("absurd place") << "40 -99999 760 560 1";
    }
    void unreadablePlacementFallsBackToTheFirstStart() {
        QFETCH(QString, strStored);
        // Where and how large the window opens without a stored placement.
        QRect firstStart;
        {
            auto pDefault = std::make_unique<CMainFrame>(m_drives);
            pDefault->show();
            QVERIFY(QTest::qWaitForWindowExposed(pDefault.get()));
            firstStart = QRect(pDefault->pos(), pDefault->size());
        }
        QVERIFY(firstStart.topLeft() != QPoint(40, 30));
        QVERIFY(firstStart.size() != QSize(760, 560));

        StorePlacement(strStored);
        {
            auto pFrame = std::make_unique<CMainFrame>(m_drives);
            QCOMPARE(pFrame->ShowCommand(), CMainFrame::ShowNormal);
            pFrame->ShowWithStoredState();
            QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
            QVERIFY(!pFrame->isMaximized() && !pFrame->isMinimized());
            // A damaged value is used whole or not at all: no part of it survives.
            QCOMPARE(QRect(pFrame->pos(), pFrame->size()), firstStart);
        }
        // What was shown replaces the damaged value.
        QCOMPARE(StoredPlacement(),
                 TovProfile::FormatInts(
                     {firstStart.x(), firstStart.y(), firstStart.width(), firstStart.height(), 1}));
    }

    void windowCannotBeMadeSmallerThanItsContents() {
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        pFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
        // Never below 500 x 400, and wide enough for the whole start bar.
        const QSize minimum = pFrame->minimumSize();
        QVERIFY(minimum.width() >= 500 && minimum.height() >= 400);
        QVERIFY(minimum.width() >= pFrame->StartBar().sizeHint().width());
        pFrame->resize(300, 200);
        QCOMPARE(pFrame->size(), minimum);
        // At the minimum every pane keeps its minimum, and the start bar shows whole.
        QTRY_COMPARE(pFrame->StartBar().width(), pFrame->StartBar().sizeHint().width());
        QVERIFY(!pFrame->StartBar().IsScrolling());
        QVERIFY(pFrame->LeftSourceView().width() >= 200);
        QVERIFY(pFrame->LeftTargetView().height() >= 100);
        QVERIFY(pFrame->RightTargetView().height() >= 100);
        QPushButton* pStart = pFrame->StartBar().StartButton();
        const QRect start(pStart->mapTo(pFrame.get(), QPoint(0, 0)), pStart->size());
        QVERIFY(pFrame->rect().contains(start));
        QVERIFY(!start.intersects(pFrame->statusBar()->geometry()));
    }

    void startNeedsChecksInBothTrees_data() {
        QTest::addColumn<bool>("bSource");
        QTest::addColumn<bool>("bTarget");
        QTest::newRow("none") << false << false;
        QTest::newRow("source only") << true << false;
        QTest::newRow("target only") << false << true;
        QTest::newRow("both") << true << true;
    }
    void startNeedsChecksInBothTrees() {
        QFETCH(bool, bSource);
        QFETCH(bool, bTarget);
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        pFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
        CFolderTreeCtrl& source = pFrame->LeftSourceView().m_wndTree;
        CFolderTreeCtrl& target = pFrame->LeftTargetView().m_wndTree;
        QPushButton* pStart = pFrame->StartBar().StartButton();
        QCOMPARE(pStart->text(), QStringLiteral("Start"));
        QVERIFY(!pStart->isEnabled());
        QVERIFY(!pFrame->Action(TovCommand::Reset)->isEnabled());

        source.SetCheck(source.topLevelItem(0), bSource);
        target.SetCheck(target.topLevelItem(1), bTarget);
        QTRY_COMPARE(pStart->isEnabled(), bSource && bTarget);
        // Reset needs a check on either side.
        QTRY_COMPARE(pFrame->Action(TovCommand::Reset)->isEnabled(), bSource || bTarget);

        // Taking the checks away again disables the button.
        source.ClearChecks();
        target.ClearChecks();
        QTRY_VERIFY(!pStart->isEnabled());
    }

    // Both lists say what to do while they are empty, and only then.
    void emptyListsShowTheHint() {
        auto pFrame = TovTest::NewFrame(m_tree, "source", "target");
        CResultListView* const lists[] = {pFrame->RightSourceView().ListView(),
                                    pFrame->RightTargetView().ListView()};
        // Whether a band across the middle of the list, where no row of a short list is,
        // holds anything but its background.
        const auto middleDrawn = [](CResultListView* pList) {
            const QImage image = pList->viewport()->grab().toImage();
            const int nMiddle = image.height() / 2;
            const QRgb background = image.pixel(0, nMiddle);
            for (int y = nMiddle - 8; y <= nMiddle + 8; ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) != background)
                        return true;
            return false;
        };
        QCOMPARE(QString::fromLatin1(CEmptyListHint::Text),
                 QStringLiteral("Check a folder in each tree, choose what makes files similar, "
                                "and press Start."));
        for (CResultListView* pList : lists) {
            QVERIFY(pList->viewport()->height() > 40);
            QVERIFY(CEmptyListHint::IsShown(pList));
            QVERIFY2(middleDrawn(pList), qPrintable(pList->objectName()));
        }
        QVERIFY(TovTest::RunSearch(*pFrame));
        for (CResultListView* pList : lists) {
            QCOMPARE(pList->model()->rowCount(), 1);
            QVERIFY(!CEmptyListHint::IsShown(pList));
            QVERIFY2(!middleDrawn(pList), qPrintable(pList->objectName()));
        }
        // Emptied after a search, the lists mean "nothing found", not "nothing asked": no
        // hint until Reset.
        pFrame->Session().SourceModel().Clear();
        pFrame->Session().TargetModel().Clear();
        for (CResultListView* pList : lists)
            QVERIFY(!CEmptyListHint::IsShown(pList));
        pFrame->Action(TovCommand::Reset)->trigger();
        for (CResultListView* pList : lists)
            QVERIFY(CEmptyListHint::IsShown(pList));
    }

    void resetClearsTheChecksOfBothTrees() {
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        CFolderTreeCtrl& source = pFrame->LeftSourceView().m_wndTree;
        CFolderTreeCtrl& target = pFrame->LeftTargetView().m_wndTree;
        source.SetCheck(source.topLevelItem(0), true);
        target.SetCheck(target.topLevelItem(0), true);
        pFrame->Views().OnRelationSelectRelated();
        pFrame->UpdateCommandStates();
        pFrame->Action(TovCommand::Reset)->trigger();
        QCOMPARE(source.GetCheckedCount(), 0);
        QCOMPARE(target.GetCheckedCount(), 0);
        QCOMPARE(pFrame->Views().RelationMode(), 1);
        QVERIFY(!pFrame->Action(TovCommand::Reset)->isEnabled());
        QVERIFY(!pFrame->StartBar().StartButton()->isEnabled());
    }

    void upOneLevelSelectsTheParent() {
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        CFolderTreeCtrl& source = pFrame->LeftSourceView().m_wndTree;
        QAction* pUp = pFrame->Action(TovCommand::UpOneLevelSource);
        QTreeWidgetItem* pRoot = source.topLevelItem(0);
        source.setCurrentItem(pRoot);
        pFrame->UpdateCommandStates();
        QVERIFY(!pUp->isEnabled());

        source.expandItem(pRoot);
        QVERIFY(pRoot->childCount() > 0);
        source.setCurrentItem(pRoot->child(0));
        QVERIFY(pUp->isEnabled());
        QVERIFY(!pFrame->Action(TovCommand::UpOneLevelTarget)->isEnabled());

        pUp->trigger();
        QCOMPARE(source.currentItem(), pRoot);
        QVERIFY(!pUp->isEnabled());
    }

    void appearanceSwitchesShowTheirState() {
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        QAction* pGrid = pFrame->Action(TovCommand::ShowGrid);
        QAction* pFullRow = pFrame->Action(TovCommand::FullRowSelect);
        QCOMPARE(pGrid->text(), QStringLiteral("Show &Grid"));
        QVERIFY(!pGrid->isCheckable());
        QVERIFY(!pFullRow->isChecked());
        pGrid->trigger();
        pFullRow->trigger();
        QCOMPARE(pGrid->text(), QStringLiteral("Hide &Grid"));
        QVERIFY(pFrame->Views().ShowsGrid());
        QVERIFY(pFullRow->isChecked());
        pGrid->trigger();
        pFullRow->trigger();
        QCOMPARE(pGrid->text(), QStringLiteral("Show &Grid"));
        QVERIFY(!pFullRow->isChecked());
        QVERIFY(!pFrame->Views().SelectsFullRow());
    }

    void nextPaneCyclesThroughTheFourPanes() {
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        pFrame->show();
        pFrame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pFrame.get()));
        QWidget* const order[] = {
            &pFrame->LeftSourceView().m_wndTree, &pFrame->LeftTargetView().m_wndTree,
            pFrame->RightSourceView().ListWidget(), pFrame->RightTargetView().ListWidget()};
        order[0]->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), order[0]);
        for (int i = 1; i <= 4; ++i) {
            QTest::keyClick(pFrame.get(), Qt::Key_F6);
            QTRY_COMPARE(QApplication::focusWidget(), order[i % 4]);
        }
        QTest::keyClick(pFrame.get(), Qt::Key_F6, Qt::ShiftModifier);
        QTRY_COMPARE(QApplication::focusWidget(), order[3]);
    }

    void helpTopicsOpensTheHelpFile() {
        QTemporaryDir folder;
        const QString strFile = folder.filePath(QStringLiteral("tovfinder.html"));
        {
            QFile file(strFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<html><body><h1>Help</h1><p>Start here.</p></body></html>");
        }
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        pFrame->SetHelpFilePath(strFile);
        pFrame->Action(TovCommand::HelpTopics)->trigger();
        QVERIFY(pFrame->HelpWindow() != nullptr);
        QVERIFY(pFrame->HelpWindow()->isVisible());
        QCOMPARE(pFrame->HelpWindow()->Browser()->source(), QUrl::fromLocalFile(strFile));
        QVERIFY(
            pFrame->HelpWindow()->Browser()->toPlainText().contains(QLatin1String("Start here.")));
    }

    void missingHelpFileIsReported() {
        std::vector<TovMessageBox::CRequest> requests;
        const auto previous = TovMessageBox::SetAnswerHook([&](const TovMessageBox::CRequest& r) {
            requests.push_back(r);
            return QMessageBox::Ok;
        });
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        pFrame->SetHelpFilePath(m_tree.Path("no-such-help.html").c_str());
        pFrame->WinHelp(0, CMainFrame::HelpFinder);
        TovMessageBox::SetAnswerHook(previous);
        QCOMPARE(requests.size(), std::size_t{1});
        QCOMPARE(requests[0].icon, QMessageBox::Warning);
        QVERIFY(requests[0].strText.contains(QLatin1String("no-such-help.html")));
        QCOMPARE(pFrame->HelpWindow(), nullptr);
    }

private:
    static QString PlacementDefault() {
        return QStringLiteral(
            "CW_USEDEFAULT CW_USEDEFAULT CW_USEDEFAULT CW_USEDEFAULT SW_SHOWNORMAL");
    }

    QTemporaryDir m_home;
    CTempTree m_tree;
    std::vector<CDriveInfo> m_drives;
};

QTEST_MAIN(CMainFrameTest)
#include "tst_MainFrame.moc"
