#include "results/BackupCheckWindow.h"

#include "engine/ResultExport.h"
#include "results/BackupExport.h"
#include "results/BackupListModel.h"
#include "support/TempTree.h"
#include "ui/ConfirmReplaceDlg.h"
#include "ui/MessageBox.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// Every wait for a check has this bound.
constexpr int CheckTimeoutMs = 60'000;

const CPathPatterns NoPatterns;
const CFilterSettings NoFilter;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A card and its backup with one file of each kind:
/// - same.txt, DCIM/a.jpg: equal; Photo.JPG against photo.jpg: the same by the name rule;
/// - a name that is not UTF-8 ("bad\xff.txt"), equal;
/// - DCIM/big.bin: 300 000 bytes, one byte changed in the middle of the copy (differs);
/// - notes.txt: another size in the backup (differs);
/// - DCIM/new.jpg and empty.txt (empty): not in the backup (missing);
/// - old.txt: only in the backup (extra).
struct CCardFixture {
    CTempTree tree;
    std::string card = tree.Folder("card");
    std::string backup = tree.Folder("backup");

    CCardFixture() {
        for (const char* side : {"card/", "backup/"}) {
            const std::string s(side);
            tree.File(s + "same.txt", "same bytes");
            tree.File(s + "DCIM/a.jpg", "jpeg");
            tree.File(s + "bad\xff.txt", "odd name");
        }
        tree.File("card/Photo.JPG", "photo");
        tree.File("backup/photo.jpg", "photo");
        std::string big = PatternText(300'000, 'b');
        tree.File("card/DCIM/big.bin", big);
        big[150'000] = static_cast<char>(big[150'000] ^ 0x5A);
        tree.File("backup/DCIM/big.bin", big);
        tree.File("card/notes.txt", "notes, longer");
        tree.File("backup/notes.txt", "notes");
        tree.File("card/DCIM/new.jpg", "new picture");
        tree.File("card/empty.txt", "");
        tree.File("backup/old.txt", "old");
        tree.SetModified("card/notes.txt", 1'700'000'000);
        tree.SetModified("backup/notes.txt", 1'600'000'000);
    }
};

/// The names of the rows shown, sorted, for comparisons that do not depend on the walk order.
std::vector<std::string> ShownNames(CBackupListModel& model) {
    std::vector<std::string> names;
    for (const std::uint32_t nRecord : model.ShownRecords()) {
        CFileEntry entry;
        if (model.Entry(nRecord, false, entry))
            names.push_back(entry.m_strPath);
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// Shows the rows of `state` through the window's box, as the user picks it.
void Show(CBackupCheckWindow& window, std::optional<EBackupState> state) {
    const int nIndex = !state                            ? 4
                       : *state == EBackupState::Missing ? 0
                       : *state == EBackupState::Differs ? 1
                       : *state == EBackupState::Extra   ? 2
                                                         : 3;
    window.StateBox()->setCurrentIndex(nIndex);
}

} // namespace

class CBackupCheckWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aCheckShowsEachFileInItsState();
    void theModelPassesTheTesterAndSorts();
    void unequalRootCountsAreRefused();
    void rowsArriveInBatchesAndCostAFewBytes();
    void theExportHoldsTheStatesAndTheExportsQuoting();
    void copyingMissingAndDifferingFilesMakesTheBackupWhole();
    void aDifferingFileIsReplacedOnlyAfterYes();
    void eachPairCopiesIntoItsOwnTarget();
    void aTargetThatIsGoneIsRefusedByName();
    void stoppingKeepsWhatWasFoundAndSaysItIsIncomplete();
    void closingDuringACheckStopsIt();
    void everyControlHasANameAndTheKeysWork();

private:
    /// Runs a check in `window` to its end.
    static void RunToEnd(CBackupCheckWindow& window);

    QTemporaryDir m_home;
    /// The questions the message boxes were asked, and the answer they get.
    std::vector<TovMessageBox::CRequest> m_boxes;
    QMessageBox::StandardButton m_boxAnswer = QMessageBox::Yes;
    std::vector<CConfirmReplaceDlg::CRequest> m_replaceQuestions;
    EConfirmAnswer m_replaceAnswer = EConfirmAnswer::Yes;
};

void CBackupCheckWindowTest::initTestCase() {
    QVERIFY(m_home.isValid());
    // The journals of the copies go below the temporary home, never into the user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_home.path());
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("state"))));
}

void CBackupCheckWindowTest::init() {
    m_boxes.clear();
    m_replaceQuestions.clear();
    m_boxAnswer = QMessageBox::Yes;
    m_replaceAnswer = EConfirmAnswer::Yes;
    TovMessageBox::SetAnswerHook([this](const TovMessageBox::CRequest& request) {
        m_boxes.push_back(request);
        return request.buttons.testFlag(QMessageBox::Yes) ? m_boxAnswer : QMessageBox::Ok;
    });
    CConfirmReplaceDlg::SetAnswerHook([this](const CConfirmReplaceDlg::CRequest& request) {
        m_replaceQuestions.push_back(request);
        return m_replaceAnswer;
    });
}

void CBackupCheckWindowTest::cleanup() {
    TovMessageBox::SetAnswerHook({});
    CConfirmReplaceDlg::SetAnswerHook({});
}

void CBackupCheckWindowTest::RunToEnd(CBackupCheckWindow& window) {
    QSignalSpy ended(&window, &CBackupCheckWindow::CheckEnded);
    window.Start();
    QVERIFY(window.IsRunning());
    QVERIFY(ended.wait(CheckTimeoutMs));
    QVERIFY(!window.IsRunning());
}

void CBackupCheckWindowTest::aCheckShowsEachFileInItsState() {
    CCardFixture f;
    CBackupCheckWindow window(nullptr, {f.card}, {f.backup}, NoPatterns, NoFilter, NoFilter);
    RunToEnd(window);
    QVERIFY(window.IsComplete());
    QCOMPARE(window.ProgressText(), QStringLiteral("Done."));
    CBackupListModel& model = window.Model();
    QCOMPARE(model.StateCount(EBackupState::Same), 4u);
    QCOMPARE(model.StateCount(EBackupState::Differs), 2u);
    QCOMPARE(model.StateCount(EBackupState::Missing), 2u);
    QCOMPARE(model.StateCount(EBackupState::Extra), 1u);
    QVERIFY2(window.SummaryText().contains(QStringLiteral("Same: 4")),
             qPrintable(window.SummaryText()));
    QVERIFY(window.SummaryText().contains(QStringLiteral("Missing: 2")));
    QVERIFY(window.StateBox()->itemText(1).contains(QStringLiteral("(2)")));

    // The list opens on the missing files.
    QCOMPARE(ShownNames(model),
             (std::vector<std::string>{f.card + "/DCIM/new.jpg", f.card + "/empty.txt"}));
    Show(window, EBackupState::Differs);
    QCOMPARE(ShownNames(model),
             (std::vector<std::string>{f.card + "/DCIM/big.bin", f.card + "/notes.txt"}));
    Show(window, EBackupState::Extra);
    QCOMPARE(ShownNames(model), (std::vector<std::string>{f.backup + "/old.txt"}));
    Show(window, EBackupState::Same);
    QCOMPARE(ShownNames(model),
             (std::vector<std::string>{f.card + "/DCIM/a.jpg", f.card + "/Photo.JPG",
                                       f.card + "/bad\xff.txt", f.card + "/same.txt"}));
    Show(window, std::nullopt);
    QCOMPARE(model.rowCount(), 9);

    // A differing file shows the other side's size and time; a missing one shows none.
    Show(window, EBackupState::Differs);
    model.SortByColumn(CBackupListModel::ColumnName, Qt::AscendingOrder);
    const auto text = [&model](int nRow, int nColumn) {
        return model.data(model.index(nRow, nColumn), Qt::DisplayRole).toString();
    };
    QCOMPARE(text(1, CBackupListModel::ColumnName), QStringLiteral("notes.txt"));
    QCOMPARE(text(1, CBackupListModel::ColumnSize), QStringLiteral("13 bytes"));
    QCOMPARE(text(1, CBackupListModel::ColumnOtherSize), QStringLiteral("5 bytes"));
    QVERIFY(text(1, CBackupListModel::ColumnModified) !=
            text(1, CBackupListModel::ColumnOtherModified));
    QVERIFY(text(1, CBackupListModel::ColumnOtherModified).contains(QStringLiteral("2020")));
    QCOMPARE(text(1, CBackupListModel::ColumnState), QStringLiteral("Differs"));
    QCOMPARE(text(0, CBackupListModel::ColumnOtherSize), QStringLiteral("300 000 bytes"));
    Show(window, EBackupState::Missing);
    QVERIFY(text(0, CBackupListModel::ColumnOtherSize).isEmpty());
    QVERIFY(text(0, CBackupListModel::ColumnOtherModified).isEmpty());
    // Only the rows the copy takes have check boxes.
    QVERIFY(model.flags(model.index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
    Show(window, EBackupState::Same);
    QVERIFY(!model.flags(model.index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
    QVERIFY(!model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // A name that is not UTF-8 shows as the lists show it, and keeps its bytes.
    model.SortByColumn(CBackupListModel::ColumnName, Qt::AscendingOrder);
    bool bFoundOddName = false;
    for (int nRow = 0; nRow < model.rowCount(); ++nRow)
        if (model.data(model.index(nRow, 0), CBackupListModel::RolePathBytes).toByteArray() ==
            QByteArray::fromStdString(f.card + "/bad\xff.txt")) {
            QCOMPARE(text(nRow, 0), QString::fromUtf8("bad\xEF\xBF\xBD.txt"));
            bFoundOddName = true;
        }
    QVERIFY(bFoundOddName);
}

void CBackupCheckWindowTest::theModelPassesTheTesterAndSorts() {
    CCardFixture f;
    CBackupCheckWindow window(nullptr, {f.card}, {f.backup}, NoPatterns, NoFilter, NoFilter);
    CBackupListModel& model = window.Model();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    RunToEnd(window);
    Show(window, std::nullopt);
    const auto column = [&model](int nColumn) {
        QStringList texts;
        for (int nRow = 0; nRow < model.rowCount(); ++nRow)
            texts << model.data(model.index(nRow, nColumn), Qt::DisplayRole).toString();
        return texts;
    };
    model.sort(CBackupListModel::ColumnState, Qt::AscendingOrder);
    QCOMPARE(column(CBackupListModel::ColumnState),
             (QStringList{"Same", "Same", "Same", "Same", "Differs", "Differs", "Missing",
                          "Missing", "Extra"}));
    // Names in the program's order (case ignored); descending is the reverse here, the
    // names being distinct.
    model.sort(CBackupListModel::ColumnName, Qt::AscendingOrder);
    const QStringList ascending = column(CBackupListModel::ColumnName);
    QCOMPARE(ascending.first(), QStringLiteral("a.jpg"));
    QVERIFY(ascending.indexOf(QStringLiteral("Photo.JPG")) >
            ascending.indexOf(QStringLiteral("old.txt")));
    model.sort(CBackupListModel::ColumnName, Qt::DescendingOrder);
    QStringList descending = column(CBackupListModel::ColumnName);
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(descending, ascending);
    // The other side's size: rows without a target first, then by size.
    model.sort(CBackupListModel::ColumnOtherSize, Qt::AscendingOrder);
    const QStringList sizes = column(CBackupListModel::ColumnOtherSize);
    QVERIFY(sizes[0].isEmpty() && sizes[2].isEmpty());
    QCOMPARE(sizes.last(), QStringLiteral("300 000 bytes"));
    // Checks stay with their files through a sort and a change of the state shown.
    Show(window, EBackupState::Missing);
    QVERIFY(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    const std::int64_t nChecked = model.Record(0);
    model.sort(CBackupListModel::ColumnName, Qt::DescendingOrder);
    Show(window, std::nullopt);
    Show(window, EBackupState::Missing);
    QCOMPARE(model.CheckedCount(), 1u);
    QCOMPARE(model.RecordsToCopy(),
             (std::vector<std::uint32_t>{static_cast<std::uint32_t>(nChecked)}));
}

// A batch of states is one insertion of the rows of the state shown, whatever its size, and a
// row costs the model 16 bytes: its state and two record numbers, and its place among the rows.
void CBackupCheckWindowTest::rowsArriveInBatchesAndCostAFewBytes() {
    CBackupListModel model;
    model.ShowState(EBackupState::Missing);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    std::vector<CBackupListModel::CRow> rows;
    for (std::uint32_t i = 0; i < 100'000; ++i)
        rows.push_back({i, i % 3 == 0 ? CBackupListModel::NoFile : i,
                        i % 3 == 0 ? EBackupState::Missing : EBackupState::Same});
    const std::size_t nBefore = model.MemoryBytes();
    model.Append(rows);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(model.rowCount(), 33'334);
    model.Append(std::span(rows).first(3)); // one Missing among them
    QCOMPARE(inserted.size(), 2);
    QCOMPARE(model.StateCount(EBackupState::Same), 66'668u);
    model.ShowState(std::nullopt);
    model.Finish();
    const double fPerRow = static_cast<double>(model.MemoryBytes() - nBefore) / 100'003.0;
    QVERIFY2(fPerRow <= 20.0, qPrintable(QString::number(fPerRow)));
}

void CBackupCheckWindowTest::unequalRootCountsAreRefused() {
    CTempTree tree;
    const std::string a = tree.Folder("a");
    const std::string b = tree.Folder("b");
    const std::string c = tree.Folder("c");
    CBackupCheckWindow window(nullptr, {a, b}, {c}, NoPatterns, NoFilter, NoFilter);
    QVERIFY(!window.RootsPairUp());
    QVERIFY(!window.StartButton()->isEnabled());
    QVERIFY2(window.RootsMessage().contains(QStringLiteral("2 source and 1 target")),
             qPrintable(window.RootsMessage()));
    window.Start();
    QVERIFY(!window.IsRunning());
    CBackupCheckWindow none(nullptr, {}, {}, NoPatterns, NoFilter, NoFilter);
    QVERIFY(!none.StartButton()->isEnabled());
    QVERIFY(none.RootsMessage().contains(QStringLiteral("at least one")));
}

void CBackupCheckWindowTest::theExportHoldsTheStatesAndTheExportsQuoting() {
    CTempTree tree;
    const std::string card = tree.Folder("card");
    const std::string backup = tree.Folder("backup");
    // A name the export must quote and escape: a comma, a quote, a backslash, a byte that is
    // not UTF-8.
    const std::string odd = "a,\"b\\c\xfe.txt";
    tree.File("card/" + odd, "x");
    tree.File("card/same.txt", "s");
    tree.File("backup/same.txt", "s");
    tree.File("backup/extra.txt", "e");
    tree.SetModified("card/" + odd, 1'700'000'000);
    CBackupCheckWindow window(nullptr, {card}, {backup}, NoPatterns, NoFilter, NoFilter);
    RunToEnd(window);
    Show(window, std::nullopt);
    window.Model().sort(CBackupListModel::ColumnState, Qt::AscendingOrder);

    // The file fields are those the result export writes for the same files.
    const auto exported = [](const std::string& path) {
        CFileEntry entry;
        const CFileEntry* pEntry = &entry;
        CFileStat stat;
        int nError = 0;
        (void)StatAt(AT_FDCWD, path.c_str(), false, stat, nError);
        entry.m_strPath = path;
        entry.m_nSize = stat.size;
        entry.m_timeModified = stat.timeModified;
        std::string csv;
        std::string json;
        std::string strError;
        (void)ExportFiles({&pEntry, 1}, EExportFormat::Csv, csv, strError);
        (void)ExportFiles({&pEntry, 1}, EExportFormat::Json, json, strError);
        csv = csv.substr(csv.find("\r\n") + 2);
        csv.resize(csv.size() - 2);
        json = json.substr(json.find('\n') + 1);
        json.resize(json.rfind("\n]}"));
        return std::pair{csv, json};
    };
    const auto [sameCsv, sameJson] = exported(card + "/same.txt");
    const auto [backupCsv, backupJson] = exported(backup + "/same.txt");
    const auto [oddCsv, oddJson] = exported(card + "/" + odd);
    const auto [extraCsv, extraJson] = exported(backup + "/extra.txt");

    std::string strError;
    const std::string csvPath = tree.Path("out.csv");
    QVERIFY2(window.ExportTo(csvPath, EExportFormat::Csv, EExistingFile::Keep, strError),
             strError.c_str());
    QCOMPARE(ReadFile(csvPath),
             "state,source_path,source_size,source_modified,target_path,target_size,"
             "target_modified\r\n"
             "same," +
                 sameCsv + "," + backupCsv + "\r\n" + "missing," + oddCsv + ",,,\r\n" +
                 "extra,,,," + extraCsv + "\r\n");
    QVERIFY(ReadFile(csvPath).find("a,\"\"b\\\\c\\xfe.txt\"") != std::string::npos);

    const std::string jsonPath = tree.Path("out.json");
    QVERIFY2(window.ExportTo(jsonPath, EExportFormat::Json, EExistingFile::Keep, strError),
             strError.c_str());
    QCOMPARE(ReadFile(jsonPath),
             "{\"backup\":[\n"
             "{\"state\":\"same\",\"source\":" +
                 sameJson + ",\"target\":" + backupJson + "},\n" +
                 "{\"state\":\"missing\",\"source\":" + oddJson + ",\"target\":null},\n" +
                 "{\"state\":\"extra\",\"source\":null,\"target\":" + extraJson + "}\n]}\n");

    // What is at the name stays unless the user agreed to replace it; a stopped check marks
    // its export incomplete.
    QVERIFY(!window.ExportTo(jsonPath, EExportFormat::Csv, EExistingFile::Keep, strError));
    QVERIFY(ReadFile(jsonPath).starts_with("{\"backup\""));
    std::string incomplete;
    AppendBackupExport(0, {}, EExportFormat::Csv, true, incomplete);
    QVERIFY(incomplete.ends_with(",incomplete\r\n"));
    incomplete.clear();
    AppendBackupExport(0, {}, EExportFormat::Json, true, incomplete);
    QCOMPARE(incomplete, std::string("{\"incomplete\":true,\"backup\":[]}\n"));

    // The button writes what the chooser names; a name in a missing folder is an error
    // with the path, shown, and nothing else happens.
    window.SetSaveNameChooser([&] { return QString::fromStdString(tree.Path("by-button.json")); });
    window.ExportButton()->click();
    QVERIFY(ReadFile(tree.Path("by-button.json")).starts_with("{\"backup\":[\n"));
    window.SetSaveNameChooser([&] { return QString::fromStdString(tree.Path("no/such/x.csv")); });
    m_boxes.clear();
    window.ExportButton()->click();
    QCOMPARE(m_boxes.size(), std::size_t{1});
    QVERIFY2(m_boxes[0].strText.contains(QStringLiteral("no/such")),
             qPrintable(m_boxes[0].strText));
}

void CBackupCheckWindowTest::copyingMissingAndDifferingFilesMakesTheBackupWhole() {
    CCardFixture f;
    CBackupCheckWindow window(nullptr, {f.card}, {f.backup}, NoPatterns, NoFilter, NoFilter);
    RunToEnd(window);
    QVERIFY(window.CopyButton()->isEnabled());
    m_replaceAnswer = EConfirmAnswer::YesToAll;
    QSignalSpy ended(&window, &CBackupCheckWindow::CheckEnded);
    // Nothing checked: every missing and differing file goes. Yes to the copy, Yes to the
    // second check it offers.
    window.CopyToBackup();
    QCOMPARE(ReadFile(f.backup + "/DCIM/new.jpg"), std::string("new picture"));
    QCOMPARE(ReadFile(f.backup + "/notes.txt"), std::string("notes, longer"));
    QCOMPARE(ReadFile(f.backup + "/DCIM/big.bin"), ReadFile(f.card + "/DCIM/big.bin"));
    QVERIFY(QFile::exists(QString::fromStdString(f.backup + "/empty.txt")));
    // The sources are never touched.
    QCOMPARE(ReadFile(f.card + "/notes.txt"), std::string("notes, longer"));

    // The replace question came for the differing files (Yes To All answers the rest) and
    // showed both files.
    QVERIFY(!m_replaceQuestions.empty());
    const CConfirmReplaceDlg::CRequest& question = m_replaceQuestions.front();
    QVERIFY(!question.strOldSize.isEmpty() && !question.strNewSize.isEmpty());
    QVERIFY(!question.strOldModified.isEmpty() && !question.strNewModified.isEmpty());
    QVERIFY(question.strOldSize != question.strNewSize ||
            question.strFileName.contains(QStringLiteral("big.bin")));
    QVERIFY(m_boxes.size() >= 2);
    QVERIFY2(m_boxes.front().strText.contains(QStringLiteral("2 missing and 2 differing")),
             qPrintable(m_boxes.front().strText));
    QVERIFY(m_boxes.back().strText.contains(QStringLiteral("again")));

    // The second check the window offered shows every file the same; the extra stays extra.
    QVERIFY(ended.wait(CheckTimeoutMs));
    QVERIFY(window.IsComplete());
    QCOMPARE(window.Model().StateCount(EBackupState::Same), 8u);
    QCOMPARE(window.Model().StateCount(EBackupState::Missing), 0u);
    QCOMPARE(window.Model().StateCount(EBackupState::Differs), 0u);
    QCOMPARE(window.Model().StateCount(EBackupState::Extra), 1u);
    QVERIFY(!window.CopyButton()->isEnabled());
}

void CBackupCheckWindowTest::aDifferingFileIsReplacedOnlyAfterYes() {
    CCardFixture f;
    CBackupCheckWindow window(nullptr, {f.card}, {f.backup}, NoPatterns, NoFilter, NoFilter);
    RunToEnd(window);
    // Only the checked rows go: notes.txt (differs) and new.jpg (missing).
    CBackupListModel& model = window.Model();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Show(window, std::nullopt);
    for (std::size_t nRecord = 0; nRecord < model.RecordCount(); ++nRecord) {
        CFileEntry entry;
        QVERIFY(model.Entry(static_cast<std::uint32_t>(nRecord), false, entry));
        if (entry.m_strName == "notes.txt" || entry.m_strName == "new.jpg")
            QVERIFY(model.SetChecked(static_cast<std::uint32_t>(nRecord), true));
    }
    QCOMPARE(window.CopyButton()->text(), QStringLiteral("C&opy Checked Files"));
    m_replaceAnswer = EConfirmAnswer::No;
    m_boxAnswer = QMessageBox::Yes;
    // No to checking again: the answers run out after the copy's question.
    int nAsked = 0;
    TovMessageBox::SetAnswerHook([&](const TovMessageBox::CRequest& request) {
        m_boxes.push_back(request);
        return ++nAsked == 1 ? QMessageBox::Yes : QMessageBox::No;
    });
    window.CopyToBackup();
    QCOMPARE(m_replaceQuestions.size(), std::size_t{1});
    QVERIFY(m_replaceQuestions[0].strFileName.contains(QStringLiteral("notes.txt")));
    QCOMPARE(m_replaceQuestions[0].strOldSize.contains(QStringLiteral("5")), true);
    QCOMPARE(ReadFile(f.backup + "/notes.txt"), std::string("notes"));
    QCOMPARE(ReadFile(f.backup + "/DCIM/new.jpg"), std::string("new picture"));
    // Not checked: not copied.
    QVERIFY(!QFile::exists(QString::fromStdString(f.backup + "/empty.txt")));
    QCOMPARE(ReadFile(f.backup + "/DCIM/big.bin").size(), std::size_t{300'000});
    QVERIFY(ReadFile(f.backup + "/DCIM/big.bin") != ReadFile(f.card + "/DCIM/big.bin"));
    // The copied file left the list; the refused one stays, unchecked.
    QCOMPARE(model.CopiedCount(), 1u);
    QCOMPARE(model.CheckedCount(), 0u);
    QVERIFY(!window.IsRunning());
}

// Two cards, each with its own backup, and a root that is one file: every file goes below the
// target of its own pair, into folders made for it, and the next check finds all the same.
void CBackupCheckWindowTest::eachPairCopiesIntoItsOwnTarget() {
    CTempTree tree;
    const std::vector<std::string> sources{tree.Folder("card1"), tree.Folder("card2"),
                                           tree.File("disk.iso", "iso, new"),
                                           tree.File("photo.raw", "raw")};
    const std::vector<std::string> targets{tree.Folder("backup1"), tree.Folder("backup2"),
                                           tree.File("copies/disk.iso", "iso"),
                                           tree.Folder("raws")};
    tree.File("card1/Trip/day1.jpg", "one");
    tree.File("card2/Trip/day1.jpg", "two");
    tree.File("card2/x.txt", "x");
    tree.File("backup2/x.txt", "x");
    CBackupCheckWindow window(nullptr, sources, targets, NoPatterns, NoFilter, NoFilter);
    RunToEnd(window);
    QCOMPARE(window.Model().StateCount(EBackupState::Missing), 3u);
    QCOMPARE(window.Model().StateCount(EBackupState::Differs), 1u);
    QCOMPARE(window.Model().StateCount(EBackupState::Same), 1u);
    QSignalSpy ended(&window, &CBackupCheckWindow::CheckEnded);
    window.CopyToBackup();
    QCOMPARE(ReadFile(tree.Path("backup1/Trip/day1.jpg")), std::string("one"));
    QCOMPARE(ReadFile(tree.Path("backup2/Trip/day1.jpg")), std::string("two"));
    QCOMPARE(ReadFile(tree.Path("copies/disk.iso")), std::string("iso, new"));
    QVERIFY(!QFile::exists(QString::fromStdString(tree.Path("copies/disk.iso/disk.iso"))));
    QCOMPARE(ReadFile(tree.Path("raws/photo.raw")), std::string("raw"));
    QCOMPARE(m_replaceQuestions.size(), std::size_t{1});
    QVERIFY(ended.wait(CheckTimeoutMs));
    QCOMPARE(window.Model().StateCount(EBackupState::Same), 5u);
    QCOMPARE(window.Model().CopyableCount(), 0u);
    // With nothing missing the list opens on the files that are the same.
    QCOMPARE(window.Model().ShownState(), std::optional(EBackupState::Same));
    QCOMPARE(window.Model().rowCount(), 5);
    QCOMPARE(window.Model().StateCount(EBackupState::Extra), 0u);
}

// A backup folder that is not there (the disk not plugged in) would make every file missing:
// the check does not start, and says which folder it could not read.
void CBackupCheckWindowTest::aTargetThatIsGoneIsRefusedByName() {
    CTempTree tree;
    const std::string card = tree.Folder("card");
    tree.File("card/a.txt", "a");
    const std::string gone = tree.Path("disk");
    CBackupCheckWindow window(nullptr, {card}, {gone}, NoPatterns, NoFilter, NoFilter);
    QVERIFY(window.StartButton()->isEnabled());
    window.StartButton()->click();
    QVERIFY(!window.IsRunning());
    QCOMPARE(m_boxes.size(), std::size_t{1});
    QVERIFY2(m_boxes[0].strText.contains(QString::fromStdString(gone)) &&
                 m_boxes[0].strText.contains(QStringLiteral("No such file")),
             qPrintable(m_boxes[0].strText));
    QCOMPARE(window.Model().RecordCount(), std::size_t{0});
    QVERIFY(!window.CopyButton()->isEnabled());
}

void CBackupCheckWindowTest::stoppingKeepsWhatWasFoundAndSaysItIsIncomplete() {
    CTempTree tree;
    const std::string card = tree.Folder("card");
    const std::string backup = tree.Folder("backup");
    for (int i = 0; i < 3000; ++i)
        tree.File("card/f" + std::to_string(i), "x");
    CBackupCheckWindow window(nullptr, {card}, {backup}, NoPatterns, NoFilter, NoFilter);
    QSignalSpy ended(&window, &CBackupCheckWindow::CheckEnded);
    window.Start();
    QCOMPARE(window.StartButton()->text(), QStringLiteral("&Stop"));
    window.StartButton()->click();
    QVERIFY(ended.wait(CheckTimeoutMs));
    QVERIFY(!window.IsComplete());
    QVERIFY(window.Model().StateCount(EBackupState::Missing) < 3000u);
    QVERIFY2(window.ProgressText().contains(QStringLiteral("incomplete")),
             qPrintable(window.ProgressText()));
    QCOMPARE(window.StartButton()->text(), QStringLiteral("&Start"));
    // An export of it says so.
    std::string strError;
    QVERIFY(window.ExportTo(tree.Path("stopped.csv"), EExportFormat::Csv, EExistingFile::Keep,
                            strError));
    QVERIFY(ReadFile(tree.Path("stopped.csv")).starts_with("state,"));
    QVERIFY(ReadFile(tree.Path("stopped.csv")).find(",incomplete\r\n") != std::string::npos);
    // A new check runs through.
    RunToEnd(window);
    QVERIFY(window.IsComplete());
    QCOMPARE(window.Model().StateCount(EBackupState::Missing), 3000u);
}

void CBackupCheckWindowTest::closingDuringACheckStopsIt() {
    CTempTree tree;
    const std::string card = tree.Folder("card");
    const std::string backup = tree.Folder("backup");
    for (int i = 0; i < 2000; ++i) {
        tree.File("card/f" + std::to_string(i), "same");
        tree.File("backup/f" + std::to_string(i), "same");
    }
    // A check that does not stop within the bound would be left behind with a warning.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("did not stop")));
    QWidget parent;
    QPointer<CBackupCheckWindow> pWindow =
        CBackupCheckWindow::Open(&parent, {card}, {backup}, NoPatterns, NoFilter, NoFilter);
    QVERIFY(pWindow->isVisible());
    QVERIFY(pWindow->IsRunning());
    pWindow->close();
    // Closed and gone, the check stopped with it: nothing of it reaches a freed window.
    QTRY_VERIFY_WITH_TIMEOUT(pWindow.isNull(), CheckTimeoutMs);
    QTest::qWait(300);
}

void CBackupCheckWindowTest::everyControlHasANameAndTheKeysWork() {
    CCardFixture f;
    auto* pWindow =
        new CBackupCheckWindow(nullptr, {f.card}, {f.backup}, NoPatterns, NoFilter, NoFilter);
    pWindow->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CBackupCheckWindow> guard(pWindow);
    pWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(pWindow));
    for (QWidget* pWidget : pWindow->findChildren<QWidget*>()) {
        // What is hidden (the table's row header) is met by nobody.
        if (!pWidget->isVisibleTo(pWindow))
            continue;
        if (qobject_cast<QAbstractButton*>(pWidget) || qobject_cast<QComboBox*>(pWidget) ||
            qobject_cast<QAbstractItemView*>(pWidget) || qobject_cast<QProgressBar*>(pWidget)) {
            QAccessibleInterface* pAccessible = QAccessible::queryAccessibleInterface(pWidget);
            QVERIFY(pAccessible != nullptr);
            QVERIFY2(!pAccessible->text(QAccessible::Name).isEmpty(),
                     pWidget->metaObject()->className());
        }
    }
    // Enter starts the check from Start, which has the focus when the window opens.
    QCOMPARE(QApplication::focusWidget(), pWindow->StartButton());
    QSignalSpy ended(pWindow, &CBackupCheckWindow::CheckEnded);
    QTest::keyClick(pWindow->StartButton(), Qt::Key_Return);
    QVERIFY(ended.wait(CheckTimeoutMs));
    QCOMPARE(pWindow->Model().StateCount(EBackupState::Same), 4u);
    // Tab reaches the list.
    bool bReachedList = false;
    for (int i = 0; i < 20 && !bReachedList; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        bReachedList = QApplication::focusWidget() == pWindow->ListView();
    }
    QVERIFY(bReachedList);
    // Enter in the list starts nothing: a stray key must not throw the list away.
    QTest::keyClick(pWindow->ListView(), Qt::Key_Return);
    QVERIFY(!pWindow->IsRunning());
    // Escape closes.
    QTest::keyClick(pWindow->ListView(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), CheckTimeoutMs);
}

QTEST_MAIN(CBackupCheckWindowTest)
#include "tst_BackupCheckWindow.moc"
