#include "fileops/EntryFolders.h"

#include "platform/HeldFolder.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

std::string GoneReason(std::string_view subject) {
    return std::string(subject) + " is gone";
}

std::string ChangedReason(std::string_view subject) {
    return std::string(subject) + " changed since the search";
}

std::string SourceSubject(std::string_view path) {
    return "its source file " + std::string(path);
}

std::string NoSourceReason() {
    return "its source file is no longer among the results";
}

std::string SameAsSourceReason(std::string_view path) {
    return "it is the same file as its source " + std::string(path);
}

std::string NotTheSourceReason(std::string_view path) {
    return SourceSubject(path) + " is not the file it was";
}

std::optional<std::string> LookAgain(int dirFd, const char* name, bool bFollowLink,
                                     std::string_view subject, CFileStat& now) {
    int nError = 0;
    if (!StatAt(dirFd, name, false, now, nError)) {
        if (nError == ENOENT || nError == ENOTDIR)
            return GoneReason(subject);
        return std::string(subject) + " cannot be examined: " + ErrorText(nError);
    }
    if (bFollowLink && now.kind == EFileKind::Link && !StatAt(dirFd, name, true, now, nError))
        return GoneReason(subject);
    return std::nullopt;
}

void CEntryFolders::Clear() {
    m_held.clear();
}

int CEntryFolders::Open(const CFileEntry& entry, int& nError) {
    const std::string_view folder = FolderOf(entry.m_strPath);
    for (CHeld& held : m_held) {
        if (held.nChain == entry.m_nFolderChain && held.folder == folder) {
            held.nUsed = ++m_nClock;
            return held.fd.Get();
        }
    }
    // Without its root, the folder is the root: opened by its path, as before a search kept
    // where its files were found.
    const std::size_t nRootLength = entry.m_nRootLength == 0
                                        ? folder.size()
                                        : std::min<std::size_t>(entry.m_nRootLength, folder.size());
    CFileDescriptor fd(OpenRecordedFolder(folder, nRootLength, entry.m_nFolderChain, nError));
    if (!fd)
        return -1;
    if (m_held.size() == Keep) {
        const auto oldest =
            std::min_element(m_held.begin(), m_held.end(),
                             [](const CHeld& a, const CHeld& b) { return a.nUsed < b.nUsed; });
        m_held.erase(oldest);
    }
    const int nFd = fd.Get();
    m_held.push_back({std::string(folder), entry.m_nFolderChain, std::move(fd), ++m_nClock});
    return nFd;
}

std::string CEntryFolders::Reason(int nError) {
    switch (nError) {
    case ESTALE:
    case ELOOP:
    case ENOTDIR:
        return ChangedReason("a folder on its path");
    case ENOENT:
        return GoneReason("it") + ": " + GoneReason("its folder");
    default:
        return "its folder cannot be opened: " + ErrorText(nError);
    }
}
