#include "fileops/LastCopyGuard.h"

#include <fcntl.h>

#include <cerrno>

namespace {

/// The file is still what the search recorded: the same regular file, size and time.
bool IsAsRecorded(const CFileStat& now, const CFileEntry& entry) {
    return now.kind == EFileKind::Regular && now.Id() == entry.Id() && now.size == entry.m_nSize &&
           now.timeModified == entry.m_timeModified;
}

} // namespace

std::optional<std::string> CLastCopyGuard::ReasonToKeep(const CFileEntry& target,
                                                        CFileStat& targetNow) const {
    int nError = 0;
    if (!StatAt(AT_FDCWD, target.m_strPath.c_str(), false, targetNow, nError)) {
        if (nError == ENOENT || nError == ENOTDIR)
            return "it is gone";
        return "it cannot be examined: " + ErrorText(nError);
    }
    if (!IsAsRecorded(targetNow, target))
        return "it changed since the search";
    const auto nSource = target.m_nSourceNumber;
    if (nSource < 0 || static_cast<std::uint64_t>(nSource) >= m_store.m_arrSources.size() ||
        !m_store.m_arrSources[static_cast<std::size_t>(nSource)] ||
        m_store.m_arrSources[static_cast<std::size_t>(nSource)]->m_nNumber != nSource)
        return "its source file is no longer among the results";
    return SourceReason(*m_store.m_arrSources[static_cast<std::size_t>(nSource)], targetNow);
}

std::optional<std::string> CLastCopyGuard::SourceReason(const CFileEntry& source,
                                                        const CFileStat& targetNow) const {
    const std::string& path = source.m_strPath;
    CFileStat now;
    int nError = 0;
    const bool bFound = StatPath(path, now, nError);
    if (bFound && now.Id() == targetNow.Id())
        return "it is the same file as its source " + path;
    if (bFound && IsAsRecorded(now, source))
        return std::nullopt;
    // Gone or changed: say so in the words of this command where it was this command.
    if (const auto it = m_removed.find(source.Id()); it != m_removed.end()) {
        switch (it->second) {
        case ERemoval::Deleted:
            return "its source file " + path + " was deleted by this command";
        case ERemoval::Trashed:
            return "its source file " + path + " was moved to the Trash by this command";
        case ERemoval::Moved:
            return "its source file " + path + " was moved by this command";
        }
    }
    if (!bFound && (nError == ENOENT || nError == ENOTDIR))
        return "its source file " + path + " is gone";
    if (!bFound)
        return "its source file " + path + " cannot be examined: " + ErrorText(nError);
    return "its source file " + path + " changed since the search";
}
