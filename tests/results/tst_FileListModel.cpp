#include "results/FileListModel.h"

#include "engine/FileEntry.h"
#include "engine/ResultStore.h"
#include "platform/Text.h"
#include "results/FileIconCache.h"
#include "results/TextRanks.h"
#include "support/StoreEntries.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using EList = CFileListModel::EList;

CFileEntry File(const std::string& strPath, std::uint64_t nSize = 0, std::int64_t time = 0) {
    CFileEntry entry;
    entry.m_strPath = strPath;
    entry.m_strName = strPath.substr(strPath.rfind('/') + 1);
    entry.m_nSize = nSize;
    entry.m_timeModified = time;
    return entry;
}

/// The model's rows as result numbers, top to bottom.
std::vector<std::int64_t> Rows(const CFileListModel& model) {
    std::vector<std::int64_t> rows;
    for (int i = 0; i < model.rowCount(); ++i)
        rows.push_back(model.NumberAt(i));
    return rows;
}

/// The stored pairs' numbers, in order.
std::vector<std::int64_t> Targets(const CResultStore& store) {
    std::vector<std::int64_t> targets;
    for (const std::uint32_t n : store.LiveNumbers(EResultList::Target))
        targets.push_back(n);
    return targets;
}

QString Text(const CFileListModel& model, int nRow, int nColumn) {
    return model.data(model.index(nRow, nColumn), Qt::DisplayRole).toString();
}

/// The numbers of the selected rows, top to bottom.
std::vector<std::int64_t> SelectedEntries(const QItemSelectionModel& selection,
                                          const CFileListModel& model) {
    std::vector<std::int64_t> entries;
    for (int i = 0; i < model.rowCount(); ++i)
        if (selection.isRowSelected(i))
            entries.push_back(model.NumberAt(i));
    return entries;
}

/// An order of the test, written the plain way: a comparison of two entries.
using CEntryLess = std::function<bool(const CFileEntry&, const CFileEntry&)>;

CEntryLess ColumnLess(int nColumn) {
    switch (nColumn) {
    case CFileListModel::ColumnName:
        return [](const CFileEntry& a, const CFileEntry& b) {
            return NameLess(a.m_strName, b.m_strName);
        };
    case CFileListModel::ColumnFolder:
        return [](const CFileEntry& a, const CFileEntry& b) {
            return NameLess(CFileListModel::GetFolderText(a.m_strPath),
                            CFileListModel::GetFolderText(b.m_strPath));
        };
    case CFileListModel::ColumnSize:
        return [](const CFileEntry& a, const CFileEntry& b) { return a.m_nSize < b.m_nSize; };
    default:
        return [](const CFileEntry& a, const CFileEntry& b) {
            return a.m_timeModified < b.m_timeModified;
        };
    }
}

/// Awkward names for the order: case, composed and decomposed accents, a byte that is not
/// UTF-8, a common beginning longer than the sort's 16-byte steps, a name that begins another.
const std::vector<std::string> kAwkwardNames = {
    "a.txt",
    "A.txt",
    "b.TXT",
    "\xc3\x84.txt",  // composed A with diaeresis
    "A\xcc\x88.txt", // decomposed
    "caf\xe9.txt",   // Latin-1, not UTF-8
    "caf\xc3\xa9.txt",
    "img_2023_holiday_0000000001.jpg",
    "IMG_2023_holiday_0000000002.JPG",
    "img_2023_holiday_0000000001.jpg.bak",
    "img_2023_holiday_000000000",
    "stra\xc3\x9f"
    "e",
    "STRASSE",
    "z",
    "10.txt",
    "9.txt",
};

const std::vector<std::string> kAwkwardFolders = {
    "", // a file in the root folder
    "/a",
    "/A",
    "/a/b",
    "/home/user/a folder name longer than sixteen bytes/x",
    "/home/user/a folder name longer than sixteen bytes/X",
    "/home/user/a folder name longer than sixteen bytes/x/y",
};

} // namespace

class CFileListModelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void columnTexts_data();
    void columnTexts();
    void timesFollowTheLocaleWithFourDigitYears_data();
    void timesFollowTheLocaleWithFourDigitYears();
    void namesThatAreNotUtf8KeepTheirBytes();
    void headerFlagsAndWidths();
    void newRowsComeInBatches();
    void sortsByEachColumnStably_data();
    void sortsByEachColumnStably();
    void sortEdgeCases();
    void sortKeepsSelectionAndCurrentOnTheirEntries();
    void sortByNoColumnMovesNothing();
    void ranksFollowTheNameOrder();
    void showRelatedAndShowAll();
    void checkMarks();
    void spaceInAViewTogglesTheCheckMark();
    void checkedFilesCountEachFileOnce();
    void typeAheadSearchesNamesInAnyColumn_data();
    void typeAheadSearchesNamesInAnyColumn();
    void removeEntries_data();
    void removeEntries();
    void rowsGoWhileTheStoreStillHoldsTheirResults();
    void clearEmptiesEverything();
    void aPairCostsTheListsAFewBytes();
    void iconsComeFromTheNameAndAreCachedByType();
    void waitCursorOverManyRows_data();
    void waitCursorOverManyRows();

private:
    /// A model over `m_store` with a tester watching every change it signals.
    CFileListModel& MakeModel(EList list);
    /// Records one pair per target path, all of one new source.
    void RecordSource(const std::string& strSource, const std::vector<std::string>& targets);
    /// `nRows` targets of awkward names, folders, sizes and times, with many equal keys.
    void RecordAwkwardTargets(int nRows);

    CResultStore m_store;
    /// Records into `m_store` from entries; made anew for each test.
    std::unique_ptr<TovTest::CStoreFeed> m_pFeed;
    std::unique_ptr<CFileListModel> m_pModel;
    std::unique_ptr<QAbstractItemModelTester> m_pTester;
};

void CFileListModelTest::initTestCase() {
    // Times in a known zone and format: those of the C locale.
    qputenv("TZ", "UTC");
    tzset();
    std::setlocale(LC_TIME, "C");
    QLocale::setDefault(QLocale::c());
}

void CFileListModelTest::init() {
    m_pFeed = std::make_unique<TovTest::CStoreFeed>(m_store);
}

void CFileListModelTest::cleanup() {
    m_pTester.reset();
    m_pModel.reset();
    m_pFeed.reset();
    m_store.ClearResults();
}

CFileListModel& CFileListModelTest::MakeModel(EList list) {
    m_pModel = std::make_unique<CFileListModel>(m_store, list);
    m_pTester = std::make_unique<QAbstractItemModelTester>(
        m_pModel.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    return *m_pModel;
}

void CFileListModelTest::RecordSource(const std::string& strSource,
                                      const std::vector<std::string>& targets) {
    for (const std::string& strTarget : targets)
        QVERIFY(m_pFeed->Pair(File(strSource), File(strTarget)));
}

void CFileListModelTest::RecordAwkwardTargets(int nRows) {
    const std::vector<std::uint64_t> sizes = {0, 9, 10, 4294967296ULL, UINT64_MAX};
    const std::vector<std::int64_t> times = {-86400, 0, 1, 2147483648LL, 4102444800LL};
    std::mt19937 random(7);
    const auto pick = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int i = 0; i < nRows; ++i) {
        const std::string strPath = kAwkwardFolders[pick(kAwkwardFolders.size())] + "/" +
                                    kAwkwardNames[pick(kAwkwardNames.size())];
        // Every target its own file, as the same path with other data would be.
        CFileEntry target = File(strPath, sizes[pick(sizes.size())], times[pick(times.size())]);
        target.m_nInode = static_cast<std::uint64_t>(i);
        m_pFeed->Pair(File("/src/s" + std::to_string(i)), target);
    }
}

void CFileListModelTest::columnTexts_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("timeText");
    QTest::newRow("file in the root folder") << "/a.txt" << quint64(0) << qint64(0) << "a.txt"
                                             << "/"
                                             << "0 bytes"
                                             << "1 Jan 1970 00:00:00";
    QTest::newRow("file in a subfolder, no trailing slash")
        << "/home/ann/b c.txt" << quint64(12) << qint64(-86400) << "b c.txt"
        << "/home/ann"
        << "12 bytes"
        << "31 Dec 1969 00:00:00";
    QTest::newRow("groups of three digits") << "/x/y" << quint64(65536) << qint64(1) << "y"
                                            << "/x"
                                            << "65 536 bytes"
                                            << "1 Jan 1970 00:00:01";
    QTest::newRow("largest 32-bit size") << "/x/y" << quint64(4294967295ULL) << qint64(0) << "y"
                                         << "/x"
                                         << "4 294 967 295 bytes"
                                         << "1 Jan 1970 00:00:00";
    QTest::newRow("past 32 bits, past 2038")
        << "/x/y" << quint64(5000000000ULL) << qint64(4102444800LL) << "y"
        << "/x"
        << "5 000 000 000 bytes"
        << "1 Jan 2100 00:00:00";
    // A file set has a folder for every file: one recorded without is in the root folder.
    QTest::newRow("no slash") << "loose" << quint64(999) << qint64(0) << "loose"
                              << "/"
                              << "999 bytes"
                              << "1 Jan 1970 00:00:00";
}

void CFileListModelTest::columnTexts() {
    QFETCH(QString, path);
    QFETCH(quint64, size);
    QFETCH(qint64, time);
    m_pFeed->Pair(File("/s"), File(path.toStdString(), size, time));
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    QCOMPARE(model.rowCount(), 1);
    QTEST(Text(model, 0, CFileListModel::ColumnName), "name");
    QTEST(Text(model, 0, CFileListModel::ColumnFolder), "folder");
    QTEST(Text(model, 0, CFileListModel::ColumnSize), "sizeText");
    QTEST(Text(model, 0, CFileListModel::ColumnModified), "timeText");
}

void CFileListModelTest::timesFollowTheLocaleWithFourDigitYears_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("timeText");
    // 2026-12-25 14:03:07 UTC. Both locales' short dates have two-digit years of their own.
    QTest::newRow("American") << QLocale(QLocale::English, QLocale::UnitedStates)
                              << "12/25/2026 2:03:07 PM";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "25.12.2026 14:03:07";
}

void CFileListModelTest::timesFollowTheLocaleWithFourDigitYears() {
    QFETCH(QLocale, locale);
    QLocale::setDefault(locale);
    m_pFeed->Pair(File("/s"), File("/x/y", 1, 1798207387));
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    const QString strText = Text(model, 0, CFileListModel::ColumnModified);
    QLocale::setDefault(QLocale::c());
    // The locale's own blanks (a narrow one before "PM" in newer data) are not the point.
    QTEST(QString(strText).replace(QChar(0x202F), QLatin1Char(' ')), "timeText");
}

void CFileListModelTest::namesThatAreNotUtf8KeepTheirBytes() {
    const std::string strPath = "/d\xff/caf\xe9.txt";
    m_pFeed->Pair(File("/s"), File(strPath));
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    const QModelIndex name = model.index(0, CFileListModel::ColumnName);
    QCOMPARE(model.data(name, Qt::DisplayRole).toString(),
             QStringLiteral("caf") + QChar(QChar::ReplacementCharacter) + QStringLiteral(".txt"));
    QCOMPARE(Text(model, 0, CFileListModel::ColumnFolder),
             QStringLiteral("/d") + QChar(QChar::ReplacementCharacter));
    QCOMPARE(model.data(name, CFileListModel::RoleNameBytes).toByteArray(),
             QByteArray("caf\xe9.txt"));
    // Any column gives the path: the view's current index may be in any of them.
    QCOMPARE(model.data(model.index(0, CFileListModel::ColumnSize), CFileListModel::RolePathBytes)
                 .toByteArray(),
             QByteArray::fromStdString(strPath));
    QCOMPARE(model.data(name, CFileListModel::RoleEntryNumber).toLongLong(), 0);
}

void CFileListModelTest::headerFlagsAndWidths() {
    RecordSource("/s", {"/t/a"});
    CFileListModel& target = MakeModel(EList::Target);
    const QStringList titles = {"Name", "In Folder", "Size", "Modified"};
    QCOMPARE(target.columnCount(), titles.size());
    for (int i = 0; i < titles.size(); ++i)
        QCOMPARE(target.headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), titles[i]);
    QCOMPARE(target.headerData(CFileListModel::ColumnSize, Qt::Horizontal, Qt::TextAlignmentRole)
                     .toInt() &
                 Qt::AlignHorizontal_Mask,
             int(Qt::AlignRight));
    QVERIFY(CFileListModel::kDefaultColumnWidths == (std::array<int, 4>{160, 220, 100, 140}));

    target.ShowAll();
    QVERIFY(target.flags(target.index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
    QVERIFY(!target.flags(target.index(0, 1)).testFlag(Qt::ItemIsUserCheckable));
    QCOMPARE(target.data(target.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(
        target.data(target.index(0, CFileListModel::ColumnSize), Qt::TextAlignmentRole).toInt() &
            Qt::AlignHorizontal_Mask,
        int(Qt::AlignRight));

    CFileListModel source(m_store, EList::Source);
    QAbstractItemModelTester tester(&source,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    source.ShowAll();
    QCOMPARE(source.rowCount(), 1);
    QVERIFY(!source.flags(source.index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
    QVERIFY(!source.data(source.index(0, 0), Qt::CheckStateRole).isValid());
    QVERIFY(!source.setData(source.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(source.CheckedCount(), 0);
}

void CFileListModelTest::newRowsComeInBatches() {
    CFileListModel& model = MakeModel(EList::Target);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QCOMPARE(model.TakeNewRows(), 0u);
    QCOMPARE(inserted.count(), 0);

    RecordSource("/s1", {"/t/a", "/t/b", "/t/c"});
    // Told only when the store announces them.
    QCOMPARE(model.PendingRowCount(), 0u);
    m_store.Announce();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.PendingRowCount(), 3u);
    QCOMPARE(model.TakeNewRows(), 3u);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted[0][1].toInt(), 0);
    QCOMPARE(inserted[0][2].toInt(), 2);

    // The next batch lands after the rows there are, whatever order they are in.
    model.sort(CFileListModel::ColumnName, Qt::DescendingOrder);
    RecordSource("/s2", {"/t/d", "/t/e"});
    m_store.Announce();
    QCOMPARE(model.TakeNewRows(), 2u);
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted[1][1].toInt(), 3);
    QCOMPARE(inserted[1][2].toInt(), 4);
    QCOMPARE(Rows(model), (std::vector<std::int64_t>{2, 1, 0, 3, 4}));
    QCOMPARE(model.PendingRowCount(), 0u);
}

void CFileListModelTest::sortsByEachColumnStably_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    const char* names[] = {"name", "folder", "size", "modified"};
    for (int nColumn = 0; nColumn < CFileListModel::kColumnCount; ++nColumn) {
        QTest::addRow("%s ascending", names[nColumn]) << nColumn << false;
        QTest::addRow("%s descending", names[nColumn]) << nColumn << true;
    }
}

void CFileListModelTest::sortsByEachColumnStably() {
    QFETCH(int, column);
    QFETCH(bool, descending);
    RecordAwkwardTargets(300);
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    // Twice, from two different orders: ties must keep whatever order the rows had.
    for (const int nFirst : {-1, (column + 1) % CFileListModel::kColumnCount}) {
        model.sort(nFirst, Qt::AscendingOrder);
        std::vector<CFileEntry> entries;
        for (int i = 0; i < model.rowCount(); ++i)
            entries.push_back(*model.Entry(i));
        const CEntryLess less = ColumnLess(column);
        if (descending)
            std::stable_sort(
                entries.begin(), entries.end(),
                [&less](const CFileEntry& a, const CFileEntry& b) { return less(b, a); });
        else
            std::stable_sort(entries.begin(), entries.end(), less);
        std::vector<std::int64_t> expected;
        for (const CFileEntry& entry : entries)
            expected.push_back(entry.m_nNumber);
        model.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        QVERIFY(Rows(model) == expected);
        QCOMPARE(model.SortColumn(), column);
        QCOMPARE(model.SortOrder(), descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
}

void CFileListModelTest::sortEdgeCases() {
    m_pFeed->Pair(File("/s"), File("/x/10 bytes", 10));
    m_pFeed->Pair(File("/s"), File("/x/9 bytes", 9));
    RecordSource("/s", {"/x/sub/in subfolder", "/in root", "/x/read.me", "/x/Read.me"});
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    const auto names = [&model]() {
        QStringList list;
        for (int i = 0; i < model.rowCount(); ++i)
            list << Text(model, i, CFileListModel::ColumnName);
        return list;
    };
    model.sort(CFileListModel::ColumnSize, Qt::AscendingOrder);
    QCOMPARE(names().mid(4), (QStringList{"9 bytes", "10 bytes"}));
    model.sort(CFileListModel::ColumnFolder, Qt::AscendingOrder);
    QCOMPARE(names().first(), QStringLiteral("in root"));
    QCOMPARE(names().last(), QStringLiteral("in subfolder"));
    // Names equal but for case: both orders of the bytes are stable ties broken by the bytes.
    model.sort(CFileListModel::ColumnName, Qt::AscendingOrder);
    QVERIFY(names().indexOf("Read.me") + 1 == names().indexOf("read.me"));
    model.sort(CFileListModel::ColumnName, Qt::DescendingOrder);
    QVERIFY(names().indexOf("read.me") + 1 == names().indexOf("Read.me"));
}

void CFileListModelTest::sortKeepsSelectionAndCurrentOnTheirEntries() {
    RecordAwkwardTargets(60);
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    QItemSelectionModel selection(&model);
    selection.select(model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection.select(model.index(40, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection.setCurrentIndex(model.index(17, CFileListModel::ColumnSize),
                              QItemSelectionModel::NoUpdate);
    const std::vector<std::int64_t> selectedBefore = SelectedEntries(selection, model);
    const std::int64_t nCurrent = model.NumberAt(17);
    model.sort(CFileListModel::ColumnName, Qt::DescendingOrder);
    std::vector<std::int64_t> selectedAfter = SelectedEntries(selection, model);
    std::sort(selectedAfter.begin(), selectedAfter.end());
    std::vector<std::int64_t> expected = selectedBefore;
    std::sort(expected.begin(), expected.end());
    QVERIFY(selectedAfter == expected);
    QCOMPARE(model.NumberAt(selection.currentIndex().row()), nCurrent);
    QCOMPARE(selection.currentIndex().column(), int(CFileListModel::ColumnSize));
}

void CFileListModelTest::sortByNoColumnMovesNothing() {
    RecordAwkwardTargets(20);
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    model.sort(CFileListModel::ColumnSize, Qt::AscendingOrder);
    const std::vector<std::int64_t> before = Rows(model);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    model.sort(-1, Qt::DescendingOrder);
    QCOMPARE(layout.count(), 0);
    QVERIFY(Rows(model) == before);
    QCOMPARE(model.SortColumn(), -1);
    QCOMPARE(model.SortOrder(), Qt::DescendingOrder);
}

void CFileListModelTest::ranksFollowTheNameOrder() {
    // Awkward names and many random ones over a small alphabet, so that long common
    // beginnings, names that begin others and case variants all occur.
    std::vector<std::string> texts = kAwkwardNames;
    std::mt19937 random(11);
    const std::string alphabet = "aAbB\xc3\xa4\xff_";
    for (int i = 0; i < 400; ++i) {
        std::string text = i % 3 == 0 ? "common beginning of more than thirty-two bytes " : "";
        const int nLength = std::uniform_int_distribution<int>(0, 40)(random);
        for (int k = 0; k < nLength; ++k)
            text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() -
                                                                               1)(random)];
        texts.push_back(text);
    }
    texts.insert(texts.end(), kAwkwardNames.begin(), kAwkwardNames.end()); // repeats
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const std::vector<std::uint32_t> ranks = RankTexts(views);
    QCOMPARE(RankRepeatedTexts(views), ranks);
    for (std::size_t a = 0; a < texts.size(); ++a) {
        for (std::size_t b = 0; b < texts.size(); ++b) {
            if (NameLess(texts[a], texts[b]) != (ranks[a] < ranks[b]) ||
                (texts[a] == texts[b]) != (ranks[a] == ranks[b]))
                QFAIL(qPrintable(
                    QStringLiteral("ranks %1 and %2 disagree with the order of "
                                   "\"%3\" and \"%4\"")
                        .arg(ranks[a])
                        .arg(ranks[b])
                        .arg(QString::fromStdString(texts[a]), QString::fromStdString(texts[b]))));
        }
    }
    const std::uint32_t nLargest = *std::max_element(ranks.begin(), ranks.end());
    std::vector<std::string> distinct = texts;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    QCOMPARE(std::size_t(nLargest) + 1, distinct.size()); // dense
    QVERIFY(RankTexts({}).empty());
}

void CFileListModelTest::showRelatedAndShowAll() {
    RecordSource("/s0", {"/t/a0", "/t/b0"});
    RecordSource("/s1", {"/t/a1"});
    RecordSource("/s2", {"/t/a2", "/t/b2", "/t/c2"});
    const std::vector<std::int64_t> targets = Targets(m_store);
    CFileListModel& model = MakeModel(EList::Target);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy checked(&model, &CFileListModel::CheckedCountChanged);

    model.ShowAll();
    QVERIFY(Rows(model) == targets);
    model.sort(CFileListModel::ColumnName, Qt::DescendingOrder);
    model.SetChecked(0, true);

    const std::int64_t two = 2;
    model.ShowRelated({&two, 1});
    QVERIFY(Rows(model) == (std::vector<std::int64_t>{targets[3], targets[4], targets[5]}));
    QCOMPARE(model.SortColumn(), -1);
    QCOMPARE(model.SortOrder(), Qt::DescendingOrder);
    // The rows are new rows: no marks, and nothing checked out of sight.
    QCOMPARE(model.CheckedCount(), 0);
    QCOMPARE(checked.count(), 2);
    QCOMPARE(checked.last()[0].toLongLong(), 0);

    const std::vector<std::int64_t> several = {2, 0, 2, 99, -1};
    model.ShowRelated(several);
    QVERIFY(Rows(model) == (std::vector<std::int64_t>{targets[3], targets[4], targets[5],
                                                      targets[0], targets[1]}));
    model.ShowRelated({});
    QCOMPARE(model.rowCount(), 0);

    // Rows announced during a run are in the store already: a refill shows them once.
    RecordSource("/s3", {"/t/a3"});
    m_store.Announce();
    QCOMPARE(model.PendingRowCount(), 1u);
    model.ShowAll();
    QCOMPARE(model.rowCount(), 7);
    QCOMPARE(model.PendingRowCount(), 0u);
    QCOMPARE(model.TakeNewRows(), 0u);
    QCOMPARE(reset.count(), 5);

    // The source list has no relation filter.
    CFileListModel source(m_store, EList::Source);
    source.ShowAll();
    QCOMPARE(source.rowCount(), 4);
    source.ShowRelated({&two, 1});
    QCOMPARE(source.rowCount(), 4);
}

void CFileListModelTest::checkMarks() {
    RecordSource("/s", {"/t/c", "/t/a", "/t/b"});
    const std::vector<std::int64_t> targets = Targets(m_store);
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    QSignalSpy checked(&model, &CFileListModel::CheckedCountChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QVERIFY(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model.setData(model.index(2, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(!model.setData(model.index(1, 1), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(model.CheckedCount(), 2);
    QCOMPARE(checked.count(), 2);
    QCOMPARE(checked.last()[0].toLongLong(), 2);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(model.data(model.index(2, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));

    // Setting a mark it already has changes nothing and says nothing.
    QVERIFY(model.setData(model.index(2, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(checked.count(), 2);

    // The marks stay with their entries through a sort; the entries come in row order.
    model.sort(CFileListModel::ColumnName, Qt::AscendingOrder);
    QVERIFY(model.CheckedNumbers() == (std::vector<std::uint32_t>{2, 0}));
    const std::vector<CFileEntry> checkedEntries = model.CheckedEntries();
    QCOMPARE(checkedEntries.size(), 2u);
    QCOMPARE(checkedEntries[0].m_strPath, std::string("/t/b"));
    QCOMPARE(checkedEntries[0].m_nNumber, targets[2]);
    QCOMPARE(checkedEntries[1].m_strPath, std::string("/t/c"));
    QVERIFY(!model.IsChecked(0) && model.IsChecked(1) && model.IsChecked(2));

    model.SetAllChecked(true);
    QCOMPARE(model.CheckedCount(), 3);
    QCOMPARE(changed.last()[0].toModelIndex().row(), 0);
    QCOMPARE(changed.last()[1].toModelIndex().row(), 2);
    model.SetAllChecked(false);
    QCOMPARE(model.CheckedCount(), 0);
    QVERIFY(model.CheckedEntries().empty());
    QCOMPARE(checked.last()[0].toLongLong(), 0);
    QVERIFY(!model.SetChecked(3, true));
    QVERIFY(!model.SetChecked(-1, true));
}

void CFileListModelTest::spaceInAViewTogglesTheCheckMark() {
    RecordSource("/s", {"/t/a", "/t/b"});
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.setModel(&model);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setCurrentIndex(model.index(1, 0));
    QTest::keyClick(&view, Qt::Key_Space);
    QVERIFY(model.IsChecked(1));
    QVERIFY(!model.IsChecked(0));
    QTest::keyClick(&view, Qt::Key_Space);
    QCOMPARE(model.CheckedCount(), 0);
}

void CFileListModelTest::checkedFilesCountEachFileOnce() {
    // Rows: a for two sources, b, and c, a second name of a's file.
    const auto file = [](const char* pszPath, std::uint64_t nInode) {
        CFileEntry entry = File(pszPath);
        entry.m_nDevice = 5;
        entry.m_nInode = nInode;
        return entry;
    };
    m_pFeed->Pair(File("/s1"), file("/t/a", 1));
    m_pFeed->Pair(File("/s1"), file("/t/b", 2));
    m_pFeed->Pair(File("/s2"), file("/t/a", 1));
    m_pFeed->Pair(File("/s2"), file("/t/c", 1));
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    QCOMPARE(model.rowCount(), 4);
    model.SetAllChecked(true);
    QCOMPARE(model.CheckedCount(), 4);
    QCOMPARE(model.CheckedFileCount(), 2);
    // A file counts while any row of it is checked.
    model.SetChecked(0, false);
    model.SetChecked(3, false);
    QCOMPARE(model.CheckedFileCount(), 2);
    const int rowB[] = {1};
    model.ChangeChecks(rowB, CFileListModel::ECheckChange::Invert);
    QCOMPARE(model.CheckedCount(), 1);
    QCOMPARE(model.CheckedFileCount(), 1);
    model.UncheckEntry(*model.Entry(2));
    QCOMPARE(model.CheckedFileCount(), 0);
    // Removing checked rows and refilling the list take their files with them.
    model.SetAllChecked(true);
    const std::uint32_t removed[] = {static_cast<std::uint32_t>(model.NumberAt(1))};
    m_store.RemoveTargets(removed);
    QCOMPARE(model.CheckedCount(), 3);
    QCOMPARE(model.CheckedFileCount(), 1);
    model.ShowAll();
    QCOMPARE(model.CheckedFileCount(), 0);
}

void CFileListModelTest::typeAheadSearchesNamesInAnyColumn_data() {
    QTest::addColumn<int>("nColumn");
    for (int nColumn = 0; nColumn < CFileListModel::kColumnCount; ++nColumn)
        QTest::addRow("current cell in column %d", nColumn) << nColumn;
}

void CFileListModelTest::typeAheadSearchesNamesInAnyColumn() {
    QFETCH(int, nColumn);
    // No folder, size or time starts with the letters typed: only the names can match.
    RecordSource("/s", {"/m/apple", "/n/mango", "/z/zebra"});
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.setModel(&model);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setCurrentIndex(model.index(2, nColumn));
    QTest::keyClicks(&view, QStringLiteral("ma"));
    QCOMPARE(view.currentIndex().row(), 1);
    // The current cell keeps its column.
    QCOMPARE(view.currentIndex().column(), nColumn);
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(&view, QStringLiteral("z"));
    QCOMPARE(view.currentIndex().row(), 2);
}

void CFileListModelTest::removeEntries_data() {
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("removeSignals");
    QTest::addColumn<int>("resets");
    QTest::addRow("one row") << QList<int>{7} << 1 << 0;
    QTest::addRow("two runs, given out of order") << QList<int>{52, 10, 11, 12} << 2 << 0;
    QList<int> scattered;
    for (int i = 0; i < 80; i += 2)
        scattered << i;
    QTest::addRow("many scattered rows") << scattered << 0 << 1;
    QTest::addRow("every row") << [] {
        QList<int> all;
        for (int i = 0; i < 100; ++i)
            all << i;
        return all;
    }() << 1 << 0;
}

void CFileListModelTest::removeEntries() {
    QFETCH(QList<int>, rows);
    QFETCH(int, removeSignals);
    QFETCH(int, resets);
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i)
        paths.push_back("/t/f" + std::to_string(i));
    RecordSource("/s", paths);
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    model.sort(CFileListModel::ColumnName, Qt::DescendingOrder);
    model.SetAllChecked(true);
    QItemSelectionModel selection(&model);
    selection.select(model.index(90, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const std::int64_t nSelected = model.NumberAt(90);

    std::vector<std::uint32_t> doomed;
    for (const int nRow : rows)
        doomed.push_back(static_cast<std::uint32_t>(model.NumberAt(nRow)));
    std::vector<std::int64_t> expected;
    for (int i = 0; i < model.rowCount(); ++i)
        if (!rows.contains(i))
            expected.push_back(model.NumberAt(i));
    // Not shown: a number the store never gave, and a pair announced but not yet a row.
    doomed.push_back(4000);
    m_pFeed->Pair(File("/s2"), File("/t/new"));
    m_store.Announce();
    QCOMPARE(model.PendingRowCount(), 1u);
    doomed.push_back(static_cast<std::uint32_t>(m_store.Count(EResultList::Target) - 1));

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QCOMPARE(m_store.RemoveTargets(doomed), std::size_t(rows.size()) + 1);
    QVERIFY(Rows(model) == expected);
    QCOMPARE(removed.count(), removeSignals);
    QCOMPARE(reset.count(), resets);
    QCOMPARE(model.CheckedCount(), std::int64_t(expected.size()));
    QCOMPARE(model.PendingRowCount(), 0u);
    if (resets == 0 && !rows.contains(90))
        QVERIFY(SelectedEntries(selection, model) == std::vector<std::int64_t>{nSelected});
}

// Whoever changes the store, the lists drop their rows while the store still holds the
// results: every row a view hears is going can still be read then, and every row left after
// shows a stored result.
void CFileListModelTest::rowsGoWhileTheStoreStillHoldsTheirResults() {
    RecordAwkwardTargets(50);
    CFileListModel& model = MakeModel(EList::Target);
    CFileListModel sources(m_store, EList::Source);
    model.ShowAll();
    sources.ShowAll();
    model.sort(CFileListModel::ColumnFolder, Qt::AscendingOrder);
    int nReadable = 0;
    int nGone = 0;
    const auto readAll = [&](const CFileListModel& list, int nFirst, int nLast) {
        for (int i = nFirst; i <= nLast; ++i) {
            const std::optional<CFileEntry> entry = list.Entry(i);
            (entry && !entry->m_strPath.empty() ? nReadable : nGone) += 1;
        }
    };
    for (const CFileListModel* pList : {static_cast<const CFileListModel*>(&model),
                                        static_cast<const CFileListModel*>(&sources)}) {
        connect(pList, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [&, pList](const QModelIndex&, int nFirst, int nLast) {
                    readAll(*pList, nFirst, nLast);
                });
        connect(pList, &QAbstractItemModel::modelAboutToBeReset, this,
                [&, pList] { readAll(*pList, 0, pList->rowCount() - 1); });
    }

    // A file command removes pairs (and with them sources left without one).
    for (int i = 0; i < model.rowCount(); i += 3)
        model.SetChecked(i, true);
    const std::vector<std::uint32_t> doomed = model.CheckedNumbers();
    QCOMPARE(m_store.RemoveTargets(doomed), doomed.size());
    QCOMPARE(nGone, 0);
    QVERIFY(nReadable >= static_cast<int>(doomed.size()));
    QCOMPARE(std::size_t(model.rowCount()), m_store.LiveCount(EResultList::Target));
    QCOMPARE(std::size_t(sources.rowCount()), m_store.LiveCount(EResultList::Source));
    for (const CFileListModel* pList :
         {static_cast<const CFileListModel*>(&model), static_cast<const CFileListModel*>(&sources)})
        for (int i = 0; i < pList->rowCount(); ++i)
            QVERIFY(!Text(*pList, i, CFileListModel::ColumnName).isEmpty());
    QCOMPARE(model.CheckedCount(), 0);

    // Reset, a new run and a search within results clear the store.
    nReadable = 0;
    const int nRows = model.rowCount() + sources.rowCount();
    m_store.ClearResults();
    QCOMPARE(nGone, 0);
    QCOMPARE(nReadable, nRows);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(sources.rowCount(), 0);
}

void CFileListModelTest::clearEmptiesEverything() {
    RecordSource("/s", {"/t/a", "/t/b"});
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    model.SetAllChecked(true);
    model.sort(CFileListModel::ColumnSize, Qt::DescendingOrder);
    RecordSource("/s2", {"/t/c"});
    m_store.Announce();
    QSignalSpy checked(&model, &CFileListModel::CheckedCountChanged);
    model.Clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.PendingRowCount(), 0u);
    QCOMPARE(model.CheckedCount(), 0);
    QCOMPARE(checked.count(), 1);
    QCOMPARE(model.SortColumn(), -1);
    QCOMPARE(model.SortOrder(), Qt::DescendingOrder);
    m_store.ClearResults();
    QCOMPARE(model.TakeNewRows(), 0u);
}

void CFileListModelTest::iconsComeFromTheNameAndAreCachedByType() {
    CFileIconCache icons;
    // None of these files exists: the icon comes from the name alone.
    const QIcon text = icons.Icon("notes.txt");
    QVERIFY(!text.isNull());
    QCOMPARE(icons.CachedTypeCount(), 1);
    QCOMPARE(icons.Icon("OTHER.TXT").cacheKey(), text.cacheKey());
    QCOMPARE(icons.CachedTypeCount(), 1);
    QVERIFY(!icons.Icon("photo.png").isNull());
    QVERIFY(!icons.Icon("no extension").isNull());
    QVERIFY(!icons.Icon("caf\xef\xbf\xbd.txt").isNull());
    QCOMPARE(icons.CachedTypeCount(), 3);

    RecordSource("/s", {"/t/a.txt", "/t/b.png", "/t/c"});
    CFileListModel& model = MakeModel(EList::Target);
    model.ShowAll();
    for (int i = 0; i < model.rowCount(); ++i)
        QVERIFY(!model.data(model.index(i, 0), Qt::DecorationRole).value<QIcon>().isNull());
    QVERIFY(!model.data(model.index(0, 1), Qt::DecorationRole).isValid());
}

void CFileListModelTest::waitCursorOverManyRows_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("waits");
    const int nMany = static_cast<int>(CFileListModel::kWaitCursorRows);
    for (const char* pszOperation : {"sort by name", "sort by size descending", "show all",
                                     "show related", "clear", "remove scattered rows"}) {
        QTest::addRow("%s, %d rows", pszOperation, nMany) << pszOperation << nMany << true;
        QTest::addRow("%s, one row fewer", pszOperation) << pszOperation << nMany - 1 << false;
    }
}

void CFileListModelTest::waitCursorOverManyRows() {
    QFETCH(QString, operation);
    QFETCH(int, rows);
    QFETCH(bool, waits);
    // One target of source 0, the others of source 1, named out of their recording order.
    m_pFeed->Pair(File("/s0"), File("/t/first", 1));
    for (int i = 1; i < rows; ++i)
        m_pFeed->Pair(File("/s1"), File("/t/f" + std::to_string((i * 7919) % rows), i % 97));
    CFileListModel& model = MakeModel(EList::Target);
    if (operation != "show all")
        model.ShowAll();

    // The cursor as the views see it while they hear of the change.
    std::vector<int> seen;
    const auto look = [&seen] {
        const QCursor* pCursor = QGuiApplication::overrideCursor();
        seen.push_back(pCursor != nullptr ? static_cast<int>(pCursor->shape()) : -1);
    };
    for (const auto signal :
         {&QAbstractItemModel::layoutAboutToBeChanged, &QAbstractItemModel::layoutChanged})
        connect(&model, signal, this, look);
    for (const auto signal :
         {&QAbstractItemModel::modelAboutToBeReset, &QAbstractItemModel::modelReset})
        connect(&model, signal, this, look);
    connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this, look);

    if (operation == "sort by name") {
        model.sort(CFileListModel::ColumnName, Qt::AscendingOrder);
    } else if (operation == "sort by size descending") {
        model.sort(CFileListModel::ColumnSize, Qt::DescendingOrder);
    } else if (operation == "show all") {
        model.ShowAll();
        QCOMPARE(model.rowCount(), rows);
    } else if (operation == "show related") {
        const std::int64_t zero = 0;
        model.ShowRelated({&zero, 1});
        QCOMPARE(model.rowCount(), 1);
    } else if (operation == "clear") {
        model.Clear();
    } else {
        std::vector<std::uint32_t> doomed;
        for (int i = 0; i < rows; i += 3)
            doomed.push_back(static_cast<std::uint32_t>(i));
        QCOMPARE(m_store.RemoveTargets(doomed), doomed.size());
    }
    QVERIFY(!seen.empty());
    const int nExpected = waits ? static_cast<int>(Qt::WaitCursor) : -1;
    QVERIFY2(std::all_of(seen.begin(), seen.end(), [&](int n) { return n == nExpected; }),
             qPrintable(operation));
    // Given back afterwards, also when it was shown.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

// At most 40 bytes a pair beyond the file sets: the store's 8, and in the lists a row and a
// check bit per pair, with a row per source.
void CFileListModelTest::aPairCostsTheListsAFewBytes() {
    constexpr int Sources = 500;
    constexpr int PairsPerSource = 100;
    CFileListModel& targets = MakeModel(EList::Target);
    CFileListModel sources(m_store, EList::Source);
    const std::size_t nBefore =
        m_store.MemoryBytes() + targets.MemoryBytes() + sources.MemoryBytes();
    for (int i = 0; i < Sources; ++i)
        for (int k = 0; k < PairsPerSource; ++k) {
            CFileEntry target = File("/t/f");
            target.m_nInode = static_cast<std::uint64_t>(k);
            m_pFeed->Pair(File("/s/" + std::to_string(i)), target);
        }
    // The way a run brings them: announced in batches, taken in by the lists.
    m_store.Announce();
    targets.TakeNewRows();
    sources.TakeNewRows();
    targets.SetAllChecked(true);
    const std::size_t nAfter =
        m_store.MemoryBytes() + targets.MemoryBytes() + sources.MemoryBytes();
    const double fPerPair =
        static_cast<double>(nAfter - nBefore) / static_cast<double>(Sources * PairsPerSource);
    QVERIFY2(fPerPair <= 40.0, qPrintable(QString::number(fPerPair)));
    QCOMPARE(targets.rowCount(), Sources * PairsPerSource);
}

QTEST_MAIN(CFileListModelTest)
#include "tst_FileListModel.moc"
