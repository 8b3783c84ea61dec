// The frame's commands on the checked target files, on the offscreen platform with real files:
// the enabling rules, the check commands of the menu and the context menu, and delete, move and
// copy through the real frame, with the Trash of a temporary data folder: the progress window
// and its Cancel, the commands refused while one runs, closing the window meanwhile, and the
// one report at the end.

#include "ResultFrame.h"

#include "mainwnd/CommandIds.h"
#include "mainwnd/FileCommands.h"
#include "mainwnd/SearchSession.h"
#include "selection/FolderTreeCtrl.h"
#include "selection/TovLeftTargetView.h"
#include "support/WidgetHelpers.h"
#include "ui/Profile.h"
#include "ui/ProgressDlg.h"

#ifndef Q_MOC_RUN
#include "engine/Catalogue.h"
#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#endif

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using TovTest::CScriptedAnswers;
using TovTest::NewFrame;
using TovTest::RunSearch;

namespace {

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

int CountExisting(const std::vector<std::string>& paths) {
    int nCount = 0;
    for (const std::string& path : paths)
        nCount += Exists(path) ? 1 : 0;
    return nCount;
}

/// Runs `during` once, from the event processing of the next command's first progress step
/// that shows its progress window: what a user does while a command runs. The timer has to be
/// made before the command starts, which runs no event loop of its own before that step.
class CDuringProgress {
public:
    CDuringProgress(CMainFrame& frame, std::function<void(CProgressDlg&)> during) {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer,
                         [this, &frame, during = std::move(during)] {
                             auto* pProgress = frame.findChild<CProgressDlg*>();
                             if (m_bRan || pProgress == nullptr || !pProgress->isVisible())
                                 return;
                             m_bRan = true;
                             during(*pProgress);
                         });
        m_timer.start();
    }

    bool m_bRan = false;

private:
    QTimer m_timer;
};

/// A frame over `nFiles` pairs src/fN - tgt/fN with every target checked and the Trash off;
/// the targets' paths in `targets`.
std::unique_ptr<CMainFrame> FrameWithCheckedPairs(CTempTree& tree, int nFiles,
                                                  std::vector<std::string>& targets) {
    for (int i = 0; i < nFiles; ++i) {
        tree.File("src/f" + std::to_string(i), "1");
        targets.push_back(tree.File("tgt/f" + std::to_string(i), "1"));
    }
    auto pFrame = NewFrame(tree, "src", "tgt");
    if (!RunSearch(*pFrame) || pFrame->Session().TargetModel().rowCount() != nFiles)
        qFatal("the search did not pair the files");
    pFrame->Action(TovCommand::UseTrash)->trigger();
    pFrame->Action(TovCommand::CheckAll)->trigger();
    return pFrame;
}

} // namespace

class CFileOpsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QVERIFY(m_data.isValid());
        TovTest::UseProfileIn(m_home);
        // The Trash of these tests, never the user's: in the data folder of a home folder that
        // has none yet, as on a new account.
        qputenv("HOME", QFile::encodeName(m_data.path()));
        qunsetenv("XDG_DATA_HOME");
        m_strData = m_data.filePath(QStringLiteral(".local/share"));
    }
    void init() { TovTest::ClearProfile(); }

    void checkCommandsFollowTheChecks() {
        using namespace TovCommand;
        CTempTree tree;
        tree.File("src/a.txt", "1");
        tree.File("tgt/x/a.txt", "1");
        tree.File("tgt/y/a.txt", "2");
        auto pFrame = NewFrame(tree, "src", "tgt");
        for (const int nCommand : {CheckAll, RemoveChecks, DeleteChecked, MoveChecked})
            QVERIFY(!pFrame->Action(nCommand)->isEnabled());
        QVERIFY(RunSearch(*pFrame));
        QVERIFY(pFrame->Action(CheckAll)->isEnabled());
        for (const int nCommand : {RemoveChecks, DeleteChecked, MoveChecked})
            QVERIFY(!pFrame->Action(nCommand)->isEnabled());

        // One box ticked by hand is enough.
        CFileListModel& model = pFrame->Session().TargetModel();
        QVERIFY(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
        for (const int nCommand : {RemoveChecks, DeleteChecked, MoveChecked})
            QVERIFY(pFrame->Action(nCommand)->isEnabled());

        // Ctrl+V takes the checks away; Ctrl+A puts them on every row.
        QTest::keyClick(pFrame.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(model.CheckedCount(), 0);
        QVERIFY(!pFrame->Action(DeleteChecked)->isEnabled());
        QTest::keyClick(pFrame.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(model.CheckedCount(), 2);
    }

    void nothingIsDeletedOrMovedDuringARun() {
        // The rows of a run point at entries that the next run frees: no file operation may
        // start from inside a run's event processing.
        CTempTree tree;
        for (int i = 0; i < 20; ++i) {
            tree.File("src/f" + std::to_string(i), "1");
            tree.File("tgt/f" + std::to_string(i), "1");
        }
        auto pFrame = NewFrame(tree, "src", "tgt");
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        bool bSeenChecked = false;
        bool bOperationEnabled = false;
        QTimer watcher;
        watcher.setInterval(0);
        connect(&watcher, &QTimer::timeout, this, [&] {
            CFileListModel& model = pFrame->Session().TargetModel();
            if (!pFrame->IsRunning() || model.rowCount() == 0)
                return;
            model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole);
            bSeenChecked = true;
            bOperationEnabled = bOperationEnabled ||
                                pFrame->Action(TovCommand::DeleteChecked)->isEnabled() ||
                                pFrame->Action(TovCommand::MoveChecked)->isEnabled();
            pFrame->Commands().OnDeleteCheckedFiles();
        });
        watcher.start();
        CScriptedAnswers answers({QMessageBox::Yes, QMessageBox::Yes});
        QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);
        watcher.stop();
        QVERIFY(bSeenChecked);
        QVERIFY(!bOperationEnabled);
        // Only the summary was shown: no question of a delete.
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].icon, QMessageBox::Information);
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 20);
    }

    void contextMenuChecksTheSelectionOrInverts() {
        using namespace TovCommand;
        CTempTree tree;
        tree.File("src/a.txt", "1");
        for (const char* pPath : {"tgt/1/a.txt", "tgt/2/a.txt", "tgt/3/a.txt", "tgt/4/a.txt"})
            tree.File(pPath, "1");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        CFileListModel& model = pFrame->Session().TargetModel();
        QItemSelectionModel* pSelection = pFrame->RightTargetView().ListView()->selectionModel();
        pSelection->select(QItemSelection(model.index(1, 0), model.index(2, 0)),
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        pFrame->UpdateCommandStates();
        pFrame->Action(CheckSelected)->trigger();
        const auto checks = [&] {
            QString strChecks;
            for (int nRow = 0; nRow < model.rowCount(); ++nRow)
                strChecks += model.IsChecked(nRow) ? QLatin1Char('x') : QLatin1Char('-');
            return strChecks;
        };
        QCOMPARE(checks(), QStringLiteral("-xx-"));
        pFrame->Action(InvertChecks)->trigger();
        QCOMPARE(checks(), QStringLiteral("x--x"));
        pSelection->select(model.index(0, 0),
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        pFrame->Action(UncheckSelected)->trigger();
        QCOMPARE(checks(), QStringLiteral("---x"));
        QCOMPARE(model.CheckedCount(), 1);
    }

    void aFolderAgainstItselfKeepsOneOfEachPair() {
        // A folder searched against itself pairs a with b and b with a (and each with itself):
        // checking all and deleting must not remove both copies. Their contents are the same,
        // so that only the last copy is at stake (unique contents bring a question of their own).
        CTempTree tree;
        const std::string a = tree.File("dir/a/same.txt", "x");
        const std::string b = tree.File("dir/b/same.txt", "x");
        auto pFrame = NewFrame(tree, "dir", "dir");
        QVERIFY(RunSearch(*pFrame));
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 4);
        pFrame->Action(TovCommand::UseTrash)->trigger();
        QVERIFY(!pFrame->Commands().UsesTrash());
        pFrame->Action(TovCommand::CheckAll)->trigger();

        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(TovCommand::DeleteChecked)->trigger();
        QCOMPARE(Exists(a) + Exists(b), 1);
        // The rows of the file that went, both of them, leave the list.
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 2);
        QCOMPARE(pFrame->Session().TargetModel().CheckedCount(), 0);
        // The question, then one box for the file left alone, naming it and why.
        QCOMPARE(answers.m_requests.size(), std::size_t{2});
        // Two files, each in two pairs.
        QCOMPARE(answers.m_requests[0].strText,
                 QStringLiteral("Delete 2 checked files (4 rows)? This cannot be undone."));
        const QString strKept = QString::fromStdString(Exists(a) ? a : b);
        QVERIFY2(answers.m_requests[1].strDetails.contains(strKept),
                 qPrintable(answers.m_requests[1].strDetails));
    }

    void deleteGoesToTheTrashWhileItIsOn() {
        CTempTree tree;
        tree.File("src/a.txt", "1");
        const std::string target = tree.File("tgt/a.txt", "1");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(pFrame->Commands().UsesTrash());
        QVERIFY(pFrame->Action(TovCommand::UseTrash)->isChecked());
        QVERIFY(RunSearch(*pFrame));
        pFrame->Action(TovCommand::CheckAll)->trigger();

        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(TovCommand::DeleteChecked)->trigger();
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].strText,
                 QStringLiteral("Move 1 checked files to the Trash?"));
        QVERIFY(!Exists(target));
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 0);
        const QDir trash(m_strData + QStringLiteral("/Trash/files"));
        QVERIFY2(trash.exists(QStringLiteral("a.txt")),
                 qPrintable(trash.entryList(QDir::Files).join(QLatin1Char(' '))));
    }

    void cancelStopsAfterTheCurrentFile_data() {
        QTest::addColumn<int>("nWay");
        QTest::newRow("the Cancel button") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("the window's close box") << 2;
    }
    void cancelStopsAfterTheCurrentFile() {
        QFETCH(int, nWay);
        CTempTree tree;
        constexpr int nFiles = 100;
        std::vector<std::string> targets;
        auto pFrame = FrameWithCheckedPairs(tree, nFiles, targets);
        QString strCount;
        bool bComparing = false;
        bool bModal = false;
        bool bStaysAfterCancel = false;
        CDuringProgress during(*pFrame, [&](CProgressDlg& progress) {
            strCount = progress.CountText();
            // Found by name: the contents are compared first, and Cancel there deletes
            // nothing.
            bComparing = progress.ActionText().startsWith(QLatin1String("Comparing"));
            bModal = QApplication::activeModalWidget() == &progress &&
                     progress.windowModality() == Qt::WindowModal;
            if (nWay == 0)
                QTest::mouseClick(progress.CancelButton(), Qt::LeftButton);
            else if (nWay == 1)
                QTest::keyClick(&progress, Qt::Key_Escape);
            else
                progress.close();
            // The window says that the command is stopping, until it has.
            bStaysAfterCancel = progress.isVisible() && !progress.CancelButton()->isEnabled();
        });
        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(TovCommand::DeleteChecked)->trigger();
        QVERIFY(during.m_bRan);
        QVERIFY(bModal);
        QVERIFY(bStaysAfterCancel);
        QCOMPARE(answers.m_requests[0].strText,
                 QStringLiteral("Delete 100 checked files? This cannot be undone."));
        // The window counts the files done when Cancel was pressed, at the first step, which
        // comes after one file at most: the command ended right there.
        const QRegularExpressionMatch count =
            QRegularExpression(QStringLiteral("^(\\d+) of 100 files$")).match(strCount);
        QVERIFY2(count.hasMatch(), qPrintable(strCount));
        const int nDone = bComparing ? 0 : count.captured(1).toInt();
        QVERIFY2(nDone <= 1, qPrintable(strCount));
        QCOMPARE(CountExisting(targets), nFiles - nDone);
        // The rest stay on disk, in the list and checked, ready for another try.
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), nFiles - nDone);
        QCOMPARE(pFrame->Session().TargetModel().CheckedCount(), nFiles - nDone);
        QCOMPARE(pFrame->findChild<CProgressDlg*>(), nullptr);
        QVERIFY(pFrame->Action(TovCommand::DeleteChecked)->isEnabled());
    }

    void commandsAreRefusedWhileOneRuns() {
        using namespace TovCommand;
        CTempTree tree;
        tree.File("src/a.txt", "1");
        tree.File("src/b.txt", "2");
        const std::string first = tree.File("tgt/x/a.txt", "1");
        const std::string second = tree.File("tgt/y/a.txt", "1");
        const std::string kept = tree.File("tgt/b.txt", "2");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        pFrame->Action(UseTrash)->trigger();
        CFileListModel& model = pFrame->Session().TargetModel();
        QCOMPARE(model.rowCount(), 3);
        // Every target but b.txt, which keeps something to search within afterwards.
        const QStringList rows = TovTest::RowsOf(model, tree.Path("tgt"));
        for (int nRow = 0; nRow < rows.size(); ++nRow)
            if (rows[nRow] != QLatin1String("b.txt"))
                QVERIFY(model.setData(model.index(nRow, 0), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(model.CheckedCount(), 2);
        QCheckBox* pWithin =
            pFrame->OptionsTab().m_pOptionsPage->Box(CSearchOptions::SearchWithinResults);
        QVERIFY(pWithin->isEnabled());
        // Neither dialog may come up: a move or an export that got through would ask nobody.
        pFrame->Commands().SetFolderChooser([] { return std::optional<std::string>(); });
        bool bExportAsked = false;
        pFrame->Commands().SetExportPathChooser([&] {
            bExportAsked = true;
            return CFileCommands::ExportPathChooser::result_type{};
        });

        const int refused[] = {Reset,
                               CheckTargets,
                               ReplaceWithLinks,
                               ReplaceWithClones,
                               UndoLastCommand,
                               CheckAll,
                               RemoveChecks,
                               CheckSelected,
                               UncheckSelected,
                               InvertChecks,
                               DeleteChecked,
                               MoveChecked,
                               CopyUnmatched,
                               ExportResults,
                               ShowUnmatched,
                               UseTrash,
                               RelationShowAll,
                               RelationShowRelated,
                               RelationSelectRelated,
                               SortSourceName,
                               SortSourceDate,
                               SortSourceDescending,
                               SortTargetName,
                               SortTargetSize,
                               SortTargetAscending};
        QStringList enabled;
        QString strChange;
        std::size_t nBoxesDuring = 0;
        CScriptedAnswers answers({QMessageBox::Yes});
        CDuringProgress during(*pFrame, [&](CProgressDlg&) {
            for (const int nCommand : refused)
                if (pFrame->Action(nCommand)->isEnabled())
                    enabled.append(pFrame->Action(nCommand)->text());
            QPushButton* pStart = pFrame->StartBar().StartButton();
            if (pStart->isEnabled())
                enabled.append(QStringLiteral("Start"));
            if (pWithin->isEnabled())
                enabled.append(QStringLiteral("Search within results"));

            const int nRows = model.rowCount();
            const int nChecked = model.CheckedCount();
            const std::size_t nBoxes = answers.m_requests.size();
            // What a shortcut or a click queued before the commands were disabled does: the
            // handlers run all the same, and must refuse.
            for (const int nCommand : refused)
                emit pFrame->Action(nCommand)->triggered(pFrame->Action(nCommand)->isChecked());
            emit pStart->clicked();
            pFrame->OnStartStop();
            QTest::keyClick(pFrame.get(), Qt::Key_R, Qt::ControlModifier);
            QTest::keyClick(pFrame.get(), Qt::Key_V, Qt::ControlModifier);
            QHeaderView* pHeader = pFrame->RightTargetView().ListView()->header();
            QTest::mouseClick(
                pHeader->viewport(), Qt::LeftButton, {},
                QPoint(pHeader->sectionViewportPosition(2) + 5, pHeader->height() / 2));

            if (pFrame->IsRunning())
                strChange += QStringLiteral(" a search runs;");
            if (pFrame->Views().ShowsUnmatched())
                strChange += QStringLiteral(" the view switched;");
            if (model.rowCount() != nRows || model.CheckedCount() != nChecked)
                strChange += QStringLiteral(" rows or checks changed;");
            if (model.SortColumn() != -1 || pFrame->Session().SourceModel().SortColumn() != -1)
                strChange += QStringLiteral(" a list was sorted;");
            if (!pFrame->Action(RelationShowAll)->isChecked())
                strChange += QStringLiteral(" the relationship changed;");
            if (pFrame->Commands().UsesTrash())
                strChange += QStringLiteral(" the Trash was turned on;");
            if (pFrame->LeftSourceView().m_wndTree.GetCheckedCount() == 0)
                strChange += QStringLiteral(" the trees were reset;");
            nBoxesDuring = answers.m_requests.size() - nBoxes;
        });
        pFrame->Action(DeleteChecked)->trigger();
        QVERIFY(during.m_bRan);
        QVERIFY2(enabled.isEmpty(), qPrintable(enabled.join(QStringLiteral(", "))));
        QVERIFY2(strChange.isEmpty(), qPrintable(strChange));
        QVERIFY(!bExportAsked);
        // No question of a second delete, no summary of a search.
        QCOMPARE(nBoxesDuring, std::size_t{0});

        // The command itself ran to its end, and the frame is back.
        QVERIFY(!Exists(first));
        QVERIFY(!Exists(second));
        QVERIFY(Exists(kept));
        QCOMPARE(model.rowCount(), 1);
        for (const int nCommand : {Reset, CheckAll, ShowUnmatched, UseTrash, SortTargetName})
            QVERIFY2(pFrame->Action(nCommand)->isEnabled(),
                     qPrintable(pFrame->Action(nCommand)->text()));
        QVERIFY(pFrame->StartBar().StartButton()->isEnabled());
        QVERIFY(pWithin->isEnabled());
    }

    void closingDuringACommandAsksToStop_data() {
        QTest::addColumn<bool>("bStop");
        QTest::newRow("yes: stops after the current file and closes") << true;
        QTest::newRow("no: the command and the window go on") << false;
    }
    void closingDuringACommandAsksToStop() {
        // The command holds the frame on the stack; the window may go only when it has ended.
        QFETCH(bool, bStop);
        CTempTree tree;
        constexpr int nFiles = 50;
        std::vector<std::string> targets;
        auto pFrame = FrameWithCheckedPairs(tree, nFiles, targets);
        bool bShownAfterClose = false;
        CDuringProgress during(*pFrame, [&](CProgressDlg&) {
            pFrame->close();
            bShownAfterClose = pFrame->isVisible();
        });
        CScriptedAnswers answers({QMessageBox::Yes, bStop ? QMessageBox::Yes : QMessageBox::No});
        pFrame->Action(TovCommand::DeleteChecked)->trigger();
        QVERIFY(during.m_bRan);
        QVERIFY(bShownAfterClose);
        QVERIFY(answers.m_requests.size() >= 2);
        QVERIFY2(
            answers.m_requests[1].strText.contains(QLatin1String("Stop after the current file")),
            qPrintable(answers.m_requests[1].strText));
        QCOMPARE(answers.m_requests[1].buttons, QMessageBox::Yes | QMessageBox::No);
        if (bStop) {
            QVERIFY(CountExisting(targets) >= nFiles - 1);
            QCOMPARE(pFrame->Session().TargetModel().CheckedCount(), CountExisting(targets));
            QTRY_VERIFY_WITH_TIMEOUT(!pFrame->isVisible(), 5000);
        } else {
            QCOMPARE(CountExisting(targets), 0);
            QCOMPARE(pFrame->Session().TargetModel().rowCount(), 0);
            // Nothing closes the window afterwards either.
            QTest::qWait(100);
            QVERIFY(pFrame->isVisible());
        }
    }

    void theEndReportListsFailedAndLeftAloneFilesInOneBox() {
        // Copying the files without a match: a file where a folder of the copies has to go
        // makes the copies below it fail, whoever runs the test; a file that changed since the
        // search is left alone.
        CTempTree tree;
        const std::string a = tree.File("card/DCIM/a.jpg", "a");
        const std::string b = tree.File("card/DCIM/b.jpg", "bb");
        const std::string notes = tree.File("card/notes.txt", "n");
        const std::string c = tree.File("card/c.jpg", "ccc");
        tree.File("backup/keep.txt", "k");
        const std::string backup = tree.Folder("copies");
        tree.File("copies/DCIM", "in the way");
        auto pFrame = NewFrame(tree, "card", "backup");
        QVERIFY(RunSearch(*pFrame));
        std::ofstream(notes, std::ios::app) << "changed";
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QCOMPARE(pFrame->Session().UnmatchedModel().rowCount(), 4);
        pFrame->Action(TovCommand::CheckAll)->trigger();
        pFrame->Commands().SetFolderChooser([&] { return std::optional<std::string>(backup); });

        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(TovCommand::CopyUnmatched)->trigger();
        QVERIFY(Exists(backup + "/c.jpg"));
        QVERIFY(!Exists(backup + "/notes.txt"));
        // The question, then one box for everything, whatever the number of files.
        QCOMPARE(answers.m_requests.size(), std::size_t{2});
        const TovMessageBox::CRequest& report = answers.m_requests[1];
        QVERIFY2(report.strText.startsWith(
                     QLatin1String("1 file left alone, 2 files could not be copied.")),
                 qPrintable(report.strText));
        QCOMPARE(report.icon, QMessageBox::Warning);
        QStringList lines = report.strDetails.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.sort();
        QCOMPARE(lines.size(), 3);
        const QString strA = QString::fromStdString(a) + QLatin1Char(':');
        const QString strB = QString::fromStdString(b) + QLatin1Char(':');
        const QString strNotes = QString::fromStdString(notes) + QLatin1Char(':');
        QVERIFY2(lines[0].startsWith(strNotes), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines[1].startsWith(QStringLiteral("[failed] ") + strA),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines[2].startsWith(QStringLiteral("[failed] ") + strB),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }

    void useTheTrashIsKeptInTheSettings() {
        CTempTree tree;
        tree.Folder("src");
        tree.Folder("tgt");
        {
            auto pFrame = NewFrame(tree, "src", "tgt");
            pFrame->Action(TovCommand::UseTrash)->trigger();
        }
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(!pFrame->Commands().UsesTrash());
        QVERIFY(!pFrame->Action(TovCommand::UseTrash)->isChecked());
    }

    // A catalogue's rows lie on no disk: with only them checked, each command that would act on
    // them says so before it asks anything, and nothing changes; the catalogue stays whole.
    void catalogueRowsAreRefusedBeforeAnyQuestion() {
        CTempTree tree;
        tree.File("src/a.txt", "same bytes");
        tree.File("disk/a.txt", "same bytes");
        const std::string catalogue = tree.Path("disk.tovcat");
        CCatalogueWriteResult written;
        std::string strError;
        QVERIFY2(CCatalogue::Write(catalogue, {tree.Path("disk")}, {}, written, strError),
                 strError.c_str());
        auto pFrame = NewFrame(tree, "src", "disk");
        CFolderTreeCtrl& target = pFrame->LeftTargetView().m_wndTree;
        target.SetCheck(target.topLevelItem(1), false);
        QTreeWidgetItem* pCatalogue = nullptr;
        QVERIFY2(target.AddCatalogue(catalogue, strError, &pCatalogue), strError.c_str());
        target.SetCheck(pCatalogue, true);
        QVERIFY(TovTest::RunSearch(*pFrame));
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 1);
        pFrame->Commands().CheckAll(true);
        const auto catalogueBytes = std::filesystem::file_size(catalogue);
        for (const int nCommand : {TovCommand::DeleteChecked, TovCommand::MoveChecked,
                                   TovCommand::ReplaceWithLinks}) {
            CScriptedAnswers answers({QMessageBox::Yes, QMessageBox::Yes});
            pFrame->UpdateCommandStates();
            pFrame->Action(nCommand)->trigger();
            QCOMPARE(answers.m_requests.size(), std::size_t{1});
            QVERIFY2(answers.m_requests[0].strText.contains(QLatin1String("lie in a catalogue")),
                     qPrintable(answers.m_requests[0].strText));
            QCOMPARE(pFrame->Session().TargetModel().rowCount(), 1);
        }
        QVERIFY(std::filesystem::exists(tree.Path("disk/a.txt")));
        QCOMPARE(std::filesystem::file_size(catalogue), catalogueBytes);
    }

    void moveTakesTheCheckedFilesToTheChosenFolder() {
        CTempTree tree;
        tree.File("src/a.txt", "1");
        const std::string target = tree.File("tgt/a.txt", "1");
        const std::string destination = tree.Folder("dest");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        pFrame->Action(TovCommand::CheckAll)->trigger();
        pFrame->Commands().SetFolderChooser(
            [&] { return std::optional<std::string>(destination); });

        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(TovCommand::MoveChecked)->trigger();
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        // The folder is chosen first, and the question names it.
        QCOMPARE(answers.m_requests[0].strText,
                 QString::fromStdString("Move 1 checked files to " + destination + "?"));
        QVERIFY(!Exists(target));
        QVERIFY(Exists(destination + "/a.txt"));
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 0);
        QCOMPARE(pFrame->Engine().Store().LiveCount(EResultList::Target), std::size_t{0});

        // A cancelled folder choice changes nothing, not even the checks.
        const std::string second = tree.File("tgt/b/a.txt", "1");
        QVERIFY(RunSearch(*pFrame));
        pFrame->Action(TovCommand::CheckAll)->trigger();
        pFrame->Commands().SetFolderChooser([] { return std::optional<std::string>(); });
        CScriptedAnswers more({QMessageBox::Yes});
        pFrame->Action(TovCommand::MoveChecked)->trigger();
        QVERIFY(Exists(second));
        QCOMPARE(pFrame->Session().TargetModel().CheckedCount(), 1);
    }

    void sourcesLeftWithoutTargetsLeaveTheSourceList_data() {
        QTest::addColumn<bool>("bMove");
        QTest::newRow("delete") << false;
        QTest::newRow("move") << true;
    }
    void sourcesLeftWithoutTargetsLeaveTheSourceList() {
        // a.txt keeps one of its two targets; b.txt loses its only one and goes with it.
        QFETCH(bool, bMove);
        CTempTree tree;
        tree.File("src/a.txt", "1");
        tree.File("src/b.txt", "2");
        tree.File("tgt/a.txt", "1");
        tree.File("tgt/x/a.txt", "1");
        tree.File("tgt/b.txt", "2");
        const std::string destination = tree.Folder("dest");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        pFrame->Action(TovCommand::UseTrash)->trigger();
        CFileListModel& targets = pFrame->Session().TargetModel();
        const std::string strTarget = tree.Path("tgt");
        const QStringList rows = TovTest::RowsOf(targets, strTarget);
        for (const char* pszChecked : {"a.txt", "b.txt"}) {
            const auto nRow = static_cast<int>(rows.indexOf(QString::fromLatin1(pszChecked)));
            QVERIFY2(nRow >= 0, qPrintable(rows.join(QLatin1Char(' '))));
            QVERIFY(targets.setData(targets.index(nRow, 0), Qt::Checked, Qt::CheckStateRole));
        }
        pFrame->Commands().SetFolderChooser(
            [&] { return std::optional<std::string>(destination); });

        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(bMove ? TovCommand::MoveChecked : TovCommand::DeleteChecked)->trigger();
        QCOMPARE(TovTest::RowsOf(targets, strTarget), QStringList{QStringLiteral("x/a.txt")});
        QCOMPARE(TovTest::RowsOf(pFrame->Session().SourceModel(), tree.Path("src")),
                 QStringList{QStringLiteral("a.txt")});
        // The source went with its row; the numbers of the others stay theirs.
        const CResultStore& store = pFrame->Engine().Store();
        QCOMPARE(store.Count(EResultList::Source), std::size_t{2});
        QCOMPARE(store.LiveCount(EResultList::Source), std::size_t{1});
        // Show All builds the source list anew from the store: the source stays gone.
        pFrame->Session().SourceModel().ShowAll();
        QCOMPARE(pFrame->Session().SourceModel().rowCount(), 1);
        // What is left can still be searched within, and deleted.
        pFrame->Action(TovCommand::CheckAll)->trigger();
        CScriptedAnswers more({QMessageBox::Yes});
        pFrame->Action(TovCommand::DeleteChecked)->trigger();
        QCOMPARE(targets.rowCount(), 0);
        QCOMPARE(pFrame->Session().SourceModel().rowCount(), 0);
    }

private:
    QTemporaryDir m_home;
    QTemporaryDir m_data;
    QString m_strData;
};

QTEST_MAIN(CFileOpsTest)
#include "tst_FileOps.moc"
