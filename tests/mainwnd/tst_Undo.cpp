// Links in place of copies and Undo Last Command through the real frame, on the offscreen
// platform with real files, a Trash in a temporary data folder and a journal in a temporary
// state folder: the menu items, a delete to the Trash undone, and checked copies replaced by
// links with the bytes freed said in the status bar.

#include "ResultFrame.h"

#include "mainwnd/CommandIds.h"
#include "support/WidgetHelpers.h"
#include "ui/Profile.h"

#include <QAction>
#include <QFile>
#include <QMenuBar>
#include <QTemporaryDir>

#include <sys/stat.h>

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

ino_t Inode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

/// The menu bar's menu with the title `strTitle`, or null.
QMenu* MenuOf(CMainFrame& frame, const QString& strTitle) {
    for (QAction* pAction : frame.menuBar()->actions())
        if (pAction->menu() != nullptr && pAction->menu()->title() == strTitle)
            return pAction->menu();
    return nullptr;
}

} // namespace

class CUndoTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QVERIFY(m_data.isValid());
        TovTest::UseProfileIn(m_home);
        qputenv("HOME", QFile::encodeName(m_data.path()));
        qunsetenv("XDG_DATA_HOME");
    }
    void init() { TovTest::ClearProfile(); }

    void theMenusHoldTheNewCommands() {
        using namespace TovCommand;
        CTempTree tree;
        tree.File("src/a.txt", "1");
        tree.File("tgt/a.txt", "1");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QStringList titles;
        for (QAction* pAction : pFrame->menuBar()->actions())
            titles << pAction->text();
        QCOMPARE(titles.mid(0, 4), (QStringList{QStringLiteral("&File"), QStringLiteral("&Actions"),
                                                QStringLiteral("&Edit"), QStringLiteral("&View")}));
        QMenu* pEdit = MenuOf(*pFrame, QStringLiteral("&Edit"));
        QMenu* pActions = MenuOf(*pFrame, QStringLiteral("&Actions"));
        QVERIFY(pEdit != nullptr && pActions != nullptr);
        QAction* pUndo = pFrame->Action(UndoLastCommand);
        QCOMPARE(pUndo->text(), QStringLiteral("&Undo Last Command"));
        QCOMPARE(pUndo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
        QVERIFY(pEdit->actions().contains(pUndo));
        QCOMPARE(pFrame->Action(ReplaceWithLinks)->text(),
                 QStringLiteral("Replace Checked Files With &Links"));
        QCOMPARE(pFrame->Action(ReplaceWithClones)->text(),
                 QStringLiteral("Replace Checked Files With &Clones"));
        for (const int nCommand : {ReplaceWithLinks, ReplaceWithClones})
            QVERIFY(pActions->actions().contains(pFrame->Action(nCommand)));

        // The replacements follow the checks, as Delete does; Undo needs none.
        QVERIFY(RunSearch(*pFrame));
        pFrame->UpdateCommandStates();
        QVERIFY(pUndo->isEnabled());
        for (const int nCommand : {DeleteChecked, ReplaceWithLinks, ReplaceWithClones})
            QVERIFY(!pFrame->Action(nCommand)->isEnabled());
        pFrame->Action(CheckAll)->trigger();
        for (const int nCommand : {DeleteChecked, ReplaceWithLinks, ReplaceWithClones})
            QVERIFY(pFrame->Action(nCommand)->isEnabled());
    }

    void undoAfterTheTrashPutsTheFilesBack() {
        CTempTree tree;
        tree.File("src/a.txt", "1");
        tree.File("src/b.txt", "2");
        const std::string a = tree.File("tgt/a.txt", "1");
        const std::string b = tree.File("tgt/b.txt", "2");
        // Found by name, with other bytes: a link command leaves it alone and does nothing.
        tree.File("src/c.txt", "3");
        const std::string c = tree.File("tgt/c.txt", "4");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        QVERIFY(pFrame->Commands().UsesTrash());
        CFileListModel& model = pFrame->Session().TargetModel();
        const auto checkOnly = [&](const QStringList& names) {
            const QStringList rows = TovTest::RowsOf(model, tree.Root());
            for (int nRow = 0; nRow < rows.size(); ++nRow)
                QVERIFY(model.setData(model.index(nRow, 0),
                                      names.contains(rows[nRow]) ? Qt::Checked : Qt::Unchecked,
                                      Qt::CheckStateRole));
        };
        checkOnly({QStringLiteral("tgt/a.txt"), QStringLiteral("tgt/b.txt")});
        {
            CScriptedAnswers answers({QMessageBox::Yes});
            pFrame->Action(TovCommand::DeleteChecked)->trigger();
            QCOMPARE(answers.m_requests.size(), std::size_t{1});
        }
        QVERIFY(!Exists(a) && !Exists(b));
        checkOnly({QStringLiteral("tgt/c.txt")});
        {
            CScriptedAnswers answers({QMessageBox::Yes});
            pFrame->Action(TovCommand::ReplaceWithLinks)->trigger();
            // The question, then the file left alone.
            QCOMPARE(answers.m_requests.size(), std::size_t{2});
        }

        // Ctrl+Z, as the menu's item says: the link command did nothing, so the Trash's is
        // the one undone.
        CScriptedAnswers answers;
        pFrame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pFrame.get()));
        QTest::keyClick(pFrame.get(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(Exists(a) && Exists(b));
        QCOMPARE(QFile(QString::fromStdString(c)).size(), 1);
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].icon, QMessageBox::Information);
        QCOMPARE(answers.m_requests[0].strText, QStringLiteral("2 files are back from the Trash."));
        QCOMPARE(pFrame->PaneText(0),
                 QStringLiteral("The files are back; search again to see them in the lists."));
        QVERIFY(!Exists(
            m_data.filePath(QStringLiteral(".local/share/Trash/files/a.txt")).toStdString()));

        // Nothing is left to undo; a file that could not be put back is listed with why.
        pFrame->Action(TovCommand::UndoLastCommand)->trigger();
        QCOMPARE(answers.m_requests.size(), std::size_t{2});
        QCOMPARE(answers.m_requests[1].strText, QStringLiteral("There is no command to undo."));
    }

    void checkedCopiesBecomeLinksAndAFileThatCannotGoBackIsListed() {
        // One source with two copies, found by name: both become links to it, and the bytes
        // they took are free.
        CTempTree tree;
        const std::string source = tree.File("src/m.bin", std::string(2000, 'm'));
        const std::string x = tree.File("tgt/x/m.bin", std::string(2000, 'm'));
        const std::string y = tree.File("tgt/y/m.bin", std::string(2000, 'm'));
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 2);
        pFrame->Action(TovCommand::CheckAll)->trigger();
        {
            CScriptedAnswers answers({QMessageBox::Yes});
            pFrame->Action(TovCommand::ReplaceWithLinks)->trigger();
            QCOMPARE(answers.m_requests.size(), std::size_t{1});
            QCOMPARE(answers.m_requests[0].strText,
                     QStringLiteral("Replace 2 checked files with links to their sources?"));
        }
        QCOMPARE(Inode(x), Inode(source));
        QCOMPARE(Inode(y), Inode(source));
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 0);
        QCOMPARE(pFrame->PaneText(0),
                 QStringLiteral("2 files replaced with links. 4 000 bytes freed."));

        // One of the links is replaced by another file before the undo: it is listed, and
        // stays as it is.
        std::filesystem::remove(y);
        tree.File("tgt/y/m.bin", "new");
        CScriptedAnswers answers;
        pFrame->Action(TovCommand::UndoLastCommand)->trigger();
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].icon, QMessageBox::Warning);
        QVERIFY2(answers.m_requests[0].strText.startsWith(QStringLiteral(
                     "1 file replaced with links has its own contents again.\n\n1 file could not "
                     "be put back; nothing was overwritten.")),
                 qPrintable(answers.m_requests[0].strText));
        QVERIFY2(answers.m_requests[0].strDetails.startsWith(QString::fromStdString(y + ": ")),
                 qPrintable(answers.m_requests[0].strDetails));
        QVERIFY(Inode(x) != Inode(source));
        QCOMPARE(QFile(QString::fromStdString(x)).size(), 2000);
    }

private:
    QTemporaryDir m_home;
    QTemporaryDir m_data;
};

QTEST_MAIN(CUndoTest)
#include "tst_Undo.moc"
