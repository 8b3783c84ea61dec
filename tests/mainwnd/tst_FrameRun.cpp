// A search run through the window, on the offscreen platform: from a click on Start to the
// summary, with the rows of both lists in the order of recording; a click on Stop answered No,
// then Yes; closing the window during a run; the column widths of the two lists.

#include "mainwnd/TovRightView.h"
#include "ResultFrame.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/MainFrame.h"
#include "mainwnd/SearchSession.h"
#include "mainwnd/StartBar.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "options/OptionsPage.h"
#include "options/OptionsTabDlg.h"
#include "results/FileListModel.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "support/TempTree.h"
#include "ui/CaptionBand.h"
#include "ui/MessageBox.h"
#include "ui/OwnerDrawTabCtrl.h"
#include "ui/Profile.h"

#include "support/WidgetHelpers.h"

// moc cannot parse the standard library headers the engine brings, and needs nothing from it.
#ifndef Q_MOC_RUN
#include "engine/SearchEngine.h"
#endif

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
const QString InterruptQuestion = QStringLiteral("Interrupt the search?");

using TovTest::CScriptedAnswers;

QStringList PathsOf(const CFileListModel& model) {
    QStringList paths;
    for (int nRow = 0; nRow < model.rowCount(); ++nRow)
        paths.append(QString::fromUtf8(
            model.data(model.index(nRow, 0), CFileListModel::RolePathBytes).toByteArray()));
    return paths;
}

QList<int> ColumnWidths(const CTovRightView& view) {
    QList<int> widths;
    for (int i = 0; i < view.ListView()->header()->count(); ++i)
        widths.append(view.ListView()->header()->sectionSize(i));
    return widths;
}
} // namespace

class CFrameRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
        m_tree.File("src/a.txt", "a");
        m_tree.File("src/b.txt", "b");
        m_tree.File("src/c.txt", "c");
        m_tree.File("tgt/t/a.txt", "a");
        m_tree.File("tgt/t/b.txt", "b");
        m_tree.File("tgt/u/a.txt", "a");
        // Enough files that a run lasts for several rounds of event processing.
        for (int i = 0; i < 40; ++i)
            m_tree.File("many/f" + std::to_string(100 + i) + ".txt", "x");
    }
    void init() { TovTest::ClearProfile(); }

    void wholeSearchFromStartToSummary() {
        auto pFrame = NewFrame("src", "tgt");
        // Every yield step processes events, so that the timer below sees the run.
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        CScriptedAnswers answers;
        QPushButton* pStart = pFrame->StartBar().StartButton();
        QVERIFY(pStart->isEnabled());
        QCOMPARE(pStart->text(), QStringLiteral("Start"));

        // What the window shows while the run goes on, seen from inside its event processing.
        QString strDuringRun;
        bool bTreesLocked = false;
        bool bResetLocked = false;
        bool bProgressShown = false;
        QString strProgressPane;
        // Status pane 1 has a box only while it has something to say: empty, a sunken box
        // would pass for a progress bar.
        auto* pIndicator = pFrame->statusBar()->findChild<QLabel*>(QStringLiteral("indicatorPane"));
        QVERIFY(pIndicator != nullptr);
        QCOMPARE(pIndicator->frameShape(), QFrame::NoFrame);
        QFrame::Shape indicatorDuringRun = QFrame::NoFrame;
        QTimer watcher;
        watcher.setInterval(0);
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (!pFrame->IsRunning())
                return;
            strDuringRun = pStart->text();
            bTreesLocked = !pFrame->LeftSourceView().m_wndTree.IsInputEnabled() &&
                           !pFrame->LeftTargetView().m_wndTree.IsInputEnabled();
            bResetLocked = !pFrame->Action(TovCommand::Reset)->isEnabled() &&
                           !pFrame->Allows(TovCommand::Reset);
            const auto* pProgress = pFrame->findChild<QProgressBar*>();
            if (pProgress != nullptr && pProgress->isVisible()) {
                bProgressShown = true;
                strProgressPane = pFrame->PaneText(1);
                indicatorDuringRun = pIndicator->frameShape();
            }
        });
        watcher.start();
        QTest::mouseClick(pStart, Qt::LeftButton);
        watcher.stop();

        QCOMPARE(strDuringRun, QStringLiteral("Stop"));
        QVERIFY(bTreesLocked);
        QVERIFY(bResetLocked);
        QVERIFY(bProgressShown);
        QVERIFY2(strProgressPane.startsWith(QLatin1String("Source: ")) &&
                     strProgressPane.endsWith(QLatin1String(" of 3")),
                 qPrintable(strProgressPane));

        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].icon, QMessageBox::Information);
        QCOMPARE(answers.m_requests[0].strText,
                 QStringLiteral("Under given options of similarity of files\n"
                                "there are 3 similar files in the target\n"
                                "for 2 files in the source.\n"
                                "Contents were not compared: files found similar by their "
                                "names, sizes or times may hold different data.\n"
                                "1 file in the source has no similar file in the target."));

        // Sources in walk order; each source's targets in the target walk order.
        QCOMPARE(PathsOf(pFrame->Session().SourceModel()), Paths({"src/a.txt", "src/b.txt"}));
        QCOMPARE(PathsOf(pFrame->Session().TargetModel()),
                 Paths({"tgt/t/a.txt", "tgt/u/a.txt", "tgt/t/b.txt"}));
        QCOMPARE(pFrame->RightSourceView().ListView()->model(), &pFrame->Session().SourceModel());
        QCOMPARE(pFrame->RightTargetView().ListView()->model(), &pFrame->Session().TargetModel());

        // Everything the run took away is back.
        QVERIFY(!pFrame->IsRunning());
        QCOMPARE(pStart->text(), QStringLiteral("Start"));
        QVERIFY(pFrame->LeftSourceView().m_wndTree.IsInputEnabled());
        QVERIFY(pFrame->LeftTargetView().m_wndTree.IsInputEnabled());
        QVERIFY(pFrame->Allows(TovCommand::Reset));
        QVERIFY(!pFrame->findChild<QProgressBar*>()->isVisible());
        QCOMPARE(pFrame->PaneText(1), QString());
        QCOMPARE(indicatorDuringRun, QFrame::StyledPanel);
        QCOMPARE(pIndicator->frameShape(), QFrame::NoFrame);
        QVERIFY(!pFrame->RightSourceView().IsStatusLineShown());
        QVERIFY(!pFrame->RightTargetView().IsStatusLineShown());
        QVERIFY(pFrame->RightSourceView().IsSortEnabled());
        QVERIFY(pFrame->RightTargetView().IsSortEnabled());

        // A second run starts from empty lists, not from the rows of the first.
        QTest::mouseClick(pStart, Qt::LeftButton);
        QCOMPARE(answers.m_requests.size(), std::size_t{2});
        QCOMPARE(PathsOf(pFrame->Session().TargetModel()),
                 Paths({"tgt/t/a.txt", "tgt/u/a.txt", "tgt/t/b.txt"}));
    }

    void summaryGroupsItsCountsAsTheSizesAre() {
        // 32 files of one name against themselves: 1,024 pairs, each file with every one.
        CTempTree tree;
        for (int i = 0; i < 32; ++i)
            tree.File("dir/d" + std::to_string(i) + "/same.txt", "x");
        auto pFrame = TovTest::NewFrame(tree, "dir", "dir");
        CScriptedAnswers answers;
        QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        // The engine's words and what it adds, its digits grouped; the window's own lines too.
        QCOMPARE(answers.m_requests[0].strText,
                 QStringLiteral("Under given options of similarity of files\n"
                                "there are 1 024 similar files in the target\n"
                                "for 32 files in the source.\n"
                                "Contents were not compared: files found similar by their "
                                "names, sizes or times may hold different data.\n"
                                "0 files in the source have no similar file in the target."));
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 1024);
    }

    void listTextKeepsItsContrastInADarkPalette_data() {
        QTest::addColumn<QPalette>("dark");
        QTest::newRow("made from two colours") << QPalette(QColor(53, 53, 53), QColor(35, 35, 35));
        QPalette roles;
        for (const auto& [role, colour] : {std::pair{QPalette::Window, QColor(53, 53, 53)},
                                           {QPalette::WindowText, Qt::white},
                                           {QPalette::Base, QColor(35, 35, 35)},
                                           {QPalette::AlternateBase, QColor(53, 53, 53)},
                                           {QPalette::Text, Qt::white},
                                           {QPalette::Button, QColor(53, 53, 53)},
                                           {QPalette::ButtonText, Qt::white},
                                           {QPalette::Highlight, QColor(42, 130, 218)},
                                           {QPalette::HighlightedText, Qt::black}})
            roles.setColor(role, colour);
        QTest::newRow("set role by role") << roles;
    }
    void listTextKeepsItsContrastInADarkPalette() {
        // Both lists with a selected and an unselected row, Select Related showing the selection
        // of the list without the focus: the unselected rows' text is read against the base.
        QFETCH(QPalette, dark);
        const QPalette light = QApplication::palette();
        QApplication::setPalette(dark);
        const auto restore = qScopeGuard([&light] { QApplication::setPalette(light); });
        auto pFrame = NewFrame("src", "tgt");
        CScriptedAnswers answers;
        QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);
        pFrame->Action(TovCommand::RelationSelectRelated)->trigger();
        pFrame->RightSourceView().ListView()->setFocus();
        TovTest::FocusSourceRow(*pFrame, 0);
        // The second source (b.txt) and the third target (t/b.txt) are not selected.
        for (const auto& [pView, nRow] :
             {std::pair{static_cast<CTovRightView*>(&pFrame->RightSourceView()), 1},
              std::pair{static_cast<CTovRightView*>(&pFrame->RightTargetView()), 2}}) {
            CResultListView* pList = pView->ListView();
            QVERIFY(!pList->selectionModel()->isRowSelected(nRow, {}));
            const QImage image = pList->viewport()->grab().toImage();
            const QColor base = pList->palette().color(QPalette::Base);
            double fBest = 1.0;
            // The folder's text alone: the name's cell has an icon and a check box.
            const QRect cell =
                pList->visualRect(pList->model()->index(nRow, CFileListModel::ColumnFolder));
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x <= cell.right(); ++x)
                    fBest = std::max(
                        fBest, COwnerDrawTabCtrl::ContrastRatio(image.pixelColor(x, y), base));
            // Grey text on the dark base reaches about 4; white text about 15.
            QVERIFY2(fBest >= 10.0, qPrintable(pView->CaptionBand()->Caption() +
                                               QStringLiteral(": %1").arg(fBest)));
        }
    }

    void summaryCountsFilesThatCouldNotBeRead() {
        auto pFrame = NewFrame("src", "tgt");
        pFrame->OptionsTab().m_pOptionsPage->Box(CSearchOptions::Content)->click();
        QVERIFY(pFrame->OptionsTab().m_pOptionsPage->m_options.m_bContent != 0);
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        CScriptedAnswers answers;
        // A target that changes after it was listed cannot be read as the file listed.
        bool bChanged = false;
        QTimer changer;
        changer.setInterval(0);
        connect(&changer, &QTimer::timeout, this, [&] {
            if (!bChanged && pFrame->IsRunning() &&
                pFrame->PaneText(0) == QLatin1String("Counting of files in the target...")) {
                bChanged = true;
                m_tree.File("tgt/t/a.txt", "aa");
            }
        });
        changer.start();
        QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);
        changer.stop();
        m_tree.File("tgt/t/a.txt", "a");

        QVERIFY(bChanged);
        QCOMPARE(pFrame->Engine().m_nUnreadableFiles, std::uint64_t{1});
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        const QStringList lines = answers.m_requests[0].strText.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[0].startsWith(QLatin1String("Under given options")));
        QCOMPARE(lines[3], QStringLiteral("1 file could not be read."));
        QVERIFY(
            lines[4].endsWith(QLatin1String(" in the source has no similar file in the target.")) ||
            lines[4].endsWith(QLatin1String(" in the source have no similar file in the target.")));
        // The changed file is no pair; its namesake of equal content is.
        QCOMPARE(PathsOf(pFrame->Session().TargetModel()), Paths({"tgt/u/a.txt", "tgt/t/b.txt"}));
    }

    // What cannot be read is counted in the summary and named, with its reason, in the box's
    // details: here a checked target root that is a link to itself (the tests run as root,
    // whom permissions do not stop).
    void summaryNamesWhatCouldNotBeRead() {
        const std::string loop = m_tree.Link("loop", "loop");
        const std::vector<CDriveInfo> drives = {
            {m_tree.Path("src"), "Source", EDriveType::Fixed},
            {m_tree.Path("tgt"), "Target", EDriveType::Fixed},
            {loop, "Loop", EDriveType::Fixed},
        };
        auto pFrame = std::make_unique<CMainFrame>(drives);
        pFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
        CFolderTreeCtrl& source = pFrame->LeftSourceView().m_wndTree;
        CFolderTreeCtrl& target = pFrame->LeftTargetView().m_wndTree;
        source.SetCheck(source.topLevelItem(0), true);
        target.SetCheck(target.topLevelItem(1), true);
        target.SetCheck(target.topLevelItem(2), true);
        pFrame->OptionsTab().m_pOptionsPage->Box(CSearchOptions::Name)->click();
        CScriptedAnswers answers;
        QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);

        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        const TovMessageBox::CRequest& summary = answers.m_requests[0];
        QCOMPARE(summary.icon, QMessageBox::Information);
        QVERIFY2(summary.strText.contains(QLatin1String("\n1 file could not be read.\n")),
                 qPrintable(summary.strText));
        QCOMPARE(summary.strDetails, QString::fromStdString("cannot examine " + loop +
                                                            ": Too many levels of symbolic links"));
        QCOMPARE(PathsOf(pFrame->Session().TargetModel()),
                 Paths({"tgt/t/a.txt", "tgt/u/a.txt", "tgt/t/b.txt"}));
    }

    // The details hold the first thousand messages and say how many there were in all.
    void detailsOfManyFailuresSayHowManyThereWere_data() {
        QTest::addColumn<int>("nKept");
        QTest::addColumn<int>("nFolders");
        QTest::addColumn<int>("nFiles");
        QTest::addColumn<QString>("strFirstLine");
        QTest::addColumn<QString>("strCount");
        QTest::newRow("all of them") << 2 << 1 << 1 << "cannot read /x0: why"
                                     << "1 folder and 1 file could not be read.";
        QTest::newRow("more than were kept")
            << 1000 << 1500 << 2 << "The first 1 000 of 1 502 are listed."
            << "1 500 folders and 2 files could not be read.";
        QTest::newRow("none") << 0 << 0 << 0 << ""
                              << "";
    }
    void detailsOfManyFailuresSayHowManyThereWere() {
        QFETCH(int, nKept);
        QFETCH(int, nFolders);
        QFETCH(int, nFiles);
        QFETCH(QString, strFirstLine);
        QFETCH(QString, strCount);
        auto pFrame = NewFrame("src", "tgt");
        CSearchEngine& engine = pFrame->Engine();
        engine.m_arrReadErrors.clear();
        for (int i = 0; i < nKept; ++i)
            engine.m_arrReadErrors.push_back("cannot read /x" + std::to_string(i) + ": why");
        engine.m_nUnreadableFolders = static_cast<std::uint64_t>(nFolders);
        engine.m_nUnreadableFiles = static_cast<std::uint64_t>(nFiles);
        CScriptedAnswers answers;
        pFrame->Session().ShowMessage(EMessageKind::Information, "summary");
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        const QStringList details = answers.m_requests[0].strDetails.split(QLatin1Char('\n'));
        QCOMPARE(details.first(), strFirstLine);
        QCOMPARE(details.last(),
                 nKept > 0 ? QStringLiteral("cannot read /x%1: why").arg(nKept - 1) : QString());
        QCOMPARE(details.size(), nKept > 0 ? nKept + (nKept < nFolders + nFiles ? 1 : 0) : 1);
        QCOMPARE(answers.m_requests[0].strText.contains(strCount), true);
    }

    // After Stop the summary says that the results are incomplete: an empty list of files
    // without a match then proves nothing. A whole run says nothing of the kind.
    void aStoppedRunSaysItsResultsAreIncomplete() {
        auto pFrame = NewFrame("many", "many");
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        QPushButton* pStart = pFrame->StartBar().StartButton();
        const QString strStopped =
            QStringLiteral("The search was stopped; the results are incomplete.");
        for (const bool bStop : {true, false}) {
            CScriptedAnswers answers({QMessageBox::Yes});
            bool bPressed = false;
            QTimer presser;
            presser.setInterval(0);
            connect(&presser, &QTimer::timeout, this, [&] {
                if (bStop && !bPressed && pFrame->IsRunning() &&
                    pFrame->Engine().Store().m_nTargetEntries >= 2) {
                    bPressed = true;
                    QTest::mouseClick(pStart, Qt::LeftButton);
                }
            });
            presser.start();
            QTest::mouseClick(pStart, Qt::LeftButton);
            presser.stop();

            QCOMPARE(bPressed, bStop);
            QVERIFY(!answers.m_requests.empty());
            const QStringList lines = answers.m_requests.back().strText.split(QLatin1Char('\n'));
            if (bStop) {
                QCOMPARE(answers.m_requests.front().strText, InterruptQuestion);
                QVERIFY(pFrame->Session().TargetModel().rowCount() < 40);
                QCOMPARE(
                    lines.at(lines.size() - 2),
                    QStringLiteral("0 files in the source have no similar file in the target."));
                QCOMPARE(lines.last(), strStopped);
            } else {
                QCOMPARE(answers.m_requests.size(), std::size_t{1});
                QCOMPARE(pFrame->Session().TargetModel().rowCount(), 40);
                QVERIFY(!lines.contains(strStopped));
            }
        }
    }

    // Results that would not fit the memory budget stop the run the way Stop does: the rows
    // found stay, marked incomplete, and the stop message says how many pairs are shown.
    void aRunOverItsMemoryBudgetStopsAndKeepsItsRows() {
        auto pFrame = NewFrame("many", "many");
        // The first blocks of pairs and sources, and the lists' share of ten results.
        pFrame->Engine().SetResultBudget(8192 * 8 + 8192 * 12 +
                                         10 * CResultStore::ListBytesPerResult);
        CScriptedAnswers answers;
        QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);

        const CResultStore& store = pFrame->Engine().Store();
        const auto nPairs = static_cast<int>(store.m_nTargetEntries);
        QVERIFY(nPairs > 0 && nPairs < 40);
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].icon, QMessageBox::Critical);
        QCOMPARE(answers.m_requests[0].strText,
                 QStringLiteral("The search stopped because its results would not fit in "
                                "memory. %1 pairs are shown.")
                     .arg(nPairs));
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), nPairs);
        QCOMPARE(pFrame->Session().SourceModel().rowCount(),
                 static_cast<int>(store.m_nSourceEntries));
        QVERIFY(store.m_bIncomplete);
        QVERIFY(pFrame->RightTargetView().CaptionBand()->Caption().contains(
            QLatin1String("incomplete")));
        QVERIFY(!pFrame->IsRunning());
        QCOMPARE(pFrame->StartBar().StartButton()->text(), QStringLiteral("Start"));
        QVERIFY(pFrame->RightTargetView().IsSortEnabled());
    }

    void refusalsEndTheRunEarly_data() {
        QTest::addColumn<QString>("strSource");
        QTest::addColumn<QString>("strTarget");
        QTest::addColumn<bool>("bCriterion");
        QTest::addColumn<QString>("strText");
        QTest::addColumn<QString>("strFocus");
        QTest::newRow("no criterion")
            << "src"
            << "tgt" << false << "Choose at least one option of similarity of files!"
            << "name";
        QTest::newRow("no source files") << "empty"
                                         << "tgt" << true << "No files in the source!"
                                         << "source";
        QTest::newRow("no target files") << "src"
                                         << "empty" << true << "No files in the target!"
                                         << "target";
    }
    void refusalsEndTheRunEarly() {
        QFETCH(QString, strSource);
        QFETCH(QString, strTarget);
        QFETCH(bool, bCriterion);
        QFETCH(QString, strText);
        QFETCH(QString, strFocus);
        m_tree.Folder("empty");
        auto pFrame = NewFrame(strSource.toStdString().c_str(), strTarget.toStdString().c_str());
        QCheckBox* pName = pFrame->OptionsTab().m_pOptionsPage->Box(CSearchOptions::Name);
        if (!bCriterion)
            pName->click();
        pFrame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pFrame.get()));
        CScriptedAnswers answers;
        QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);

        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].strText, strText);
        QCOMPARE(answers.m_requests[0].icon, QMessageBox::Critical);
        QVERIFY(!pFrame->IsRunning());
        QCOMPARE(pFrame->StartBar().StartButton()->text(), QStringLiteral("Start"));
        QVERIFY(pFrame->OptionsTab().isEnabled());
        QVERIFY(pFrame->LeftSourceView().m_wndTree.IsInputEnabled());
        QCOMPARE(pFrame->Session().SourceModel().rowCount(), 0);
        QWidget* pExpected = strFocus == QLatin1String("name") ? static_cast<QWidget*>(pName)
                             : strFocus == QLatin1String("source")
                                 ? &pFrame->LeftSourceView().m_wndTree
                                 : &pFrame->LeftTargetView().m_wndTree;
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), pExpected, 5000);
    }

    void runWithoutPairsKeepsSortingOff() {
        auto pFrame = NewFrame("src", "many");
        CScriptedAnswers answers;
        QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QVERIFY(answers.m_requests[0].strText.contains(QLatin1String("there are 0 similar")));
        QCOMPARE(pFrame->Session().SourceModel().rowCount(), 0);
        QVERIFY(!pFrame->RightSourceView().IsSortEnabled());
    }

    void stopAnsweredNoThenYes() {
        auto pFrame = NewFrame("many", "many");
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        CScriptedAnswers answers({QMessageBox::No, QMessageBox::Yes});
        QPushButton* pStart = pFrame->StartBar().StartButton();
        // Presses Stop whenever the run processes events and no question is pending.
        int nPresses = 0;
        QTimer presser;
        presser.setInterval(0);
        connect(&presser, &QTimer::timeout, this, [&] {
            if (pFrame->IsRunning() && !pFrame->Engine().m_bStopRequested) {
                ++nPresses;
                QTest::mouseClick(pStart, Qt::LeftButton);
            }
        });
        presser.start();
        QTest::mouseClick(pStart, Qt::LeftButton);
        presser.stop();

        // No let the run go on, so that the next press asked again; Yes ended it while it was
        // still counting, with no message and empty lists.
        QCOMPARE(nPresses, 2);
        QCOMPARE(answers.m_requests.size(), std::size_t{2});
        for (const auto& request : answers.m_requests) {
            QCOMPARE(request.strText, InterruptQuestion);
            QCOMPARE(request.icon, QMessageBox::Question);
            QCOMPARE(request.buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(request.pOwner, pFrame.get());
        }
        QVERIFY(!pFrame->IsRunning());
        QCOMPARE(pStart->text(), QStringLiteral("Start"));
        QCOMPARE(pFrame->Session().SourceModel().rowCount(), 0);
        QVERIFY(pFrame->LeftSourceView().m_wndTree.IsInputEnabled());
        QVERIFY(pFrame->OptionsTab().isEnabled());
    }

    void nothingFiredInsideARunFreesWhatItHolds_data() {
        QTest::addColumn<bool>("bWithinResults");
        QTest::newRow("a new search") << false;
        QTest::newRow("a search within results") << true;
    }
    void nothingFiredInsideARunFreesWhatItHolds() {
        // A run holds the store and the rows of its lists between its yield steps. Whatever a
        // yield step lets through (a shortcut, a click, a close) must leave them alone: Reset is
        // refused, Start only asks the run to stop, a close only asks to interrupt it.
        QFETCH(bool, bWithinResults);
        // Enough pairs that rows are on show at some yield step before the run ends.
        CTempTree tree;
        constexpr int nPairs = 30;
        for (int i = 0; i < nPairs; ++i) {
            tree.File("src/f" + std::to_string(i), "1");
            tree.File("tgt/f" + std::to_string(i), "1");
        }
        auto pFrame = TovTest::NewFrame(tree, "src", "tgt");
        QVERIFY(TovTest::RunSearch(*pFrame));
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), nPairs);
        if (bWithinResults) {
            QCheckBox* pWithin =
                pFrame->OptionsTab().m_pOptionsPage->Box(CSearchOptions::SearchWithinResults);
            QVERIFY(pWithin->isEnabled());
            pWithin->click();
            QVERIFY(pFrame->OptionsTab().m_pOptionsPage->m_options.m_bSearchWithinResults);
        }
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        const CResultStore& store = pFrame->Engine().Store();
        // No to the close, No to the question that Start raises at the next yield step.
        CScriptedAnswers answers({QMessageBox::No, QMessageBox::No});
        QPushButton* pStart = pFrame->StartBar().StartButton();
        bool bFired = false;
        QString strChange;
        QTimer firer;
        firer.setInterval(0);
        connect(&firer, &QTimer::timeout, this, [&] {
            if (!pFrame->IsRunning() || bFired || pFrame->Session().TargetModel().rowCount() == 0)
                return;
            bFired = true;
            // A timer that fires at once keeps every later yield step busy for its whole bound.
            firer.stop();
            const std::size_t nSources = store.LiveCount(EResultList::Source);
            const std::size_t nTargets = store.LiveCount(EResultList::Target);
            const int nRows = pFrame->Session().TargetModel().rowCount();
            emit pFrame->Action(TovCommand::Reset)->triggered(false);
            pFrame->Session().OnReset();
            QTest::keyClick(pFrame.get(), Qt::Key_R, Qt::ControlModifier);
            pFrame->close();
            emit pStart->clicked();
            if (store.LiveCount(EResultList::Source) != nSources ||
                store.LiveCount(EResultList::Target) != nTargets)
                strChange += QStringLiteral(" the store was emptied;");
            if (pFrame->Session().TargetModel().rowCount() != nRows)
                strChange += QStringLiteral(" the rows changed;");
            if (pFrame->SourceTree().GetCheckedCount() == 0)
                strChange += QStringLiteral(" the trees were reset;");
            if (!pFrame->IsRunning() || !pFrame->isVisible())
                strChange += QStringLiteral(" the run or the window went;");
        });
        firer.start();
        QTest::mouseClick(pStart, Qt::LeftButton);
        firer.stop();

        QVERIFY(bFired);
        QVERIFY2(strChange.isEmpty(), qPrintable(strChange));
        // The run went on to its end and its summary: both questions answered No.
        QVERIFY(!pFrame->IsRunning());
        QVERIFY(pFrame->isVisible());
        QCOMPARE(answers.m_requests.size(), std::size_t{3});
        QCOMPARE(answers.m_requests[0].strText, InterruptQuestion);
        QCOMPARE(answers.m_requests[1].strText, InterruptQuestion);
        QCOMPARE(answers.m_requests[2].icon, QMessageBox::Information);
        QVERIFY(!store.m_bIncomplete);
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), nPairs);
        QCOMPARE(PathsOf(pFrame->Session().TargetModel()).size(), nPairs);
        QVERIFY(pFrame->Allows(TovCommand::Reset));
    }

    void closingDuringARun_data() {
        QTest::addColumn<bool>("bYes");
        QTest::newRow("Yes closes after the run") << true;
        QTest::newRow("No lets the run finish") << false;
    }
    void closingDuringARun() {
        QFETCH(bool, bYes);
        auto pFrame = NewFrame("src", "tgt");
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        CScriptedAnswers answers({bYes ? QMessageBox::Yes : QMessageBox::No});
        bool bClosedDuringRun = false;
        bool bAsked = false;
        QTimer closer;
        closer.setInterval(0);
        connect(&closer, &QTimer::timeout, this, [&] {
            if (!pFrame->IsRunning() || bAsked)
                return;
            bAsked = true;
            pFrame->close();
            bClosedDuringRun = !pFrame->isVisible();
        });
        closer.start();
        QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);
        closer.stop();

        QVERIFY(bAsked);
        // The window never goes while the run still holds the stack.
        QVERIFY(!bClosedDuringRun);
        QVERIFY(!pFrame->IsRunning());
        QVERIFY(answers.m_requests.size() >= 1);
        QCOMPARE(answers.m_requests[0].strText, InterruptQuestion);
        if (bYes) {
            // Asked once, not again by the run, and no summary holds the window up.
            QCOMPARE(answers.m_requests.size(), std::size_t{1});
            QTRY_VERIFY_WITH_TIMEOUT(!pFrame->isVisible(), 5000);
        } else {
            QCOMPARE(answers.m_requests.size(), std::size_t{2});
            QCOMPARE(answers.m_requests[1].icon, QMessageBox::Information);
            QCOMPARE(pFrame->Session().TargetModel().rowCount(), 3);
            QTest::qWait(20);
            QVERIFY(pFrame->isVisible());
        }
    }

    void columnWidthsAreStoredPerList() {
        const QList<int> defaults{160, 220, 100, 140};
        {
            auto pFrame = NewFrame("src", "tgt");
            QCOMPARE(ColumnWidths(pFrame->RightSourceView()), defaults);
            QCOMPARE(ColumnWidths(pFrame->RightTargetView()), defaults);
            pFrame->RightSourceView().ListView()->header()->resizeSection(1, 300);
            pFrame->RightTargetView().ListView()->header()->resizeSection(3, 90);
        }
        QCOMPARE(TovProfile::ReadString(QStringLiteral("Columns_Source"), QStringLiteral("Width"),
                                        QString()),
                 QStringLiteral("160 300 100 140"));
        QCOMPARE(TovProfile::ReadString(QStringLiteral("Columns_Target"), QStringLiteral("Width"),
                                        QString()),
                 QStringLiteral("160 220 100 90"));
        // A damaged number keeps only its own column's default.
        TovProfile::WriteString(QStringLiteral("Columns_Target"), QStringLiteral("Width"),
                                QStringLiteral("170 x 110"));
        auto pFrame = NewFrame("src", "tgt");
        QCOMPARE(ColumnWidths(pFrame->RightSourceView()), (QList<int>{160, 300, 100, 140}));
        QCOMPARE(ColumnWidths(pFrame->RightTargetView()), (QList<int>{170, 220, 110, 140}));
        // No row headers, and Tab leaves the list instead of going from cell to cell.
        const CResultListView& list = *pFrame->RightSourceView().ListView();
        QVERIFY(list.verticalHeader()->isHidden());
        QVERIFY(!list.tabKeyNavigation());
    }

private:
    // A shown frame with the given folders of the tree as its two drives, the first checked in
    // the source tree and the second in the target tree, and Name as the criterion.
    std::unique_ptr<CMainFrame> NewFrame(const char* pSource, const char* pTarget) {
        return TovTest::NewFrame(m_tree, pSource, pTarget);
    }

    QStringList Paths(std::initializer_list<const char*> relative) const {
        QStringList paths;
        for (const char* p : relative)
            paths.append(QString::fromStdString(m_tree.Path(p)));
        return paths;
    }

    QTemporaryDir m_home;
    CTempTree m_tree;
};

QTEST_MAIN(CFrameRunTest)
#include "tst_FrameRun.moc"
