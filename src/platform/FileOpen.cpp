#include "platform/FileOpen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

constexpr int ReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

} // namespace

int OpenForReading(const std::string& path, int& nError) {
    if (path.size() < PATH_MAX) {
        const int fd = open(path.c_str(), ReadFlags);
        if (fd < 0)
            nError = errno;
        return fd;
    }
    // Walk down in pieces: each piece ends at a "/" and, with its NUL, fits in PATH_MAX.
    int dirFd = AT_FDCWD;
    std::string piece;
    std::size_t nStart = 0;
    const auto fail = [&dirFd, &nError](int nCode) {
        if (dirFd >= 0)
            close(dirFd);
        nError = nCode;
        return -1;
    };
    while (path.size() - nStart >= PATH_MAX) {
        const std::size_t nEnd = path.rfind('/', nStart + PATH_MAX - 2);
        if (nEnd == std::string::npos || nEnd < nStart)
            return fail(ENAMETOOLONG); // one name longer than any folder may hold
        piece.assign(path, nStart, nEnd - nStart + 1);
        const int next = openat(dirFd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            return fail(errno);
        if (dirFd >= 0)
            close(dirFd);
        dirFd = next;
        nStart = nEnd + 1;
    }
    const int fd = openat(dirFd, path.c_str() + nStart, ReadFlags);
    if (fd < 0)
        return fail(errno);
    close(dirFd);
    return fd;
}

int OpenForReadingAt(int nFolderFd, const char* name, int& nError) {
    const int fd = openat(nFolderFd, name, ReadFlags);
    if (fd < 0)
        nError = errno;
    return fd;
}
