#include "cli/TovfindProcess.h"
#include "support/TempTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

/// One source, s/photo.jpg (modified at 2000), and four targets of the same content that
/// differ in how they stand to it:
///   t/photo.jpg       the same time, the same name, the same folder below its root
///   t/old/photo.jpg   older (1000), the same name, another folder
///   t/new/copy.jpg    newer (3000), another name
///   t/new/photo.png   newer (3000), another name and extension
class CPlanFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_tree.File("s/photo.jpg", "pixels");
        m_tree.SetModified("s/photo.jpg", 2000);
        for (const auto& [relative, time] :
             std::vector<std::pair<std::string, std::int64_t>>{{"t/photo.jpg", 2000},
                                                               {"t/old/photo.jpg", 1000},
                                                               {"t/new/copy.jpg", 3000},
                                                               {"t/new/photo.png", 3000}}) {
            m_tree.File(relative, "pixels");
            m_tree.SetModified(relative, time);
        }
        m_tree.Folder("dest");
    }

    /// Runs a plan over the fixture by content with the given options after it.
    [[nodiscard]] CRun Plan(const std::vector<std::string>& options,
                            const std::string& criteria = "content") const {
        std::vector<std::string> args = {"-q", "-s",    m_tree.Path("s"), "-t", m_tree.Path("t"),
                                         "-c", criteria};
        args.insert(args.end(), options.begin(), options.end());
        return RunTovfind(args);
    }

    /// The targets of the steps, relative to t/, in output order.
    [[nodiscard]] std::vector<std::string> Targets(const std::string& out) const {
        std::vector<std::string> targets;
        const std::string key = "\"target\":\"" + m_tree.Path("t/");
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t n = line.find(key);
            if (n == std::string::npos) {
                ADD_FAILURE() << "a step without a target in t/: " << line;
                continue;
            }
            const std::size_t from = n + key.size();
            targets.push_back(line.substr(from, line.find('"', from) - from));
        }
        return targets;
    }

    CTempTree m_tree;
};

/// What a tree holds, to compare before and after: each entry's path, kind, identity, size,
/// modification time and content.
std::string Snapshot(const std::string& root) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0) {
            ADD_FAILURE() << "cannot examine " << entry.path();
            continue;
        }
        std::ostringstream line;
        line << entry.path().string() << ' ' << st.st_mode << ' ' << st.st_ino << ' ' << st.st_nlink
             << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << ' ';
        if (S_ISREG(st.st_mode)) {
            std::ifstream file(entry.path(), std::ios::binary);
            line << file.rdbuf();
        }
        entries.push_back(line.str());
    }
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (const std::string& entry : entries)
        all += entry + '\n';
    return all;
}

} // namespace

// Each selection option as the rule it stands for, over the rows of one source.
TEST_F(CPlanFixture, EachSelectionOptionSelectsWhatItsConditionTakes) {
    struct CCase {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> expected; // sorted, below t/
    };
    const std::vector<std::string> all = {"new/copy.jpg", "new/photo.png", "old/photo.jpg",
                                          "photo.jpg"};
    const std::string newFolder = m_tree.Path("t/new");
    const CCase cases[] = {
        {"no selection option selects every target", {}, all},
        {"older", {"--select-older"}, {"old/photo.jpg"}},
        {"newer", {"--select-newer"}, {"new/copy.jpg", "new/photo.png"}},
        {"same time", {"--select-same-time"}, {"photo.jpg"}},
        {"same name", {"--select-same-name"}, {"old/photo.jpg", "photo.jpg"}},
        {"other name", {"--select-other-name"}, {"new/copy.jpg", "new/photo.png"}},
        {"same folder below the root", {"--select-same-folder"}, {"photo.jpg"}},
        {"other folder",
         {"--select-other-folder"},
         {"new/copy.jpg", "new/photo.png", "old/photo.jpg"}},
        {"below a folder", {"--select-below", newFolder}, {"new/copy.jpg", "new/photo.png"}},
        {"below a folder, given with a trailing slash",
         {"--select-below=" + newFolder + "/"},
         {"new/copy.jpg", "new/photo.png"}},
        {"not below a folder", {"--select-not-below", newFolder}, {"old/photo.jpg", "photo.jpg"}},
        {"a glob on the path below the root", {"--select-path", "new/*.png"}, {"new/photo.png"}},
        {"a folder glob", {"--select-path", "old/"}, {"old/photo.jpg"}},
        {"size at least the size", {"--select-size-min", "6"}, all},
        {"size at most below the size", {"--select-size-max", "5"}, {}},
        {"extension", {"--select-ext", "png"}, {"new/photo.png"}},
        {"extensions without regard to case, dot or not", {"--select-ext", "PNG,.Jpg"}, all},
        {"conditions together", {"--select-newer", "--select-ext", "jpg"}, {"new/copy.jpg"}},
        {"the stored form",
         {"--select", "time=newer;name=other"},
         {"new/copy.jpg", "new/photo.png"}},
        {"the stored form with a place",
         {"--select", "place=not-below;place-folder=" + newFolder + ";time=same"},
         {"photo.jpg"}},
    };
    for (const CCase& c : cases) {
        std::vector<std::string> options = {"--plan", "delete"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const CRun run = Plan(options);
        ASSERT_EQ(run.nStatus, c.expected.empty() ? 1 : 0) << c.what << ": " << run.err;
        std::vector<std::string> targets = Targets(run.out);
        std::sort(targets.begin(), targets.end());
        EXPECT_THAT(targets, ElementsAreArray(c.expected)) << c.what;
    }
}

// A folder given relative to the working folder names the same folder as the roots do.
TEST_F(CPlanFixture, ARelativeFolderIsTakenFromTheWorkingFolder) {
    const int fd = open(m_tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CSpawnOptions options;
    options.nWorkingFolderFd = fd;
    const CRun run = RunTovfind({"-q", "-s", "s", "-t", "t", "-c", "content", "--plan", "move",
                                 "dest", "--select-below", "t/new/../old"},
                                options);
    close(fd);
    ASSERT_EQ(run.nStatus, 0) << run.err;
    EXPECT_EQ(run.out, "{\"action\":\"move\",\"target\":\"" + m_tree.Path("t/old/photo.jpg") +
                           "\",\"target_size\":6,\"source\":\"" + m_tree.Path("s/photo.jpg") +
                           "\",\"source_size\":6,\"destination\":\"" +
                           m_tree.Path("dest/photo.jpg") + "\"}\n");
}

// The three kinds of step, written out whole; and nothing on the disk changes for any.
TEST_F(CPlanFixture, EachActionPrintsItsStepsAndChangesNothing) {
    const std::string before = Snapshot(m_tree.Root());
    const std::string source = m_tree.Path("s/photo.jpg");
    const std::string step = "\"target\":\"" + m_tree.Path("t/old/photo.jpg") +
                             "\",\"target_size\":6,\"source\":\"" + source + "\",\"source_size\":6";

    CRun run = Plan({"--plan", "delete", "--select-older"});
    ASSERT_EQ(run.nStatus, 0) << run.err;
    EXPECT_EQ(run.out, "{\"action\":\"delete\"," + step + "}\n");

    run = Plan({"--plan", "move", m_tree.Path("dest") + "/", "--select-older"});
    ASSERT_EQ(run.nStatus, 0) << run.err;
    EXPECT_EQ(run.out, "{\"action\":\"move\"," + step + ",\"destination\":\"" +
                           m_tree.Path("dest/photo.jpg") + "\"}\n");

    run = Plan({"--plan=link", "--select-older"});
    ASSERT_EQ(run.nStatus, 0) << run.err;
    EXPECT_EQ(run.out, "{\"action\":\"link\"," + step + "}\n");

    // Every target, every kind: still nothing changed.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--plan", "delete"},
          std::vector<std::string>{"--plan", "move", m_tree.Path("dest")},
          std::vector<std::string>{"--plan", "link"}}) {
        run = Plan(options);
        EXPECT_EQ(run.nStatus, 0) << run.err;
        EXPECT_EQ(Targets(run.out).size(), 4U);
    }
    EXPECT_EQ(Snapshot(m_tree.Root()), before);
}

// "Leave one" keeps the first target by its order, and the plan holds the others.
TEST_F(CPlanFixture, LeaveOneKeepsTheFirstTargetByEachOrder) {
    struct CCase {
        const char* order;
        const char* kept;
    };
    // Ties (copy.jpg and photo.png are both newest; new/photo.png and old/photo.jpg are
    // equally long) go to the smaller folder and name by bytes.
    const CCase cases[] = {{"oldest", "old/photo.jpg"},
                           {"newest", "new/copy.jpg"},
                           {"shortest", "photo.jpg"},
                           {"longest", "new/photo.png"},
                           {"name", "new/copy.jpg"}};
    const std::vector<std::string> all = {"new/copy.jpg", "new/photo.png", "old/photo.jpg",
                                          "photo.jpg"};
    for (const CCase& c : cases) {
        const CRun run = Plan({"--plan", "delete", "--leave-one", c.order});
        ASSERT_EQ(run.nStatus, 0) << c.order << ": " << run.err;
        std::vector<std::string> expected = all;
        std::erase(expected, std::string(c.kept));
        std::vector<std::string> targets = Targets(run.out);
        std::sort(targets.begin(), targets.end());
        EXPECT_THAT(targets, ElementsAreArray(expected)) << c.order;
        EXPECT_THAT(run.err, Not(HasSubstr("warning"))) << c.order;
    }
    // With other conditions: only when all would go is one kept.
    CRun run = Plan({"--plan", "delete", "--select-same-name", "--leave-one", "oldest"});
    ASSERT_EQ(run.nStatus, 0) << run.err;
    EXPECT_THAT(Targets(run.out), ElementsAreArray({"old/photo.jpg", "photo.jpg"}));
    run = Plan({"--plan", "delete", "--select", "leave-one=first-by-name"});
    ASSERT_EQ(run.nStatus, 0) << run.err;
    EXPECT_EQ(Targets(run.out).size(), 3U);
    EXPECT_THAT(run.out, Not(HasSubstr("new/copy.jpg")));
}

// Deleting every target of a source found alike by name alone may lose what only they hold:
// standard error says so, and --leave-one or a content comparison quiets it.
TEST_F(CPlanFixture, WarnsWhenADeleteByNameLeavesASourceNoTarget) {
    m_tree.File("s/other.txt", "mine");
    m_tree.File("t/other.txt", "theirs");
    // By name (the extension is a criterion of its own), photo.jpg has three targets and
    // other.txt one.
    CRun run = Plan({"--plan", "delete"}, "name");
    ASSERT_EQ(run.nStatus, 0) << run.err;
    EXPECT_THAT(Targets(run.out),
                ElementsAreArray({"other.txt", "new/photo.png", "old/photo.jpg", "photo.jpg"}));
    EXPECT_THAT(run.err, HasSubstr("tovfind: warning: the plan deletes every target of 2 "
                                   "source files, such as the targets of " +
                                   m_tree.Path("s/other.txt") + ", and they were not compared"));
    run = Plan({"--plan", "delete", "--leave-one", "oldest"}, "name");
    ASSERT_EQ(run.nStatus, 0) << run.err;
    EXPECT_THAT(Targets(run.out), ElementsAreArray({"new/photo.png", "photo.jpg"}));
    EXPECT_THAT(run.err, Not(HasSubstr("warning")));
    // Some target stays anyway: nothing to warn about.
    run = Plan({"--plan", "delete", "--select-older"}, "name");
    EXPECT_THAT(Targets(run.out), ElementsAreArray({"old/photo.jpg"}));
    EXPECT_THAT(run.err, Not(HasSubstr("warning")));
    run = Plan({"--plan", "delete"}, "content");
    EXPECT_THAT(run.err, Not(HasSubstr("warning")));
    // A move loses nothing.
    run = Plan({"--plan", "move", m_tree.Path("dest")}, "name");
    EXPECT_THAT(run.err, Not(HasSubstr("warning")));
}

// A folder searched against itself pairs each copy with the others: the plan takes all but
// the first, and never a target that is its source's own file.
TEST(Plan, AFolderAgainstItselfKeepsOneCopy) {
    CTempTree tree;
    for (const char* name : {"d/a.txt", "d/b.txt", "d/c.txt"})
        tree.File(name, "same");
    for (const bool bSkipSelf : {true, false}) {
        std::vector<std::string> args = {"-q", "-s",      tree.Path("d"), "-t",    tree.Path("d"),
                                         "-c", "content", "--plan",       "delete"};
        if (bSkipSelf)
            args.emplace_back("--skip-self");
        const CRun run = RunTovfind(args);
        ASSERT_EQ(run.nStatus, 0) << run.err;
        EXPECT_EQ(run.out, "{\"action\":\"delete\",\"target\":\"" + tree.Path("d/b.txt") +
                               "\",\"target_size\":4,\"source\":\"" + tree.Path("d/a.txt") +
                               "\",\"source_size\":4}\n{\"action\":\"delete\",\"target\":\"" +
                               tree.Path("d/c.txt") + "\",\"target_size\":4,\"source\":\"" +
                               tree.Path("d/a.txt") + "\",\"source_size\":4}\n")
            << (bSkipSelf ? "--skip-self" : "without --skip-self");
        EXPECT_THAT(run.err, HasSubstr("the plan takes away 2 source files as a target of "
                                       "another source; their own targets are kept"));
    }
}

// A target similar to two sources is one step, under the first source.
TEST(Plan, ATargetOfTwoSourcesIsPlannedOnce) {
    CTempTree tree;
    tree.File("s/a.txt", "same");
    tree.File("s/b.txt", "same");
    tree.File("t/x.txt", "same");
    const CRun run = RunTovfind(
        {"-q", "-s", tree.Path("s"), "-t", tree.Path("t"), "-c", "content", "--plan", "delete"});
    ASSERT_EQ(run.nStatus, 0) << run.err;
    EXPECT_EQ(run.out, "{\"action\":\"delete\",\"target\":\"" + tree.Path("t/x.txt") +
                           "\",\"target_size\":4,\"source\":\"" + tree.Path("s/a.txt") +
                           "\",\"source_size\":4}\n");
}

// Bytes that are not UTF-8 come out as the surrogate escape, which gives the exact name back.
TEST(Plan, APathThatIsNotUtf8IsEscapedReversibly) {
    CTempTree tree;
    tree.File("s/caf\xe9.txt", "same");
    tree.File("t/caf\xe9.txt", "same");
    tree.Folder("dest");
    const CRun run = RunTovfind({"-q", "-s", tree.Path("s"), "-t", tree.Path("t"), "-c", "content",
                                 "--plan", "move", tree.Path("dest")});
    ASSERT_EQ(run.nStatus, 0) << run.err;
    EXPECT_EQ(run.out, "{\"action\":\"move\",\"target\":\"" + tree.Path("t/caf\\udce9.txt") +
                           "\",\"target_size\":4,\"source\":\"" + tree.Path("s/caf\\udce9.txt") +
                           "\",\"source_size\":4,\"destination\":\"" +
                           tree.Path("dest/caf\\udce9.txt") + "\"}\n");
}

// Each mistake is named, with status 2, before anything is searched.
TEST_F(CPlanFixture, RefusesBadOptionsWithAMessage) {
    struct CCase {
        std::vector<std::string> options;
        std::string message;
    };
    const std::string file = m_tree.Path("s/photo.jpg");
    const CCase cases[] = {
        {{"--select-older"}, "--select-older chooses the steps of --plan; give --plan too"},
        {{"--leave-one", "oldest"}, "--leave-one chooses the steps of --plan; give --plan too"},
        {{"--plan", "shred"}, "option --plan must be delete, move DEST or link: shred"},
        {{"--plan", "move"}, "option --plan move needs a value"},
        {{"--plan", "move", "--select-older"}, "option --plan move needs a value"},
        {{"--plan", "delete", "--plan", "link"}, "--plan may be given once"},
        {{"--plan", "move", m_tree.Path("nowhere")}, "cannot use destination"},
        {{"--plan", "move", file}, "the destination " + file + " is not a folder"},
        {{"--plan", "delete", "--select-older", "--select-newer"},
         "--select-newer cannot be combined with --select-older"},
        {{"--plan", "delete", "--select-ext", "jpg", "--select-ext", "png"},
         "--select-ext may be given once"},
        {{"--plan", "delete", "--select", "time=older", "--select-newer"},
         "--select-newer cannot be combined with --select"},
        {{"--plan", "delete", "--select-newer", "--select", "time=older"},
         "--select cannot be combined with the --select-* options"},
        {{"--plan", "delete", "--select", "older"},
         "option --select: bad part of a check rule (no '='): older"},
        {{"--plan", "delete", "--select", "mode=uncheck"},
         "a plan selects rows; mode=uncheck does not apply"},
        {{"--plan", "delete", "--select-size-min", "10", "--select-size-max", "5"},
         "the rule's smallest size (10 bytes) lies above its largest (5 bytes)"},
        {{"--plan", "delete", "--select-size-min", "1k"},
         "option --select-size-min needs a number of bytes up to 9223372036854775807: 1k"},
        {{"--plan", "delete", "--select-size-max", "99999999999999999999"},
         "option --select-size-max needs a number of bytes"},
        {{"--plan", "delete", "--leave-one", "biggest"},
         "option --leave-one must be oldest, newest, shortest, longest or name: biggest"},
        {{"--plan", "delete", "--select-path", "a[b"}, "option --select-path: bad pattern"},
        {{"--plan", "delete", "--select-ext", "jpg,,png"},
         "the rule lists an extension no name can have: ''"},
        {{"--plan", "delete", "-f", "tsv"}, "--plan prints JSON lines; leave out -f"},
        {{"--plan", "delete", "--unmatched"}, "it cannot be combined with --unmatched"},
    };
    for (const CCase& c : cases) {
        const CRun run = Plan(c.options);
        EXPECT_EQ(run.nStatus, 2) << c.message;
        EXPECT_THAT(run.err, HasSubstr("tovfind: ")) << c.message;
        EXPECT_THAT(run.err, HasSubstr(c.message)) << run.err;
        EXPECT_THAT(run.out, IsEmpty()) << c.message;
    }
    const CRun run = Plan({"--plan", "link"}, "name");
    EXPECT_EQ(run.nStatus, 2);
    EXPECT_THAT(run.err, HasSubstr("--plan link needs -c content"));
}

// A hard link cannot reach another file system: such a target gets no link step, and standard
// error says how many were left out.
TEST(Plan, ALinkIsPlannedOnlyWithinOneFileSystem) {
    CTempTree tree;
    tree.File("s/a.txt", "same");
    tree.File("t/a.txt", "same");
    std::string other = "/dev/shm/tov-plan-XXXXXX";
    struct stat here {};
    struct stat there {};
    if (mkdtemp(other.data()) == nullptr || stat(tree.Root().c_str(), &here) != 0 ||
        stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        if (other.find('X') == std::string::npos)
            std::filesystem::remove_all(other);
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    std::ofstream(other + "/a.txt") << "same";
    const CRun run = RunTovfind({"-q", "-s", tree.Path("s"), "-t", tree.Path("t"), "-t", other,
                                 "-c", "content", "--plan", "link"});
    std::filesystem::remove_all(other);
    ASSERT_EQ(run.nStatus, 0) << run.err;
    EXPECT_EQ(run.out, "{\"action\":\"link\",\"target\":\"" + tree.Path("t/a.txt") +
                           "\",\"target_size\":4,\"source\":\"" + tree.Path("s/a.txt") +
                           "\",\"source_size\":4}\n");
    EXPECT_THAT(run.err,
                HasSubstr("tovfind: no link planned for 1 target on another file system than its "
                          "source"));
}
