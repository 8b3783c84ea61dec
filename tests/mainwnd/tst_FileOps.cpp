// The frame's commands on the checked target files, on the offscreen platform with real files:
// the enabling rules, the check commands of the menu and the context menu, and delete and move
// through the real frame, with the Trash of a temporary data folder.

#include "ResultFrame.h"

#include "mainwnd/CommandIds.h"
#include "support/WidgetHelpers.h"
#include "ui/Profile.h"

#ifndef Q_MOC_RUN
#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#endif

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <string>

using TovTest::CScriptedAnswers;
using TovTest::NewFrame;
using TovTest::RunSearch;

namespace {

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

class CFileOpsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QVERIFY(m_data.isValid());
        TovTest::UseProfileIn(m_home);
        // The Trash of these tests, never the user's: in a data folder that does not exist yet,
        // as on a new account.
        m_strData = m_data.filePath(QStringLiteral("new/share"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_strData));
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
        CFileListModel& model = pFrame->TargetModel();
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
            CFileListModel& model = pFrame->TargetModel();
            if (!pFrame->IsRunning() || model.rowCount() == 0)
                return;
            model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole);
            bSeenChecked = true;
            bOperationEnabled = bOperationEnabled ||
                                pFrame->Action(TovCommand::DeleteChecked)->isEnabled() ||
                                pFrame->Action(TovCommand::MoveChecked)->isEnabled();
            pFrame->OnDeleteCheckedFiles();
        });
        watcher.start();
        CScriptedAnswers answers({QMessageBox::Yes, QMessageBox::Yes});
        QTest::mouseClick(pFrame->m_pStartBar->StartButton(), Qt::LeftButton);
        watcher.stop();
        QVERIFY(bSeenChecked);
        QVERIFY(!bOperationEnabled);
        // Only the summary was shown: no question of a delete.
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].icon, QMessageBox::Information);
        QCOMPARE(pFrame->TargetModel().rowCount(), 20);
    }

    void contextMenuChecksTheSelectionOrInverts() {
        using namespace TovCommand;
        CTempTree tree;
        tree.File("src/a.txt", "1");
        for (const char* pPath : {"tgt/1/a.txt", "tgt/2/a.txt", "tgt/3/a.txt", "tgt/4/a.txt"})
            tree.File(pPath, "1");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        CFileListModel& model = pFrame->TargetModel();
        QItemSelectionModel* pSelection = pFrame->m_pRightTargetView->ListView()->selectionModel();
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
        // checking all and deleting must not remove both copies.
        CTempTree tree;
        const std::string a = tree.File("dir/a/same.txt", "x");
        const std::string b = tree.File("dir/b/same.txt", "y");
        auto pFrame = NewFrame(tree, "dir", "dir");
        QVERIFY(RunSearch(*pFrame));
        QCOMPARE(pFrame->TargetModel().rowCount(), 4);
        pFrame->Action(TovCommand::UseTrash)->trigger();
        QVERIFY(!pFrame->UsesTrash());
        pFrame->Action(TovCommand::CheckAll)->trigger();

        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(TovCommand::DeleteChecked)->trigger();
        QCOMPARE(Exists(a) + Exists(b), 1);
        // The rows of the file that went, both of them, leave the list.
        QCOMPARE(pFrame->TargetModel().rowCount(), 2);
        QCOMPARE(pFrame->TargetModel().CheckedCount(), 0);
        // The question, then one box for the file left alone, naming it and why.
        QCOMPARE(answers.m_requests.size(), std::size_t{2});
        QCOMPARE(answers.m_requests[0].strText, QStringLiteral("Delete 4 checked files?"));
        const QString strKept = QString::fromStdString(Exists(a) ? a : b);
        QVERIFY2(answers.m_requests[1].strDetails.contains(strKept),
                 qPrintable(answers.m_requests[1].strDetails));
    }

    void deleteGoesToTheTrashWhileItIsOn() {
        CTempTree tree;
        tree.File("src/a.txt", "1");
        const std::string target = tree.File("tgt/a.txt", "1");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(pFrame->UsesTrash());
        QVERIFY(pFrame->Action(TovCommand::UseTrash)->isChecked());
        QVERIFY(RunSearch(*pFrame));
        pFrame->Action(TovCommand::CheckAll)->trigger();

        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(TovCommand::DeleteChecked)->trigger();
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].strText,
                 QStringLiteral("Move 1 checked files to the Trash?"));
        QVERIFY(!Exists(target));
        QCOMPARE(pFrame->TargetModel().rowCount(), 0);
        const QDir trash(m_strData + QStringLiteral("/Trash/files"));
        QVERIFY2(trash.exists(QStringLiteral("a.txt")),
                 qPrintable(trash.entryList(QDir::Files).join(QLatin1Char(' '))));
    }

    void closingDuringADeleteWaitsForItsEnd() {
        // The command holds the frame on the stack; the window may go only when it has ended.
        CTempTree tree;
        tree.File("src/a.txt", "1");
        const std::string target = tree.File("tgt/a.txt", "1");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        pFrame->Action(TovCommand::UseTrash)->trigger();
        pFrame->Action(TovCommand::CheckAll)->trigger();
        bool bShownAfterClose = false;
        const auto previous = TovMessageBox::SetAnswerHook([&](const TovMessageBox::CRequest&) {
            pFrame->close();
            bShownAfterClose = pFrame->isVisible();
            return QMessageBox::Yes;
        });
        pFrame->Action(TovCommand::DeleteChecked)->trigger();
        TovMessageBox::SetAnswerHook(previous);
        QVERIFY(bShownAfterClose);
        QVERIFY(!Exists(target));
        QTRY_VERIFY_WITH_TIMEOUT(!pFrame->isVisible(), 5000);
    }

    void aNameTheTrashCannotTakeIsKept() {
        // The Trash takes names as text; a name that is not UTF-8 would reach it as another
        // name, so it is refused and the file stays where it is, never deleted for good.
        CTempTree tree;
        tree.File("src/caf\xE9.txt", "1");
        const std::string target = tree.File("tgt/caf\xE9.txt", "1");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        QVERIFY(pFrame->UsesTrash());
        pFrame->Action(TovCommand::CheckAll)->trigger();
        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(TovCommand::DeleteChecked)->trigger();
        QVERIFY(Exists(target));
        QCOMPARE(answers.m_requests.size(), std::size_t{2});
        QVERIFY2(answers.m_requests[1].strText.contains(QLatin1String("not valid UTF-8")),
                 qPrintable(answers.m_requests[1].strText));
        QCOMPARE(pFrame->TargetModel().rowCount(), 1);
        QCOMPARE(pFrame->TargetModel().CheckedCount(), 0);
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
        QVERIFY(!pFrame->UsesTrash());
        QVERIFY(!pFrame->Action(TovCommand::UseTrash)->isChecked());
    }

    void moveTakesTheCheckedFilesToTheChosenFolder() {
        CTempTree tree;
        tree.File("src/a.txt", "1");
        const std::string target = tree.File("tgt/a.txt", "1");
        const std::string destination = tree.Folder("dest");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        pFrame->Action(TovCommand::CheckAll)->trigger();
        pFrame->SetFolderChooser([&] { return std::optional<std::string>(destination); });

        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(TovCommand::MoveChecked)->trigger();
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].strText, QStringLiteral("Move 1 checked files?"));
        QVERIFY(!Exists(target));
        QVERIFY(Exists(destination + "/a.txt"));
        QCOMPARE(pFrame->TargetModel().rowCount(), 0);
        QCOMPARE(pFrame->Engine().Store().m_arrTargets.size(), std::size_t{0});

        // A cancelled folder choice changes nothing, not even the checks.
        const std::string second = tree.File("tgt/b/a.txt", "1");
        QVERIFY(RunSearch(*pFrame));
        pFrame->Action(TovCommand::CheckAll)->trigger();
        pFrame->SetFolderChooser([] { return std::optional<std::string>(); });
        CScriptedAnswers more({QMessageBox::Yes});
        pFrame->Action(TovCommand::MoveChecked)->trigger();
        QVERIFY(Exists(second));
        QCOMPARE(pFrame->TargetModel().CheckedCount(), 1);
    }

private:
    QTemporaryDir m_home;
    QTemporaryDir m_data;
    QString m_strData;
};

QTEST_MAIN(CFileOpsTest)
#include "tst_FileOps.moc"
