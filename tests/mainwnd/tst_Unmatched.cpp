// The view of the source files without a match, on the offscreen platform with real files: the
// switch and its caption, sorting in it, copying the checked files into a folder with their
// paths below the root, and exporting what the lists show.

#include "ResultFrame.h"

#include "mainwnd/CommandIds.h"
#include "support/WidgetHelpers.h"
#include "ui/CaptionBand.h"

#ifndef Q_MOC_RUN
#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#endif

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

using TovTest::CScriptedAnswers;
using TovTest::NewFrame;
using TovTest::RowsOf;
using TovTest::RunSearch;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

class CUnmatchedTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
    }
    void init() { TovTest::ClearProfile(); }

    void switchShowsTheSourcesWithoutAMatch() {
        // The card has three photos; the backup holds one of them.
        CTempTree tree;
        tree.File("card/DCIM/b.jpg", "bb");
        tree.File("card/DCIM/a.jpg", "a");
        tree.File("card/c.jpg", "ccc");
        tree.File("backup/a.jpg", "a");
        auto pFrame = NewFrame(tree, "card", "backup");
        QVERIFY(RunSearch(*pFrame));
        QCOMPARE(pFrame->SourceModel().rowCount(), 1);
        QVERIFY(!pFrame->ShowsUnmatched());

        QAction* pSwitch = pFrame->Action(TovCommand::ShowUnmatched);
        pSwitch->trigger();
        QVERIFY(pSwitch->isChecked());
        CTovRightView& sources = *pFrame->m_pRightSourceView;
        QCOMPARE(sources.CaptionBand()->Caption(),
                 QStringLiteral("Files in source without a match"));
        QCOMPARE(sources.ListView()->accessibleName(), sources.CaptionBand()->Caption());
        // In walk order, which is name order within a folder.
        const std::string strCard = tree.Path("card");
        QCOMPARE(RowsOf(*sources.Model(), strCard), QStringList({"c.jpg", "DCIM/b.jpg"}));
        QCOMPARE(pFrame->m_pRightTargetView->Model()->rowCount(), 0);
        QVERIFY(!pFrame->Action(TovCommand::RelationShowRelated)->isEnabled());
        QVERIFY(!pFrame->Action(TovCommand::DeleteChecked)->isEnabled());

        // Sorting works in this view as in the others.
        QTest::mouseClick(sources.ListView()->header()->viewport(), Qt::LeftButton, {},
                          QPoint(sources.ListView()->header()->sectionViewportPosition(2) + 5, 5));
        QCOMPARE(RowsOf(*sources.Model(), strCard), QStringList({"DCIM/b.jpg", "c.jpg"}));

        // The switch stays through a new run, which fills the view again.
        tree.File("backup/c.jpg", "ccc");
        QVERIFY(RunSearch(*pFrame));
        QVERIFY(pFrame->ShowsUnmatched());
        QCOMPARE(RowsOf(*sources.Model(), strCard), QStringList({"DCIM/b.jpg"}));

        pSwitch->trigger();
        QCOMPARE(sources.CaptionBand()->Caption(), QStringLiteral("Similar files in source"));
        QCOMPARE(sources.Model(), &pFrame->SourceModel());
        QCOMPARE(pFrame->m_pRightTargetView->Model(), &pFrame->TargetModel());
        QCOMPARE(pFrame->TargetModel().rowCount(), 2);
    }

    void filesWithoutAnyMatchCanBeSorted() {
        CTempTree tree;
        tree.File("card/b.jpg", "1");
        tree.File("card/a.jpg", "22");
        tree.File("backup/c.jpg", "333");
        auto pFrame = NewFrame(tree, "card", "backup");
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        CScriptedAnswers answers;
        QTest::mouseClick(pFrame->m_pStartBar->StartButton(), Qt::LeftButton);
        QCOMPARE(pFrame->SourceModel().rowCount(), 0);
        QTreeView* pList = pFrame->m_pRightSourceView->ListView();
        const std::string strCard = tree.Path("card");
        QCOMPARE(RowsOf(pFrame->UnmatchedModel(), strCard), QStringList({"a.jpg", "b.jpg"}));
        QTest::mouseClick(pList->header()->viewport(), Qt::LeftButton, {},
                          QPoint(pList->header()->sectionViewportPosition(2) + 5, 5));
        QCOMPARE(RowsOf(pFrame->UnmatchedModel(), strCard), QStringList({"b.jpg", "a.jpg"}));

        // The similar files of a run without pairs stay unsortable, whichever view came first.
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QVERIFY(!pFrame->m_pRightSourceView->IsSortEnabled());
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QVERIFY(pFrame->m_pRightSourceView->IsSortEnabled());
    }

    void resetEmptiesEveryListWhicheverIsShown_data() {
        QTest::addColumn<bool>("bShowUnmatched");
        QTest::newRow("similar files shown") << false;
        QTest::newRow("files without a match shown") << true;
    }
    void resetEmptiesEveryListWhicheverIsShown() {
        // Reset frees the entries of all three lists: a list left with rows would point at
        // freed entries.
        QFETCH(bool, bShowUnmatched);
        CTempTree tree;
        tree.File("src/a.txt", "1");
        tree.File("src/b.txt", "2");
        tree.File("tgt/a.txt", "1");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        if (bShowUnmatched)
            pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QCOMPARE(pFrame->UnmatchedModel().rowCount(), 1);
        QVERIFY(pFrame->Action(TovCommand::Reset)->isEnabled());
        pFrame->Action(TovCommand::Reset)->trigger();
        QCOMPARE(pFrame->SourceModel().rowCount(), 0);
        QCOMPARE(pFrame->TargetModel().rowCount(), 0);
        QCOMPARE(pFrame->UnmatchedModel().rowCount(), 0);
        QCOMPARE(pFrame->Engine().Store().m_arrUnmatched.size(), std::size_t{0});
    }

    void copyingTheUnmatchedFilesLeavesNothingWithoutAMatch() {
        CTempTree tree;
        tree.File("card/DCIM/100/a.jpg", "a");
        tree.File("card/DCIM/100/b.jpg", "bb");
        tree.File("card/notes.txt", "n");
        tree.File("backup/DCIM/100/a.jpg", "a");
        auto pFrame = NewFrame(tree, "card", "backup");
        QVERIFY(RunSearch(*pFrame));
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QCOMPARE(pFrame->UnmatchedModel().rowCount(), 2);
        QVERIFY(!pFrame->Action(TovCommand::CopyUnmatched)->isEnabled());
        // Ctrl+A checks the rows of this view.
        pFrame->Action(TovCommand::CheckAll)->trigger();
        QCOMPARE(pFrame->UnmatchedModel().CheckedCount(), 2);
        QVERIFY(pFrame->Action(TovCommand::CopyUnmatched)->isEnabled());

        const std::string strBackup = tree.Path("backup");
        pFrame->SetFolderChooser([&] { return std::optional<std::string>(strBackup); });
        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(TovCommand::CopyUnmatched)->trigger();
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].strText, QStringLiteral("Copy 2 checked files?"));
        QCOMPARE(ReadAll(strBackup + "/DCIM/100/b.jpg"), std::string("bb"));
        QCOMPARE(ReadAll(strBackup + "/notes.txt"), std::string("n"));
        QCOMPARE(pFrame->UnmatchedModel().rowCount(), 0);
        QCOMPARE(pFrame->Engine().Store().m_arrUnmatched.size(), std::size_t{0});

        // What the user came for: a new search finds nothing without a match.
        QVERIFY(RunSearch(*pFrame));
        QCOMPARE(pFrame->UnmatchedModel().rowCount(), 0);
        QCOMPARE(pFrame->Engine().Store().m_nUnmatchedSources, 0);
    }

    void exportWritesWhatTheListsShow() {
        CTempTree tree;
        tree.File("src/a,1.txt", "1");
        tree.File("src/b.txt", "22");
        tree.File("tgt/a,1.txt", "1");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        QVERIFY(pFrame->Action(TovCommand::ExportResults)->isEnabled());

        const std::string csv = tree.Path("pairs.csv");
        pFrame->SetExportPathChooser([&] { return csv; });
        pFrame->Action(TovCommand::ExportResults)->trigger();
        const std::string text = ReadAll(csv);
        QVERIFY2(text.rfind("source_path,source_size,source_modified,target_path,", 0) == 0,
                 text.c_str());
        // The comma in the name is quoted; one header and one pair.
        QVERIFY2(text.find('"' + tree.Path("src/a,1.txt") + "\",1,") != std::string::npos,
                 text.c_str());
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), 2);

        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        const std::string json = tree.Path("unmatched.json");
        pFrame->SetExportPathChooser([&] { return json; });
        pFrame->Action(TovCommand::ExportResults)->trigger();
        const std::string strUnmatched = ReadAll(json);
        QVERIFY2(strUnmatched.find("\"unmatched\"") != std::string::npos, strUnmatched.c_str());
        QVERIFY2(strUnmatched.find(tree.Path("src/b.txt")) != std::string::npos,
                 strUnmatched.c_str());

        // A place that cannot be written is reported, not passed over.
        pFrame->SetExportPathChooser([&] { return tree.Path("no/such/folder/x.csv"); });
        CScriptedAnswers answers;
        pFrame->Action(TovCommand::ExportResults)->trigger();
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QVERIFY2(answers.m_requests[0].strText.startsWith(
                     QLatin1String("The results could not be exported:")),
                 qPrintable(answers.m_requests[0].strText));
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(CUnmatchedTest)
#include "tst_Unmatched.moc"
