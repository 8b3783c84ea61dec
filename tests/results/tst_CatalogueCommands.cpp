// Save Catalogue and Forget Remembered Contents as the user meets them: the questions, the file
// chosen, the writing behind its progress window and the box at the end, on real folders, a
// real cache in a temporary cache folder, and catalogues read back with `CCatalogue::Load`.
#include "results/CatalogueCommands.h"

#include "engine/Catalogue.h"
#include "engine/DigestCache.h"
#include "engine/FileSet.h"
#include "engine/SetWalker.h"
#include "support/Environment.h"
#include "support/TempTree.h"
#include "ui/MessageBox.h"
#include "ui/ProgressDlg.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using TovCatalogueCommands::CCatalogueSubjects;

/// Answers the boxes in the user's place: each question with the next of `answers` (Yes when
/// none is left), every other box with OK; and keeps what each said.
class CBoxAnswers {
public:
    explicit CBoxAnswers(std::deque<QMessageBox::StandardButton> answers = {})
        : m_answers(std::move(answers)) {
        m_previous = TovMessageBox::SetAnswerHook([this](const TovMessageBox::CRequest& r) {
            m_boxes.push_back(r);
            if (r.icon != QMessageBox::Question)
                return QMessageBox::Ok;
            if (m_answers.empty())
                return QMessageBox::Yes;
            const QMessageBox::StandardButton answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
    }
    ~CBoxAnswers() { TovMessageBox::SetAnswerHook(m_previous); }
    CBoxAnswers(const CBoxAnswers&) = delete;
    CBoxAnswers& operator=(const CBoxAnswers&) = delete;

    [[nodiscard]] QStringList Texts() const {
        QStringList texts;
        for (const auto& box : m_boxes)
            texts << box.strText;
        return texts;
    }

    std::vector<TovMessageBox::CRequest> m_boxes;

private:
    std::deque<QMessageBox::StandardButton> m_answers;
    TovMessageBox::AnswerHook m_previous;
};

/// Puts `path` in the place of the save dialog while it lives, and counts the calls.
class CSavePath {
public:
    explicit CSavePath(std::optional<std::string> path) {
        m_previous = TovCatalogueCommands::SetSavePathChooser(
            [this, path](QWidget*, const QString& strSuggested) {
                ++m_nAsked;
                m_strSuggested = strSuggested;
                return path;
            });
    }
    ~CSavePath() { TovCatalogueCommands::SetSavePathChooser(m_previous); }
    CSavePath(const CSavePath&) = delete;
    CSavePath& operator=(const CSavePath&) = delete;

    int m_nAsked = 0;
    QString m_strSuggested;

private:
    TovCatalogueCommands::SavePathChooser m_previous;
};

/// The names of the files of a set, sorted, with the folder below the root.
QStringList NamesBelowRoot(const CFileSet& set) {
    QStringList names;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        const std::uint32_t nFolder = set.File(i).nFolder;
        const std::string_view folder =
            set.FolderPath(nFolder).substr(set.FolderRootLength(nFolder));
        names << QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size())) +
                     QLatin1Char('|') + QString::fromStdString(std::string(set.Name(i)));
    }
    names.sort();
    return names;
}

std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

class CCatalogueCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void savesTheCheckedFolders();
    void savesTheTargetsOfTheLastSearch();
    void noAnswerWritesNothing();
    void refusesWhenThereIsNothingToCatalogue();
    void neverReplacesWhatIsNoCatalogue();
    void cancelLeavesNoFile();
    void forgetEmptiesTheCache();

private:
    /// The cache folder of the tests' caches, in place of the user's.
    QTemporaryDir m_cacheHome;
    std::unique_ptr<TovTest::CEnvironment> m_pEnvironment;
    CTempTree m_tree;
    QWidget m_window;
};

void CCatalogueCommandsTest::initTestCase() {
    QVERIFY(m_cacheHome.isValid());
    m_pEnvironment = std::make_unique<TovTest::CEnvironment>(
        std::initializer_list<TovTest::CEnvironment::CVariable>{
            {"XDG_CACHE_HOME", m_cacheHome.path().toStdString()}});
    m_tree.File("disk/Photos/a.jpg", "aaaa");
    m_tree.File("disk/Photos/b.jpg", "bbbbbbbb");
    m_tree.File("disk/notes.txt", "notes");
    m_tree.Folder("out");
}

void CCatalogueCommandsTest::savesTheCheckedFolders() {
    // A checked catalogue among the targets is left out, and the question says so.
    const std::string strOther = m_tree.Path("out/other.tovcat");
    {
        CCatalogueWriteResult result;
        std::string strError;
        QVERIFY(CCatalogue::Write(strOther, {m_tree.Path("disk/Photos")}, {}, result, strError));
    }
    auto pCache = std::make_shared<CDigestCache>();
    QVERIFY(pCache->IsOpen());
    const std::uint64_t nRowsBefore = pCache->RowCount();
    CBoxAnswers boxes;
    // Typed without its ending.
    CSavePath choice(m_tree.Path("out/disk"));
    CCatalogueSubjects subjects;
    subjects.checkedTargets = {m_tree.Path("disk"), strOther};
    QVERIFY(TovCatalogueCommands::SaveCatalogueInteractive(&m_window, subjects, pCache));

    QCOMPARE(choice.m_nAsked, 1);
    QVERIFY2(choice.m_strSuggested.endsWith(QStringLiteral("/disk.tovcat")),
             qPrintable(choice.m_strSuggested));
    QCOMPARE(boxes.m_boxes.size(), std::size_t{2});
    QCOMPARE(boxes.m_boxes[0].icon, QMessageBox::Question);
    QVERIFY2(boxes.m_boxes[0].strText.startsWith(
                 QStringLiteral("Save a catalogue of the checked target folder?")),
             qPrintable(boxes.m_boxes[0].strText));
    QVERIFY(boxes.m_boxes[0].strText.contains(QString::fromStdString(m_tree.Path("disk"))));
    QVERIFY(boxes.m_boxes[0].strText.contains(QStringLiteral("catalogues are left out")));
    // The end: how many, and where.
    const std::string strWritten = m_tree.Path("out/disk.tovcat");
    QCOMPARE(boxes.m_boxes[1].icon, QMessageBox::Information);
    QVERIFY2(
        boxes.m_boxes[1].strText.contains(QStringLiteral("A catalogue of 3 files was written")),
        qPrintable(boxes.m_boxes[1].strText));
    QVERIFY(boxes.m_boxes[1].strText.contains(QString::fromStdString(strWritten)));

    CFileSet loaded;
    CCatalogueInfo info;
    std::string strError;
    QVERIFY2(CCatalogue::Load(strWritten, loaded, &info, strError), strError.c_str());
    QCOMPARE(NamesBelowRoot(loaded),
             (QStringList{QStringLiteral("/Photos|a.jpg"), QStringLiteral("/Photos|b.jpg"),
                          QStringLiteral("|notes.txt")}));
    QCOMPARE(info.nWithoutDigest, std::uint64_t{0});
    QCOMPARE(info.roots.size(), std::size_t{1});
    QCOMPARE(info.roots[0].strPath, m_tree.Path("disk"));
    // What was read is remembered for the next search.
    QVERIFY(pCache->Flush(std::chrono::seconds(10), strError));
    QCOMPARE(pCache->RowCount(), nRowsBefore + 3);

    // Saved again onto itself, the catalogue is replaced only after the question.
    {
        CBoxAnswers again({QMessageBox::Yes, QMessageBox::No});
        CSavePath same(strWritten);
        QVERIFY(!TovCatalogueCommands::SaveCatalogueInteractive(&m_window, subjects, nullptr));
        QCOMPARE(again.m_boxes.size(), std::size_t{2});
        QVERIFY2(again.m_boxes[1].strText.contains(QStringLiteral("already exists")),
                 qPrintable(again.m_boxes[1].strText));
    }
    QVERIFY(CCatalogue::Load(strWritten, loaded, nullptr, strError));
    QVERIFY(std::remove(strWritten.c_str()) == 0);
    QVERIFY(std::remove(strOther.c_str()) == 0);
}

void CCatalogueCommandsTest::savesTheTargetsOfTheLastSearch() {
    // The last search's targets as its walk listed them; since then a file has come, which
    // the catalogue of that search does not hold.
    auto pSet = std::make_shared<CFileSet>();
    {
        CSetWalker walker([] { return true; }, [](std::string_view) {});
        QVERIFY(walker.Walk({m_tree.Path("disk/Photos")}, *pSet));
    }
    m_tree.File("disk/Photos/c.jpg", "new");
    CBoxAnswers boxes;
    CSavePath choice(m_tree.Path("out/last.tovcat"));
    CCatalogueSubjects subjects;
    subjects.pLastTargets = pSet;
    subjects.checkedTargets = {m_tree.Path("disk")};
    QVERIFY(TovCatalogueCommands::SaveCatalogueInteractive(&m_window, subjects, nullptr));
    QCOMPARE(boxes.m_boxes.size(), std::size_t{2});
    QCOMPARE(boxes.m_boxes[0].strText,
             QStringLiteral("Save a catalogue of the 2 target files of the last search?"));
    QVERIFY(boxes.m_boxes[1].strText.contains(QStringLiteral("A catalogue of 2 files")));

    CFileSet loaded;
    std::string strError;
    QVERIFY2(CCatalogue::Load(m_tree.Path("out/last.tovcat"), loaded, nullptr, strError),
             strError.c_str());
    QCOMPARE(NamesBelowRoot(loaded),
             (QStringList{QStringLiteral("|a.jpg"), QStringLiteral("|b.jpg")}));
    QVERIFY(std::remove(m_tree.Path("out/last.tovcat").c_str()) == 0);
    QVERIFY(std::remove(m_tree.Path("disk/Photos/c.jpg").c_str()) == 0);
}

void CCatalogueCommandsTest::noAnswerWritesNothing() {
    auto pSet = std::make_shared<CFileSet>();
    {
        CSetWalker walker([] { return true; }, [](std::string_view) {});
        QVERIFY(walker.Walk({m_tree.Path("disk")}, *pSet));
    }
    CCatalogueSubjects subjects;
    subjects.pLastTargets = pSet;
    subjects.checkedTargets = {m_tree.Path("disk")};
    // No to the last search, then No to the checked folders: nothing is asked for a file.
    {
        CBoxAnswers boxes({QMessageBox::No, QMessageBox::No});
        CSavePath choice(m_tree.Path("out/none.tovcat"));
        QVERIFY(!TovCatalogueCommands::SaveCatalogueInteractive(&m_window, subjects, nullptr));
        QCOMPARE(boxes.m_boxes.size(), std::size_t{2});
        QVERIFY(
            boxes.m_boxes[1].strText.contains(QStringLiteral("checked target folder instead?")));
        QCOMPARE(choice.m_nAsked, 0);
    }
    // The file dialog cancelled.
    {
        CBoxAnswers boxes;
        CSavePath choice(std::nullopt);
        QVERIFY(!TovCatalogueCommands::SaveCatalogueInteractive(&m_window, subjects, nullptr));
        QCOMPARE(choice.m_nAsked, 1);
        QCOMPARE(boxes.m_boxes.size(), std::size_t{1});
    }
    QVERIFY(FolderEntries(m_tree.Path("out")).empty());
}

void CCatalogueCommandsTest::refusesWhenThereIsNothingToCatalogue() {
    const std::string strOther = m_tree.Path("out/only.tovcat");
    {
        CCatalogueWriteResult result;
        std::string strError;
        QVERIFY(CCatalogue::Write(strOther, {m_tree.Path("disk")}, {}, result, strError));
    }
    struct CCase {
        const char* pszName;
        std::vector<std::string> checked;
        const char* pszSays;
    };
    const CCase cases[] = {
        {"nothing checked, no search", {}, "check the target folders first, or run a search"},
        {"only a catalogue checked", {strOther}, "the checked targets are catalogues already"},
    };
    for (const CCase& c : cases) {
        CBoxAnswers boxes;
        CSavePath choice(m_tree.Path("out/x.tovcat"));
        CCatalogueSubjects subjects;
        subjects.pLastTargets = std::make_shared<CFileSet>(); // a search that found no target
        subjects.checkedTargets = c.checked;
        QVERIFY2(!TovCatalogueCommands::SaveCatalogueInteractive(&m_window, subjects, nullptr),
                 c.pszName);
        QCOMPARE(boxes.m_boxes.size(), std::size_t{1});
        QCOMPARE(boxes.m_boxes[0].icon, QMessageBox::Critical);
        QVERIFY2(boxes.m_boxes[0].strText.contains(QString::fromLatin1(c.pszSays)),
                 qPrintable(boxes.m_boxes[0].strText));
        QCOMPARE(choice.m_nAsked, 0);
    }
    QCOMPARE(FolderEntries(m_tree.Path("out")), std::vector<std::string>{"only.tovcat"});
    QVERIFY(std::remove(strOther.c_str()) == 0);
}

void CCatalogueCommandsTest::neverReplacesWhatIsNoCatalogue() {
    const std::string strLetter = m_tree.File("out/letter.tovcat", "Dear ...");
    CBoxAnswers boxes;
    CSavePath choice(strLetter);
    CCatalogueSubjects subjects;
    subjects.checkedTargets = {m_tree.Path("disk")};
    QVERIFY(!TovCatalogueCommands::SaveCatalogueInteractive(&m_window, subjects, nullptr));
    // Not asked about (it is no catalogue), and refused by the writing with its reason.
    QCOMPARE(boxes.m_boxes.size(), std::size_t{2});
    QCOMPARE(boxes.m_boxes[1].icon, QMessageBox::Warning);
    QVERIFY2(boxes.m_boxes[1].strText.startsWith(QStringLiteral("The catalogue was not written:")),
             qPrintable(boxes.m_boxes[1].strText));
    QVERIFY2(boxes.m_boxes[1].strText.contains(QStringLiteral("it is not a catalogue")),
             qPrintable(boxes.m_boxes[1].strText));
    QCOMPARE(ReadBytes(strLetter), std::string("Dear ..."));
    QCOMPARE(FolderEntries(m_tree.Path("out")), std::vector<std::string>{"letter.tovcat"});
    QVERIFY(std::remove(strLetter.c_str()) == 0);
}

void CCatalogueCommandsTest::cancelLeavesNoFile() {
    // Large sparse files: reading them whole takes seconds, long enough to cancel in the middle.
    CTempTree big;
    for (int i = 0; i < 4; ++i)
        big.SparseFile("disk/big" + std::to_string(i), std::uint64_t{4} << 30);
    const std::string strOut = big.Folder("out");
    CBoxAnswers boxes;
    CSavePath choice(strOut + "/big.tovcat");
    CCatalogueSubjects subjects;
    subjects.checkedTargets = {big.Path("disk")};

    // Cancel as soon as the progress window is up, as the user would.
    bool bCancelled = false;
    QTimer presser;
    presser.setInterval(10);
    connect(&presser, &QTimer::timeout, this, [&] {
        auto* pProgress = m_window.findChild<CProgressDlg*>();
        if (pProgress != nullptr && pProgress->isVisible() && !bCancelled) {
            QTest::mouseClick(pProgress->CancelButton(), Qt::LeftButton);
            bCancelled = pProgress->IsCancelled();
        }
    });
    presser.start();
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!TovCatalogueCommands::SaveCatalogueInteractive(&m_window, subjects, nullptr));
    presser.stop();
    QVERIFY(bCancelled);
    // Stopped well within the bound, not given up on.
    QVERIFY2(elapsed.elapsed() < std::chrono::milliseconds(TovCatalogueCommands::StopWait).count(),
             qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(boxes.m_boxes.size(), std::size_t{2});
    QCOMPARE(boxes.m_boxes[1].strText,
             QStringLiteral("Writing the catalogue was stopped; no catalogue was saved."));
    // Neither the catalogue nor anything half written.
    QVERIFY(FolderEntries(strOut).empty());
}

void CCatalogueCommandsTest::forgetEmptiesTheCache() {
    CDigestCache cache;
    QVERIFY(cache.IsOpen());
    CDigestCache::CDigests digests;
    digests.bWhole = true;
    digests.whole.fill(7);
    for (std::uint64_t n = 1; n <= 3; ++n)
        cache.Store({"fs:test", n, 100 + n, 1700000000, 0x1234 + n}, digests);
    std::string strError;
    QVERIFY(cache.Flush(std::chrono::seconds(10), strError));
    const std::uint64_t nRows = cache.RowCount();
    QVERIFY(nRows >= 3);

    // No forgets nothing.
    {
        CBoxAnswers boxes({QMessageBox::No});
        QVERIFY(!TovCatalogueCommands::ForgetRememberedContentsInteractive(&m_window, cache));
        QCOMPARE(boxes.m_boxes.size(), std::size_t{1});
        QCOMPARE(boxes.m_boxes[0].icon, QMessageBox::Question);
        QVERIFY(boxes.m_boxes[0].strText.startsWith(
            QStringLiteral("Forget the remembered contents of every file?")));
        QCOMPARE(cache.RowCount(), nRows);
    }
    {
        CBoxAnswers boxes({QMessageBox::Yes});
        QVERIFY(TovCatalogueCommands::ForgetRememberedContentsInteractive(&m_window, cache));
        QCOMPARE(boxes.m_boxes.size(), std::size_t{2});
        QCOMPARE(boxes.m_boxes[1].icon, QMessageBox::Information);
        QCOMPARE(boxes.m_boxes[1].strText,
                 QStringLiteral("The remembered contents of every file were forgotten."));
        QCOMPARE(cache.RowCount(), std::uint64_t{0});
    }
    // The cache is still in use afterwards.
    cache.Store({"fs:test", 9, 109, 1700000000, 0x99}, digests);
    QVERIFY(cache.Flush(std::chrono::seconds(10), strError));
    QCOMPARE(cache.RowCount(), std::uint64_t{1});
}

QTEST_MAIN(CCatalogueCommandsTest)
#include "tst_CatalogueCommands.moc"
