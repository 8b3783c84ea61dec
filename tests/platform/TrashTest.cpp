#include "platform/Trash.h"
#include "platform/FileSystem.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// The user "nobody", to whom tests that run as root give folders.
constexpr uid_t kNobody = 65534;

/// Sets an environment variable for one test and puts back what it was.
class CEnvironmentVariable {
public:
    explicit CEnvironmentVariable(const char* pszName) : m_pszName(pszName) {
        if (const char* pszOld = std::getenv(pszName))
            m_old = pszOld;
    }
    ~CEnvironmentVariable() {
        if (m_old)
            setenv(m_pszName, m_old->c_str(), 1);
        else
            unsetenv(m_pszName);
    }
    CEnvironmentVariable(const CEnvironmentVariable&) = delete;
    CEnvironmentVariable& operator=(const CEnvironmentVariable&) = delete;
    void Set(const std::string& value) { setenv(m_pszName, value.c_str(), 1); }
    void Unset() { unsetenv(m_pszName); }

private:
    const char* m_pszName;
    std::optional<std::string> m_old;
};

/// Works in another folder while the object lives.
class CWorkingFolder {
public:
    explicit CWorkingFolder(const std::string& folder) : m_old(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CWorkingFolder() {
        std::error_code error;
        fs::current_path(m_old, error);
    }
    CWorkingFolder(const CWorkingFolder&) = delete;
    CWorkingFolder& operator=(const CWorkingFolder&) = delete;

private:
    fs::path m_old;
};

/// A tmpfs mounted on `folder` while the object lives: a second file system, with a top folder
/// of its own. `Path()` is empty, and `Error()` says why, where it cannot be mounted (not root).
class CMountedTmpfs {
public:
    explicit CMountedTmpfs(const std::string& folder) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (mount("tovtest", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") ==
            0)
            m_path = folder;
        else
            m_nError = errno;
    }
    ~CMountedTmpfs() {
        if (!m_path.empty())
            umount2(m_path.c_str(), MNT_DETACH);
    }
    CMountedTmpfs(const CMountedTmpfs&) = delete;
    CMountedTmpfs& operator=(const CMountedTmpfs&) = delete;
    [[nodiscard]] const std::string& Path() const { return m_path; }
    [[nodiscard]] int Error() const { return m_nError; }

private:
    std::string m_path;
    int m_nError = 0;
};

/// What a call gave.
struct CTrashResult {
    bool bTrashed = false;
    std::string strError;
};

/// Holds `folder`, looks at its entry `name` as a caller does, runs `afterCheck` (what happens
/// between the caller's look and the call), then trashes the entry; `beforeRename` runs at the
/// last moment before the rename.
CTrashResult TrashEntry(const std::string& folder, const std::string& name,
                        const std::function<void()>& afterCheck = {},
                        const std::function<void()>& beforeRename = {}) {
    const CFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        return {false, "(test) cannot open " + folder};
    CFileStat stat;
    int nError = 0;
    if (!StatAt(dir.Get(), name.c_str(), false, stat, nError))
        return {false, "(test) cannot examine the entry: " + ErrorText(nError)};
    if (afterCheck)
        afterCheck();
    CTrashResult result;
    result.bTrashed = beforeRename ? MoveToTrashAtWithPause(dir.Get(), name.c_str(), stat,
                                                            beforeRename, result.strError)
                                   : MoveToTrashAt(dir.Get(), name.c_str(), stat, result.strError);
    return result;
}

/// The names in a folder, sorted; empty when it does not exist.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RealPathOf(const std::string& path) {
    std::string real;
    int nError = 0;
    if (!RealPath(path, real, nError))
        throw std::runtime_error("cannot resolve " + path);
    return real;
}

/// Undoes percent-encoding as any program that restores from the Trash does.
std::string PercentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// A note of the Trash, read as a restoring program reads it.
struct CNote {
    bool bWellFormed = false;
    std::string strRawPath;
    std::string strPath;
    std::string strDate;
    std::string strText;
};

CNote ReadNote(const std::string& path) {
    CNote note;
    note.strText = ReadText(path);
    static const std::regex form("\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=([^\n]*)\n");
    std::smatch match;
    if (!std::regex_match(note.strText, match, form))
        return note;
    note.bWellFormed = true;
    note.strRawPath = match[1];
    note.strPath = PercentDecode(note.strRawPath);
    note.strDate = match[2];
    return note;
}

/// Whether a deletion date is local time of the last few minutes, in the required form.
bool IsRecentLocalDate(const std::string& date) {
    if (!std::regex_match(date, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")))
        return false;
    std::tm local{};
    if (strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &local) == nullptr)
        return false;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    const std::time_t now = std::time(nullptr);
    return when <= now + 2 && when >= now - 300;
}

/// One trashed file: its name in `files`, and its note.
struct CEntry {
    std::string strName;
    CNote note;
};

/// The trashed files of a Trash folder with their notes, in name order, checked to be pairs.
std::vector<CEntry> EntriesOf(const std::string& trash) {
    std::vector<CEntry> entries;
    const std::vector<std::string> files = NamesIn(trash + "/files");
    const std::vector<std::string> notes = NamesIn(trash + "/info");
    EXPECT_EQ(files.size(), notes.size()) << "every trashed file has its note and no more";
    for (const std::string& name : files) {
        EXPECT_LE(name.size() + 10, 255U) << "the note's name fits";
        EXPECT_EQ(std::count(notes.begin(), notes.end(), name + ".trashinfo"), 1)
            << "a note for " << name;
        entries.push_back({name, ReadNote(trash + "/info/" + name + ".trashinfo")});
        EXPECT_TRUE(entries.back().note.bWellFormed) << entries.back().note.strText;
    }
    return entries;
}

/// A temporary tree with a home folder of its own (T/home, no data folders in it yet) and no
/// XDG_DATA_HOME, as on a fresh account.
class TrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tree.Folder("home");
        m_home.Set(m_tree.Path("home"));
        m_data.Unset();
    }

    [[nodiscard]] std::string HomeTrash() const { return m_tree.Path("home/.local/share/Trash"); }

    CTempTree m_tree;
    CEnvironmentVariable m_home{"HOME"};
    CEnvironmentVariable m_data{"XDG_DATA_HOME"};
};

// ---------------------------------------------------------------------------------------------
// The home Trash on a fresh account, and names that a note must carry byte for byte.

struct CNameCase {
    const char* pszRow;
    std::string name;
};

/// The row's name, for the test log.
void PrintTo(const CNameCase& row, std::ostream* pOut) {
    *pOut << row.pszRow;
}

class TrashNameTest : public TrashTest, public ::testing::WithParamInterface<CNameCase> {};

TEST_P(TrashNameTest, GoesToAFreshHomeTrashWithANoteThatGivesItsPathBack) {
    const std::string& name = GetParam().name;
    const std::string file = m_tree.File("src/" + name, "content of " + name);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(lstat(file.c_str(), &before), 0);

    const CTrashResult result = TrashEntry(m_tree.Path("src"), name);
    ASSERT_TRUE(result.bTrashed) << result.strError;
    EXPECT_FALSE(Exists(file));

    // The data folders and the Trash were made, each closed to other users.
    for (const char* folder : {".local", ".local/share", ".local/share/Trash",
                               ".local/share/Trash/files", ".local/share/Trash/info"})
        EXPECT_EQ(ModeOf(m_tree.Path("home/") + folder), 0700U) << folder;

    const std::vector<CEntry> entries = EntriesOf(HomeTrash());
    ASSERT_EQ(entries.size(), 1U);
    const std::string trashed = HomeTrash() + "/files/" + entries[0].strName;
    struct stat after {};
    ASSERT_EQ(lstat(trashed.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file itself was moved";
    EXPECT_EQ(after.st_mode & 07777, 0640U) << "it keeps its mode";
    EXPECT_EQ(ReadText(trashed), "content of " + name);
    EXPECT_EQ(ModeOf(HomeTrash() + "/info/" + entries[0].strName + ".trashinfo"), 0600U);

    const CNote& note = entries[0].note;
    EXPECT_EQ(note.strPath, RealPathOf(m_tree.Path("src")) + "/" + name)
        << "raw Path=" << note.strRawPath;
    EXPECT_TRUE(std::all_of(note.strRawPath.begin(), note.strRawPath.end(),
                            [](char c) { return c > ' ' && c < 0x7F; }))
        << "Path= holds only plain characters: " << note.strRawPath;
    EXPECT_TRUE(IsRecentLocalDate(note.strDate)) << note.strDate;

    // A name too long for the note is shortened, at the end of a character.
    if (name.size() + 10 > 255) {
        const std::string& kept = entries[0].strName;
        EXPECT_TRUE(name.starts_with(kept)) << kept;
        EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80U)
            << "not cut inside a character";
    }
}

std::string LongUtf8Name() {
    std::string name;
    while (name.size() < 253)
        name += "\xC3\xA9"; // é, two bytes
    return name + "x";      // 255 bytes, a cut at 245 falls inside a character
}

INSTANTIATE_TEST_SUITE_P(
    Names, TrashNameTest,
    ::testing::Values(CNameCase{"Plain", "report.txt"}, CNameCase{"Percent", "100% 50%25.txt"},
                      CNameCase{"LineFeed", "two\nlines"}, CNameCase{"Tab", "a\tb"},
                      CNameCase{"NotUtf8", "caf\xE9-\xFF\xFE.bin"},
                      CNameCase{"UnicodeAndBlanks", "Gr\xC3\xBC\xC3\x9F"
                                                    "e  & [x]=#?;.txt"},
                      CNameCase{"Longest", LongUtf8Name()},
                      CNameCase{"LongestAscii", std::string(255, 'n')}),
    [](const ::testing::TestParamInfo<CNameCase>& row) { return row.param.pszRow; });

TEST_F(TrashTest, TwoFilesOfOneNameBecomeTwoEntries) {
    m_tree.File("a/same.txt", "from a");
    m_tree.File("b/same.txt", "from b");
    ASSERT_TRUE(TrashEntry(m_tree.Path("a"), "same.txt").bTrashed);
    ASSERT_TRUE(TrashEntry(m_tree.Path("b"), "same.txt").bTrashed);

    const std::vector<CEntry> entries = EntriesOf(HomeTrash());
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_NE(entries[0].strName, entries[1].strName);
    for (const CEntry& entry : entries) {
        const std::string content = ReadText(HomeTrash() + "/files/" + entry.strName);
        const std::string folder = content == "from a" ? "a" : "b";
        EXPECT_EQ(entry.note.strPath, RealPathOf(m_tree.Path(folder)) + "/same.txt")
            << entry.strName << " holds " << content;
    }
}

TEST_F(TrashTest, ALinkGoesAsALinkAndWhatItPointsToStays) {
    m_tree.File("target.txt", "target");
    m_tree.Link("src/link", "../target.txt");
    ASSERT_TRUE(TrashEntry(m_tree.Path("src"), "link").bTrashed);

    const std::vector<CEntry> entries = EntriesOf(HomeTrash());
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(fs::read_symlink(HomeTrash() + "/files/" + entries[0].strName), "../target.txt");
    EXPECT_EQ(ReadText(m_tree.Path("target.txt")), "target");
}

TEST_F(TrashTest, AFolderNamedLikeARemovedOneIsTrashedFrom) {
    m_tree.File("old (deleted)/f.txt", "f");
    const CTrashResult result = TrashEntry(m_tree.Path("old (deleted)"), "f.txt");
    ASSERT_TRUE(result.bTrashed) << result.strError;
    const std::vector<CEntry> entries = EntriesOf(HomeTrash());
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].note.strPath, RealPathOf(m_tree.Path("old (deleted)")) + "/f.txt");
}

TEST_F(TrashTest, TheNoteGivesWhereTheFolderIsNowNotWhereItWasOpened) {
    m_tree.File("src/f.txt", "f");
    const CFileDescriptor dir(open(m_tree.Path("src").c_str(), O_RDONLY | O_DIRECTORY));
    CFileStat stat;
    int nError = 0;
    ASSERT_TRUE(StatAt(dir.Get(), "f.txt", false, stat, nError));
    ASSERT_EQ(rename(m_tree.Path("src").c_str(), m_tree.Path("moved").c_str()), 0);

    std::string strError;
    ASSERT_TRUE(MoveToTrashAt(dir.Get(), "f.txt", stat, strError)) << strError;
    const std::vector<CEntry> entries = EntriesOf(HomeTrash());
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].note.strPath, RealPathOf(m_tree.Path("moved")) + "/f.txt");
}

// ---------------------------------------------------------------------------------------------
// Where the home Trash is: XDG_DATA_HOME, and no home at all.

struct CDataHomeCase {
    const char* pszRow;
    /// XDG_DATA_HOME below the tree ("" leaves it unset; a leading "=" sets the rest as is).
    std::string data;
    /// Folders made before.
    std::vector<std::string> folders;
    /// The Trash used, below the tree; "" when the file must stay.
    std::string trash;
    std::string strMessage;
    /// What is added to the home folder's path in HOME.
    std::string homeSuffix = "";
};

/// The row's name, for the test log.
void PrintTo(const CDataHomeCase& row, std::ostream* pOut) {
    *pOut << row.pszRow;
}

class TrashDataHomeTest : public TrashTest, public ::testing::WithParamInterface<CDataHomeCase> {};

TEST_P(TrashDataHomeTest, UsesTheDataFolderOnlyWhereItCanBeMade) {
    const CDataHomeCase& row = GetParam();
    for (const std::string& folder : row.folders)
        m_tree.Folder(folder);
    m_home.Set(m_tree.Path("home") + row.homeSuffix);
    if (row.data.starts_with("="))
        m_data.Set(row.data.substr(1));
    else
        m_data.Set(m_tree.Path(row.data));
    m_tree.File("src/f.txt", "f");

    const CTrashResult result = TrashEntry(m_tree.Path("src"), "f.txt");
    if (row.trash.empty()) {
        EXPECT_FALSE(result.bTrashed);
        EXPECT_NE(result.strError.find(row.strMessage), std::string::npos) << result.strError;
        EXPECT_TRUE(Exists(m_tree.Path("src/f.txt")));
        EXPECT_FALSE(Exists(m_tree.Path("home/.local")));
        EXPECT_FALSE(Exists(m_tree.Path("elsewhere")));
        return;
    }
    ASSERT_TRUE(result.bTrashed) << result.strError;
    EXPECT_EQ(EntriesOf(m_tree.Path(row.trash)).size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    DataHome, TrashDataHomeTest,
    ::testing::Values(
        CDataHomeCase{"Existing", "data", {"data"}, "data/Trash", ""},
        CDataHomeCase{"MissingInsideHome", "home/my/data", {}, "home/my/data/Trash", ""},
        CDataHomeCase{"MissingInsideHomeBothWithSlashes",
                      "home/my//data/",
                      {},
                      "home/my/data/Trash",
                      "",
                      "/"},
        CDataHomeCase{"RelativeIsIgnored", "=data", {}, "home/.local/share/Trash", ""},
        CDataHomeCase{"MissingOutsideHome",
                      "elsewhere/data",
                      {},
                      "",
                      "does not exist and is not inside the home folder"}),
    [](const ::testing::TestParamInfo<CDataHomeCase>& row) { return row.param.pszRow; });

TEST_F(TrashTest, WithoutAHomeNothingIsTrashedAndNothingIsMadeInTheWorkingFolder) {
    m_tree.File("src/f.txt", "f");
    m_tree.Folder("work");
    const CWorkingFolder working(m_tree.Path("work"));
    struct CRow {
        const char* pszRow;
        std::optional<std::string> home;
        const char* pszMessage;
    };
    for (const CRow& row : {CRow{"unset", std::nullopt, "no home folder is known"},
                            CRow{"relative", "home", "no home folder is known"},
                            CRow{"missing", m_tree.Path("missing"), "does not exist"}}) {
        if (row.home)
            m_home.Set(*row.home);
        else
            m_home.Unset();
        const CTrashResult result = TrashEntry(m_tree.Path("src"), "f.txt");
        EXPECT_FALSE(result.bTrashed) << row.pszRow;
        EXPECT_NE(result.strError.find(row.pszMessage), std::string::npos)
            << row.pszRow << ": " << result.strError;
        EXPECT_EQ(ReadText(m_tree.Path("src/f.txt")), "f") << row.pszRow;
        EXPECT_TRUE(NamesIn(m_tree.Path("work")).empty()) << row.pszRow;
        EXPECT_FALSE(Exists(m_tree.Path("missing"))) << row.pszRow;
    }
}

// ---------------------------------------------------------------------------------------------
// A home Trash that is not fit is never used, nor followed elsewhere.

struct CUnfitHomeCase {
    const char* pszRow;
    /// Plants what is unfit; `tree` is the test's tree, the home is its "home".
    std::function<void(CTempTree& tree)> plant;
    std::string strMessage;
    bool bNeedsRoot = false;
};

/// The row's name, for the test log.
void PrintTo(const CUnfitHomeCase& row, std::ostream* pOut) {
    *pOut << row.pszRow;
}

class TrashUnfitHomeTest : public TrashTest,
                           public ::testing::WithParamInterface<CUnfitHomeCase> {};

TEST_P(TrashUnfitHomeTest, IsRefusedAndNothingMoves) {
    const CUnfitHomeCase& row = GetParam();
    if (row.bNeedsRoot && !RunningAsRoot())
        GTEST_SKIP() << "giving a folder to another user needs root";
    m_tree.Folder("decoy");
    row.plant(m_tree);
    m_tree.File("src/f.txt", "f");

    const CTrashResult result = TrashEntry(m_tree.Path("src"), "f.txt");
    EXPECT_FALSE(result.bTrashed);
    EXPECT_NE(result.strError.find(row.strMessage), std::string::npos) << result.strError;
    EXPECT_EQ(ReadText(m_tree.Path("src/f.txt")), "f");
    EXPECT_TRUE(NamesIn(m_tree.Path("decoy")).empty()) << "a link's target is not written to";
    for (const char* folder : {"files", "info"})
        EXPECT_TRUE(NamesIn(HomeTrash() + "/" + folder).empty()) << folder;
}

void GiveToNobody(const std::string& path) {
    if (chown(path.c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("cannot chown " + path);
}

INSTANTIATE_TEST_SUITE_P(
    Unfit, TrashUnfitHomeTest,
    ::testing::Values(
        CUnfitHomeCase{"FilesIsALink",
                       [](CTempTree& tree) {
                           tree.Folder("home/.local/share/Trash/info");
                           tree.Link("home/.local/share/Trash/files", tree.Path("decoy"));
                       },
                       "/Trash/files is a link, so it is not used", false},
        CUnfitHomeCase{"InfoIsALink",
                       [](CTempTree& tree) {
                           tree.Folder("home/.local/share/Trash/files");
                           tree.Link("home/.local/share/Trash/info", tree.Path("decoy"));
                       },
                       "/Trash/info is a link, so it is not used", false},
        CUnfitHomeCase{"TrashIsALink",
                       [](CTempTree& tree) {
                           tree.Folder("home/.local/share");
                           tree.Link("home/.local/share/Trash", tree.Path("decoy"));
                       },
                       "/.local/share/Trash is a link, so it is not used", false},
        CUnfitHomeCase{"DataFolderIsALink",
                       [](CTempTree& tree) { tree.Link("home/.local", tree.Path("decoy")); },
                       "/home/.local is a link, so the home Trash is not made in it", false},
        CUnfitHomeCase{"FilesIsAFile",
                       [](CTempTree& tree) { tree.File("home/.local/share/Trash/files", "x"); },
                       "/Trash/files is not a folder", false},
        CUnfitHomeCase{
            "TrashOfAnotherUser",
            [](CTempTree& tree) { GiveToNobody(tree.Folder("home/.local/share/Trash")); },
            "/Trash belongs to another user", true}),
    [](const ::testing::TestParamInfo<CUnfitHomeCase>& row) { return row.param.pszRow; });

// The first row's message, made exact: the cause with the folder's path.
TEST_F(TrashTest, AFilesFolderThatIsALinkIsNamedInTheMessage) {
    m_tree.Folder("decoy");
    m_tree.Folder("home/.local/share/Trash/info");
    m_tree.Link("home/.local/share/Trash/files", m_tree.Path("decoy"));
    m_tree.File("src/f.txt", "f");
    const CTrashResult result = TrashEntry(m_tree.Path("src"), "f.txt");
    EXPECT_FALSE(result.bTrashed);
    EXPECT_EQ(result.strError,
              "the Trash folder " + HomeTrash() + "/files is a link, so it is not used");
}

// ---------------------------------------------------------------------------------------------
// The entry must be the file the caller checked, up to the rename and after it.

TEST_F(TrashTest, AnEntryThatIsNotTheCheckedFileStays) {
    struct CRow {
        const char* pszRow;
        std::function<void(CTempTree&)> afterCheck;
        const char* pszMessage;
        const char* pszLeft; // what src/f.txt holds afterwards, nullptr for nothing
    };
    const CRow rows[] = {
        {"replaced",
         [](CTempTree& tree) {
             fs::remove(tree.Path("src/f.txt"));
             tree.File("src/f.txt", "another file");
         },
         "has changed or been replaced", "another file"},
        {"rewritten", [](CTempTree& tree) { tree.File("src/f.txt", "longer content"); },
         "has changed or been replaced", "longer content"},
        {"removed", [](CTempTree& tree) { fs::remove(tree.Path("src/f.txt")); },
         "is not there any more", nullptr},
        {"replaced by a folder",
         [](CTempTree& tree) {
             fs::remove(tree.Path("src/f.txt"));
             tree.Folder("src/f.txt");
         },
         "is a folder", nullptr},
    };
    for (const CRow& row : rows) {
        m_tree.File("src/f.txt", "checked");
        const CTrashResult result =
            TrashEntry(m_tree.Path("src"), "f.txt", [&] { row.afterCheck(m_tree); });
        EXPECT_FALSE(result.bTrashed) << row.pszRow;
        EXPECT_NE(result.strError.find(row.pszMessage), std::string::npos)
            << row.pszRow << ": " << result.strError;
        if (row.pszLeft != nullptr) {
            EXPECT_EQ(ReadText(m_tree.Path("src/f.txt")), row.pszLeft) << row.pszRow;
        }
        EXPECT_TRUE(NamesIn(HomeTrash() + "/files").empty()) << row.pszRow;
        EXPECT_TRUE(NamesIn(HomeTrash() + "/info").empty()) << row.pszRow;
        fs::remove_all(m_tree.Path("src/f.txt"));
    }
}

TEST_F(TrashTest, AFolderIsRefused) {
    m_tree.Folder("src/folder");
    const CTrashResult result = TrashEntry(m_tree.Path("src"), "folder");
    EXPECT_FALSE(result.bTrashed);
    EXPECT_NE(result.strError.find("folders are not moved to the Trash"), std::string::npos)
        << result.strError;
    EXPECT_TRUE(Exists(m_tree.Path("src/folder")));
    EXPECT_FALSE(Exists(m_tree.Path("home/.local")));
}

TEST_F(TrashTest, AFileSwappedInAtTheRenameIsPutBack) {
    m_tree.File("src/f.txt", "checked");
    m_tree.File("other.txt", "swapped in");
    const CTrashResult result = TrashEntry(m_tree.Path("src"), "f.txt", {}, [&] {
        ASSERT_EQ(rename(m_tree.Path("other.txt").c_str(), m_tree.Path("src/f.txt").c_str()), 0);
    });
    EXPECT_FALSE(result.bTrashed);
    EXPECT_NE(result.strError.find("that file was put back"), std::string::npos) << result.strError;
    EXPECT_EQ(ReadText(m_tree.Path("src/f.txt")), "swapped in");
    EXPECT_TRUE(NamesIn(HomeTrash() + "/files").empty());
    EXPECT_TRUE(NamesIn(HomeTrash() + "/info").empty()) << "its note went with it";
}

// A new mode is not another file: what arrives is still the file checked, and is trashed, not
// put back as one swapped in.
TEST_F(TrashTest, AModeChangedAtTheRenameIsStillTheFileChecked) {
    m_tree.File("src/f.txt", "checked");
    const CTrashResult result = TrashEntry(m_tree.Path("src"), "f.txt", {}, [&] {
        ASSERT_EQ(chmod(m_tree.Path("src/f.txt").c_str(), 0400), 0);
    });
    ASSERT_TRUE(result.bTrashed) << result.strError;
    EXPECT_FALSE(Exists(m_tree.Path("src/f.txt")));
    EXPECT_EQ(ReadText(HomeTrash() + "/files/f.txt"), "checked");
    EXPECT_EQ(ModeOf(HomeTrash() + "/files/f.txt"), 0400U);
}

TEST_F(TrashTest, ANameTakenInTheTrashAtTheRenameIsNotOverwritten) {
    m_tree.File("src/f.txt", "checked");
    bool bPlanted = false;
    const CTrashResult result = TrashEntry(m_tree.Path("src"), "f.txt", {}, [&] {
        if (!bPlanted)
            std::ofstream(HomeTrash() + "/files/f.txt") << "already there";
        bPlanted = true;
    });
    ASSERT_TRUE(result.bTrashed) << result.strError;
    EXPECT_EQ(ReadText(HomeTrash() + "/files/f.txt"), "already there");
    const std::vector<std::string> notes = NamesIn(HomeTrash() + "/info");
    ASSERT_EQ(notes.size(), 1U) << "the note of the taken name was removed";
    const std::string name = notes[0].substr(0, notes[0].size() - 10);
    EXPECT_EQ(ReadText(HomeTrash() + "/files/" + name), "checked");
}

// ---------------------------------------------------------------------------------------------
// A file on another file system than the home: the Trash of that file system's top folder.

struct CTopCase {
    const char* pszRow;
    /// Plants folders at the top folder `top` of the file system.
    std::function<void(const std::string& top)> plant;
    /// The Trash used, below the top folder; "" when the file must stay.
    std::string trash;
    /// A part of the message when the file stays.
    std::string strMessage;
    /// Folders below the top folder that must be empty or absent afterwards.
    std::vector<std::string> untouched;
    /// The file's folder below the top folder.
    std::string folder = "sub/dir";
};

/// The row's name, for the test log.
void PrintTo(const CTopCase& row, std::ostream* pOut) {
    *pOut << row.pszRow;
}

class TrashTopFolderTest : public ::testing::TestWithParam<CTopCase> {
protected:
    void SetUp() override {
        m_home.Set(m_tree.Folder("home"));
        m_data.Unset();
        m_pMount = std::make_unique<CMountedTmpfs>(m_tree.Path("mnt"));
        if (m_pMount->Path().empty())
            GTEST_SKIP() << "a second file system cannot be mounted here ("
                         << ErrorText(m_pMount->Error()) << "); tests of top folders need root";
    }
    void TearDown() override { m_pMount.reset(); }

    CTempTree m_tree;
    CEnvironmentVariable m_home{"HOME"};
    CEnvironmentVariable m_data{"XDG_DATA_HOME"};
    std::unique_ptr<CMountedTmpfs> m_pMount;
};

TEST_P(TrashTopFolderTest, UsesOnlyATrashNoOtherUserControls) {
    const CTopCase& row = GetParam();
    const std::string top = m_pMount->Path();
    const std::string uid = std::to_string(geteuid());
    fs::create_directories(top + "/decoy");
    row.plant(top);
    const std::string folder = row.folder.empty() ? top : top + "/" + row.folder;
    fs::create_directories(folder);
    std::ofstream(folder + "/f.txt") << "on the other file system";

    const CTrashResult result = TrashEntry(folder, "f.txt");
    EXPECT_FALSE(Exists(m_tree.Path("home/.local"))) << "the home Trash is not made";
    EXPECT_TRUE(NamesIn(top + "/decoy").empty()) << "a link's target is not written to";
    for (const std::string& path : row.untouched)
        EXPECT_TRUE(NamesIn(top + "/" + path).empty()) << path;
    if (row.trash.empty()) {
        EXPECT_FALSE(result.bTrashed);
        EXPECT_NE(result.strError.find(row.strMessage), std::string::npos) << result.strError;
        EXPECT_NE(result.strError.find("the home Trash " + m_tree.Path("home") +
                                       "/.local/share/Trash is on another file system"),
                  std::string::npos)
            << result.strError;
        EXPECT_EQ(ReadText(folder + "/f.txt"), "on the other file system");
        return;
    }
    ASSERT_TRUE(result.bTrashed) << result.strError;
    const std::string trash = top + "/" + row.trash;
    EXPECT_EQ(ModeOf(trash), 0700U);
    const std::vector<CEntry> entries = EntriesOf(trash);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(ReadText(trash + "/files/" + entries[0].strName), "on the other file system");
    EXPECT_EQ(entries[0].note.strPath, row.folder.empty() ? "f.txt" : row.folder + "/f.txt")
        << "relative to the top folder";
}

void MakeFolder(const std::string& path, unsigned mode, uid_t owner = 0) {
    fs::create_directories(path);
    if (chmod(path.c_str(), mode) != 0 || chown(path.c_str(), owner, owner) != 0)
        throw std::runtime_error("cannot set up " + path);
}

std::string OwnUid() {
    return std::to_string(geteuid());
}

INSTANTIATE_TEST_SUITE_P(
    TopFolder, TrashTopFolderTest,
    ::testing::Values(CTopCase{"NothingThereMakesTheUsersOwn",
                               [](const std::string&) {},
                               ".Trash-" + OwnUid(),
                               "",
                               {}},
                      CTopCase{"FileInTheTopFolderItself",
                               [](const std::string&) {},
                               ".Trash-" + OwnUid(),
                               "",
                               {},
                               ""},
                      CTopCase{"SharedStickyTrashGetsTheUsersFolder",
                               [](const std::string& top) { MakeFolder(top + "/.Trash", 01777); },
                               ".Trash/" + OwnUid(),
                               "",
                               {}},
                      CTopCase{"SharedTrashWithAGoodUserFolder",
                               [](const std::string& top) {
                                   MakeFolder(top + "/.Trash", 01777);
                                   MakeFolder(top + "/.Trash/" + OwnUid(), 0700, geteuid());
                               },
                               ".Trash/" + OwnUid(),
                               "",
                               {}},
                      CTopCase{"SharedTrashWithoutStickyBitIsPassedOver",
                               [](const std::string& top) { MakeFolder(top + "/.Trash", 0777); },
                               ".Trash-" + OwnUid(),
                               "",
                               {".Trash"}},
                      CTopCase{"SharedTrashOfAnotherUserIsPassedOver",
                               [](const std::string& top) {
                                   MakeFolder(top + "/.Trash", 01777, kNobody);
                               },
                               ".Trash-" + OwnUid(),
                               "",
                               {".Trash"}},
                      CTopCase{"SharedTrashThatIsALinkIsPassedOver",
                               [](const std::string& top) {
                                   MakeFolder(top + "/decoy", 01777);
                                   fs::create_symlink(top + "/decoy", top + "/.Trash");
                               },
                               ".Trash-" + OwnUid(),
                               "",
                               {}},
                      CTopCase{"UserFolderOfAnotherUserIsPassedOver",
                               [](const std::string& top) {
                                   MakeFolder(top + "/.Trash", 01777);
                                   MakeFolder(top + "/.Trash/" + OwnUid(), 0700, kNobody);
                               },
                               ".Trash-" + OwnUid(),
                               "",
                               {".Trash/" + OwnUid()}},
                      CTopCase{"UserFolderOpenToOthersIsPassedOver",
                               [](const std::string& top) {
                                   MakeFolder(top + "/.Trash", 01777);
                                   MakeFolder(top + "/.Trash/" + OwnUid(), 0755, geteuid());
                               },
                               ".Trash-" + OwnUid(),
                               "",
                               {".Trash/" + OwnUid()}},
                      CTopCase{"OwnTrashThatIsALinkIsRefused",
                               [](const std::string& top) {
                                   fs::create_symlink(top + "/decoy", top + "/.Trash-" + OwnUid());
                               },
                               "",
                               "the Trash folder /" /* path follows */,
                               {}},
                      CTopCase{"OwnTrashOfAnotherUserIsRefused",
                               [](const std::string& top) {
                                   MakeFolder(top + "/.Trash-" + OwnUid(), 0700, kNobody);
                               },
                               "",
                               "belongs to another user",
                               {".Trash-" + OwnUid()}},
                      CTopCase{"OwnTrashOpenToEveryoneIsRefused",
                               [](const std::string& top) {
                                   MakeFolder(top + "/.Trash-" + OwnUid(), 0777, geteuid());
                               },
                               "",
                               "has the mode 0777, not 0700",
                               {".Trash-" + OwnUid()}},
                      CTopCase{"OwnTrashWhoseFilesIsALinkIsRefused",
                               [](const std::string& top) {
                                   MakeFolder(top + "/.Trash-" + OwnUid(), 0700, geteuid());
                                   fs::create_symlink(top + "/decoy",
                                                      top + "/.Trash-" + OwnUid() + "/files");
                               },
                               "",
                               "/files is a link, so it is not used",
                               {}}),
    [](const ::testing::TestParamInfo<CTopCase>& row) { return row.param.pszRow; });

TEST_F(TrashTest, ALinkedTopTrashIsNamedWithItsCause) {
    const CMountedTmpfs mount(m_tree.Path("mnt"));
    if (mount.Path().empty())
        GTEST_SKIP() << "a second file system cannot be mounted here (" << ErrorText(mount.Error())
                     << ")";
    const std::string top = mount.Path();
    fs::create_directories(top + "/decoy");
    fs::create_symlink(top + "/decoy", top + "/.Trash-" + OwnUid());
    std::ofstream(top + "/f.txt") << "f";
    const CTrashResult result = TrashEntry(top, "f.txt");
    EXPECT_FALSE(result.bTrashed);
    EXPECT_EQ(result.strError, "the home Trash " + HomeTrash() +
                                   " is on another file system, and no Trash of its own file "
                                   "system can be used: the Trash folder " +
                                   top + "/.Trash-" + OwnUid() + " is a link, so it is not used");
}

} // namespace
