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

CHeldFolder::CHeldFolder(std::size_t nMaxOpen) : m_nMaxOpen(std::max<std::size_t>(1, nMaxOpen)) {}

CHeldFolder::~CHeldFolder() {
    Clear();
}

void CHeldFolder::Clear() {
    for (const CLevel& level : m_levels)
        if (level.fd >= 0)
            close(level.fd);
    m_levels.clear();
    m_strPath.clear();
    m_nRootLength = 0;
}

std::size_t CHeldFolder::OpenCount() const {
    return static_cast<std::size_t>(std::count_if(
        m_levels.begin(), m_levels.end(), [](const CLevel& level) { return level.fd >= 0; }));
}

bool CHeldFolder::GiveUpOne() {
    // The root stays, since every level can be got back from it, and the last, which is in use.
    for (std::size_t i = 1; i + 1 < m_levels.size(); ++i) {
        if (m_levels[i].fd >= 0) {
            close(m_levels[i].fd);
            m_levels[i].fd = -1;
            return true;
        }
    }
    return false;
}

bool CHeldFolder::Enter(std::string_view name, std::size_t nEnd, int& nError) {
    // No listing gives these names: a path that holds them was not made by a walk, and ".."
    // would lead out of the folder it names.
    if (name == "." || name == "..") {
        nError = EINVAL;
        return false;
    }
    m_strName.assign(name);
    int fd = -1;
    for (;;) {
        fd = openat(m_levels.back().fd, m_strName.c_str(), FolderFlags | O_NOFOLLOW);
        if (fd >= 0)
            break;
        nError = errno;
        // Out of descriptors: hold fewer levels from now on, and try again.
        if ((nError != EMFILE && nError != ENFILE) || !GiveUpOne())
            return false;
        m_nMaxOpen = std::max<std::size_t>(1, m_nMaxOpen - 1);
    }
    CFileStat stat;
    if (!StatFd(fd, stat, nError)) {
        close(fd);
        return false;
    }
    m_levels.push_back({nEnd, fd, FolderChainStep(m_levels.back().nChain, stat.Id())});
    if (OpenCount() > m_nMaxOpen + 1)
        GiveUpOne();
    return true;
}

bool CHeldFolder::Reopen(std::size_t nLevel, int& nError) {
    const CLevel& above = m_levels[nLevel - 1];
    std::string_view name =
        std::string_view(m_strPath).substr(above.nEnd, m_levels[nLevel].nEnd - above.nEnd);
    name.remove_prefix(std::min(name.size(), name.find_first_not_of('/')));
    m_strName.assign(name);
    const int fd = openat(above.fd, m_strName.c_str(), FolderFlags | O_NOFOLLOW);
    if (fd < 0) {
        nError = errno;
        return false;
    }
    CFileStat stat;
    if (!StatFd(fd, stat, nError)) {
        close(fd);
        return false;
    }
    // Another folder under the name than the one opened there before in this run.
    if (FolderChainStep(above.nChain, stat.Id()) != m_levels[nLevel].nChain) {
        close(fd);
        nError = ESTALE;
        return false;
    }
    m_levels[nLevel].fd = fd;
    return true;
}

int CHeldFolder::Open(std::string_view path, std::size_t nRootLength, std::uint64_t nChain,
                      int& nError) {
    if (nRootLength == 0 || nRootLength > path.size() ||
        (nRootLength < path.size() && path[nRootLength] != '/' && path[nRootLength - 1] != '/')) {
        Clear();
        nError = EINVAL;
        return -1;
    }
    // The levels this folder shares with the last one: the same root, then the same names.
    std::size_t nShared = 0;
    if (!m_levels.empty() && m_nRootLength == nRootLength &&
        path.substr(0, nRootLength) == std::string_view(m_strPath).substr(0, nRootLength)) {
        nShared = 1;
        while (nShared < m_levels.size()) {
            const std::size_t nEnd = m_levels[nShared].nEnd;
            if (path.size() < nEnd ||
                path.substr(0, nEnd) != std::string_view(m_strPath).substr(0, nEnd) ||
                (path.size() > nEnd && path[nEnd] != '/'))
                break;
            ++nShared;
        }
    }
    const auto fail = [this] {
        Clear();
        return -1;
    };
    if (nShared == 0) {
        Clear();
        const int fd = open(std::string(path.substr(0, nRootLength)).c_str(), FolderFlags);
        if (fd < 0) {
            nError = errno;
            return -1;
        }
        CFileStat stat;
        if (!StatFd(fd, stat, nError)) {
            close(fd);
            return -1;
        }
        m_levels.push_back({nRootLength, fd, FolderChainStep(0, stat.Id())});
        m_nRootLength = nRootLength;
    } else {
        while (m_levels.size() > nShared) {
            if (m_levels.back().fd >= 0)
                close(m_levels.back().fd);
            m_levels.pop_back();
        }
        // Levels given up on the way down are got back from the nearest open one above.
        std::size_t nOpen = m_levels.size() - 1;
        while (m_levels[nOpen].fd < 0)
            --nOpen;
        for (std::size_t i = nOpen + 1; i < m_levels.size(); ++i) {
            if (!Reopen(i, nError))
                return fail();
            // Down to the last level holding only what the bound allows: the one above goes
            // once the next is open.
            if (OpenCount() > m_nMaxOpen + 1 && i - 1 >= 1) {
                close(m_levels[i - 1].fd);
                m_levels[i - 1].fd = -1;
            }
        }
    }
    m_strPath.assign(path);
    std::string_view rest = path.substr(m_levels.back().nEnd);
    std::size_t nAt = m_levels.back().nEnd;
    for (;;) {
        const std::size_t nBegin = rest.find_first_not_of('/');
        if (nBegin == std::string_view::npos)
            break;
        rest.remove_prefix(nBegin);
        nAt += nBegin;
        const std::size_t nLength = std::min(rest.find('/'), rest.size());
        if (!Enter(rest.substr(0, nLength), nAt + nLength, nError))
            return fail();
        rest.remove_prefix(nLength);
        nAt += nLength;
    }
    // One digest covers every level: a folder on the way that is not the one the search saw
    // shows only once the last one is reached.
    if (nChain != 0 && m_levels.back().nChain != nChain) {
        nError = ESTALE;
        return fail();
    }
    return m_levels.back().fd;
}
