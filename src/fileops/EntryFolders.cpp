#include "fileops/EntryFolders.h"

#include "platform/HeldFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

CEntryFolders::~CEntryFolders() {
    Clear();
}

void CEntryFolders::Clear() {
    for (const CHeld& held : m_held)
        close(held.fd);
    m_held.clear();
}

int CEntryFolders::Open(const CFileEntry& entry, int& nError) {
    const std::string_view folder = FolderOf(entry.m_strPath);
    for (CHeld& held : m_held) {
        if (held.nChain == entry.m_nFolderChain && held.folder == folder) {
            held.nUsed = ++m_nClock;
            return held.fd;
        }
    }
    // Without its root, the folder is the root: opened by its path, as before a search kept
    // where its files were found.
    const std::size_t nRootLength = entry.m_nRootLength == 0
                                        ? folder.size()
                                        : std::min<std::size_t>(entry.m_nRootLength, folder.size());
    const int fd = OpenRecordedFolder(folder, nRootLength, entry.m_nFolderChain, nError);
    if (fd < 0)
        return -1;
    if (m_held.size() == Keep) {
        const auto oldest =
            std::min_element(m_held.begin(), m_held.end(),
                             [](const CHeld& a, const CHeld& b) { return a.nUsed < b.nUsed; });
        close(oldest->fd);
        m_held.erase(oldest);
    }
    m_held.push_back({std::string(folder), entry.m_nFolderChain, fd, ++m_nClock});
    return fd;
}

std::string CEntryFolders::Reason(int nError) {
    switch (nError) {
    case ESTALE:
    case ELOOP:
    case ENOTDIR:
        return "a folder on its path changed since the search";
    case ENOENT:
        return "it is gone: its folder is gone";
    default:
        return "its folder cannot be opened: " + ErrorText(nError);
    }
}
