#include "platform/HeldFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

/// The finaliser of splitmix64: every bit of the input reaches every bit of the output.
std::uint64_t Mix(std::uint64_t n) {
    n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9ULL;
    n = (n ^ (n >> 27)) * 0x94D049BB133111EBULL;
    return n ^ (n >> 31);
}

} // namespace

std::uint64_t FolderChainStep(std::uint64_t nAbove, const CFileId& id) {
    // The digest above goes in before the identity, so that the same folders in another order
    // give another digest.
    std::uint64_t n = Mix(nAbove + 0x9E3779B97F4A7C15ULL);
    n = Mix(n ^ id.nDevice);
    n = Mix(n ^ id.nInode);
    return n != 0 ? n : 1; // 0 means "not known"
}

int OpenFolderFromRoot(std::string_view path, std::size_t nRootLength, const FolderCheck& check,
                       int& nError) {
    // The root must be a whole part of the path: a length that ends inside a name would open
    // another folder than the one the path names.
    if (nRootLength == 0 || nRootLength > path.size() ||
        (nRootLength < path.size() && path[nRootLength] != '/' && path[nRootLength - 1] != '/')) {
        nError = EINVAL;
        return -1;
    }
    int fd = open(std::string(path.substr(0, nRootLength)).c_str(), FolderFlags);
    if (fd < 0) {
        nError = errno;
        return -1;
    }
    std::string_view rest = path.substr(nRootLength);
    std::string name;
    for (std::size_t nLevel = 0;; ++nLevel) {
        CFileStat stat;
        if (!StatFd(fd, stat, nError)) {
            close(fd);
            return -1;
        }
        if (check && !check(nLevel, stat)) {
            close(fd);
            nError = ESTALE;
            return -1;
        }
        const std::size_t nBegin = rest.find_first_not_of('/');
        if (nBegin == std::string_view::npos) // only slashes left, or nothing: the folder
            return fd;
        rest.remove_prefix(nBegin);
        const std::size_t nEnd = std::min(rest.find('/'), rest.size());
        name.assign(rest.substr(0, nEnd));
        rest.remove_prefix(nEnd);
        // No listing gives these names: a path that holds them was not made by a walk, and
        // ".." would lead out of the folder it names.
        if (name == "." || name == "..") {
            close(fd);
            nError = EINVAL;
            return -1;
        }
        const int child = openat(fd, name.c_str(), FolderFlags | O_NOFOLLOW);
        const int nOpenError = errno;
        close(fd);
        if (child < 0) {
            nError = nOpenError;
            return -1;
        }
        fd = child;
    }
}

namespace {

/// `OpenFolderFromRoot` that folds the identity of every folder on the way into `nChain`.
int OpenFolding(std::string_view path, std::size_t nRootLength, std::uint64_t& nChain,
                int& nError) {
    nChain = 0;
    return OpenFolderFromRoot(
        path, nRootLength,
        [&nChain](std::size_t, const CFileStat& stat) {
            nChain = FolderChainStep(nChain, stat.Id());
            return true;
        },
        nError);
}

} // namespace

int OpenRecordedFolder(std::string_view path, std::size_t nRootLength, std::uint64_t nChain,
                       int& nError) {
    if (nChain == 0)
        return OpenFolderFromRoot(path, nRootLength, {}, nError);
    // One digest covers every level: a folder on the way that is not the one the search saw
    // shows only once the last one is reached.
    std::uint64_t nFound = 0;
    const int fd = OpenFolding(path, nRootLength, nFound, nError);
    if (fd >= 0 && nFound != nChain) {
        close(fd);
        nError = ESTALE;
        return -1;
    }
    return fd;
}

bool RecordFolderChain(std::string_view path, std::size_t nRootLength, std::uint64_t& nChain,
                       int& nError) {
    std::uint64_t nFound = 0;
    const int fd = OpenFolding(path, nRootLength, nFound, nError);
    if (fd < 0)
        return false;
    close(fd);
    nChain = nFound;
    return true;
}
