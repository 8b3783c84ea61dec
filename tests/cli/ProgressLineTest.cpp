// tovfind keeps one line of progress on standard error when that is a terminal: rewritten in
// place, cut to the terminal's width, erased before the summary; never in a pipe, never with
// -q. The terminal here is a real pseudo-terminal of the given width.
#include "TovfindProcess.h"
#include "cli/TerminalProgress.h"
#include "support/Environment.h"
#include "support/TempTree.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/// What a run of tovfind with standard error on a pseudo-terminal left: its exit status,
/// standard output (a pipe), and every byte the terminal got.
struct CTerminalRun {
    int nStatus = -1;
    std::string out;
    std::string terminal;
};

/// Runs tovfind with standard error (only) on a new pseudo-terminal `nColumns` wide, standard
/// output on a pipe, to its end or to the deadline (then it is killed and the test fails).
CTerminalRun RunOnTerminal(const std::vector<std::string>& args, unsigned short nColumns,
                           const std::string& strCacheHome) {
    CTerminalRun run;
    int nMaster = -1;
    int nSlave = -1;
    winsize size{};
    size.ws_col = nColumns;
    size.ws_row = 24;
    if (openpty(&nMaster, &nSlave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << errno;
        return run;
    }
    int out[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make a pipe";
        return run;
    }
    fcntl(nMaster, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> argv{TOVFIND_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // The environment of the test, with a cache of the run's own.
    std::vector<std::string> environment{"XDG_CACHE_HOME=" + strCacheHome};
    for (char** p = environ; *p != nullptr; ++p)
        if (!std::string_view(*p).starts_with("XDG_CACHE_HOME="))
            environment.emplace_back(*p);
    std::vector<char*> environmentPointers;
    for (std::string& variable : environment)
        environmentPointers.push_back(variable.data());
    environmentPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, nSlave, 2);
    posix_spawn_file_actions_addclose(&actions, nSlave);
    pid_t pid = -1;
    const int nError = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(),
                                   environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(nSlave);
    if (nError != 0) {
        ADD_FAILURE() << "cannot start tovfind: " << nError;
        close(out[0]);
        close(nMaster);
        return run;
    }
    // Both until their ends: the terminal's master reads EIO once the child has gone.
    const auto deadline = std::chrono::steady_clock::now() + TovfindProcessDetail::Deadline;
    int fds[2] = {out[0], nMaster};
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd polled[2];
        nfds_t nCount = 0;
        for (const int fd : fds)
            if (fd >= 0)
                polled[nCount++] = {fd, POLLIN, 0};
        const int n = poll(polled, nCount, TovfindProcessDetail::MillisecondsLeft(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ADD_FAILURE() << "tovfind did not end before the deadline; killed";
            break;
        }
        for (nfds_t i = 0; i < nCount; ++i) {
            if (polled[i].revents == 0)
                continue;
            const bool bOut = polled[i].fd == fds[0];
            if (!TovfindProcessDetail::ReadSome(polled[i].fd, bOut ? run.out : run.terminal)) {
                close(polled[i].fd);
                fds[bOut ? 0 : 1] = -1;
            }
        }
    }
    for (const int fd : fds)
        if (fd >= 0)
            close(fd);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) {
        kill(pid, SIGKILL); // bounded: SIGKILL cannot be held off
        waitpid(pid, &status, 0);
    }
    run.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

/// The lines of progress the terminal got: the texts between a "\r" and the "\033[K" that
/// ends them (an erase alone gives an empty one).
std::vector<std::string> ProgressLines(const std::string& terminal) {
    std::vector<std::string> lines;
    std::size_t nAt = 0;
    while ((nAt = terminal.find('\r', nAt)) != std::string::npos) {
        const std::size_t nEnd = terminal.find("\033[K", nAt);
        const std::size_t nNewline = terminal.find('\n', nAt);
        if (nEnd != std::string::npos && (nNewline == std::string::npos || nEnd < nNewline))
            lines.push_back(terminal.substr(nAt + 1, nEnd - nAt - 1));
        ++nAt;
    }
    return lines;
}

/// Two trees of a few copies, big enough that the reading has bytes to count.
void MakeCopies(CTempTree& tree) {
    for (int i = 0; i < 4; ++i) {
        const std::string text = PatternText(300 * 1024 + static_cast<std::size_t>(i), 'c');
        tree.File("src/deep/folder/names/of/some/length/f" + std::to_string(i), text);
        tree.File("dst/deep/folder/names/of/some/length/f" + std::to_string(i), text);
    }
}

} // namespace

TEST(ProgressLine, ASearchShowsItsStagesAndErasesTheLineBeforeTheSummary) {
    CTempTree tree;
    MakeCopies(tree);
    const CTerminalRun run = RunOnTerminal(
        {"-s", tree.Path("src"), "-t", tree.Path("dst"), "-c", "content", "-f", "tsv"}, 40,
        tree.Path("cache"));
    EXPECT_EQ(run.nStatus, 0) << run.terminal;
    const std::vector<std::string> lines = ProgressLines(run.terminal);
    ASSERT_FALSE(lines.empty()) << run.terminal;
    EXPECT_THAT(lines, testing::Contains("Counting of files in the source..."));
    // "Comparing contents: 1.2 MiB of 1.2 MiB; ..." cut to 39 columns.
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith("Comparing contents: ")));
    for (const std::string& line : lines)
        EXPECT_LE(line.size(), 39u) << line;
    // Erased before the summary begins, which starts on a clean line.
    const std::size_t nSummary = run.terminal.find("Under given options");
    ASSERT_NE(nSummary, std::string::npos) << run.terminal;
    EXPECT_TRUE(run.terminal.substr(0, nSummary).ends_with("\r\033[K")) << run.terminal;
    EXPECT_THAT(run.out, Not(HasSubstr("\033"))) << "the pairs carry no progress";
}

TEST(ProgressLine, ACheckOfABackupShowsItsStagesAndTheBytesToRead) {
    CTempTree tree;
    MakeCopies(tree);
    const CTerminalRun run = RunOnTerminal(
        {"--check-backup", "-s", tree.Path("src"), "-t", tree.Path("dst"), "-f", "tsv"}, 80,
        tree.Path("cache"));
    EXPECT_EQ(run.nStatus, 0) << run.terminal;
    const std::vector<std::string> lines = ProgressLines(run.terminal);
    EXPECT_THAT(lines, testing::Contains("Listing the source: 4 files"));
    EXPECT_THAT(lines, testing::Contains("Listing the target: 4 files"));
    // Both files of every pair: 4 × 2 × 300 KiB and a few bytes.
    EXPECT_THAT(lines, testing::Contains("Comparing contents: 0 bytes of 2.3 MiB"));
    const std::size_t nSummary = run.terminal.find("4 same, 0 differ");
    ASSERT_NE(nSummary, std::string::npos) << run.terminal;
    EXPECT_TRUE(run.terminal.substr(0, nSummary).ends_with("\r\033[K")) << run.terminal;
}

TEST(ProgressLine, NoneInAPipeOrWhenQuiet) {
    CTempTree tree;
    MakeCopies(tree);
    const TovTest::CEnvironment environment{{"XDG_CACHE_HOME", tree.Path("cache")}};
    const std::vector<std::string> search{"-s", tree.Path("src"), "-t", tree.Path("dst"),
                                          "-c", "content",        "-f", "tsv"};
    const std::vector<std::string> check{"--check-backup", "-s", tree.Path("src"), "-t",
                                         tree.Path("dst")};
    for (const auto* args : {&search, &check}) {
        SCOPED_TRACE(args->front());
        const CRun piped = RunTovfind(*args);
        EXPECT_EQ(piped.nStatus, 0) << piped.err;
        EXPECT_THAT(piped.err, Not(HasSubstr("\r"))) << piped.err;
        EXPECT_THAT(piped.err, Not(HasSubstr("\033"))) << piped.err;
        std::vector<std::string> quiet = *args;
        quiet.emplace_back("-q");
        const CTerminalRun run = RunOnTerminal(quiet, 80, tree.Path("cache"));
        EXPECT_EQ(run.nStatus, 0) << run.terminal;
        // The summary may come (the terminal ends its lines with "\r\n"); no line of progress.
        EXPECT_THAT(run.terminal, Not(HasSubstr("\033"))) << run.terminal;
        for (std::size_t n = run.terminal.find('\r'); n != std::string::npos;
             n = run.terminal.find('\r', n + 1))
            EXPECT_EQ(run.terminal.substr(n, 2), "\r\n") << run.terminal;
    }
}

TEST(ProgressLine, TextIsFittedToTheColumnsLeftOfTheLast) {
    const struct {
        const char* name;
        std::string text;
        std::size_t nColumns;
        std::string expected;
    } cases[] = {
        {"fits", "Listing", 80, "Listing"},
        {"cut one short of the width", "0123456789", 8, "0123456"},
        {"a wide character counts two", "ab\xe4\xb8\xad\xe6\x96\x87", 5, "ab\xe4\xb8\xad"},
        {"a combining mark counts none", "e\xcc\x81tude", 4, "e\xcc\x81tu"},
        {"never half a character", "a\xe4\xb8\xad", 3, "a"},
        {"control characters escaped first", "a\x1b[2Jb", 80, "a\\x1b[2Jb"},
        {"a terminal of one column", "abc", 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTerminalProgress::Fit(c.text, c.nColumns), c.expected) << c.name;
}
