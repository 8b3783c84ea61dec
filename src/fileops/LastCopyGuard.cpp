#include "fileops/LastCopyGuard.h"

#include "fileops/FilePlan.h"

#include <fcntl.h>

#include <cerrno>

bool CLastCopyGuard::IsAsRecorded(const CFileStat& now, const CFileEntry& entry) const {
    if (now.kind != EFileKind::Regular || now.Id() != entry.Id() || now.size != entry.m_nSize ||
        now.timeModified != entry.m_timeModified)
        return false;
    // A stamp of 0 was not recorded (an entry made without a search).
    if (entry.m_nStamp == 0 || now.stamp == entry.m_nStamp)
        return true;
    const auto it = m_touched.find(now.Id());
    return it != m_touched.end() && it->second == now.stamp;
}

std::optional<std::string> CLastCopyGuard::ReasonChanged(const CFileEntry& entry, int dirFd,
                                                         const char* name, bool bFollowLink,
                                                         CFileStat& now) const {
    int nError = 0;
    if (!StatAt(dirFd, name, false, now, nError)) {
        if (nError == ENOENT || nError == ENOTDIR)
            return "it is gone";
        return "it cannot be examined: " + ErrorText(nError);
    }
    // A root given as a link to a file was found through it.
    if (bFollowLink && now.kind == EFileKind::Link && !StatAt(dirFd, name, true, now, nError))
        return "it is gone";
    if (!IsAsRecorded(now, entry))
        return "it changed since the search";
    return std::nullopt;
}

const CFileEntry* CLastCopyGuard::SourceOf(const CFileEntry& target) const {
    const auto [it, bNew] = m_sourceEntries.try_emplace(target.m_nSourceNumber);
    if (bNew)
        it->second = CFilePlan::SourceOf(m_store, target);
    return it->second ? &*it->second : nullptr;
}

std::optional<std::string> CLastCopyGuard::ReasonToKeep(const CFileEntry& target, int dirFd,
                                                        CFileStat& targetNow) {
    const std::string name(NameOf(target.m_strPath));
    const CFileEntry* pSource = SourceOf(target);
    if (auto reason = ReasonChanged(target, dirFd, name.c_str(), false, targetNow)) {
        // A target that became a name of its source changed too (its link count), but that
        // it is its source is what matters.
        if (pSource != nullptr && targetNow.kind == EFileKind::Regular) {
            CFileStat sourceNow;
            int nError = 0;
            const int sourceDir = m_sourceFolders.Open(*pSource, nError);
            const std::string sourceName(NameOf(pSource->m_strPath));
            if (sourceDir >= 0 && StatAt(sourceDir, sourceName.c_str(), true, sourceNow, nError) &&
                sourceNow.Id() == targetNow.Id())
                return "it is the same file as its source " + pSource->m_strPath;
        }
        return reason;
    }
    if (pSource == nullptr)
        return "its source file is no longer among the results";
    return SourceReason(*pSource, targetNow);
}

std::optional<std::string> CLastCopyGuard::SourceReason(const CFileEntry& source,
                                                        const CFileStat& targetNow) {
    const std::string& path = source.m_strPath;
    // Gone or changed: said in the words of this command where it was this command.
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
    int nError = 0;
    const int dirFd = m_sourceFolders.Open(source, nError);
    if (dirFd < 0)
        return "its source file " + path + " cannot be reached: " + CEntryFolders::Reason(nError);
    const std::string name(NameOf(path));
    CFileStat now;
    if (!StatAt(dirFd, name.c_str(), false, now, nError)) {
        if (nError == ENOENT || nError == ENOTDIR)
            return "its source file " + path + " is gone";
        return "its source file " + path + " cannot be examined: " + ErrorText(nError);
    }
    if (now.kind == EFileKind::Link && !StatAt(dirFd, name.c_str(), true, now, nError))
        return "its source file " + path + " is gone";
    if (now.Id() == targetNow.Id())
        return "it is the same file as its source " + path;
    // An overlay, or a mount that passes the real file's data through, shows one file under a
    // second device with its own inode number, size and times: that is no second copy.
    if (now.inode == targetNow.inode && now.size == targetNow.size &&
        now.timeModified == targetNow.timeModified && now.stamp == targetNow.stamp)
        return "its source file " + path + " is this very file, seen through another mount";
    if (!IsAsRecorded(now, source))
        return "its source file " + path + " changed since the search";
    return std::nullopt;
}
