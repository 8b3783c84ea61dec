#include "cli/CommandLine.h"
#include "support/TempTree.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using ::testing::HasSubstr;

namespace {

struct CRun {
    int nStatus = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Runs the real tovfind with the arguments, standard output and error into files.
CRun RunTovfind(const CTempTree& tree, const std::vector<std::string>& args) {
    const std::string outPath = tree.Path(".out");
    const std::string errPath = tree.Path(".err");
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TOVFIND_PATH));
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(TOVFIND_PATH, argv.data());
        _exit(127);
    }
    CRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Slurp(outPath);
    run.err = Slurp(errPath);
    return run;
}

} // namespace

TEST(ParseCommandLine, RefusesWhatItCannotUse) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"-t", "b", "-c", "name"}, "at least one source"},
        {{"-s", "a", "-t", "b"}, "criteria"},
        {{"-s", "a", "-t", "b", "-c", "name,colour"}, "unknown criterion 'colour'"},
        {{"-s", "a", "-t", "b", "-c", "size", "-f", "xml"}, "format"},
        {{"-s", "a", "-t", "b", "-c", "size", "--include", "size>=12k"}, "size needs"},
        {{"-s", "a", "-t", "b", "-c", "size", "--exclude", "modified=2024-01-01"}, "FROM..TO"},
        {{"-s", "a", "-t", "b", "-c", "size", "--exclude", "modified=2024-13-01..2024-12-01"},
         "FROM..TO"},
        {{"-s", "a", "-t", "b", "-c", "size", "--include", "side=left"}, "side must be"},
        {{"-s"}, "needs a value"},
        {{"--frobnicate"}, "unknown argument"},
    };
    for (const auto& c : cases) {
        CCommandLine line;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.args, line, error)) << c.error;
        EXPECT_THAT(error, HasSubstr(c.error));
    }
}

TEST(ParseCommandLine, FillsOptionsAndFilterPages) {
    CCommandLine line;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--source=a", "-sb", "-t", "c", "-c", "name,content",
                                  "--skip-self", "--include",
                                  "side=target,size<=100,modified=2024-01-02..2024-01-03T12:30",
                                  "-f", "json", "-q", "-j", "4"},
                                 line, error))
        << error;
    EXPECT_EQ(line.sources, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(line.options.m_bName, 1);
    EXPECT_EQ(line.options.m_bContent, 1);
    EXPECT_EQ(line.options.m_bSize, 0);
    EXPECT_EQ(line.options.m_bSkipSimilarToItself, 1);
    EXPECT_EQ(line.format, EOutputFormat::Json);
    EXPECT_TRUE(line.bQuiet);
    EXPECT_EQ(line.nThreads, 4u);
    EXPECT_EQ(line.exclude.m_bAllFiles, 1);
    const CFilterPageState& page = line.include;
    EXPECT_EQ(page.m_bAllFiles, 0);
    EXPECT_EQ(page.m_nSide, 2);
    EXPECT_EQ(page.m_nRelation, 2);
    EXPECT_EQ(page.m_strBytes, "100");
    EXPECT_EQ(page.m_dateFrom, (CFilterPageState::CDate{2024, 1, 2}));
    EXPECT_EQ(page.m_timeFrom, (CFilterPageState::CTimeOfDay{0, 0, 0}));
    EXPECT_EQ(page.m_timeTo, (CFilterPageState::CTimeOfDay{12, 30, 0}));
    CFilterPageState dayOnly;
    ASSERT_TRUE(ParseFilter("modified=2024-01-02..2024-01-02", dayOnly, error));
    EXPECT_EQ(dayOnly.m_timeTo, (CFilterPageState::CTimeOfDay{23, 59, 59}))
        << "a date alone means the whole day";
}

TEST(ReduceRoots, WalksARootInsideAnotherOnce) {
    EXPECT_EQ(ReduceRoots({"/a/b", "/a", "/a/", "/ab", "/a/b/c.txt", "/x/./y/"}),
              (std::vector<std::string>{"/a", "/ab", "/x/y"}));
    EXPECT_EQ(ReduceRoots({"/", "/home"}), (std::vector<std::string>{"/"}));
}

TEST(ResultWriter, EscapesSoThatEveryByteSurvives) {
    EXPECT_EQ(EscapeTsv("a\tb\nc\\d"), "a\\tb\\nc\\\\d");
    EXPECT_EQ(QuoteJson("caf\xc3\xa9 \"q\" \\ \n\x01"),
              "\"caf\xc3\xa9 \\\"q\\\" \\\\ \\n\\u0001\"");
    EXPECT_EQ(QuoteJson("bad\xff\xc3"), "\"bad\\udcff\\udcc3\"");
}

TEST(Tovfind, PrintsPairsInEachFormatAndExitsByTheOutcome) {
    CTempTree tree;
    tree.File("src/a b.txt", "same");
    tree.File("src/sub/odd\xff.bin", "odd");
    tree.File("dst/a b.txt", "same");
    tree.File("dst/x/new\nline.txt", "same");
    tree.File("dst/odd\xff.bin", "odd");
    const std::string src = tree.Path("src");
    const std::string dst = tree.Path("dst");

    CRun text = RunTovfind(tree, {"-s", src, "-t", dst, "-c", "content"});
    EXPECT_EQ(text.nStatus, 0);
    EXPECT_EQ(text.out, src + "/a b.txt\n  " + dst + "/a b.txt\n  " + dst + "/x/new\nline.txt\n" +
                            src + "/sub/odd\xff.bin\n  " + dst + "/odd\xff.bin\n");
    EXPECT_THAT(text.err,
                HasSubstr("there are 3 similar files in the target\nfor 2 files in the source."));

    CRun tsv = RunTovfind(tree, {"-s", src, "-t", dst, "-c", "content", "-f", "tsv", "-q"});
    EXPECT_THAT(tsv.out, HasSubstr(src + "/a b.txt\t" + dst + "/x/new\\nline.txt\n"));

    CRun json = RunTovfind(tree, {"-s", src, "-t", dst, "-c", "name,extension", "-f", "json"});
    EXPECT_EQ(json.nStatus, 0);
    EXPECT_THAT(json.out, HasSubstr("{\"source_entries\": 2, \"target_entries\": 2, \"pairs\": ["));
    EXPECT_THAT(json.out, HasSubstr("\"target\": \"" + dst + "/odd\\udcff.bin\"}"));

    CRun none = RunTovfind(tree, {"-s", src, "-t", dst, "-c", "size", "--include", "size>=100"});
    EXPECT_EQ(none.nStatus, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_THAT(none.err, HasSubstr("there are 0 similar files"));
}

TEST(Tovfind, RefusesMissingRootsAndEmptySets) {
    CTempTree tree;
    tree.File("src/a", "1");
    tree.Folder("empty");
    const auto src = tree.Path("src");
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-s", src, "-t", tree.Path("gone"), "-c", "name"}, "gone: No such file or directory"},
        {{"-s", tree.Path("empty"), "-t", src, "-c", "name"}, "No files in the source!"},
        {{"-s", src, "-t", tree.Path("empty"), "-c", "name"}, "No files in the target!"},
        {{"-s", src, "-t", src, "-c", "nothing"}, "unknown criterion"},
    };
    for (const auto& c : cases) {
        const CRun run = RunTovfind(tree, c.args);
        EXPECT_EQ(run.nStatus, 2) << c.message;
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_EQ(run.out, "");
    }
}

TEST(Tovfind, SeveralRootsSingleFilesRepeatsAndSkipSelf) {
    CTempTree tree;
    tree.File("one/a.txt", "1");
    tree.File("one/in/a.txt", "1");
    tree.File("two/a.txt", "1");
    tree.File("single/a.txt", "1");
    const auto one = tree.Path("one");
    // "one/in" and a repeated "one" are covered by "one"; the single file is a root of its own.
    const CRun run = RunTovfind(tree, {"-s", one, "-s", one + "/in", "-s", one + "/", "-s",
                                       tree.Path("single/a.txt"), "-t", one, "-t", tree.Path("two"),
                                       "-c", "name,size", "--skip-self", "-f", "tsv"});
    EXPECT_EQ(run.nStatus, 0);
    const std::string o = one;
    const std::string t = tree.Path("two");
    const std::string s = tree.Path("single/a.txt");
    EXPECT_EQ(run.out, o + "/a.txt\t" + o + "/in/a.txt\n" + o + "/a.txt\t" + t + "/a.txt\n" + o +
                           "/in/a.txt\t" + o + "/a.txt\n" + o + "/in/a.txt\t" + t + "/a.txt\n" + s +
                           "\t" + o + "/a.txt\n" + s + "\t" + o + "/in/a.txt\n" + s + "\t" + t +
                           "/a.txt\n");
    EXPECT_THAT(run.err,
                HasSubstr("there are 7 similar files in the target\nfor 3 files in the source."));
}
