#include "engine/FolderTrail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string MovedMessage(std::string_view path) {
    std::string text("cannot read folder ");
    text += path;
    text += ": moved during the search";
    return text;
}

/// The system has no descriptor left: for the process (EMFILE) or for everyone (ENFILE).
bool IsOutOfDescriptors(int nError) {
    return nError == EMFILE || nError == ENFILE;
}

} // namespace

CFolderTrail::CFolderTrail(std::size_t nMaxOpen) : m_nMaxOpen(std::max<std::size_t>(1, nMaxOpen)) {}

CFolderTrail::~CFolderTrail() {
    Clear();
}

void CFolderTrail::Clear() {
    for (const CLevel& level : m_levels)
        if (level.fd >= 0)
            close(level.fd);
    m_levels.clear();
    m_onPath.clear();
    m_strPath.clear();
    m_nFirstOpen = 1;
}

void CFolderTrail::Start(int fd, CFileId id, std::string_view path) {
    Clear();
    m_strPath = path;
    m_levels.push_back({id, fd, 0, m_strPath.size()});
    m_onPath.insert(id);
}

void CFolderTrail::AddAbove(CFileId id) {
    m_onPath.insert(id);
}

void CFolderTrail::Enter(int fd, CFileId id, std::string_view name) {
    if (m_strPath.empty() || m_strPath.back() != '/')
        m_strPath += '/';
    const std::size_t nNameBegin = m_strPath.size();
    m_strPath += name;
    m_levels.push_back({id, fd, nNameBegin, m_strPath.size()});
    m_onPath.insert(id);
    // Give up the descriptor farthest from the current folder; level 0 stays, as the anchor
    // from which a folder can be found again by name.
    if (m_levels.size() - m_nFirstOpen > m_nMaxOpen) {
        CLevel& oldest = m_levels[m_nFirstOpen++];
        close(oldest.fd);
        oldest.fd = -1;
    }
}

bool CFolderTrail::GiveUpOne() {
    if (m_levels.size() < 2 || m_nFirstOpen + 1 >= m_levels.size())
        return false;
    CLevel& oldest = m_levels[m_nFirstOpen++];
    close(oldest.fd);
    oldest.fd = -1;
    m_nMaxOpen = std::max<std::size_t>(1, m_levels.size() - m_nFirstOpen);
    return true;
}

int CFolderTrail::OpenChild(const char* name, int& nError) {
    for (;;) {
        const int fd = openat(m_levels.back().fd, name, FolderFlags);
        if (fd >= 0)
            return fd;
        nError = errno;
        if (!IsOutOfDescriptors(nError) || !GiveUpOne())
            return -1;
    }
}

bool CFolderTrail::ReadListing(CFolderListing& listing, int& nError) {
    for (;;) {
        int nReadError = 0;
        if (listing.Read(m_levels.back().fd, nReadError))
            return true;
        nError = nReadError;
        // A listing that failed for want of a descriptor read nothing, so a second one starts
        // afresh.
        if (!IsOutOfDescriptors(nError) || !GiveUpOne())
            return false;
    }
}

std::size_t CFolderTrail::OpenCount() const {
    if (m_levels.empty())
        return 0;
    return 1 + (m_levels.size() - std::min(m_nFirstOpen, m_levels.size()));
}

void CFolderTrail::Pop() {
    const CLevel& level = m_levels.back();
    if (level.fd >= 0)
        close(level.fd);
    m_onPath.erase(level.id);
    m_levels.pop_back();
    m_strPath.resize(m_levels.empty() ? 0 : m_levels.back().nPathLength);
    m_nFirstOpen = std::max<std::size_t>(1, std::min(m_nFirstOpen, m_levels.size()));
}

std::size_t CFolderTrail::Leave(std::vector<std::string>& errors) {
    const std::size_t nLevel = m_levels.size() - 1;
    if (nLevel == 0) {
        Clear();
        return 1;
    }
    const std::size_t nParent = nLevel - 1;
    if (nParent == 0 || nParent >= m_nFirstOpen) {
        Pop();
        return 1;
    }
    // The folder that holds this one was given up: ".." leads back to it, unless this folder
    // was moved out of it meanwhile.
    const int fd = openat(m_levels[nLevel].fd, "..", FolderFlags);
    if (fd >= 0) {
        CFileStat stat;
        int nError = 0;
        const bool bExamined = StatFd(fd, stat, nError);
        if (bExamined && stat.Id() == m_levels[nParent].id) {
            m_levels[nParent].fd = fd;
            Pop();
            m_nFirstOpen = nParent;
            return 1;
        }
        close(fd);
        if (bExamined)
            errors.push_back(MovedMessage(m_strPath));
    }
    Pop();
    const std::size_t nFailed = OpenDownTo(nParent, errors);
    std::size_t nLeft = 1;
    while (m_levels.size() > nFailed) {
        Pop();
        ++nLeft;
    }
    return nLeft;
}

std::size_t CFolderTrail::OpenDownTo(std::size_t nLevel, std::vector<std::string>& errors) {
    // Every level between 0 and `nLevel` is given up here, so the way down starts at level 0.
    int fd = m_levels[0].fd;
    std::size_t nFailed = nLevel + 1;
    for (std::size_t n = 1; n <= nLevel; ++n) {
        const CLevel& level = m_levels[n];
        const std::string name(std::string_view(m_strPath).substr(
            level.nNameBegin, level.nPathLength - level.nNameBegin));
        const int child = openat(fd, name.c_str(), FolderFlags);
        CFileStat stat;
        int nError = 0;
        bool bSame = false;
        if (child < 0)
            nError = errno;
        else if (StatFd(child, stat, nError))
            bSame = stat.Id() == level.id;
        if (!bSame) {
            if (child >= 0)
                close(child);
            const std::string_view path = std::string_view(m_strPath).substr(0, level.nPathLength);
            errors.push_back(nError != 0 ? DescribeError("cannot read folder", path, nError)
                                         : MovedMessage(path));
            nFailed = n;
            break;
        }
        if (n > 1)
            close(fd);
        fd = child;
    }
    // Keep the deepest folder reached; the levels below it are gone or left to the caller.
    const std::size_t nReached = nFailed - 1;
    if (nReached >= 1) {
        m_levels[nReached].fd = fd;
        m_nFirstOpen = nReached;
    }
    return nFailed;
}
