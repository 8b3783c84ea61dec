// Catalogues written from real trees and read back: every field, the odd names, a catalogue as
// the target of a search against the same search on the folder it describes, and the files
// that are refused whole.
#include "engine/Catalogue.h"
#include "engine/BackupCheck.h"
#include "engine/SetWalker.h"
#include "engine/Similarity.h"
#include "fileops/FileOperations.h"
#include "fileops/FileOpsFixture.h"
#include "support/AwkwardTree.h"
#include "support/LoopFileSystem.h"
#include "support/RecordingHost.h"
#include "support/TempTree.h"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::array<std::uint8_t, 32> Sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int nLength = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &nLength, EVP_sha256(), nullptr);
    return digest;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Writes a catalogue of `roots`; the test fails when it cannot.
CCatalogueWriteResult WriteCatalogue(const std::string& path, const std::vector<std::string>& roots,
                                     std::vector<std::string>* pErrors = nullptr) {
    CCatalogueWriteSettings settings;
    settings.onError = [pErrors](std::string_view message) {
        if (pErrors)
            pErrors->emplace_back(message);
    };
    CCatalogueWriteResult result;
    std::string strError;
    EXPECT_TRUE(CCatalogue::Write(path, roots, settings, result, strError)) << strError;
    return result;
}

/// What a file of a set is, by its path below its root: the facts every criterion reads and
/// its digest, as text, so that two sets compare in one expectation.
std::map<std::string, std::string> Facts(const CFileSet& set, bool bDigests) {
    std::map<std::string, std::string> facts;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        const CFileSet::CFile& file = set.File(i);
        const std::string_view folder =
            FolderBelowRoot(set.Folder(i), set.FolderRootLength(file.nFolder));
        std::string key = std::string(folder) + "|" + std::string(set.Name(i));
        std::ostringstream text;
        text << file.nSize << " m" << file.timeModified << " c" << file.timeCreated;
        if (bDigests) {
            const CDigestCache::CDigests* pKnown = set.KnownDigests(i);
            text << (pKnown && pKnown->bWhole ? " digest" : " none");
            if (pKnown)
                for (const std::uint8_t n : pKnown->whole)
                    text << static_cast<int>(n) << '.';
        }
        facts[key] = text.str();
    }
    return facts;
}

CFileSet Walked(const std::vector<std::string>& roots) {
    CFileSet set;
    CSetWalker walker([] { return true; }, [](std::string_view) {});
    walker.Walk(roots, set);
    return set;
}

/// A tree of awkward names: bytes that are not UTF-8, a newline, a blank, a dot-file, an empty
/// file, and folders at several depths.
void MakeOddTree(CTempTree& tree) {
    tree.File("disk/plain.txt", "plain");
    tree.File("disk/Photos/2019/a.jpg", PatternText(300 * 1024 + 7, 'a'));
    tree.File("disk/Photos/2019/caf\xe9 latin1.jpg", "latin-1 name");
    tree.File("disk/new\nline/x", "newline folder");
    tree.File("disk/new\nline/tab\there", "tab");
    tree.File("disk/.hidden", "");
    tree.File("disk/deep/er/and/deeper/z", "z");
    tree.SetModified("disk/plain.txt", 1'000'000'000);
}

} // namespace

TEST(Catalogue, RoundTripKeepsEveryFieldAndTheRawNames) {
    CTempTree tree;
    MakeOddTree(tree);
    const std::string path = tree.Path("disk.tovcat");
    const CCatalogueWriteResult result = WriteCatalogue(path, {tree.Path("disk")});
    EXPECT_EQ(result.nFiles, 7u);
    EXPECT_EQ(result.nRead, 7u);
    EXPECT_EQ(result.nUnreadableFiles, 0u);

    CFileSet set;
    CCatalogueInfo info;
    std::string strError;
    const std::int64_t timeBefore = std::time(nullptr);
    ASSERT_TRUE(CCatalogue::Load(path, set, &info, strError)) << strError;
    EXPECT_TRUE(set.IsCatalogue());
    ASSERT_EQ(info.roots.size(), 1u);
    EXPECT_EQ(info.roots[0].strPath, tree.Path("disk"));
    EXPECT_NEAR(static_cast<double>(info.timeMade), static_cast<double>(timeBefore), 60.0);
    EXPECT_EQ(info.nFiles, 7u);
    EXPECT_EQ(info.nWithoutDigest, 0u);

    // Every field as the walk of the folder sees it, and each digest the SHA-256 of the bytes.
    const CFileSet disk = Walked({tree.Path("disk")});
    EXPECT_EQ(Facts(set, false), Facts(disk, false));
    for (std::size_t i = 0; i < set.Count(); ++i) {
        EXPECT_TRUE(set.IsCatalogueFile(i));
        EXPECT_THAT(set.Folder(i), StartsWith(path));
        EXPECT_EQ(set.FolderRootLength(set.File(i).nFolder), path.size());
        const CDigestCache::CDigests* pKnown = set.KnownDigests(i);
        ASSERT_NE(pKnown, nullptr) << set.Path(i);
        EXPECT_TRUE(pKnown->bWhole);
        const std::string below = set.Path(i).substr(path.size());
        EXPECT_EQ(pKnown->whole, Sha256(ReadFile(tree.Path("disk") + below))) << below;
    }
    // In the order of the walk, the folders named below the catalogue's own path.
    ASSERT_EQ(set.Count(), disk.Count());
    for (std::size_t i = 0; i < set.Count(); ++i)
        EXPECT_EQ(set.Path(i), path + disk.Path(i).substr(tree.Path("disk").size()));
}

TEST(Catalogue, SeveralRootsLieBelowTheirOwnPathsAndTheSameFileTwiceIsListedOnce) {
    CTempTree tree;
    tree.File("one/a.txt", "a");
    tree.File("two/sub/b.txt", "b");
    tree.File("single.txt", "single");
    const std::string path = tree.Path("both.tovcat");
    WriteCatalogue(path,
                   {tree.Path("one"), tree.Path("two"), tree.Path("single.txt"), tree.Path("one")});
    CFileSet set;
    CCatalogueInfo info;
    std::string strError;
    ASSERT_TRUE(CCatalogue::Load(path, set, &info, strError)) << strError;
    ASSERT_EQ(info.roots.size(), 3u);
    EXPECT_EQ(info.roots[0].strPath, tree.Path("one"));
    EXPECT_EQ(info.roots[1].strPath, tree.Path("two"));
    // A root that is one file is its folder.
    EXPECT_EQ(info.roots[2].strPath, tree.Root());
    ASSERT_EQ(set.Count(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {path + tree.Path("one") + "/a.txt", ""},
        {path + tree.Path("two") + "/sub/b.txt", "sub"},
        {path + tree.Root() + "/single.txt", ""},
    };
    for (std::size_t i = 0; i < set.Count(); ++i) {
        EXPECT_EQ(set.Path(i), expected[i].first);
        EXPECT_EQ(FolderBelowRoot(set.Folder(i), set.FolderRootLength(set.File(i).nFolder)),
                  expected[i].second);
    }
}

TEST(Catalogue, AFileThatChangedSinceItWasListedIsKeptWithoutADigest) {
    CTempTree tree;
    tree.File("disk/kept.txt", "kept");
    tree.File("disk/grows.txt", "before");
    const CFileSet set = Walked({tree.Path("disk")});
    WriteFile(tree.Path("disk/grows.txt"), "before, and more");

    CCatalogueWriteSettings settings;
    std::vector<std::string> errors;
    settings.onError = [&](std::string_view message) { errors.emplace_back(message); };
    CCatalogueWriteResult result;
    std::string strError;
    const std::string path = tree.Path("disk.tovcat");
    ASSERT_TRUE(CCatalogue::WriteSet(path, set, settings, result, strError)) << strError;
    EXPECT_EQ(result.nFiles, 2u);
    EXPECT_EQ(result.nRead, 1u);
    EXPECT_EQ(result.nUnreadableFiles, 1u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "cannot read file " + tree.Path("disk/grows.txt") +
                             ": it changed since it was listed; kept without a digest");

    CFileSet loaded;
    CCatalogueInfo info;
    ASSERT_TRUE(CCatalogue::Load(path, loaded, &info, strError)) << strError;
    EXPECT_EQ(info.nWithoutDigest, 1u);
    ASSERT_EQ(loaded.Count(), 2u);
    EXPECT_EQ(loaded.Name(0), "grows.txt");
    EXPECT_EQ(loaded.KnownDigests(0), nullptr);
    EXPECT_TRUE(loaded.IsCatalogueFile(0));
    ASSERT_NE(loaded.KnownDigests(1), nullptr);
    EXPECT_EQ(loaded.KnownDigests(1)->whole, Sha256("kept"));
}

TEST(Catalogue, IsToldByItsContentNotByItsName) {
    CTempTree tree;
    tree.File("disk/a", "a");
    const std::string named = tree.File("text.tovcat", "not a catalogue at all");
    const std::string other = tree.Path("catalogue.db");
    WriteCatalogue(other, {tree.Path("disk")});
    EXPECT_FALSE(CCatalogue::IsCatalogueFile(named));
    EXPECT_TRUE(CCatalogue::IsCatalogueFile(other));
    EXPECT_FALSE(CCatalogue::IsCatalogueFile(tree.Path("disk")));
    EXPECT_FALSE(CCatalogue::IsCatalogueFile(tree.Path("missing")));
    // Another program's SQLite file is no catalogue.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(tree.Path("other.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_FALSE(CCatalogue::IsCatalogueFile(tree.Path("other.sqlite")));

    std::vector<std::string> walked;
    std::vector<std::string> catalogues;
    const std::string again = tree.Link("again.tovcat", other);
    CCatalogue::SplitRoots({tree.Path("disk"), other, named, again}, walked, catalogues);
    EXPECT_EQ(walked, (std::vector<std::string>{tree.Path("disk"), named}));
    EXPECT_EQ(catalogues, (std::vector<std::string>{other}));
}

TEST(Catalogue, NeverReplacesAFileThatIsNotACatalogue) {
    CTempTree tree;
    tree.File("disk/a", "a");
    const std::string text = tree.File("notes.tovcat", "my notes");
    CCatalogueWriteSettings settings;
    CCatalogueWriteResult result;
    std::string strError;
    EXPECT_FALSE(CCatalogue::Write(text, {tree.Path("disk")}, settings, result, strError));
    EXPECT_EQ(strError, "refusing to replace " + text + ": it is not a catalogue");
    EXPECT_EQ(ReadFile(text), "my notes");
    // Nor a link, even to a catalogue.
    const std::string real = tree.Path("real.tovcat");
    WriteCatalogue(real, {tree.Path("disk")});
    const std::string link = tree.Link("link.tovcat", real);
    EXPECT_FALSE(CCatalogue::Write(link, {tree.Path("disk")}, settings, result, strError));
    EXPECT_THAT(strError, HasSubstr("it is not a catalogue"));

    // A catalogue is replaced by the new one, and no temporary file stays.
    tree.File("disk/b", "b");
    WriteCatalogue(real, {tree.Path("disk")});
    CFileSet set;
    ASSERT_TRUE(CCatalogue::Load(real, set, nullptr, strError)) << strError;
    EXPECT_EQ(set.Count(), 2u);
    const CFileSet top = Walked({tree.Root()});
    for (std::size_t i = 0; i < top.Count(); ++i)
        EXPECT_FALSE(top.Name(i).starts_with(".tov-")) << top.Path(i);
}

namespace {

/// How a catalogue file is spoilt for a refusal case.
struct CSpoilt {
    const char* pszName;
    /// Changes the file of a good catalogue at `path`.
    void (*spoil)(const std::string& path);
    const char* pszMessage; // what the refusal says after the path
};

void PatchHeader(const std::string& path, std::size_t nAt, std::uint32_t nValue) {
    std::string bytes = ReadFile(path);
    for (int k = 0; k < 4; ++k)
        bytes[nAt + static_cast<std::size_t>(k)] =
            static_cast<char>((nValue >> (24 - 8 * k)) & 0xFF);
    WriteFile(path, bytes);
}

void Execute(const std::string& path, const char* pszSql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, pszSql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

const CSpoilt SpoiltCases[] = {
    {"NewerForm", [](const std::string& path) { PatchHeader(path, 60, 2); },
     " is not a catalogue this version can read (it is of form 2, made by a newer version; this "
     "one reads form 1)"},
    {"OlderForm", [](const std::string& path) { PatchHeader(path, 60, 0); },
     " is not a catalogue this version can read (it is of form 0, made by an older version; this "
     "one reads form 1)"},
    {"CutShort",
     [](const std::string& path) {
         const std::string bytes = ReadFile(path);
         WriteFile(path, bytes.substr(0, bytes.size() / 2));
     },
     " is damaged ("},
    {"PagesOverwritten",
     [](const std::string& path) {
         std::string bytes = ReadFile(path);
         for (std::size_t i = 4096; i < bytes.size(); i += 7)
             bytes[i] = static_cast<char>(bytes[i] ^ 0xA5);
         WriteFile(path, bytes);
     },
     " is damaged ("},
    {"HeaderOnly", [](const std::string& path) { WriteFile(path, ReadFile(path).substr(0, 100)); },
     " is damaged ("},
    {"MissingTable", [](const std::string& path) { Execute(path, "DROP TABLE folders"); },
     " is damaged (a table is missing)"},
    {"TableOfOtherColumns",
     [](const std::string& path) {
         Execute(path, "DROP TABLE files; CREATE TABLE files(id INTEGER PRIMARY KEY, x)");
     },
     " is damaged (a table is missing or has other columns"},
    {"NameWithSlash",
     [](const std::string& path) { Execute(path, "UPDATE files SET name = 'a/b' WHERE id = 1"); },
     " is damaged (a file's name or size is not one a file can have); nothing of it was read"},
    {"FolderGoingUp",
     [](const std::string& path) { Execute(path, "UPDATE folders SET path = 'x/../..'"); },
     " is damaged (a folder is not below one of its roots); nothing of it was read"},
    {"ShortDigest",
     [](const std::string& path) { Execute(path, "UPDATE files SET sha256 = x'00' WHERE id = 2"); },
     " is damaged (a digest is not a SHA-256); nothing of it was read"},
};

class CRefusedCatalogue : public ::testing::TestWithParam<CSpoilt> {};

} // namespace

TEST_P(CRefusedCatalogue, IsRefusedWholeAndTheSetStaysAsItWas) {
    CTempTree tree;
    tree.File("disk/a.txt", "a");
    tree.File("disk/b/c.txt", "c");
    const std::string path = tree.Path("disk.tovcat");
    WriteCatalogue(path, {tree.Path("disk")});
    GetParam().spoil(path);
    EXPECT_TRUE(CCatalogue::IsCatalogueFile(path));

    // A set that holds a file already keeps it, and nothing else.
    CFileSet set = Walked({tree.Path("disk/a.txt")});
    ASSERT_EQ(set.Count(), 1u);
    std::string strError;
    EXPECT_FALSE(CCatalogue::Load(path, set, nullptr, strError));
    EXPECT_THAT(strError, StartsWith(path + GetParam().pszMessage));
    EXPECT_EQ(set.Count(), 1u);
    EXPECT_EQ(set.FolderCount(), 1u);
    EXPECT_FALSE(set.IsCatalogue());
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CRefusedCatalogue, ::testing::ValuesIn(SpoiltCases),
                         [](const auto& param) { return std::string(param.param.pszName); });

namespace {

/// A search against a folder and against its catalogue.
class CCatalogueSearch : public CEngineTest {
protected:
    CCatalogueSearch() {
        TovTest::MakeAwkwardTree(m_tree, "src", 7, 120);
        TovTest::MakeAwkwardTree(m_tree, "dst", 8, 120);
        // Files of the same name and time in both, for the criteria that need both.
        m_tree.File("src/same/copy.txt", "copy");
        m_tree.File("dst/same/copy.txt", "copy");
        m_tree.SetModified("src/same/copy.txt", 1'500'000'000);
        m_tree.SetModified("dst/same/copy.txt", 1'500'000'000);
        // Past the size that the content search digests whole at once: one copy, and one of
        // equal start and end that differs in the middle.
        const std::string big = PatternText(300 * 1024 + 5, 'g');
        std::string middle = big;
        middle[middle.size() / 2] ^= 1;
        m_tree.File("src/big/big.bin", big);
        m_tree.File("dst/big/copy.bin", big);
        m_tree.File("dst/big/middle.bin", middle);
        m_strCatalogue = m_tree.Path("dst.tovcat");
        WriteCatalogue(m_strCatalogue, {m_tree.Path("dst")});
        m_engine.SetKeepUnmatched(true);
    }

    /// The pairs and the unmatched sources of a search of "src" against `target`, the
    /// target's paths written as below "dst".
    std::vector<std::string> Search(const std::string& target) {
        CSearchRoots roots;
        roots.source.push_back(m_tree.Path("src"));
        roots.target.push_back(target);
        m_engine.OnStartStop(roots);
        std::vector<std::string> lines = Pairs();
        for (std::string& line : lines)
            if (const std::size_t n = line.find("dst.tovcat"); n != std::string::npos)
                line.replace(n, std::string_view("dst.tovcat").size(), "dst");
        CFileEntry entry;
        const CResultStore& store = m_engine.Store();
        for (std::uint32_t n = 0; n < store.m_nUnmatchedSources; ++n) {
            store.Entry(EResultList::Unmatched, n, entry);
            lines.push_back("unmatched " + entry.m_strPath);
        }
        return lines;
    }

    std::string m_strCatalogue;
};

struct CCriteria {
    const char* pszName;
    void (*set)(CSearchOptions& options);
};

const CCriteria CriteriaCases[] = {
    {"Name", [](CSearchOptions& o) { o.m_bName = 1; }},
    {"Extension", [](CSearchOptions& o) { o.m_bExtension = 1; }},
    {"Size", [](CSearchOptions& o) { o.m_bSize = 1; }},
    {"Modified", [](CSearchOptions& o) { o.m_bModified = 1; }},
    {"Created", [](CSearchOptions& o) { o.m_bCreated = 1; }},
    {"Path", [](CSearchOptions& o) { o.m_bPath = 1; }},
    {"NameAndSize", [](CSearchOptions& o) { o.m_bName = o.m_bSize = 1; }},
    {"NameExtensionModified",
     [](CSearchOptions& o) { o.m_bName = o.m_bExtension = o.m_bModified = 1; }},
    {"PathAndName", [](CSearchOptions& o) { o.m_bPath = o.m_bName = 1; }},
    {"Content", [](CSearchOptions& o) { o.m_bContent = 1; }},
    {"NameAndContent", [](CSearchOptions& o) { o.m_bName = o.m_bContent = 1; }},
    {"SizeAndContentWithEmptyFiles",
     [](CSearchOptions& o) { o.m_bSize = o.m_bContent = o.m_bIncludeEmpty = 1; }},
};

class CCatalogueCriteria : public CCatalogueSearch,
                           public ::testing::WithParamInterface<CCriteria> {};

} // namespace

TEST_P(CCatalogueCriteria, FindsWhatTheSearchOfTheFolderFinds) {
    m_options.m_bName = m_options.m_bExtension = m_options.m_bSize = 0;
    m_options.m_bCreated = m_options.m_bModified = m_options.m_bContent = m_options.m_bPath = 0;
    GetParam().set(m_options);
    const std::vector<std::string> onFolder = Search(m_tree.Path("dst"));
    ASSERT_TRUE(m_host.m_readErrors.empty()) << m_host.m_readErrors.front();
    const std::vector<std::string> onCatalogue = Search(m_strCatalogue);
    EXPECT_TRUE(m_host.m_readErrors.empty()) << m_host.m_readErrors.front();
    EXPECT_FALSE(onFolder.empty());
    EXPECT_EQ(onCatalogue, onFolder);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CCatalogueCriteria, ::testing::ValuesIn(CriteriaCases),
                         [](const auto& param) { return std::string(param.param.pszName); });

TEST_F(CCatalogueSearch, ACatalogueAndAFolderTogetherAreOneTargetSet) {
    m_options.m_bName = 1;
    m_options.m_bSize = 1;
    m_tree.File("more/same/copy.txt", "copy");
    CSearchRoots roots;
    roots.source.push_back(m_tree.Path("src/same"));
    roots.target.push_back(m_strCatalogue);
    roots.target.push_back(m_tree.Path("more"));
    m_engine.OnStartStop(roots);
    // The folders are walked first, then the catalogues are read.
    EXPECT_EQ(Pairs(), (std::vector<std::string>{"src/same/copy.txt -> more/same/copy.txt",
                                                 "src/same/copy.txt -> dst.tovcat/same/copy.txt"}));
}

TEST_F(CCatalogueSearch, ADamagedCatalogueIsAnUnreadableRoot) {
    m_options.m_bName = 1;
    const std::string bytes = ReadFile(m_strCatalogue);
    WriteFile(m_strCatalogue, bytes.substr(0, bytes.size() - 4096));
    CSearchRoots roots;
    roots.source.push_back(m_tree.Path("src"));
    roots.target.push_back(m_strCatalogue);
    m_engine.OnStartStop(roots);
    ASSERT_EQ(m_host.m_readErrors.size(), 1u);
    EXPECT_THAT(m_host.m_readErrors[0], StartsWith(m_strCatalogue + " is damaged ("));
    EXPECT_EQ(m_engine.m_nUnreadableFolders, 1u);
    EXPECT_EQ(m_engine.m_nTargetFiles, 0u);
}

TEST_F(CCatalogueSearch, ACatalogueIsNeverASource) {
    m_options.m_bName = 1;
    CSearchRoots roots;
    roots.source.push_back(m_strCatalogue);
    roots.source.push_back(m_tree.Path("src/same"));
    roots.target.push_back(m_tree.Path("dst"));
    m_engine.OnStartStop(roots);
    ASSERT_EQ(m_host.m_readErrors.size(), 1u);
    EXPECT_EQ(m_host.m_readErrors[0], CCatalogue::SourceRefusal(m_strCatalogue));
    EXPECT_EQ(m_engine.m_nUnreadableSourceFolders, 1u);
    EXPECT_EQ(m_engine.m_nSourceFiles, 1u);
}

namespace {

/// Records a backup check's states as "state path below its root", errors as they come.
class CBackupRecorder : public IBackupCheckHost {
public:
    void OnState(EBackupState eState, const CFileSet& set, std::size_t nFile,
                 std::size_t /*nTarget*/) override {
        const std::string_view folder =
            FolderBelowRoot(set.Folder(nFile), set.FolderRootLength(set.File(nFile).nFolder));
        m_states.push_back(std::string(BackupStateName(eState)) + " " + std::string(folder) + "|" +
                           std::string(set.Name(nFile)));
    }
    void OnReadError(std::string_view message) override { m_errors.emplace_back(message); }
    bool GoOn() override { return true; }

    std::vector<std::string> m_states;
    std::vector<std::string> m_errors;
};

std::vector<std::string> CheckBackup(CBackupRecorder& host, const std::string& source,
                                     const std::string& target) {
    CBackupCheck check(host, CPathPatterns(), CFilterSettings(), CFilterSettings());
    EXPECT_TRUE(check.Run({source}, {target}));
    return host.m_states;
}

} // namespace

TEST(Catalogue, ChecksABackupAsTheDiskItDescribes) {
    CTempTree tree;
    const std::string big = PatternText(3 * 1024 * 1024 + 1, 'b');
    tree.File("card/same.txt", "same");
    tree.File("backup/same.txt", "same");
    tree.File("card/DCIM/big.raw", big);
    tree.File("backup/dcim/BIG.RAW", big.substr(0, big.size() - 1) + "x");
    tree.File("card/missing.txt", "m");
    tree.File("backup/extra.txt", "e");
    tree.File("card/empty", "");
    tree.File("backup/empty", "");
    tree.File("card/unread.txt", "u");
    tree.File("backup/unread.txt", "u");
    const CFileSet backup = Walked({tree.Path("backup")});
    // One file changes after it is listed: the catalogue keeps it without a digest.
    const std::string catalogue = tree.Path("backup.tovcat");
    WriteFile(tree.Path("backup/unread.txt"), "uu");
    CCatalogueWriteSettings settings;
    CCatalogueWriteResult result;
    std::string strError;
    ASSERT_TRUE(CCatalogue::WriteSet(catalogue, backup, settings, result, strError)) << strError;
    WriteFile(tree.Path("backup/unread.txt"), "u");

    CBackupRecorder onFolder;
    const std::vector<std::string> expected =
        CheckBackup(onFolder, tree.Path("card"), tree.Path("backup"));
    CBackupRecorder onCatalogue;
    std::vector<std::string> states = CheckBackup(onCatalogue, tree.Path("card"), catalogue);
    // The file without a digest gets no state, but a message; everything else as on the disk.
    ASSERT_EQ(onCatalogue.m_errors.size(), 1u);
    EXPECT_EQ(onCatalogue.m_errors[0],
              "cannot read file " + catalogue + "/unread.txt: the catalogue holds no digest of it");
    std::vector<std::string> withoutUnread = expected;
    std::erase(withoutUnread, "same |unread.txt");
    EXPECT_EQ(states, withoutUnread);
    EXPECT_THAT(expected, ::testing::Contains("differs DCIM|big.raw"));
}

// The disk a catalogue describes is named by its file system's label and UUID, as a person
// finds it again.
TEST(Catalogue, NamesTheFileSystemOfEachRootByLabelAndUuid) {
    CTempTree tree;
    tree.Folder("mnt");
    TovTest::CLoopFileSystem disk(tree.Path("disk.img"), "12345678-9abc-4def-8123-456789abcdef");
    if (std::system(("e2label '" + tree.Path("disk.img") + "' 'Backup 1' 2>/dev/null").c_str()) !=
            0 ||
        !disk.Mount(tree.Path("mnt")))
        GTEST_SKIP() << (disk.Why().empty() ? "cannot label an ext4 image" : disk.Why());
    tree.File("mnt/photo.jpg", "photo");
    const std::string path = tree.Path("disk.tovcat");
    WriteCatalogue(path, {tree.Path("mnt")});
    CCatalogueInfo info;
    std::string strError;
    ASSERT_TRUE(CCatalogue::ReadInfo(path, info, strError)) << strError;
    ASSERT_EQ(info.roots.size(), 1u);
    EXPECT_EQ(info.roots[0].strPath, tree.Path("mnt"));
    EXPECT_EQ(info.roots[0].strLabel, "Backup 1");
    EXPECT_EQ(info.roots[0].strUuid, "12345678-9abc-4def-8123-456789abcdef");
    EXPECT_THAT(info.roots[0].strFileSystem, HasSubstr("12345678-9abc-4def-8123-456789abcdef"));
    EXPECT_EQ(info.nFiles, 1u);
}

// A file the catalogue holds no digest of is never taken for a copy: it is named as one whose
// content is not known.
TEST_F(CCatalogueSearch, AFileWithoutADigestIsNoCopy) {
    m_tree.File("card/kept.txt", "kept");
    m_tree.File("card/changed.txt", "before");
    m_tree.File("disk/kept.txt", "kept");
    m_tree.File("disk/changed.txt", "before");
    const CFileSet disk = Walked({m_tree.Path("disk")});
    WriteFile(m_tree.Path("disk/changed.txt"), "before!");
    const std::string catalogue = m_tree.Path("disk.tovcat");
    CCatalogueWriteSettings settings;
    CCatalogueWriteResult result;
    std::string strError;
    ASSERT_TRUE(CCatalogue::WriteSet(catalogue, disk, settings, result, strError)) << strError;
    ASSERT_EQ(result.nUnreadableFiles, 1u);

    m_options.m_bName = m_options.m_bExtension = m_options.m_bSize = 0;
    m_options.m_bCreated = m_options.m_bModified = m_options.m_bPath = 0;
    m_options.m_bContent = 1;
    CSearchRoots roots;
    roots.source.push_back(m_tree.Path("card"));
    roots.target.push_back(catalogue);
    m_engine.OnStartStop(roots);
    EXPECT_EQ(Pairs(), (std::vector<std::string>{"card/kept.txt -> disk.tovcat/kept.txt"}));
    ASSERT_EQ(m_host.m_readErrors.size(), 1u);
    EXPECT_THAT(m_host.m_readErrors[0], HasSubstr(catalogue + "/changed.txt"));
    EXPECT_EQ(m_engine.m_nUnreadableFiles, 1u);
}

TEST(Catalogue, LeavesOutWhatASearchLeavesOut) {
    CTempTree tree;
    tree.File("disk/keep.txt", "k");
    tree.File("disk/scratch.tmp", "t");
    tree.File("disk/cache/inside.txt", "c");
    CCatalogueWriteSettings settings;
    std::string strError;
    ASSERT_TRUE(settings.leftOut.Add("*.tmp", strError)) << strError;
    ASSERT_TRUE(settings.leftOut.Add("cache/", strError)) << strError;
    CCatalogueWriteResult result;
    const std::string path = tree.Path("disk.tovcat");
    ASSERT_TRUE(CCatalogue::Write(path, {tree.Path("disk")}, settings, result, strError))
        << strError;
    CFileSet set;
    ASSERT_TRUE(CCatalogue::Load(path, set, nullptr, strError)) << strError;
    ASSERT_EQ(set.Count(), 1u);
    EXPECT_EQ(set.Path(0), path + "/keep.txt");
}

// A catalogue's files are not on a disk: a command leaves them alone, and says why, before it
// asks anything about them.
TEST_F(CCatalogueSearch, ItsFilesAreNeitherDeletedNorMoved) {
    m_options.m_bName = m_options.m_bExtension = m_options.m_bSize = 0;
    m_options.m_bCreated = m_options.m_bModified = m_options.m_bPath = 0;
    m_options.m_bContent = 1;
    CSearchRoots roots;
    roots.source.push_back(m_tree.Path("src/same"));
    roots.target.push_back(m_strCatalogue);
    m_engine.OnStartStop(roots);
    ASSERT_EQ(Pairs(), (std::vector<std::string>{"src/same/copy.txt -> dst.tovcat/same/copy.txt"}));
    const std::string bytes = ReadFile(m_strCatalogue);
    const std::string reason =
        "left alone: T/dst.tovcat/same/copy.txt: it lies in a catalogue, not on a disk\n";
    {
        TovTest::CFakeTargetList list(m_engine.Store());
        list.CheckAll();
        TovTest::CScriptedPrompt prompt(m_tree.Root());
        CFileOperations(m_engine.Store(), list, prompt).DeleteCheckedFiles();
        EXPECT_EQ(prompt.Log(), "ask: Delete 1 checked files? This cannot be undone.\n" + reason);
    }
    {
        TovTest::CFakeTargetList list(m_engine.Store());
        list.CheckAll();
        TovTest::CScriptedPrompt prompt(m_tree.Root());
        prompt.m_folder = m_tree.Folder("moved");
        CFileOperations(m_engine.Store(), list, prompt).MoveCheckedFiles();
        EXPECT_EQ(prompt.Log(), "choose folder\nask: Move 1 checked files to T/moved?\n" + reason);
    }
    // Found by name alone (copy.txt and copy.bin), the bytes are compared before a delete,
    // and a file whose bytes would be lost is asked about: never a catalogue's.
    m_options.m_bContent = 0;
    m_options.m_bName = 1;
    m_engine.OnStartStop(roots);
    {
        TovTest::CFakeTargetList list(m_engine.Store());
        list.CheckAll();
        TovTest::CScriptedPrompt prompt(m_tree.Root());
        CFileOperations(m_engine.Store(), list, prompt).DeleteCheckedFiles();
        EXPECT_EQ(prompt.Log(), "ask: Delete 2 checked files? This cannot be undone.\n"
                                "left alone: T/dst.tovcat/big/copy.bin: it lies in a catalogue, "
                                "not on a disk\n" +
                                    reason);
    }
    EXPECT_EQ(ReadFile(m_strCatalogue), bytes);
    EXPECT_EQ(ReadFile(m_tree.Path("src/same/copy.txt")), "copy");
}

// Saved as entries for a search within results, a catalogue's files stay catalogue files:
// never opened, and never called copies without the digests the catalogue held.
TEST_F(CCatalogueSearch, ASearchWithinResultsNeverOpensItsFiles) {
    m_options.m_bName = 1;
    m_options.m_bExtension = m_options.m_bSize = m_options.m_bCreated = 0;
    m_options.m_bModified = m_options.m_bPath = m_options.m_bContent = 0;
    CSearchRoots roots;
    roots.source.push_back(m_tree.Path("src/same"));
    roots.target.push_back(m_strCatalogue);
    m_engine.OnStartStop(roots);
    ASSERT_EQ(Pairs().size(), 2u);
    m_options.m_bContent = 1;
    m_options.m_bSearchWithinResults = 1;
    m_engine.OnStartStop(roots);
    // The saved results keep the catalogue's digests: copy.txt, the one with its source's
    // bytes, is still a copy, and nothing was opened or failed.
    EXPECT_EQ(Pairs(), (std::vector<std::string>{"src/same/copy.txt -> dst.tovcat/same/copy.txt"}));
    EXPECT_EQ(m_engine.m_nUnreadableFiles, 0u);
    EXPECT_TRUE(m_host.m_readErrors.empty());
}
