// --time-tolerance and --ignore-hour-shifts: parsed into the options, refused with a usage
// message when the value is no whole number of seconds in range, and a real run on files whose
// times differ by 2 s, 3 s and an hour.
#include "cli/CommandLine.h"
#include "cli/TovfindProcess.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using ::testing::HasSubstr;

TEST(TovfindTimeTolerance, ParsesTheOptionsAndRefusesBadValues) {
    const std::vector<std::string> base{"-s", "a", "-t", "b", "-c", "modified"};
    CCommandLine line;
    std::string error;
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--time-tolerance", "2", "--ignore-hour-shifts"});
    ASSERT_TRUE(ParseCommandLine(args, line, error)) << error;
    EXPECT_EQ(line.options.m_nTimeTolerance, 2);
    EXPECT_EQ(line.options.m_bIgnoreHourShifts, 1);

    CCommandLine plain;
    ASSERT_TRUE(ParseCommandLine(base, plain, error)) << error;
    EXPECT_EQ(plain.options.m_nTimeTolerance, 0);
    EXPECT_EQ(plain.options.m_bIgnoreHourShifts, 0);

    for (const char* value : {"0", "86400", "007"}) {
        CCommandLine ok;
        args = base;
        args.push_back(std::string("--time-tolerance=") + value);
        EXPECT_TRUE(ParseCommandLine(args, ok, error)) << value << ": " << error;
    }
    EXPECT_EQ(line.options.m_nTimeTolerance, 2);

    const struct {
        const char* what;
        std::vector<std::string> more;
        const char* error;
    } refused[] = {
        {"negative",
         {"--time-tolerance=-1"},
         "needs a whole number of seconds from 0 to 86400: -1"},
        {"a fraction", {"--time-tolerance", "2.5"}, "from 0 to 86400: 2.5"},
        {"a unit", {"--time-tolerance", "2s"}, "from 0 to 86400: 2s"},
        {"a sign", {"--time-tolerance", "+2"}, "from 0 to 86400: +2"},
        {"above a day", {"--time-tolerance", "86401"}, "from 0 to 86400: 86401"},
        {"past 64 bits", {"--time-tolerance", "99999999999999999999"}, "from 0 to 86400"},
        {"no value", {"--time-tolerance"}, "option --time-tolerance needs a value"},
        {"an empty value", {"--time-tolerance="}, "option --time-tolerance needs a value"},
        {"a flag with a value", {"--ignore-hour-shifts=yes"}, "takes no value"},
    };
    for (const auto& c : refused) {
        CCommandLine bad;
        args = base;
        args.insert(args.end(), c.more.begin(), c.more.end());
        EXPECT_FALSE(ParseCommandLine(args, bad, error)) << c.what;
        EXPECT_THAT(error, HasSubstr(c.error)) << c.what;
    }
}

TEST(TovfindTimeTolerance, PairsCopiesWhoseTimesMovedBySecondsOrAnHour) {
    constexpr std::int64_t Time = 1'700'000'000;
    CTempTree tree;
    tree.File("card/IMG_1.JPG", "photo");
    tree.SetModified("card/IMG_1.JPG", Time);
    // Copies of the same name and size, as a FAT card, a change of summer time and both leave
    // them; the one 3 s off is none of these.
    const struct {
        const char* path;
        std::int64_t nOffset;
    } copies[] = {{"backup/fat/IMG_1.JPG", 2},
                  {"backup/late/IMG_1.JPG", 3},
                  {"backup/summer/IMG_1.JPG", 3600},
                  {"backup/both/IMG_1.JPG", -3600 - 2}};
    for (const auto& copy : copies) {
        tree.File(copy.path, "photo");
        tree.SetModified(copy.path, Time + copy.nOffset);
    }
    const std::string src = tree.Path("card");
    const std::string dst = tree.Path("backup");
    const auto targets = [&](std::vector<std::string> more) {
        std::vector<std::string> args{"-s", src,   "-t", dst, "-c", "name,size,modified",
                                      "-f", "tsv", "-q"};
        args.insert(args.end(), more.begin(), more.end());
        const CRun run = RunTovfind(args);
        std::vector<std::string> found;
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);)
            found.push_back(line.substr(line.find('\t') + 1 + dst.size() + 1));
        std::ranges::sort(found);
        EXPECT_EQ(run.nStatus, found.empty() ? 1 : 0) << run.err;
        return found;
    };
    using Paths = std::vector<std::string>;
    EXPECT_EQ(targets({}), Paths{});
    EXPECT_EQ(targets({"--time-tolerance", "2"}), Paths{"fat/IMG_1.JPG"});
    EXPECT_EQ(targets({"--time-tolerance=3"}), (Paths{"fat/IMG_1.JPG", "late/IMG_1.JPG"}));
    EXPECT_EQ(targets({"--ignore-hour-shifts"}), Paths{"summer/IMG_1.JPG"});
    EXPECT_EQ(targets({"--ignore-hour-shifts", "--time-tolerance", "2"}),
              (Paths{"both/IMG_1.JPG", "fat/IMG_1.JPG", "summer/IMG_1.JPG"}));

    const CRun bad =
        RunTovfind({"-s", src, "-t", dst, "-c", "modified", "--time-tolerance", "two"});
    EXPECT_EQ(bad.nStatus, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_THAT(bad.err, HasSubstr("--time-tolerance needs a whole number of seconds"));
    EXPECT_THAT(bad.err, HasSubstr("Try 'tovfind --help'."));

    const CRun help = RunTovfind({"--help"});
    EXPECT_THAT(help.out, HasSubstr("--time-tolerance SECONDS"));
    EXPECT_THAT(help.out, HasSubstr("--ignore-hour-shifts"));
}
