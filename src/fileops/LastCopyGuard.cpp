#include "fileops/LastCopyGuard.h"

#include "fileops/FilePlan.h"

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
    if (auto reason = LookAgain(dirFd, name, bFollowLink, "it", now))
        return reason;
    if (!IsAsRecorded(now, entry))
        return ChangedReason("it");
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
            int sourceDir = -1;
            const std::string sourceName(NameOf(pSource->m_strPath));
            CFileStat sourceNow;
            // Only whether it is the target counts here, not what keeps it.
            if (!SourceFolderReason(*pSource, sourceDir) &&
                !LookAgain(sourceDir, sourceName.c_str(), true, "", sourceNow) &&
                sourceNow.Id() == targetNow.Id())
                return SameAsSourceReason(pSource->m_strPath);
        }
        return reason;
    }
    if (pSource == nullptr)
        return NoSourceReason();
    return SourceReason(*pSource, targetNow);
}

std::optional<std::string> CLastCopyGuard::ReachSource(const CFileEntry& target,
                                                       const CFileEntry*& pSource, int& dirFd) {
    pSource = SourceOf(target);
    dirFd = -1;
    if (pSource == nullptr)
        return NoSourceReason();
    return SourceFolderReason(*pSource, dirFd);
}

std::optional<std::string> CLastCopyGuard::SourceFolderReason(const CFileEntry& source,
                                                              int& dirFd) {
    int nError = 0;
    dirFd = m_sourceFolders.Open(source, nError);
    if (dirFd < 0)
        return SourceSubject(source.m_strPath) +
               " cannot be reached: " + CEntryFolders::Reason(nError);
    return std::nullopt;
}

std::optional<std::string> CLastCopyGuard::SourceReason(const CFileEntry& source,
                                                        const CFileStat& targetNow) {
    const std::string& path = source.m_strPath;
    const std::string subject = SourceSubject(path);
    // Gone or changed: said in the words of this command where it was this command.
    if (const auto it = m_removed.find(source.Id()); it != m_removed.end()) {
        switch (it->second) {
        case ERemoval::Deleted:
            return subject + " was deleted by this command";
        case ERemoval::Trashed:
            return subject + " was moved to the Trash by this command";
        case ERemoval::Moved:
            return subject + " was moved by this command";
        }
    }
    int dirFd = -1;
    if (auto reason = SourceFolderReason(source, dirFd))
        return reason;
    const std::string name(NameOf(path));
    CFileStat now;
    if (auto reason = LookAgain(dirFd, name.c_str(), true, subject, now))
        return reason;
    if (now.Id() == targetNow.Id())
        return SameAsSourceReason(path);
    // An overlay, or a mount that passes the real file's data through, shows one file under a
    // second device with its own inode number, size and times: that is no second copy.
    if (now.inode == targetNow.inode && now.size == targetNow.size &&
        now.timeModified == targetNow.timeModified && now.stamp == targetNow.stamp)
        return subject + " is this very file, seen through another mount";
    if (!IsAsRecorded(now, source))
        return ChangedReason(subject);
    return std::nullopt;
}
