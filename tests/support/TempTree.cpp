#include "support/TempTree.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

CTempTree::CTempTree() {
    std::string pattern = (fs::temp_directory_path() / "tov-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    m_strRoot = buffer.data();
}

CTempTree::~CTempTree() {
    // Give back every permission first, so that unreadable folders can be removed too.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             m_strRoot, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec) && it->is_directory(ec))
            chmod(it->path().c_str(), 0700);
    }
    chmod(m_strRoot.c_str(), 0700);
    fs::remove_all(m_strRoot, ec);
}

std::string CTempTree::Path(std::string_view relative) const {
    return m_strRoot + "/" + std::string(relative);
}

namespace {
void MakeParents(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
}
} // namespace

std::string CTempTree::File(std::string_view relative, std::string_view content) {
    const std::string path = Path(relative);
    MakeParents(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string CTempTree::PatternFile(std::string_view relative, std::uint64_t nSize, unsigned nSeed) {
    std::string content(nSize, '\0');
    std::uint32_t x = nSeed * 2654435761u + 1;
    for (auto& c : content) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return File(relative, content);
}

std::string CTempTree::Folder(std::string_view relative) {
    const std::string path = Path(relative);
    fs::create_directories(path);
    return path;
}

std::string CTempTree::Link(std::string_view relative, std::string_view target) {
    const std::string path = Path(relative);
    MakeParents(path);
    fs::create_symlink(std::string(target), path);
    return path;
}

std::string CTempTree::Fifo(std::string_view relative) {
    const std::string path = Path(relative);
    MakeParents(path);
    if (mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make a FIFO " + path);
    return path;
}

std::string CTempTree::HardLink(std::string_view relative, std::string_view existing) {
    const std::string path = Path(relative);
    MakeParents(path);
    fs::create_hard_link(Path(existing), path);
    return path;
}

std::string CTempTree::SparseFile(std::string_view relative, std::uint64_t nSize) {
    const std::string path = Path(relative);
    MakeParents(path);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(nSize)) != 0)
        throw std::runtime_error("cannot make a sparse file " + path);
    close(fd);
    return path;
}

void CTempTree::SetModified(std::string_view relative, std::int64_t time) {
    const std::string path = Path(relative);
    timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

void CTempTree::Chmod(std::string_view relative, unsigned mode) {
    const std::string path = Path(relative);
    if (chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot change the mode of " + path);
}

std::string PatternText(std::size_t nSize, char seed) {
    std::string text(nSize, '\0');
    for (std::size_t i = 0; i < nSize; ++i)
        text[i] = static_cast<char>(seed + (i * 7919) % 251);
    return text;
}

bool RunningAsRoot() {
    return geteuid() == 0;
}

void CTempTree::ShareWithEveryone() {
    Chmod("", 0755);
}

std::string RunWithPermissions(const std::function<std::string()>& work) {
    int fds[2];
    if (pipe(fds) != 0)
        return "child failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        // The journals of the commands the child runs go to a state folder of its user's own.
        char state[] = "/tmp/tov-state-XXXXXX";
        if (mkdtemp(state) == nullptr)
            _exit(4);
        setenv("XDG_STATE_HOME", state, 1);
        const std::string result = work();
        std::error_code error;
        std::filesystem::remove_all(state, error);
        std::size_t nDone = 0;
        while (nDone < result.size()) {
            const ssize_t n = write(fds[1], result.data() + nDone, result.size() - nDone);
            if (n <= 0)
                _exit(3);
            nDone += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    // Every wait is bounded: a child that hangs is killed and the run fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string result;
    char buffer[4096];
    bool bTimedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd poller{fds[0], POLLIN, 0};
        const int nReady = left.count() > 0 ? poll(&poller, 1, static_cast<int>(left.count())) : 0;
        if (nReady < 0 && errno == EINTR)
            continue;
        if (nReady <= 0) {
            bTimedOut = true;
            break;
        }
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (bTimedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (bTimedOut)
        return "child failed: no answer within 60 s";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child failed";
}
