#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TempTree.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

/// What a finished run of a child process left: its exit status (-1 when it did not exit
/// normally, `nSignal` then tells by which signal it ended), and what it wrote.
struct CRun {
    int nStatus = -1;
    int nSignal = 0;
    std::string out;
    std::string err;
};

/// How a child process starts.
struct CSpawnOptions {
    /// A descriptor of the folder to work in, or -1 for the test's own.
    int nWorkingFolderFd = -1;
    /// Standard error closed instead of a pipe (`2>&-`); standard input and output too.
    bool bCloseStdin = false;
    bool bCloseStdout = false;
    bool bCloseStderr = false;
    /// Signals blocked in the child when it starts; one sent then waits until it unblocks them.
    std::vector<int> blockedSignals;
    /// Standard output a non-blocking pipe, as a parent that set `O_NONBLOCK` on it gives.
    bool bNonBlockingStdout = false;
    /// The program to run, or empty for the tovfind of this build.
    std::string strProgram;
};

/// A real child process (header only: the test binary takes in only its *Test.cpp files).
/// with its standard output and error on pipes. Every wait is bounded:
/// when the child takes longer than the deadline, it is killed and the test fails. Arguments
/// and environment are built before the child is made (posix_spawn), so nothing is allocated
/// in between.
class CChildProcess {
public:
    /// Starts `argv[0]` with the arguments; the test fails when it cannot.
    CChildProcess(const std::vector<std::string>& argv, const CSpawnOptions& options = {});
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    /// Waits until the child has written to standard output (or closed it). False on timeout.
    bool WaitForOutput();
    /// Reads standard output up to and including the first newline (or its end).
    std::string ReadLine();
    /// Closes the reading end of standard output, as `| head` does when it has enough.
    void CloseOutput();
    /// Sends a signal to the child.
    void Signal(int nSignal);
    /// Reads both pipes to their end and waits for the child; kills it and fails the test
    /// when that takes longer than the deadline.
    CRun Finish();

private:
    pid_t m_pid = -1;
    int m_nOut = -1;
    int m_nErr = -1;
    std::string m_strOut;
    std::chrono::steady_clock::time_point m_deadline;
};

/// Runs the real tovfind with the arguments to its end.
CRun RunTovfind(const std::vector<std::string>& args, const CSpawnOptions& options = {});

// Implementation.

namespace TovfindProcessDetail {

/// Long enough for a loaded machine; a run that takes longer hangs.
inline constexpr auto Deadline = std::chrono::seconds(60);

inline int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

/// Reads what is there; false at the end of the pipe (or on an error).
inline bool ReadSome(int fd, std::string& into) {
    char buffer[1 << 16];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;
}

} // namespace TovfindProcessDetail

inline CChildProcess::CChildProcess(const std::vector<std::string>& argv,
                                    const CSpawnOptions& options)
    : m_deadline(std::chrono::steady_clock::now() + TovfindProcessDetail::Deadline) {
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make pipes";
        return;
    }
    if (options.bNonBlockingStdout)
        fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.bCloseStdin)
        posix_spawn_file_actions_addclose(&actions, 0);
    if (options.bCloseStdout)
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.bCloseStderr)
        posix_spawn_file_actions_addclose(&actions, 2);
    else
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (options.nWorkingFolderFd >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, options.nWorkingFolderFd);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t mask;
    sigemptyset(&mask);
    for (const int nSignal : options.blockedSignals)
        sigaddset(&mask, nSignal);
    posix_spawnattr_setsigmask(&attributes, &mask);
    // The test runner may ignore some signals; the child gets the defaults.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, nSignal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int nError = posix_spawn(&m_pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    close(err[1]);
    m_nOut = out[0];
    m_nErr = err[0];
    if (nError != 0) {
        m_pid = -1;
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << nError;
    }
}

inline CChildProcess::~CChildProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0); // SIGKILL cannot be held off: bounded
    }
    if (m_nOut >= 0)
        close(m_nOut);
    if (m_nErr >= 0)
        close(m_nErr);
}

inline bool CChildProcess::WaitForOutput() {
    if (m_nOut < 0)
        return false;
    pollfd fd{m_nOut, POLLIN, 0};
    for (;;) {
        const int n = poll(&fd, 1, TovfindProcessDetail::MillisecondsLeft(m_deadline));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR) {
            ADD_FAILURE() << "no output before the deadline";
            return false;
        }
    }
}

inline std::string CChildProcess::ReadLine() {
    while (m_strOut.find('\n') == std::string::npos && WaitForOutput() &&
           TovfindProcessDetail::ReadSome(m_nOut, m_strOut)) {
    }
    const std::size_t n = m_strOut.find('\n');
    std::string line = m_strOut.substr(0, n == std::string::npos ? n : n + 1);
    m_strOut.erase(0, line.size());
    return line;
}

inline void CChildProcess::CloseOutput() {
    if (m_nOut >= 0)
        close(m_nOut);
    m_nOut = -1;
}

inline void CChildProcess::Signal(int nSignal) {
    if (m_pid > 0)
        kill(m_pid, nSignal);
}

inline CRun CChildProcess::Finish() {
    CRun run;
    run.out = std::move(m_strOut);
    m_strOut.clear();
    if (m_pid <= 0)
        return run;
    for (;;) {
        pollfd fds[2];
        nfds_t nCount = 0;
        for (const int fd : {m_nOut, m_nErr})
            if (fd >= 0)
                fds[nCount++] = {fd, POLLIN, 0};
        if (nCount == 0)
            break;
        const int n = poll(fds, nCount, TovfindProcessDetail::MillisecondsLeft(m_deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ADD_FAILURE() << "the child did not end before the deadline; killed";
            break;
        }
        for (nfds_t i = 0; i < nCount; ++i) {
            if (fds[i].revents == 0)
                continue;
            int& fd = fds[i].fd == m_nOut ? m_nOut : m_nErr;
            if (!TovfindProcessDetail::ReadSome(fd, fd == m_nOut ? run.out : run.err)) {
                close(fd);
                fd = -1;
            }
        }
    }
    // The pipes are closed; the child should be gone at once, but the wait is bounded too.
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 &&
           TovfindProcessDetail::MillisecondsLeft(m_deadline) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done != m_pid) {
        ADD_FAILURE() << "the child did not end before the deadline; killed";
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    if (WIFEXITED(status))
        run.nStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.nSignal = WTERMSIG(status);
    return run;
}

inline CRun RunTovfind(const std::vector<std::string>& args, const CSpawnOptions& options) {
    std::vector<std::string> argv{options.strProgram.empty() ? std::string(TOVFIND_PATH)
                                                             : options.strProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    CChildProcess child(argv, options);
    return child.Finish();
}

/// A folder or file locked away needs a user that permissions bind, and that user may not
/// reach the build folder: it runs a copy of the program in the tree's "bin", which the tree
/// shares with everyone (call `ShareWithEveryone` too).
inline CSpawnOptions ProgramForAnyone(CTempTree& tree) {
    CSpawnOptions options;
    tree.Folder("bin");
    options.strProgram = tree.Path("bin/tovfind");
    {
        std::ifstream in(TOVFIND_PATH, std::ios::binary);
        std::ofstream out(options.strProgram, std::ios::binary);
        out << in.rdbuf();
    }
    tree.Chmod("bin", 0755);
    tree.Chmod("bin/tovfind", 0755);
    return options;
}
