// The view of the source files without a match, on the offscreen platform with real files: the
// switch and its caption, sorting in it, copying the checked files into a folder with their
// paths below the root, and exporting what the lists show: the name the dialog gave completed
// with its ending before anything is asked about it, and only ever a regular file or a new name
// written.

#include "mainwnd/TovRightView.h"
#include "ResultFrame.h"

#include "mainwnd/CommandIds.h"
#include "support/FileContent.h"
#include "support/WidgetHelpers.h"
#include "ui/CaptionBand.h"

#ifndef Q_MOC_RUN
#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#endif

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using CExportChoice = CFileCommands::CExportChoice;
using TovTest::CScriptedAnswers;
using TovTest::NewFrame;
using TovTest::RowsOf;
using TovTest::RunSearch;

namespace {

/// The names in a folder, sorted.
QStringList FolderNames(const std::string& folder) {
    QStringList names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.append(QString::fromStdString(entry.path().filename().string()));
    names.sort();
    return names;
}

/// Opens a FIFO for reading when it is still there after ten seconds, which lets go a writer
/// blocked in opening it; the test then fails rather than waits for ever.
class CFifoReleaser {
public:
    explicit CFifoReleaser(std::string path) : m_strPath(std::move(path)) {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (m_done.wait_for(lock, std::chrono::seconds(10), [this] { return m_bDone; }))
                return;
            m_fdReader = open(m_strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            m_bReleased = true;
        });
    }
    ~CFifoReleaser() {
        {
            const std::lock_guard lock(m_mutex);
            m_bDone = true;
        }
        m_done.notify_one();
        m_thread.join();
        if (m_fdReader >= 0)
            close(m_fdReader);
    }
    CFifoReleaser(const CFifoReleaser&) = delete;
    CFifoReleaser& operator=(const CFifoReleaser&) = delete;

    [[nodiscard]] bool Released() const {
        const std::lock_guard lock(m_mutex);
        return m_bReleased;
    }

private:
    std::string m_strPath;
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_bDone = false;
    bool m_bReleased = false;
    int m_fdReader = -1;
    std::thread m_thread;
};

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
        QCOMPARE(pFrame->Session().SourceModel().rowCount(), 1);
        QVERIFY(!pFrame->Views().ShowsUnmatched());

        QAction* pSwitch = pFrame->Action(TovCommand::ShowUnmatched);
        pSwitch->trigger();
        QVERIFY(pSwitch->isChecked());
        CTovRightView& sources = pFrame->RightSourceView();
        QCOMPARE(sources.CaptionBand()->Caption(),
                 QStringLiteral("Files in source without a match (2)"));
        QCOMPARE(sources.ListView()->accessibleName(), sources.CaptionBand()->Caption());
        // In walk order, which is name order within a folder.
        const std::string strCard = tree.Path("card");
        QCOMPARE(RowsOf(*sources.Model(), strCard), QStringList({"c.jpg", "DCIM/b.jpg"}));
        QCOMPARE(pFrame->RightTargetView().Model()->rowCount(), 0);
        QVERIFY(!pFrame->Action(TovCommand::RelationShowRelated)->isEnabled());
        QVERIFY(!pFrame->Action(TovCommand::DeleteChecked)->isEnabled());

        // Sorting works in this view as in the others.
        QTest::mouseClick(sources.ListView()->header()->viewport(), Qt::LeftButton, {},
                          QPoint(sources.ListView()->header()->sectionViewportPosition(2) + 5, 5));
        QCOMPARE(RowsOf(*sources.Model(), strCard), QStringList({"DCIM/b.jpg", "c.jpg"}));

        // The switch stays through a new run, which fills the view again.
        tree.File("backup/c.jpg", "ccc");
        QVERIFY(RunSearch(*pFrame));
        QVERIFY(pFrame->Views().ShowsUnmatched());
        QCOMPARE(RowsOf(*sources.Model(), strCard), QStringList({"DCIM/b.jpg"}));

        pSwitch->trigger();
        QCOMPARE(sources.CaptionBand()->Caption(), QStringLiteral("Similar files in source (2)"));
        QCOMPARE(sources.Model(), &pFrame->Session().SourceModel());
        QCOMPARE(pFrame->RightTargetView().Model(), &pFrame->Session().TargetModel());
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 2);
    }

    void theEmptyTargetListSaysWhyWhileTheUnmatchedAreShown() {
        // No pairs at all: the target list is empty in both views.
        CTempTree tree;
        tree.File("card/c.jpg", "c");
        tree.File("backup/x.jpg", "x");
        auto pFrame = NewFrame(tree, "card", "backup");
        QVERIFY(RunSearch(*pFrame));
        QWidget* pViewport = pFrame->RightTargetView().ListView()->viewport();
        QCOMPARE(pFrame->Views().EmptyTargetListText(), QString());
        const QImage usual = pViewport->grab().toImage();

        QAction* pSwitch = pFrame->Action(TovCommand::ShowUnmatched);
        pSwitch->trigger();
        QCOMPARE(pFrame->RightTargetView().Model()->rowCount(), 0);
        QCOMPARE(pFrame->Views().EmptyTargetListText(),
                 QStringLiteral("The target list is empty while the files without a match are "
                                "shown."));
        // What it paints is that text, not the usual hint that sends the user to Start.
        const QImage unmatched = pViewport->grab().toImage();
        QVERIFY(unmatched != usual);
        QImage expected(unmatched.size(), unmatched.format());
        expected.fill(pViewport->palette().color(QPalette::Base));
        {
            QPainter painter(&expected);
            painter.setPen(pViewport->palette().color(QPalette::PlaceholderText));
            painter.setFont(pViewport->font());
            const int nMargin = pViewport->fontMetrics().height();
            painter.drawText(QRect(QPoint(), unmatched.size() / unmatched.devicePixelRatio())
                                 .adjusted(nMargin, nMargin, -nMargin, -nMargin),
                             Qt::AlignCenter | Qt::TextWordWrap,
                             pFrame->Views().EmptyTargetListText());
        }
        QCOMPARE(unmatched, expected);

        pSwitch->trigger();
        QCOMPARE(pFrame->Views().EmptyTargetListText(), QString());
        QCOMPARE(pViewport->grab().toImage(), usual);
    }

    void filesWithoutAnyMatchCanBeSorted() {
        CTempTree tree;
        tree.File("card/b.jpg", "1");
        tree.File("card/a.jpg", "22");
        tree.File("backup/c.jpg", "333");
        auto pFrame = NewFrame(tree, "card", "backup");
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        CScriptedAnswers answers;
        QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);
        QCOMPARE(pFrame->Session().SourceModel().rowCount(), 0);
        CResultListView* pList = pFrame->RightSourceView().ListView();
        const std::string strCard = tree.Path("card");
        QCOMPARE(RowsOf(pFrame->Session().UnmatchedModel(), strCard),
                 QStringList({"a.jpg", "b.jpg"}));
        QTest::mouseClick(pList->header()->viewport(), Qt::LeftButton, {},
                          QPoint(pList->header()->sectionViewportPosition(2) + 5, 5));
        QCOMPARE(RowsOf(pFrame->Session().UnmatchedModel(), strCard),
                 QStringList({"b.jpg", "a.jpg"}));

        // The similar files of a run without pairs stay unsortable, whichever view came first.
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QVERIFY(!pFrame->RightSourceView().IsSortEnabled());
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QVERIFY(pFrame->RightSourceView().IsSortEnabled());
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
        QCOMPARE(pFrame->Session().UnmatchedModel().rowCount(), 1);
        QVERIFY(pFrame->Action(TovCommand::Reset)->isEnabled());
        pFrame->Action(TovCommand::Reset)->trigger();
        QCOMPARE(pFrame->Session().SourceModel().rowCount(), 0);
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 0);
        QCOMPARE(pFrame->Session().UnmatchedModel().rowCount(), 0);
        QCOMPARE(pFrame->Engine().Store().LiveCount(EResultList::Unmatched), std::size_t{0});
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
        QCOMPARE(pFrame->Session().UnmatchedModel().rowCount(), 2);
        QVERIFY(!pFrame->Action(TovCommand::CopyUnmatched)->isEnabled());
        // Ctrl+A checks the rows of this view.
        pFrame->Action(TovCommand::CheckAll)->trigger();
        QCOMPARE(pFrame->Session().UnmatchedModel().CheckedCount(), 2);
        QVERIFY(pFrame->Action(TovCommand::CopyUnmatched)->isEnabled());

        const std::string strBackup = tree.Path("backup");
        pFrame->Commands().SetFolderChooser([&] { return std::optional<std::string>(strBackup); });
        CScriptedAnswers answers({QMessageBox::Yes});
        pFrame->Action(TovCommand::CopyUnmatched)->trigger();
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].strText, QStringLiteral("Copy 2 checked files?"));
        QCOMPARE(TovTest::Content(strBackup + "/DCIM/100/b.jpg"), std::string("bb"));
        QCOMPARE(TovTest::Content(strBackup + "/notes.txt"), std::string("n"));
        QCOMPARE(pFrame->Session().UnmatchedModel().rowCount(), 0);
        QCOMPARE(pFrame->Engine().Store().LiveCount(EResultList::Unmatched), std::size_t{0});

        // What the user came for: a new search finds nothing without a match.
        QVERIFY(RunSearch(*pFrame));
        QCOMPARE(pFrame->Session().UnmatchedModel().rowCount(), 0);
        QCOMPARE(pFrame->Engine().Store().m_nUnmatchedSources, 0);
    }

    // A stopped run leaves results that say so: the captions of both lists and of the files
    // without a match, and what is exported of them, until the results go (Reset) or a whole
    // run replaces them. An empty list of files without a match then proves nothing.
    void incompleteResultsSaySoInTheirCaptionsAndExports() {
        CTempTree tree;
        for (int i = 0; i < 40; ++i) {
            tree.File("card/f" + std::to_string(100 + i) + ".jpg", "x");
            tree.File("backup/f" + std::to_string(100 + i) + ".jpg", "x");
        }
        auto pFrame = NewFrame(tree, "card", "backup");
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        CTovRightView& sources = pFrame->RightSourceView();
        CTovRightView& targets = pFrame->RightTargetView();
        {
            CScriptedAnswers answers({QMessageBox::Yes});
            bool bPressed = false;
            QTimer presser;
            presser.setInterval(0);
            connect(&presser, &QTimer::timeout, this, [&] {
                if (!bPressed && pFrame->IsRunning() &&
                    pFrame->Engine().Store().m_nTargetEntries >= 2) {
                    bPressed = true;
                    QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);
                }
            });
            presser.start();
            QTest::mouseClick(pFrame->StartBar().StartButton(), Qt::LeftButton);
            presser.stop();
            QVERIFY(bPressed);
        }
        // How far a stopped run got varies; the count is the rows the list shows.
        QCOMPARE(sources.CaptionBand()->Caption(),
                 QStringLiteral("Similar files in source (%1; incomplete)")
                     .arg(sources.Model()->rowCount()));
        QCOMPARE(targets.CaptionBand()->Caption(),
                 QStringLiteral("Similar files in target (%1; incomplete)")
                     .arg(targets.Model()->rowCount()));
        const std::string csv = tree.Path("export.csv");
        const std::string json = tree.Path("export.json");
        // The first line of what an export wrote.
        const auto exported = [&](const std::string& path) {
            pFrame->Commands().SetExportPathChooser([&] {
                return CExportChoice{path, EExportFormat::Csv};
            });
            std::filesystem::remove(path);
            pFrame->Action(TovCommand::ExportResults)->trigger();
            const std::string text = TovTest::Content(path);
            return text.substr(0, text.find('\n') + 1);
        };
        QCOMPARE(exported(csv), std::string("source_path,source_size,source_modified,target_path,"
                                            "target_size,target_modified,incomplete\r\n"));
        QCOMPARE(exported(json), std::string("{\"incomplete\":true,\"pairs\":[\n"));
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QCOMPARE(sources.CaptionBand()->Caption(),
                 QStringLiteral("Files in source without a match (0; incomplete)"));
        QCOMPARE(pFrame->Session().UnmatchedModel().rowCount(), 0);

        // Reset takes the results, and the marks with them.
        pFrame->Action(TovCommand::Reset)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(sources.CaptionBand()->Caption(),
                                  QStringLiteral("Files in source without a match (0)"), 5000);
        QCOMPARE(targets.CaptionBand()->Caption(), QStringLiteral("Similar files in target (0)"));

        // A whole run says nothing of the kind; source folders that could not be read are
        // said above the files without a match, and in their export.
        tree.File("card/only.jpg", "y");
        pFrame = NewFrame(tree, "card", "backup");
        QVERIFY(RunSearch(*pFrame));
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        CTovRightView& fresh = pFrame->RightSourceView();
        QCOMPARE(fresh.CaptionBand()->Caption(),
                 QStringLiteral("Files in source without a match (1)"));
        QCOMPARE(exported(csv), std::string("path,size,modified\r\n"));
        pFrame->Engine().Store().m_nUnreadableSourceFolders = 2;
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QCOMPARE(fresh.CaptionBand()->Caption(),
                 QStringLiteral(
                     "Files in source without a match (1; some source folders could not be read)"));
        QCOMPARE(exported(csv), std::string("path,size,modified,incomplete\r\n"));
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QCOMPARE(fresh.CaptionBand()->Caption(), QStringLiteral("Similar files in source (40)"));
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
        pFrame->Commands().SetExportPathChooser([&] {
            return CExportChoice{csv, EExportFormat::Csv};
        });
        pFrame->Action(TovCommand::ExportResults)->trigger();
        const std::string text = TovTest::Content(csv);
        QVERIFY2(text.rfind("source_path,source_size,source_modified,target_path,", 0) == 0,
                 text.c_str());
        // The comma in the name is quoted; one header and one pair.
        QVERIFY2(text.find('"' + tree.Path("src/a,1.txt") + "\",1,") != std::string::npos,
                 text.c_str());
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), 2);

        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        // The name's ending gives the format, whatever type was chosen.
        const std::string json = tree.Path("unmatched.json");
        pFrame->Commands().SetExportPathChooser([&] {
            return CExportChoice{json, EExportFormat::Csv};
        });
        pFrame->Action(TovCommand::ExportResults)->trigger();
        const std::string strUnmatched = TovTest::Content(json);
        QVERIFY2(strUnmatched.find("\"unmatched\"") != std::string::npos, strUnmatched.c_str());
        QVERIFY2(strUnmatched.find(tree.Path("src/b.txt")) != std::string::npos,
                 strUnmatched.c_str());

        // A place that cannot be written is reported, not passed over.
        pFrame->Commands().SetExportPathChooser([&] {
            return CExportChoice{tree.Path("no/such/folder/x.csv"), EExportFormat::Csv};
        });
        CScriptedAnswers answers;
        pFrame->Action(TovCommand::ExportResults)->trigger();
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QVERIFY2(answers.m_requests[0].strText.startsWith(
                     QLatin1String("The results could not be exported:")),
                 qPrintable(answers.m_requests[0].strText));

        // A cancelled dialog writes nothing, and no export leaves a temporary file behind.
        pFrame->Commands().SetExportPathChooser([] { return CExportChoice{}; });
        pFrame->Action(TovCommand::ExportResults)->trigger();
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(FolderNames(tree.Root()),
                 QStringList({"pairs.csv", "src", "tgt", "unmatched.json"}));
    }

    void exportAddsTheEndingBeforeAskingAboutAFile_data() {
        // The name as typed in the dialog and the type chosen there; the files in the folder
        // before ("old" in each); the answer to a question; the name the question must be
        // about (none: no question); the name that must hold the export, and in which format.
        QTest::addColumn<QString>("strTyped");
        QTest::addColumn<bool>("bJsonChosen");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<bool>("bReplace");
        QTest::addColumn<QString>("strAsked");
        QTest::addColumn<QString>("strWritten");
        QTest::addColumn<bool>("bJsonWritten");
        QTest::newRow("completed over a file, No keeps it")
            << "report" << false << QStringList{"report.csv"} << false << "report.csv"
            << "" << false;
        QTest::newRow("completed over a file, Yes replaces it")
            << "report" << false << QStringList{"report.csv"} << true << "report.csv"
            << "report.csv" << false;
        QTest::newRow("the JSON type asks about the .json file")
            << "report" << true << QStringList{"report.csv", "report.json"} << false
            << "report.json"
            << "" << true;
        QTest::newRow("the name as typed is neither asked about nor written")
            << "report" << false << QStringList{"report"} << false << ""
            << "report.csv" << false;
        QTest::newRow("a whole name is asked about as it is")
            << "report.csv" << true << QStringList{"report.csv"} << false << "report.csv"
            << "" << false;
        QTest::newRow("an ending in capitals gives the format")
            << "Report.JSON" << false << QStringList{} << false << ""
            << "Report.JSON" << true;
        QTest::newRow("another ending is kept, in the type chosen")
            << "notes.txt" << true << QStringList{} << false << ""
            << "notes.txt" << true;
        QTest::newRow("a trailing dot gets the ending after it")
            << "report." << true << QStringList{"report.json"} << false << "report.json"
            << "" << true;
        QTest::newRow("a hidden name gets an ending")
            << ".report" << false << QStringList{".report"} << false << ""
            << ".report.csv" << false;
    }
    void exportAddsTheEndingBeforeAskingAboutAFile() {
        QFETCH(QString, strTyped);
        QFETCH(bool, bJsonChosen);
        QFETCH(QStringList, existing);
        QFETCH(bool, bReplace);
        QFETCH(QString, strAsked);
        QFETCH(QString, strWritten);
        QFETCH(bool, bJsonWritten);
        CTempTree tree;
        tree.File("src/a.txt", "1");
        tree.File("tgt/a.txt", "1");
        const std::string strOut = tree.Folder("out");
        for (const QString& strName : existing)
            tree.File("out/" + strName.toStdString(), "old");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        pFrame->Commands().SetExportPathChooser([&] {
            return CExportChoice{strOut + "/" + strTyped.toStdString(),
                                 bJsonChosen ? EExportFormat::Json : EExportFormat::Csv};
        });

        CScriptedAnswers answers({bReplace ? QMessageBox::Yes : QMessageBox::No});
        pFrame->Action(TovCommand::ExportResults)->trigger();
        QStringList questions;
        for (const TovMessageBox::CRequest& request : answers.m_requests)
            questions.append(request.strText);
        if (strAsked.isEmpty()) {
            QCOMPARE(questions, QStringList());
        } else {
            QCOMPARE(questions, QStringList(QString::fromStdString(strOut) + "/" + strAsked +
                                            " already exists.\nDo you want to replace it?"));
            QCOMPARE(answers.m_requests[0].buttons, QMessageBox::Yes | QMessageBox::No);
        }

        // The export is in its file; every other file is as it was; nothing else is there.
        QStringList names = existing;
        if (!strWritten.isEmpty()) {
            if (!names.contains(strWritten))
                names.append(strWritten);
            const std::string text = TovTest::Content(strOut + "/" + strWritten.toStdString());
            const char* const pszStart = bJsonWritten ? "{\"pairs\":[" : "source_path,";
            QVERIFY2(text.rfind(pszStart, 0) == 0, text.c_str());
        }
        for (const QString& strName : existing)
            if (strName != strWritten)
                QCOMPARE(TovTest::Content(strOut + "/" + strName.toStdString()),
                         std::string("old"));
        names.sort();
        QCOMPARE(FolderNames(strOut), names);
    }

    void exportRefusesWhatIsNotARegularFile_data() {
        // The name as typed (the CSV type chosen) and the reason given for it.
        QTest::addColumn<QString>("strTyped");
        QTest::addColumn<QString>("strWritten");
        QTest::addColumn<QString>("strReason");
        const QString strNotRegular = QStringLiteral(", not a regular file");
        QTest::newRow("a link to a file") << "link.csv"
                                          << "link.csv"
                                          << "it is a symbolic link" + strNotRegular;
        QTest::newRow("a link reached by adding the ending")
            << "link"
            << "link.csv"
            << "it is a symbolic link" + strNotRegular;
        QTest::newRow("a link that leads nowhere") << "dangling.csv"
                                                   << "dangling.csv"
                                                   << "it is a symbolic link" + strNotRegular;
        QTest::newRow("a FIFO without a reader") << "pipe.csv"
                                                 << "pipe.csv"
                                                 << "it is a FIFO" + strNotRegular;
        QTest::newRow("a device") << "null.csv"
                                  << "null.csv"
                                  << "it is a device" + strNotRegular;
        QTest::newRow("a folder") << "folder.csv"
                                  << "folder.csv"
                                  << "Is a directory";
    }
    void exportRefusesWhatIsNotARegularFile() {
        QFETCH(QString, strTyped);
        QFETCH(QString, strWritten);
        QFETCH(QString, strReason);
        CTempTree tree;
        tree.File("src/a.txt", "1");
        tree.File("tgt/a.txt", "1");
        tree.File("out/real.csv", "real");
        tree.Link("out/link.csv", "real.csv");
        tree.Link("out/dangling.csv", "nowhere.csv");
        tree.Fifo("out/pipe.csv");
        tree.Folder("out/folder.csv");
        const std::string strOut = tree.Path("out");
        // The null device under a name of ours: written to, it would swallow the export.
        const std::string strDevice = strOut + "/null.csv";
        if (mknod(strDevice.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 &&
            strTyped == QLatin1String("null.csv"))
            QSKIP("no device can be made here (mknod refused)");
        const QStringList names = FolderNames(strOut);
        std::vector<std::string> before;
        for (const QString& strName : names)
            before.push_back(TovTest::EntryState(strOut + "/" + strName.toStdString()));

        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        pFrame->Commands().SetExportPathChooser([&] {
            return CExportChoice{strOut + "/" + strTyped.toStdString(), EExportFormat::Csv};
        });
        CScriptedAnswers answers;
        {
            // Opening the FIFO for writing would wait for a reader: one turns up after a
            // while, so that the test ends and fails instead of hanging.
            const CFifoReleaser releaser(strOut + "/pipe.csv");
            pFrame->Action(TovCommand::ExportResults)->trigger();
            QVERIFY2(!releaser.Released(), "the export waited for a reader of the FIFO");
        }
        QCOMPARE(answers.m_requests.size(), std::size_t{1});
        QCOMPARE(answers.m_requests[0].icon, QMessageBox::Warning);
        QCOMPARE(answers.m_requests[0].strText,
                 "The results could not be exported:\ncannot write " +
                     QString::fromStdString(strOut) + "/" + strWritten + ": " + strReason);
        QCOMPARE(FolderNames(strOut), names);
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(TovTest::EntryState(strOut + "/" + names[i].toStdString()),
                     before[static_cast<std::size_t>(i)]);
        QCOMPARE(TovTest::Content(strOut + "/real.csv"), std::string("real"));
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(CUnmatchedTest)
#include "tst_Unmatched.moc"
