#include "cli/CommandLine.h"
#include "cli/TovfindProcess.h"
#include "platform/BirthTime.h"
#include "support/TempTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/// The number in "there are N similar files in the target" of the summary ("there is 1"), or
/// -1.
long SummaryPairs(const std::string& err) {
    for (const std::string_view words : {"there are ", "there is "}) {
        const std::size_t n = err.find(words);
        if (n != std::string::npos)
            return std::stol(err.substr(n + words.size()));
    }
    return -1;
}

/// Many pairs of long names (every file has the same size): several MiB of output, so that
/// a child writing it blocks on a pipe that is not read.
struct CManyPairsTree {
    static constexpr int Files = 150;
    CTempTree tree;
    CManyPairsTree() {
        const std::string padding(60, 'p');
        for (int i = 0; i < Files; ++i) {
            tree.File("src/" + padding + std::to_string(i + 1000), "x");
            tree.File("dst/" + padding + std::to_string(i + 1000), "x");
        }
    }
    [[nodiscard]] std::vector<std::string> Args(const char* format) const {
        return {TOVFIND_PATH, "-s",  tree.Path("src"), "-t", tree.Path("dst"), "-c", "size",
                "-f",         format};
    }
};

/// A JSON document of tovfind, checked line by line: the pairs, then the counts. Returns the
/// number of pairs, or -1 (with a failure) when the document is not whole.
long CheckJsonDocument(const std::string& out) {
    const std::vector<std::string> lines = Lines(out);
    if (out.empty() || out.back() != '\n' || lines.empty()) {
        ADD_FAILURE() << "no whole document: " << out.substr(0, 200);
        return -1;
    }
    if (lines.size() == 1) {
        EXPECT_THAT(lines[0], ::testing::MatchesRegex(R"(\{"pairs": \[\], "source_entries": )"
                                                      R"([0-9]+, "target_entries": 0\})"));
        return 0;
    }
    EXPECT_EQ(lines.front(), "{\"pairs\": [");
    EXPECT_THAT(lines.back(), ::testing::MatchesRegex(
                                  R"(\], "source_entries": [0-9]+, "target_entries": [0-9]+\})"));
    const long nPairs = static_cast<long>(lines.size()) - 2;
    for (long i = 1; i <= nPairs; ++i) {
        const std::string& line = lines[static_cast<std::size_t>(i)];
        const bool bWhole = line.starts_with("  {\"source\": \"") &&
                            (line.ends_with("\"},") || (i == nPairs && line.ends_with("\"}")));
        if (!bWhole) {
            ADD_FAILURE() << "torn pair record: " << line;
            return -1;
        }
    }
    EXPECT_THAT(lines.back(), HasSubstr("\"target_entries\": " + std::to_string(nPairs) + "}"));
    return nPairs;
}


} // namespace

TEST(ParseCommandLine, RefusesWhatItCannotUse) {
    const std::vector<std::string> base{"-s", "a", "-t", "b", "-c", "size"};
    const auto with = [&base](std::vector<std::string> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {"no source", {"-t", "b", "-c", "name"}, "at least one source"},
        {"no criteria", {"-s", "a", "-t", "b"}, "criteria"},
        {"unknown criterion", with({"-c", "name,colour"}), "unknown criterion 'colour'"},
        {"unknown format", with({"-f", "xml"}), "format"},
        {"size unit", with({"--include", "size>=12k"}), "size needs"},
        {"size above int64", with({"--include", "size<=9223372036854775808"}), "too large"},
        {"two size tests", with({"--include", "size>=10,size<=100"}), "one size test"},
        {"two modified tests",
         with({"--exclude", "modified=2024-01-01..2024-01-02,modified=2024-02-01..2024-02-02"}),
         "one modified test"},
        {"two sides", with({"--include", "side=source,side=target,size=1"}), "one side"},
        {"side alone", with({"--include", "side=target"}), "needs a size or modified test"},
        {"include twice", with({"--include", "size=1", "--include", "size=2"}),
         "--include may be given once"},
        {"exclude twice", with({"--exclude", "size=1", "--exclude", "side=source,size=2"}),
         "--exclude may be given once"},
        {"modified without range", with({"--exclude", "modified=2024-01-01"}), "FROM..TO"},
        {"month 13", with({"--exclude", "modified=2024-13-01..2024-12-01"}), "FROM..TO"},
        {"31 February", with({"--include", "modified=2020-02-31..2020-03-01"}), "real dates"},
        {"29 February, no leap year", with({"--include", "modified=2021-02-29..2021-03-01"}),
         "real dates"},
        {"FROM after TO", with({"--include", "modified=2024-02-03..2024-02-01"}),
         "FROM no later than TO"},
        {"FROM after TO, same day",
         with({"--include", "modified=2024-02-03T10:00..2024-02-03T09:59"}),
         "FROM no later than TO"},
        {"unknown side", with({"--include", "side=left"}), "side must be"},
        {"no value at the end", {"-s"}, "option -s needs a value"},
        {"next option taken for a value", {"-s", "-t", "x"}, "option -s needs a value"},
        {"long option, next option", {"--target", "--quiet"}, "option --target needs a value"},
        {"empty attached value", {"--source="}, "option --source needs a value"},
        // An unset variable ("-s $CARD"): never the working folder in its place.
        {"empty source", {"-s", "", "-t", "b", "-c", "size"}, "option -s has an empty path"},
        {"empty target", with({"--target", ""}), "option --target has an empty path"},
        {"empty path after a cluster", {"-qt", ""}, "option -t has an empty path"},
        {"value cut off in a cluster", {"-qj"}, "option -j needs a value"},
        {"flag with a value", {"--skip-self=no"}, "option --skip-self takes no value"},
        {"help with a value", {"--help=x"}, "option --help takes no value"},
        {"threads above 16", with({"-j", "17"}), "threads must be 1 to 16, or 0"},
        {"threads far above 16", with({"-j", "100000"}), "threads must be 1 to 16, or 0"},
        {"threads not a number", with({"-j", "x"}), "threads must be 1 to 16, or 0"},
        {"unknown long option", {"--frobnicate"}, "unknown option '--frobnicate'"},
        {"unknown in a cluster", {"-qx"}, "unknown option '-x' in '-qx'"},
        {"bare path", with({"c"}), "unexpected argument 'c'"},
    };
    for (const auto& c : cases) {
        CCommandLine line;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.args, line, error)) << c.name;
        EXPECT_THAT(error, HasSubstr(c.error)) << c.name;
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

    const struct {
        const char* name;
        const char* filter;
    } accepted[] = {
        {"a date alone means the whole day", "modified=2024-01-02..2024-01-02"},
        {"29 February of a leap year", "modified=2024-02-29..2024-02-29"},
        {"the largest size", "size>=9223372036854775807"},
    };
    for (const auto& c : accepted) {
        CFilterPageState page2;
        EXPECT_TRUE(ParseFilter(c.filter, page2, error)) << c.name << ": " << error;
    }
    CFilterPageState dayOnly;
    ASSERT_TRUE(ParseFilter("modified=2024-01-02..2024-01-02", dayOnly, error));
    EXPECT_EQ(dayOnly.m_timeTo, (CFilterPageState::CTimeOfDay{23, 59, 59}));
}

TEST(ParseCommandLine, TakesClusteredShortOptions) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> sources;
        bool bQuiet;
        unsigned nThreads;
    } cases[] = {
        {"flag then value in the cluster", {"-qj1"}, {}, true, 1},
        {"flag then value in the next argument", {"-qj", "1"}, {}, true, 1},
        {"value option ends the cluster", {"-qsDIR"}, {"DIR"}, true, 0},
        {"path in the next argument", {"-qs", "DIR"}, {"DIR"}, true, 0},
        {"a lone dash is a path", {"-s", "-"}, {"-"}, false, 0},
        {"an attached value may start with a dash",
         {"--source=-x", "-s-y"},
         {"-x", "-y"},
         false,
         0},
        {"0 is the default", {"-j0"}, {}, false, 0},
        {"16 at most", {"-j", "16"}, {}, false, 16},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        for (const char* more : {"-s", "a", "-t", "b", "-c", "name"})
            args.push_back(more);
        CCommandLine line;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(args, line, error)) << c.name << ": " << error;
        std::vector<std::string> sources = c.sources;
        sources.push_back("a");
        EXPECT_EQ(line.sources, sources) << c.name;
        EXPECT_EQ(line.bQuiet, c.bQuiet) << c.name;
        EXPECT_EQ(line.nThreads, c.nThreads) << c.name;
    }
}

TEST(ReduceRoots, TellsRootsApartByIdentityAndRealLocation) {
    const auto root = [](const char* path, const char* real, std::uint64_t nInode, bool bFolder) {
        return CRootInfo{path, real, CFileId{1, nInode}, bFolder};
    };
    EXPECT_EQ(ReduceRoots({
                  root("/a/b", "/a/b", 2, true),
                  root("/a", "/a", 1, true),
                  root("/link-to-a", "/a", 1, true), // the same folder again
                  root("/ab", "/ab", 3, true),       // not inside "/a"
                  root("/a/b/c.txt", "/a/b/c.txt", 4, false),
                  root("/a/link-out", "/elsewhere", 5, true), // the walk of /a follows no link
                  root("/x/to-a-b", "/a/b", 2, true),         // reached from /a without a link
                  root("/a.txt", "/a.txt", 6, false),
                  root("/hard-link-of-a.txt", "/hard-link-of-a.txt", 6, false),
              }),
              (std::vector<std::string>{"/a", "/ab", "/a/link-out", "/a.txt"}));
    EXPECT_EQ(ReduceRoots({root("/", "/", 9, true), root("/home", "/home", 8, true)}),
              (std::vector<std::string>{"/"}));
}

TEST(ResultWriter, EscapesSoThatEveryByteSurvives) {
    EXPECT_EQ(EscapeTsv("a\tb\nc\\d"), "a\\tb\\nc\\\\d");
    EXPECT_EQ(QuoteJson("caf\xc3\xa9 \"q\" \\ \n\x01"),
              "\"caf\xc3\xa9 \\\"q\\\" \\\\ \\n\\u0001\"");
    EXPECT_EQ(QuoteJson("bad\xff\xc3"), "\"bad\\udcff\\udcc3\"");
    const struct {
        const char* name;
        std::string_view raw;
        const char* shown;
    } terminal[] = {
        {"plain UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"a title sequence", "\033]0;pwned\007", "\\x1b]0;pwned\\x07"},
        {"clear screen", "\033[2J", "\\x1b[2J"},
        {"tab, newline, return", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"a C1 control (CSI)",
         "a\xc2\x9b"
         "2J",
         "a\\xc2\\x9b2J"},
        {"NEL is C1 too", "\xc2\x85", "\\xc2\\x85"},
        {"U+00A0 is not", "\xc2\xa0", "\xc2\xa0"},
        {"bytes that are not UTF-8", "bad\xff\xc3", "bad\\xff\\xc3"},
        {"a backslash is doubled", "\\x1b", "\\\\x1b"},
        {"NUL", std::string_view("a\0b", 3), "a\\x00b"},
    };
    for (const auto& c : terminal)
        EXPECT_EQ(EscapeForTerminal(c.raw), c.shown) << c.name;
    // Tsv shares the terminal's escapes of tab, newline, return and backslash, and keeps what
    // only a terminal acts on.
    const struct {
        const char* name;
        std::string_view raw;
        std::string_view tsv;
    } tsv[] = {
        {"tab, newline, return, backslash", "a\tb\nc\rd\\", "a\\tb\\nc\\rd\\\\"},
        {"an escape character stays", "\033[2J", "\033[2J"},
        {"DEL stays", "a\x7f", "a\x7f"},
        {"a C1 control stays", "a\xc2\x9b", "a\xc2\x9b"},
        {"bytes that are not UTF-8 stay", "bad\xff\xc3", "bad\xff\xc3"},
        {"NUL stays", std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& c : tsv)
        EXPECT_EQ(EscapeTsv(c.raw), c.tsv) << c.name;
}

TEST(ResultWriter, EscapesInvisibleFormatCharactersInEachFormat) {
    // Text and tsv write the UTF-8 bytes as \xNN, json the code point in UTF-16.
    const struct {
        const char* name;
        std::string_view raw;
        const char* text; // and tsv
        const char* json; // without the quotes
    } cases[] = {
        {"right-to-left override", "invoice\xe2\x80\xaegpj.exe", "invoice\\xe2\\x80\\xaegpj.exe",
         "invoice\\u202egpj.exe"},
        {"first embedding (LRE)", "\xe2\x80\xaa", "\\xe2\\x80\\xaa", "\\u202a"},
        {"pop directional isolate, last isolate", "\xe2\x81\xa9", "\\xe2\\x81\\xa9", "\\u2069"},
        {"left-to-right mark", "\xe2\x80\x8e", "\\xe2\\x80\\x8e", "\\u200e"},
        {"right-to-left mark", "\xe2\x80\x8f", "\\xe2\\x80\\x8f", "\\u200f"},
        {"Arabic letter mark", "\xd8\x9c", "\\xd8\\x9c", "\\u061c"},
        {"zero-width space",
         "a\xe2\x80\x8b"
         "b",
         "a\\xe2\\x80\\x8bb", "a\\u200bb"},
        {"zero-width joiner", "\xe2\x80\x8d", "\\xe2\\x80\\x8d", "\\u200d"},
        {"invisible plus", "\xe2\x81\xa4", "\\xe2\\x81\\xa4", "\\u2064"},
        {"byte order mark", "\xef\xbb\xbf", "\\xef\\xbb\\xbf", "\\ufeff"},
        {"soft hyphen", "\xc2\xad", "\\xc2\\xad", "\\u00ad"},
        {"interlinear annotation", "\xef\xbf\xb9", "\\xef\\xbf\\xb9", "\\ufff9"},
        {"a tag letter, above U+FFFF", "\xf3\xa0\x81\x81", "\\xf3\\xa0\\x81\\x81",
         "\\udb40\\udc41"},
        {"the unassigned start of the tag block", "\xf3\xa0\x80\x80", "\\xf3\\xa0\\x80\\x80",
         "\\udb40\\udc00"},
        {"cancel tag, end of the tag block", "\xf3\xa0\x81\xbf", "\\xf3\\xa0\\x81\\xbf",
         "\\udb40\\udc7f"},
        // Neighbours that are visible stay, and so does right-to-left text itself.
        {"hair space, before U+200B", "\xe2\x80\x8a", "\xe2\x80\x8a", "\xe2\x80\x8a"},
        {"superscript zero, after U+206F", "\xe2\x81\xb0", "\xe2\x81\xb0", "\xe2\x81\xb0"},
        {"registered sign, after the soft hyphen", "\xc2\xae", "\xc2\xae", "\xc2\xae"},
        {"past the tag block", "\xf3\xa0\x82\x80", "\xf3\xa0\x82\x80", "\xf3\xa0\x82\x80"},
        {"Hebrew and Arabic letters",
         "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85",
         "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85",
         "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeForTerminal(c.raw), c.text) << c.name;
        EXPECT_EQ(EscapeTsv(c.raw), c.text) << c.name;
        EXPECT_EQ(QuoteJson(c.raw), "\"" + std::string(c.json) + "\"") << c.name;
    }
    // After a byte that is not UTF-8 the next character is read afresh; tsv keeps that byte.
    EXPECT_EQ(EscapeForTerminal("\xc3\xe2\x80\xae"), "\\xc3\\xe2\\x80\\xae");
    EXPECT_EQ(EscapeTsv("\xc3\xe2\x80\xae"), "\xc3\\xe2\\x80\\xae");
    EXPECT_EQ(QuoteJson("\xc3\xe2\x80\xae"), "\"\\udcc3\\u202e\"");
}

TEST(Tovfind, WaitsForAFullNonBlockingPipeInsteadOfFailing) {
    // A parent made standard output non-blocking and reads it slowly: the pairs (several
    // times what a pipe holds) all arrive, whole, and the run ends as usual.
    CTempTree tree;
    for (int i = 0; i < 1000; ++i)
        tree.File("src/" + std::string(120, 'n') + std::to_string(i), "same");
    tree.File("dst/one", "same");
    CSpawnOptions options;
    options.bNonBlockingStdout = true;
    CChildProcess child({TOVFIND_PATH, "-q", "-f", "tsv", "-s", tree.Path("src"), "-t",
                         tree.Path("dst"), "-c", "content"},
                        options);
    ASSERT_TRUE(child.WaitForOutput());
    // Long enough for the pipe to fill while nobody reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const CRun run = child.Finish();
    EXPECT_EQ(run.nStatus, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1000);
    EXPECT_GT(run.out.size(), 65536U * 2);
}

TEST(Tovfind, EscapesBidirectionalControlsInEachFormatAndInMessages) {
    // Shown raw, "invoice<RLO>gpj.exe" reads as "invoiceexe.jpg".
    const std::string rlo = "\xe2\x80\xae";
    CTempTree tree;
    tree.File("src/invoice" + rlo + "gpj.exe", "same");
    tree.File("dst/a\xe2\x81\xa8isolated\xe2\x81\xa9.txt", "same"); // FSI, PDI
    const std::string src = tree.Path("src");
    const std::string dst = tree.Path("dst");
    const std::string source = src + "/invoice\\xe2\\x80\\xaegpj.exe";
    const std::string target = dst + "/a\\xe2\\x81\\xa8isolated\\xe2\\x81\\xa9.txt";
    const struct {
        const char* format;
        std::string out;
    } cases[] = {
        {"text", source + "\n  " + target + "\n"},
        {"tsv", source + "\t" + target + "\n"},
        {"json", "{\"pairs\": [\n  {\"source\": \"" + src +
                     "/invoice\\u202egpj.exe\", \"target\": \"" + dst +
                     "/a\\u2068isolated\\u2069.txt\"}\n], \"source_entries\": 1, "
                     "\"target_entries\": 1}\n"},
    };
    for (const auto& c : cases) {
        const CRun run = RunTovfind({"-s", src, "-t", dst, "-c", "content", "-f", c.format, "-q"});
        EXPECT_EQ(run.nStatus, 0) << c.format;
        EXPECT_EQ(run.out, c.out) << c.format;
        EXPECT_THAT(run.out, Not(HasSubstr(rlo))) << c.format;
    }

    // A message names the root as it was given, escaped the same way.
    const CRun missing = RunTovfind({"-s", src + "/gone" + rlo, "-t", dst, "-c", "size"});
    EXPECT_EQ(missing.nStatus, 2);
    EXPECT_THAT(missing.err, HasSubstr("cannot use root " + src +
                                       "/gone\\xe2\\x80\\xae: No such file or directory"));
    EXPECT_THAT(missing.err, Not(HasSubstr(rlo)));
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

    CRun text = RunTovfind({"-s", src, "-t", dst, "-c", "content"});
    EXPECT_EQ(text.nStatus, 0);
    EXPECT_EQ(text.out, src + "/a b.txt\n  " + dst + "/a b.txt\n  " + dst + "/x/new\\nline.txt\n" +
                            src + "/sub/odd\\xff.bin\n  " + dst + "/odd\\xff.bin\n");
    EXPECT_THAT(text.err,
                HasSubstr("there are 3 similar files in the target\nfor 2 files in the source."));

    CRun tsv = RunTovfind({"-s", src, "-t", dst, "-c", "content", "-f", "tsv", "-q"});
    EXPECT_THAT(tsv.out, HasSubstr(src + "/a b.txt\t" + dst + "/x/new\\nline.txt\n"));
    EXPECT_THAT(tsv.out, HasSubstr(src + "/sub/odd\xff.bin\t" + dst + "/odd\xff.bin\n"))
        << "tsv keeps the exact bytes";

    CRun json = RunTovfind({"-s", src, "-t", dst, "-c", "name,extension", "-f", "json"});
    EXPECT_EQ(json.nStatus, 0);
    EXPECT_EQ(json.out, "{\"pairs\": [\n  {\"source\": \"" + src + "/a b.txt\", \"target\": \"" +
                            dst + "/a b.txt\"},\n  {\"source\": \"" + src +
                            "/sub/odd\\udcff.bin\", \"target\": \"" + dst +
                            "/odd\\udcff.bin\"}\n], \"source_entries\": 2, "
                            "\"target_entries\": 2}\n");

    CRun none = RunTovfind({"-s", src, "-t", dst, "-c", "size", "--include", "size>=100"});
    EXPECT_EQ(none.nStatus, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_THAT(none.err, HasSubstr("there are 0 similar files"));
    CRun noneJson =
        RunTovfind({"-s", src, "-t", dst, "-c", "size", "--include", "size>=100", "-f", "json"});
    EXPECT_EQ(noneJson.nStatus, 1);
    EXPECT_EQ(noneJson.out, "{\"pairs\": [], \"source_entries\": 0, \"target_entries\": 0}\n");
}

TEST(Tovfind, PathPairsTheSamePlaceBelowRootsOfOtherNames) {
    CTempTree tree;
    tree.File("photos/2019/a.jpg", "1");
    tree.File("photos/b.txt", "22");
    tree.File("card/backup/2019/A.JPG", "1");
    tree.File("card/backup/2020/a.jpg", "1"); // same name, another folder
    tree.File("card/backup/b.txt", "23");     // same path, other bytes
    const std::string src = tree.Path("photos");
    const std::string dst = tree.Path("card/backup");

    const CRun path = RunTovfind({"-s", src, "-t", dst, "-c", "path", "-f", "tsv", "-q"});
    EXPECT_EQ(path.nStatus, 0) << path.err;
    std::vector<std::string> lines = Lines(path.out);
    std::ranges::sort(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{src + "/2019/a.jpg\t" + dst + "/2019/A.JPG",
                                               src + "/b.txt\t" + dst + "/b.txt"}));

    const CRun content =
        RunTovfind({"-s", src, "-t", dst, "-c", "content,path", "-f", "tsv", "-q"});
    EXPECT_EQ(content.out, src + "/2019/a.jpg\t" + dst + "/2019/A.JPG\n");

    const CRun wrong = RunTovfind({"-s", src, "-t", dst, "-c", "paths"});
    EXPECT_EQ(wrong.nStatus, 2);
    EXPECT_THAT(wrong.err, HasSubstr("content, path)"));
}

TEST(Tovfind, UnmatchedPrintsTheSourcesWithoutASimilarTargetInEachFormat) {
    CTempTree tree;
    tree.File("card/a b.jpg", "saved");
    tree.File("card/new\nline.jpg", "not saved yet");
    tree.File("card/sub/odd\xff\\.jpg", "not saved either");
    tree.File("card/sub/z.jpg", "saved too");
    tree.File("backup/2024/a b.jpg", "saved");
    tree.File("backup/z.jpg", "saved too");
    const std::string card = tree.Path("card");
    const std::vector<std::string> base = {"-s", card,      "-t",         tree.Path("backup"),
                                           "-c", "content", "--unmatched"};
    const auto with = [&base](std::vector<std::string> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };

    // In walk order, escaped as the pairs are; the pairs themselves are not printed.
    const CRun text = RunTovfind(base);
    EXPECT_EQ(text.nStatus, 0);
    EXPECT_EQ(text.out, card + "/new\\nline.jpg\n" + card + "/sub/odd\\xff\\\\.jpg\n");
    EXPECT_THAT(text.err, HasSubstr("2 files in the source have no similar file in the target."));
    EXPECT_THAT(text.err, Not(HasSubstr("similar files in the target\n")));

    const CRun tsv = RunTovfind(with({"-f", "tsv", "-q"}));
    EXPECT_EQ(tsv.nStatus, 0);
    EXPECT_EQ(tsv.out, card + "/new\\nline.jpg\n" + card + "/sub/odd\xff\\\\.jpg\n")
        << "tsv keeps the exact bytes";

    const CRun json = RunTovfind(with({"-f", "json"}));
    EXPECT_EQ(json.nStatus, 0);
    EXPECT_EQ(json.out, "{\"unmatched\": [\n  {\"path\": \"" + card +
                            "/new\\nline.jpg\"},\n  {\"path\": \"" + card +
                            "/sub/odd\\udcff\\\\.jpg\"}\n], \"source_files\": 4, \"errors\": 0}\n");

    // "All safe": every source that takes part has a copy. The filter leaves out the two
    // that have none, and with them the count of source files.
    const struct {
        const char* name;
        std::vector<std::string> more;
        const char* out;
    } safe[] = {
        {"text", {"--include", "size<=9", "-f", "text"}, ""},
        {"json",
         {"--include", "size<=9", "-f", "json"},
         "{\"unmatched\": [], \"source_files\": 2, \"errors\": 0}\n"},
    };
    for (const auto& c : safe) {
        const CRun run = RunTovfind(with(c.more));
        EXPECT_EQ(run.nStatus, 1) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_THAT(run.err, HasSubstr("0 files in the source have no similar file in the target."))
            << c.name;
    }

    // One tree against itself: only a file's own copy matches it, which --skip-self leaves out.
    tree.File("card/sub/copy of z.jpg", "saved too");
    const CRun self = RunTovfind(
        {"-s", card, "-t", card, "-c", "content", "--skip-self", "--unmatched", "-f", "tsv"});
    EXPECT_EQ(self.nStatus, 0);
    EXPECT_EQ(self.out,
              card + "/a b.jpg\n" + card + "/new\\nline.jpg\n" + card + "/sub/odd\xff\\\\.jpg\n");
    const CRun all = RunTovfind({"-s", card, "-t", card, "-c", "content", "--unmatched"});
    EXPECT_EQ(all.nStatus, 1) << "without --skip-self every file matches itself";
    EXPECT_EQ(all.out, "");

    const CRun refused = RunTovfind({"-s", card, "-t", card, "-c", "size", "--unmatched=yes"});
    EXPECT_EQ(refused.nStatus, 2);
    EXPECT_THAT(refused.err, HasSubstr("option --unmatched takes no value"));
}

// Empty files hold no content: by content they are left out unless --empty takes them in,
// and a card of an empty file is then all safe, not "one file without a copy".
TEST(Tovfind, EmptyFilesTakePartByContentOnlyWithEmpty) {
    CTempTree tree;
    tree.File("src/empty");
    tree.File("src/full", "x");
    tree.File("dst/empty");
    tree.File("dst/full", "x");
    const std::string src = tree.Path("src");
    const std::string dst = tree.Path("dst");
    const std::string both =
        src + "/empty\t" + dst + "/empty\n" + src + "/full\t" + dst + "/full\n";
    const struct {
        const char* name;
        std::vector<std::string> more;
        std::string out;
    } cases[] = {
        {"by content", {"-t", dst, "-c", "content"}, src + "/full\t" + dst + "/full\n"},
        {"by content with --empty", {"-t", dst, "-c", "content", "--empty"}, both},
        {"by size", {"-t", dst, "-c", "size"}, both},
        {"unmatched by content, no empty target",
         {"-t", dst + "/full", "-c", "content", "--unmatched"},
         ""},
        {"unmatched with --empty",
         {"-t", dst + "/full", "-c", "content", "--unmatched", "--empty"},
         src + "/empty\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-s", src, "-f", "tsv", "-q"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const CRun run = RunTovfind(args);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.nStatus, c.out.empty() ? 1 : 0) << run.err;
    }
    const CRun refused = RunTovfind({"-s", src, "-t", dst, "-c", "content", "--empty=yes"});
    EXPECT_EQ(refused.nStatus, 2);
    EXPECT_THAT(refused.err, HasSubstr("option --empty takes no value"));
}

TEST(Tovfind, RefusesMissingRootsOddRootsAndEmptySets) {
    CTempTree tree;
    tree.File("src/a", "1");
    tree.Folder("empty");
    tree.Fifo("fifo");
    const auto src = tree.Path("src");
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-s", src, "-t", tree.Path("gone"), "-c", "name"}, "gone: No such file or directory"},
        {{"-s", tree.Path("fifo"), "-t", src, "-c", "name"}, "fifo is neither a file nor a folder"},
        {{"-s", src, "-t", "/dev/null", "-c", "name"}, "/dev/null is neither a file nor a folder"},
        {{"-s", tree.Path("empty"), "-t", src, "-c", "name"}, "No files in the source!"},
        {{"-s", src, "-t", tree.Path("empty"), "-c", "name", "-f", "json"},
         "No files in the target!"},
        {{"-s", src, "-t", src, "-c", "nothing"}, "unknown criterion"},
        // An unset variable, refused as `ls ""` refuses it: never the working folder.
        {{"-s", "", "-t", src, "-c", "name"}, "option -s has an empty path"},
        {{"-s", src, "-t", "", "-c", "name", "--unmatched", "-f", "json"},
         "option -t has an empty path"},
    };
    for (const auto& c : cases) {
        const CRun run = RunTovfind(c.args);
        EXPECT_EQ(run.nStatus, 2) << c.message;
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_EQ(run.out, "");
    }
    CRootInfo root;
    std::string error;
    EXPECT_FALSE(ExamineRoot("", root, error));
    EXPECT_EQ(error, "cannot use root '': No such file or directory");
}

TEST(Tovfind, ExitStatusSaysWhetherEveryFileWasLookedAt) {
    CTempTree tree;
    tree.File("card/a.jpg", "a");
    tree.File("card/sub/b.jpg", "b");
    tree.File("backup/2024/a.jpg", "a");
    tree.File("backup/b.jpg", "b");
    // Behind the locked folder lies a file that is on no backup: "all safe" would lose it.
    tree.File("card-locked/a.jpg", "a");
    tree.File("card-locked/sub/c.jpg", "c");
    tree.Chmod("card-locked/sub", 0);
    tree.File("backup-locked/a.jpg", "a");
    tree.File("backup-locked/b.jpg", "b");
    tree.File("backup-locked/old/x.jpg", "x");
    tree.Chmod("backup-locked/old", 0);
    tree.File("card-secret/a.jpg", "a");
    tree.File("card-secret/secret.jpg", "s");
    tree.Chmod("card-secret/secret.jpg", 0);
    tree.File("locked-root/d.jpg", "d");
    tree.Chmod("locked-root", 0);
    tree.Folder("empty");
    tree.ShareWithEveryone();
    const CSpawnOptions asAnyone = ProgramForAnyone(tree);

    const struct {
        const char* name;
        std::vector<std::string> args; // folders of the tree after -s and -t
        int nPairs;                    // the status without --unmatched
        int nUnmatched;                // and with it
        const char* counted;           // the summary's line of what could not be read
        const char* errors;            // "errors" of the json of --unmatched; "-": none
        const char* says;              // what standard error says with --unmatched
    } cases[] = {
        {"all readable", {"-s", "card", "-t", "backup"}, 0, 1, "-", "0", "-"},
        {"a folder of the source",
         {"-s", "card-locked", "-t", "backup"},
         3,
         3,
         "1 folder could not be read.",
         "1",
         "cannot read folder"},
        {"a folder of the target",
         {"-s", "card", "-t", "backup-locked"},
         3,
         3,
         "1 folder could not be read.",
         "1",
         "cannot read folder"},
        {"a file of the source",
         {"-s", "card-secret", "-t", "backup"},
         3,
         3,
         "1 file could not be read.",
         "1",
         "cannot read file"},
        {"a folder and a file",
         {"-s", "card-locked", "-s", "card-secret", "-t", "backup"},
         3,
         3,
         "1 folder and 1 file could not be read.",
         "2",
         "cannot read file"},
        {"the only source root",
         {"-s", "locked-root", "-t", "backup"},
         3,
         3,
         "1 folder could not be read.",
         "-",
         "No files in the source!"},
        {"one of two source roots",
         {"-s", "card", "-s", "locked-root", "-t", "backup"},
         3,
         3,
         "1 folder could not be read.",
         "1",
         "cannot read folder"},
        {"the target root",
         {"-s", "card", "-t", "locked-root"},
         3,
         3,
         "1 folder could not be read.",
         "-",
         "No files in the target!"},
        // No source file taking part is no answer to "is everything on the backup?".
        {"an empty source",
         {"-s", "empty", "-t", "backup"},
         2,
         3,
         "-",
         "-",
         "No files in the source!"},
        {"filters that take in no source file",
         {"-s", "card", "-t", "backup", "--include", "side=source,size>=100"},
         1,
         3,
         "-",
         "0",
         "no source file took part"},
    };
    // One line per run: status, the summary's line of what could not be read, the json's
    // "errors", and whether standard error says what the case expects.
    const auto describe = [](const std::string& name, bool bUnmatched, int nStatus,
                             const std::string& counted, const std::string& errors, bool bSays) {
        return name + (bUnmatched ? ", --unmatched: " : ": ") + std::to_string(nStatus) + " | " +
               counted + " | " + errors + (bSays ? "" : " | not said") + "\n";
    };
    const std::string result = RunWithPermissions([&] {
        std::string lines;
        for (const auto& c : cases) {
            std::vector<std::string> args;
            for (const std::string& arg : c.args)
                args.push_back(!args.empty() && (args.back() == "-s" || args.back() == "-t")
                                   ? tree.Path(arg)
                                   : arg);
            for (const char* more : {"-c", "content", "-q"})
                args.push_back(more);
            for (const bool bUnmatched : {false, true}) {
                std::vector<std::string> run = args;
                if (bUnmatched)
                    run.insert(run.end(), {"--unmatched", "-f", "json"});
                const CRun done = RunTovfind(run, asAnyone);
                std::string counted = "-";
                for (const std::string& line : Lines(done.err))
                    if (line.ends_with("could not be read."))
                        counted = line;
                std::string errors = "-";
                const std::size_t n = done.out.rfind("\"errors\": ");
                if (bUnmatched && n != std::string::npos)
                    errors = done.out.substr(n + 10, done.out.find('}', n) - n - 10);
                const bool bSays = !bUnmatched || c.says == std::string("-") ||
                                   done.err.find(c.says) != std::string::npos;
                lines += describe(c.name, bUnmatched, done.nStatus, counted, errors, bSays);
            }
        }
        return lines;
    });
    std::string expected;
    for (const auto& c : cases) {
        expected += describe(c.name, false, c.nPairs, c.counted, "-", true);
        expected += describe(c.name, true, c.nUnmatched, c.counted, c.errors, true);
    }
    EXPECT_EQ(result, expected);
}

TEST(Tovfind, RunningOutOfDescriptorsNeverGivesAWrongAnswer) {
    CTempTree tree;
    for (const char* folder : {"a", "a/x", "a/x/y", "b", "b/z"})
        for (const char* name : {"1.jpg", "2.jpg"}) {
            const std::string path = std::string(folder) + "/" + name;
            tree.File("card/" + path, path);
            tree.File("backup/" + path, path);
        }
    const std::vector<std::string> base{"-s", tree.Path("card"), "-t", tree.Path("backup"),
                                        "-c", "content",         "-q"};
    const auto with = [&base](std::vector<std::string> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };
    // `ulimit -n` in a child shell, which then becomes tovfind; what the shell may have been
    // given above the standard descriptors is closed, so that the limit is what is left.
    const auto limited = [](int nFiles, const std::vector<std::string>& args) {
        std::vector<std::string> shell{"-c",
                                       "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n " +
                                           std::to_string(nFiles) + " && exec \"$0\" \"$@\"",
                                       TOVFIND_PATH};
        shell.insert(shell.end(), args.begin(), args.end());
        CSpawnOptions options;
        options.strProgram = "/bin/sh";
        return RunTovfind(shell, options);
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        int nStatus; // with descriptors enough
    } modes[] = {
        {"pairs", with({"-f", "tsv"}), 0},
        // Every source file has a copy: a wrong answer here is "all safe".
        {"--unmatched", with({"--unmatched", "-f", "json"}), 1},
    };
    for (const auto& mode : modes) {
        const CRun whole = RunTovfind(mode.args);
        ASSERT_EQ(whole.nStatus, mode.nStatus) << mode.name << ": " << whole.err;
        // 4 leaves one descriptor above the standard ones, more leave room for some folders.
        int nStarted = 0;
        for (const int nFiles : {4, 5, 6, 8, 12}) {
            const CRun run = limited(nFiles, mode.args);
            const std::string name =
                std::string(mode.name) + ", ulimit -n " + std::to_string(nFiles);
            // 127: the loader found no descriptor for a library; tovfind never ran.
            if (run.nStatus == 127)
                continue;
            ++nStarted;
            if (run.nStatus == 3) {
                EXPECT_THAT(run.err, HasSubstr("Too many open files")) << name;
                EXPECT_THAT(run.err, HasSubstr("could not be read.")) << name;
            } else {
                // Coping with few descriptors is fine, as long as the answer is the whole one.
                EXPECT_EQ(run.nStatus, whole.nStatus) << name << ": " << run.err;
                EXPECT_EQ(run.out, whole.out) << name;
            }
        }
        EXPECT_GT(nStarted, 0) << mode.name << ": tovfind never started";
    }
}

TEST(Tovfind, OutOfMemoryEndsWithAMessageAndTheOutputWhole) {
    const CManyPairsTree many;
    std::vector<std::string> args = many.Args("json");
    args.erase(args.begin()); // the program comes from the shell below
    for (const char* more : {"-j", "1", "-q"})
        args.push_back(more);
    // `ulimit -v` (KiB of address space) in a child shell, which then becomes tovfind.
    const auto limited = [&args](long nKiB) {
        std::vector<std::string> shell{
            "-c", "ulimit -v " + std::to_string(nKiB) + " && exec \"$0\" \"$@\"", TOVFIND_PATH};
        shell.insert(shell.end(), args.begin(), args.end());
        CSpawnOptions options;
        options.strProgram = "/bin/sh";
        return RunTovfind(shell, options);
    };
    // The least address space the whole run needs, to a quarter of a MiB.
    long nFail = 4096;
    long nEnough = 8192;
    while (limited(nEnough).nStatus != 0) {
        nFail = nEnough;
        nEnough *= 2;
        ASSERT_LE(nEnough, 4L << 20) << "the run does not even succeed with 4 GiB";
    }
    while (nEnough - nFail > 256) {
        const long nMiddle = (nFail + nEnough) / 2;
        (limited(nMiddle).nStatus == 0 ? nEnough : nFail) = nMiddle;
    }
    // Just below it the pairs no longer fit: the main thread runs out as it gathers them.
    // Further down other parts run out first, which other tests look at.
    int nOutOfMemory = 0;
    for (long nKiB = nEnough - 256; nKiB > nEnough - 256 * 17; nKiB -= 256) {
        const CRun run = limited(nKiB);
        if (run.err.find("tovfind: out of memory") == std::string::npos)
            break;
        ++nOutOfMemory;
        const std::string name = "ulimit -v " + std::to_string(nKiB);
        EXPECT_EQ(run.nStatus, 2) << name;
        EXPECT_GE(CheckJsonDocument(run.out), 0) << name << ": a whole document";
        EXPECT_THAT(run.err, Not(HasSubstr("similar files in the target"))) << name;
    }
    EXPECT_GT(nOutOfMemory, 0) << "no run below " << nEnough << " KiB ran out of memory";
}

TEST(Tovfind, SaysForHowManyFilesCreatedHadNoBirthTime) {
    CTempTree tree;
    const std::string file = tree.File("src/a", "1");
    // Files of /proc have no birth time; the tree's own file system may have one.
    const std::string proc = "/proc/sys/kernel/hostname";
    bool bProcKept = true;
    bool bTreeKept = true;
    int nError = 0;
    if (!KeepsBirthTime(proc, bProcKept, nError) || bProcKept)
        GTEST_SKIP() << proc << " is missing or has a birth time here";
    ASSERT_TRUE(KeepsBirthTime(file, bTreeKept, nError)) << nError;
    const CRun run = RunTovfind({"-s", tree.Path("src"), "-t", proc, "-c", "created", "-q"});
    EXPECT_THAT(run.err, HasSubstr(std::string("tovfind: no birth time for ") +
                                   (bTreeKept ? "0 source files" : "1 source file") +
                                   " and 1 target file (their file system keeps none): "
                                   "'created' compared their modification times\n"));
    const CRun modified = RunTovfind({"-s", tree.Path("src"), "-t", proc, "-c", "modified", "-q"});
    EXPECT_THAT(modified.err, Not(HasSubstr("birth time"))) << "said only where it matters";
}

TEST(Tovfind, SeveralRootsSingleFilesRepeatsAndSkipSelf) {
    CTempTree tree;
    tree.File("one/a.txt", "1");
    tree.File("one/in/a.txt", "1");
    tree.File("two/a.txt", "1");
    tree.File("single/a.txt", "1");
    const auto one = tree.Path("one");
    // "one/in" and a repeated "one" are covered by "one"; the single file is a root of its own.
    const CRun run = RunTovfind({"-s", one, "-s", one + "/in", "-s", one + "/", "-s",
                                 tree.Path("single/a.txt"), "-t", one, "-t", tree.Path("two"), "-c",
                                 "name,size", "--skip-self", "-f", "tsv"});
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

TEST(Tovfind, TellsLinkedRootsApartByWhatTheyAre) {
    CTempTree tree;
    tree.File("a/f.txt", "1");
    tree.File("elsewhere/g.txt", "1");
    tree.File("dst/f.txt", "1");
    tree.Link("link-to-a", tree.Path("a"));
    tree.Link("a/link-out", tree.Path("elsewhere"));
    const std::string a = tree.Path("a");
    const std::string dst = tree.Path("dst");
    const struct {
        const char* name;
        std::vector<std::string> sources;
        std::string out;
    } cases[] = {
        // The same folder through a link is walked once, under the name given first.
        {"directly, then through a link",
         {a, tree.Path("link-to-a")},
         a + "/f.txt\t" + dst + "/f.txt\n"},
        {"through a link, then directly",
         {tree.Path("link-to-a"), a},
         tree.Path("link-to-a") + "/f.txt\t" + dst + "/f.txt\n"},
        // The walk of "a" passes over its link: the linked root is walked on its own.
        {"a linked root inside another root",
         {a, a + "/link-out"},
         a + "/f.txt\t" + dst + "/f.txt\n" + a + "/link-out/g.txt\t" + dst + "/f.txt\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-t", dst, "-c", "size", "-f", "tsv"};
        for (const auto& source : c.sources) {
            args.push_back("-s");
            args.push_back(source);
        }
        const CRun run = RunTovfind(args);
        EXPECT_EQ(run.nStatus, 0) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
}

TEST(Tovfind, NeverTakesTheRootFolderForAWorkingFolderItCannotFind) {
    CTempTree tree;
    tree.File("dst/f.txt", "1");
    const std::string dst = tree.Path("dst");

    // A working folder that was deleted: its descriptor still leads there.
    tree.Folder("gone");
    const int gone = open(tree.Path("gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(gone, 0);
    ASSERT_EQ(rmdir(tree.Path("gone").c_str()), 0);
    for (const char* root : {".", "sub/..", "f.txt"}) {
        CSpawnOptions options;
        options.nWorkingFolderFd = gone;
        const CRun run = RunTovfind({"-s", root, "-t", dst, "-c", "size"}, options);
        EXPECT_EQ(run.nStatus, 2) << root;
        EXPECT_THAT(run.err, HasSubstr("cannot resolve the working folder: No such file"));
        EXPECT_EQ(run.out, "");
        // As a target: "-t ." would have offered every file of the machine.
        const CRun asTarget = RunTovfind({"-s", dst, "-t", root, "-c", "size"}, options);
        EXPECT_EQ(asTarget.nStatus, 2) << root;
        EXPECT_EQ(asTarget.out, "");
    }
    close(gone);

    // A working folder deeper than the system's path limit: a clear error, no walk of "/".
    int deep = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string part(200, 'd');
    for (int i = 0; i < 25 && deep >= 0; ++i) {
        ASSERT_EQ(mkdirat(deep, part.c_str(), 0700), 0);
        const int next = openat(deep, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(deep);
        deep = next;
    }
    ASSERT_GE(deep, 0);
    CSpawnOptions options;
    options.nWorkingFolderFd = deep;
    const CRun run = RunTovfind({"-s", ".", "-t", dst, "-c", "size"}, options);
    close(deep);
    EXPECT_EQ(run.nStatus, 2);
    EXPECT_THAT(run.err, HasSubstr("cannot use root .: File name too long"));
    EXPECT_EQ(run.out, "");
    // The chain is too deep for a removal by path: take it down from the top, name by name.
    int fd = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<int> chain{fd};
    for (int i = 0; i < 25; ++i)
        chain.push_back(openat(chain.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 25; i >= 1; --i) {
        close(chain[static_cast<std::size_t>(i)]);
        unlinkat(chain[static_cast<std::size_t>(i) - 1], part.c_str(), AT_REMOVEDIR);
    }
    close(fd);
}

TEST(Tovfind, StopSignalEndsWithWholeRecordsAndStatus130) {
    const CManyPairsTree many;
    const long nAllPairs = long{CManyPairsTree::Files} * CManyPairsTree::Files;
    const struct {
        const char* name;
        int nSignal;
        const char* format;
    } cases[] = {
        {"SIGTERM, tsv", SIGTERM, "tsv"},
        {"SIGHUP, json", SIGHUP, "json"},
        {"SIGINT, text", SIGINT, "text"},
    };
    for (const auto& c : cases) {
        CChildProcess child(many.Args(c.format));
        // The first block of output fills the pipe: the child is now blocked in the middle of
        // the search. The pause lets its progress interval pass, so that it looks at the
        // signal at its next step instead of finishing.
        ASSERT_TRUE(child.WaitForOutput()) << c.name;
        child.Signal(c.nSignal);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const CRun run = child.Finish();
        EXPECT_EQ(run.nStatus, 130) << c.name;
        EXPECT_THAT(run.err, HasSubstr("tovfind: interrupted; the results are incomplete"))
            << c.name;
        ASSERT_FALSE(run.out.empty()) << c.name;
        EXPECT_EQ(run.out.back(), '\n') << c.name;
        long nPairs = 0;
        if (c.format == std::string("json")) {
            nPairs = CheckJsonDocument(run.out);
        } else {
            for (const std::string& line : Lines(run.out)) {
                const bool bTsv = c.format == std::string("tsv");
                const bool bWhole = bTsv
                                        ? std::count(line.begin(), line.end(), '\t') == 1 &&
                                              line.starts_with(many.tree.Path("src/")) &&
                                              line.find(many.tree.Path("dst/")) != std::string::npos
                                        : line.starts_with(many.tree.Path("src/")) ||
                                              line.starts_with("  " + many.tree.Path("dst/"));
                ASSERT_TRUE(bWhole) << c.name << ": " << line;
                nPairs += bTsv || line.starts_with("  ") ? 1 : 0;
            }
        }
        EXPECT_EQ(nPairs, SummaryPairs(run.err)) << c.name << ": every pair found is written";
        EXPECT_LT(nPairs, nAllPairs) << c.name << ": the search stopped early";
    }
}

TEST(Tovfind, StopSignalWhileCountingSaysSoAndEndsTheDocument) {
    const CManyPairsTree many;
    // Blocked at the start, the signal waits until tovfind takes it: in the counting pass.
    CSpawnOptions options;
    options.blockedSignals = {SIGTERM};
    CChildProcess child(many.Args("json"), options);
    child.Signal(SIGTERM);
    const CRun run = child.Finish();
    EXPECT_EQ(run.nStatus, 130);
    EXPECT_EQ(run.err, "tovfind: interrupted; the results are incomplete\n");
    EXPECT_EQ(run.out, "{\"pairs\": [], \"source_entries\": 0, \"target_entries\": 0}\n");
}

TEST(Tovfind, ClosedReaderEndsTheSearchQuietly) {
    const CManyPairsTree many;
    for (const char* format : {"tsv", "json"}) {
        // As `tovfind ... | head -1` does.
        CChildProcess child(many.Args(format));
        EXPECT_FALSE(child.ReadLine().empty()) << format;
        child.CloseOutput();
        const CRun run = child.Finish();
        EXPECT_EQ(run.nSignal, 0) << format << ": not ended by SIGPIPE";
        EXPECT_EQ(run.nStatus, 0) << format << ": pairs were found";
        EXPECT_EQ(run.err, "") << format;
    }
}

TEST(Tovfind, ClosedStandardDescriptorsTakeNoOutput) {
    CTempTree tree;
    tree.File("src/a", "1");
    tree.File("dst/a", "1");
    const std::string src = tree.Path("src");
    const std::string dst = tree.Path("dst");
    CSpawnOptions noErr;
    noErr.bCloseStderr = true;
    const CRun json = RunTovfind({"-s", src, "-t", dst, "-c", "size", "-f", "json"}, noErr);
    EXPECT_EQ(json.nStatus, 0);
    EXPECT_EQ(json.out, "{\"pairs\": [\n  {\"source\": \"" + src + "/a\", \"target\": \"" + dst +
                            "/a\"}\n], \"source_entries\": 1, \"target_entries\": 1}\n");
    CSpawnOptions none;
    none.bCloseStdin = none.bCloseStdout = none.bCloseStderr = true;
    EXPECT_EQ(RunTovfind({"-s", src, "-t", dst, "-c", "size"}, none).nStatus, 0);
}

TEST(Tovfind, EscapesNamesInTextOutputAndMessages) {
    CTempTree tree;
    const std::string title = "\033]0;pwned\007";
    tree.File("src/a", "1");
    tree.File("dst/" + title + "/a", "1");
    tree.File("dst/back\\slash\xff", "1");
    tree.Folder("dst/locked " + title);
    tree.File("dst/locked " + title + "/a", "1");
    tree.Chmod("dst/locked " + title, 0);
    tree.ShareWithEveryone();
    const std::string src = tree.Path("src");
    const std::string dst = tree.Path("dst");

    const CSpawnOptions asAnyone = ProgramForAnyone(tree);
    const std::string result = RunWithPermissions([&] {
        const CRun run = RunTovfind({"-s", src, "-t", dst, "-c", "size"}, asAnyone);
        return std::to_string(run.nStatus) + "\n" + run.out + "--\n" + run.err;
    });
    // 3: the locked folder could not be read.
    EXPECT_EQ(result.substr(0, result.find("--\n")), "3\n" + src + "/a\n  " + dst +
                                                         "/\\x1b]0;pwned\\x07/a\n  " + dst +
                                                         "/back\\\\slash\\xff\n");
    EXPECT_THAT(result, HasSubstr("cannot read folder " + dst +
                                  "/locked \\x1b]0;pwned\\x07: Permission denied"));
    EXPECT_THAT(result, Not(HasSubstr("\033"))) << "no raw escape reaches the terminal";

    const CRun missing = RunTovfind({"-s", src + "/" + title + "\033[2J", "-t", dst, "-c", "size"});
    EXPECT_EQ(missing.nStatus, 2);
    EXPECT_THAT(missing.err, HasSubstr("cannot use root " + src +
                                       "/\\x1b]0;pwned\\x07\\x1b[2J: No such file or directory"));
    EXPECT_THAT(missing.err, Not(HasSubstr("\033")));
    const CRun badArg = RunTovfind({"--\033[2J"});
    EXPECT_THAT(badArg.err, HasSubstr("unknown option '--\\x1b[2J'"));
}
