#include "platform/LinkReplace.h"

#include "platform/FileActions.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

int (*g_pfnLinkStep)(ELinkStep step) = nullptr;
int (*g_pfnClone)(int fdTo, int fdFrom) = nullptr;

namespace {

/// The hidden name a link or clone waits under until it takes the target's place.
constexpr const char* kLinkPrefix = ".tov-link-";

/// The two files are opened for reading only, never through a link, never blocking on what is
/// not a regular file any more.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

/// How much of each file one read compares.
constexpr std::size_t kChunk = std::size_t{256} << 10;

int Step(ELinkStep step) {
    return g_pfnLinkStep != nullptr ? g_pfnLinkStep(step) : 0;
}

bool IsPlainName(const char* name) {
    if (name == nullptr)
        return false;
    const std::string_view view(name);
    return !view.empty() && view != "." && view != ".." && view.find('/') == std::string_view::npos;
}

/// The errors with which `FICLONE` says that it cannot clone here at all.
bool IsCloneRefusal(int nError) {
    return nError == EOPNOTSUPP || nError == ENOTTY || nError == EINVAL || nError == EXDEV ||
           nError == ENOSYS;
}

/// Whether the file of `b` is the file of `a` with the same size and modification time, to the
/// nanosecond: the same bytes, as far as the system can tell, whatever its change time did.
bool SameContentMoment(const struct stat& a, const struct stat& b) {
    return S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

/// Whether an exchange of names is one the file system cannot do, so that a plain rename is
/// the way left.
bool IsExchangeRefusal(int nError) {
    return nError == EINVAL || nError == ENOSYS || nError == EOPNOTSUPP;
}

/// A file of the replacement, opened from its held folder.
struct COpenFile {
    int fd = -1; // owned
    struct stat st {};
    ~COpenFile() {
        if (fd >= 0)
            close(fd);
    }
};

/// Opens the entry of `side` (`path` names it) and checks that it is still the regular file
/// recorded; false with the refusal in `result`.
bool OpenRecorded(const CLinkSide& side, const std::string& path, COpenFile& file,
                  CLinkResult& result) {
    file.fd = openat(side.dirFd, side.name, kReadFlags);
    int nError = errno;
    if (file.fd < 0) {
        result.nError = nError;
        if (nError == ENOENT) {
            result.outcome = ELinkOutcome::Changed;
            result.strError = path + " is not there any more";
        } else if (nError == ELOOP) {
            result.outcome = ELinkOutcome::NotRegular;
            result.strError = path + " is a link now, not the file that was found";
        } else {
            result.outcome = ELinkOutcome::Failed;
            result.strError = DescribeError("cannot open", path, nError);
        }
        return false;
    }
    CFileStat now;
    if (!StatFd(file.fd, now, nError) || fstat(file.fd, &file.st) != 0) {
        result.outcome = ELinkOutcome::Failed;
        result.nError = nError != 0 ? nError : errno;
        result.strError = DescribeError("cannot read the data of", path, result.nError);
        return false;
    }
    if (now.kind != EFileKind::Regular) {
        result.outcome = ELinkOutcome::NotRegular;
        result.strError = path + " is not a regular file any more";
        return false;
    }
    if (!IsUnchanged(now, side.recorded)) {
        result.outcome = ELinkOutcome::Changed;
        result.strError = path + " has changed since it was found";
        return false;
    }
    return true;
}

/// Gives the clone `fdClone` the target's owner, extended attributes, mode and times (`st` of
/// the open target `fdTarget`) and puts it on the disk. False with `strError` and `nError`.
bool GiveTargetMetadata(int fdClone, int fdTarget, const struct stat& st,
                        const std::string& clonePath, std::string& strError, int& nError) {
    const bool bRoot = geteuid() == 0;
    if (bRoot) {
        if (fchown(fdClone, st.st_uid, st.st_gid) != 0) {
            nError = errno;
            strError = DescribeError("cannot give the owner of the target to", clonePath, nError);
            return false;
        }
    } else {
        [[maybe_unused]] const int nIgnored = fchown(fdClone, static_cast<uid_t>(-1), st.st_gid);
    }
    if (!CopyExtendedAttributes(fdTarget, fdClone, clonePath, strError, &nError))
        return false;
    struct stat given {};
    if (fstat(fdClone, &given) != 0) {
        nError = errno;
        strError = DescribeError("cannot read the data of", clonePath, nError);
        return false;
    }
    // As for a copy: a set-ID bit only where the owner (and for set-group-ID the group) is the
    // target's, so that a clone made by a user never gains another user's privileges.
    auto mode = static_cast<mode_t>(st.st_mode & 07777);
    if (given.st_uid != st.st_uid || (!bRoot && st.st_uid != geteuid()))
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (given.st_gid != st.st_gid)
        mode &= ~static_cast<mode_t>(S_ISGID);
    if (fchmod(fdClone, mode) != 0) {
        nError = errno;
        strError = DescribeError("cannot set the permissions of", clonePath, nError);
        return false;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(fdClone, times) != 0) {
        nError = errno;
        strError = DescribeError("cannot set the times of", clonePath, nError);
        return false;
    }
    if (fsync(fdClone) != 0) {
        nError = errno;
        strError = DescribeError("cannot write", clonePath, nError);
        return false;
    }
    return true;
}

} // namespace

CLinkResult ReplaceWithLink(const CLinkSide& target, const CLinkSide& source, ELinkKind kind) {
    CLinkResult result;
    const auto refuse = [&result](ELinkOutcome outcome, std::string strWhy, int nError = 0) {
        result.outcome = outcome;
        result.strError = std::move(strWhy);
        result.nError = nError;
        result.nBytesFreed = 0;
        return result;
    };
    if (!IsPlainName(target.name) || !IsPlainName(source.name))
        return refuse(ELinkOutcome::Failed, "a name given is not the name of a file in a folder",
                      EINVAL);
    const std::string targetPath = JoinPath(target.folderPath, target.name);
    const std::string sourcePath = JoinPath(source.folderPath, source.name);
    const CFileStat& recordedTarget = target.recorded;
    const CFileStat& recordedSource = source.recorded;

    // What the records say already: cheapest first, nothing opened.
    if (recordedTarget.kind != EFileKind::Regular || recordedSource.kind != EFileKind::Regular)
        return refuse(ELinkOutcome::NotRegular,
                      (recordedTarget.kind != EFileKind::Regular ? targetPath : sourcePath) +
                          " is not a regular file");
    if (recordedTarget.Id() == recordedSource.Id())
        return refuse(ELinkOutcome::SameFile,
                      targetPath + " is already the same file as " + sourcePath);
    if (recordedTarget.device != recordedSource.device)
        return refuse(ELinkOutcome::OtherFileSystem,
                      targetPath + " and " + sourcePath + " are on different file systems");
    if (recordedTarget.size != recordedSource.size)
        return refuse(ELinkOutcome::ContentsDiffer,
                      targetPath + " and " + sourcePath + " differ in size");
    if (kind == ELinkKind::HardLink &&
        (recordedTarget.uid != recordedSource.uid || recordedTarget.gid != recordedSource.gid ||
         (recordedTarget.mode & 07777) != (recordedSource.mode & 07777)))
        return refuse(ELinkOutcome::MetadataDiffers,
                      sourcePath + " has another owner, group or mode than " + targetPath +
                          ", which a link would give it");

    if (const int nError = Step(ELinkStep::OpenFiles))
        return refuse(ELinkOutcome::Failed, DescribeError("cannot open", targetPath, nError),
                      nError);
    COpenFile targetFile;
    COpenFile sourceFile;
    if (!OpenRecorded(target, targetPath, targetFile, result) ||
        !OpenRecorded(source, sourcePath, sourceFile, result)) {
        result.nBytesFreed = 0;
        return result;
    }
    // Each must be on the file system of the folder it is named in (not a file mounted over a
    // name), and the two on one: else neither a link nor a rename over the target can be made.
    struct stat targetFolder {};
    struct stat sourceFolder {};
    if (fstat(target.dirFd, &targetFolder) != 0 || fstat(source.dirFd, &sourceFolder) != 0) {
        const int nError = errno;
        return refuse(
            ELinkOutcome::Failed,
            DescribeError("cannot read the data of the folder", target.folderPath, nError), nError);
    }
    if (targetFile.st.st_dev != sourceFile.st.st_dev ||
        targetFolder.st_dev != targetFile.st.st_dev || sourceFolder.st_dev != sourceFile.st.st_dev)
        return refuse(ELinkOutcome::OtherFileSystem,
                      targetPath + " and " + sourcePath + " are on different file systems");

    // The bytes, read again now: the only proof that the target is a copy.
    if (const int nError = Step(ELinkStep::Compare))
        return refuse(ELinkOutcome::Failed, DescribeError("cannot read", targetPath, nError),
                      nError);
    thread_local std::vector<char> bufferA(kChunk);
    thread_local std::vector<char> bufferB(kChunk);
    CCompareReads reads;
    reads.nLength = recordedTarget.size;
    const CBytesCompared compared =
        CompareOpenFiles(targetFile.fd, sourceFile.fd, bufferA, bufferB, reads);
    if (compared.eOutcome == EBytesCompared::Failed)
        return refuse(
            ELinkOutcome::Failed,
            DescribeError("cannot read", compared.bOnB ? sourcePath : targetPath, compared.nError),
            compared.nError);
    // A file that ended early was cut after it was opened: the look below says so, and the
    // bytes count as differing in any case.
    const bool bEqual = compared.eOutcome == EBytesCompared::Equal;
    {
        CFileStat targetNow;
        CFileStat sourceNow;
        int nError = 0;
        if (!StatFd(targetFile.fd, targetNow, nError) || !IsUnchanged(targetNow, recordedTarget) ||
            !StatFd(sourceFile.fd, sourceNow, nError) || !IsUnchanged(sourceNow, recordedSource))
            return refuse(ELinkOutcome::Changed,
                          targetPath + " or " + sourcePath + " changed while they were compared");
    }
    if (!bEqual)
        return refuse(ELinkOutcome::ContentsDiffer,
                      "the contents of " + targetPath + " and " + sourcePath + " differ");

    // The link or clone, under a hidden name beside the target.
    std::string temporary;
    const auto removeTemporary = [&]() {
        if (!temporary.empty())
            unlinkat(target.dirFd, temporary.c_str(), 0);
        temporary.clear();
    };
    const auto temporaryPath = [&]() { return JoinPath(target.folderPath, temporary); };
    struct stat made {};
    if (kind == ELinkKind::HardLink) {
        int nError = Step(ELinkStep::MakeTemporary);
        for (int nTry = 0; nError == 0 && nTry < 100; ++nTry) {
            temporary = MakeTemporaryName(kLinkPrefix);
            if (linkat(source.dirFd, source.name, target.dirFd, temporary.c_str(), 0) == 0)
                break;
            nError = errno;
            temporary.clear();
            if (nError == EEXIST)
                nError = 0;
        }
        if (temporary.empty()) {
            if (nError == EXDEV)
                return refuse(ELinkOutcome::OtherFileSystem,
                              targetPath + " and " + sourcePath + " are on different mounts");
            return refuse(ELinkOutcome::Failed,
                          DescribeError("cannot make a link to " + sourcePath + " in",
                                        target.folderPath, nError != 0 ? nError : EEXIST),
                          nError != 0 ? nError : EEXIST);
        }
    } else {
        int nError = 0;
        const int fdClone = CreateTemporaryAt(target.dirFd, kLinkPrefix, 0600, temporary, nError);
        if (fdClone < 0)
            return refuse(ELinkOutcome::Failed,
                          DescribeError("cannot create a file in", target.folderPath, nError),
                          nError);
        nError = Step(ELinkStep::MakeTemporary);
        if (nError == 0)
            nError = g_pfnClone != nullptr ? g_pfnClone(fdClone, sourceFile.fd)
                     : ioctl(fdClone, FICLONE, sourceFile.fd) == 0 ? 0
                                                                   : errno;
        std::string strError;
        if (nError == 0 && (nError = Step(ELinkStep::CopyMetadata)) != 0)
            strError = DescribeError("cannot set the permissions of", temporaryPath(), nError);
        if (nError == 0 &&
            !GiveTargetMetadata(fdClone, targetFile.fd, targetFile.st, temporaryPath(), strError,
                                nError) &&
            nError == 0)
            nError = EIO;
        if (nError == 0 && fstat(fdClone, &made) != 0) {
            nError = errno;
            strError = DescribeError("cannot read the data of", temporaryPath(), nError);
        }
        if (close(fdClone) != 0 && nError == 0) {
            nError = errno;
            strError = DescribeError("cannot write", temporaryPath(), nError);
        }
        if (nError != 0) {
            const bool bRefused = strError.empty() && IsCloneRefusal(nError);
            if (strError.empty())
                strError =
                    DescribeError("cannot clone " + sourcePath + " to", temporaryPath(), nError);
            removeTemporary();
            if (bRefused)
                return refuse(ELinkOutcome::CloneNotSupported,
                              "the file system of " + std::string(target.folderPath) +
                                  " cannot clone files (" + ErrorText(nError) + ")",
                              nError);
            return refuse(ELinkOutcome::Failed, std::move(strError), nError);
        }
    }

    // The temporary is what it should be, the source did not change meanwhile, and the target
    // is still the file compared.
    {
        int nError = Step(ELinkStep::CheckTemporary);
        struct stat now {};
        if (nError == 0 && fstatat(target.dirFd, temporary.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            nError = errno;
        if (nError != 0) {
            const std::string strError = DescribeError("cannot examine", temporaryPath(), nError);
            removeTemporary();
            return refuse(ELinkOutcome::Failed, strError, nError);
        }
        struct stat sourceNow {};
        const bool bSourceSame =
            fstat(sourceFile.fd, &sourceNow) == 0 && SameContentMoment(sourceFile.st, sourceNow);
        const bool bFit = kind == ELinkKind::HardLink
                              ? SameContentMoment(sourceFile.st, now)
                              : S_ISREG(now.st_mode) && now.st_dev == made.st_dev &&
                                    now.st_ino == made.st_ino &&
                                    now.st_size == sourceFile.st.st_size;
        if (!bFit || !bSourceSame) {
            removeTemporary();
            return refuse(
                ELinkOutcome::Changed,
                sourcePath + " changed while " + targetPath +
                    (kind == ELinkKind::HardLink ? " was linked to it" : " was cloned from it"));
        }
        CFileStat targetNow;
        if (!StatAt(target.dirFd, target.name, false, targetNow, nError) ||
            !IsUnchanged(targetNow, recordedTarget)) {
            removeTemporary();
            return refuse(ELinkOutcome::Changed, targetPath + " has changed since it was found");
        }
    }

    // The exchange: one step, after which the old target is under the hidden name and is
    // looked at before anything goes.
    bool bExchanged = true;
    {
        int nError = Step(ELinkStep::Place);
        if (nError == 0 && renameat2(target.dirFd, temporary.c_str(), target.dirFd, target.name,
                                     RENAME_EXCHANGE) != 0) {
            nError = errno;
            // No exchange on this file system: the rename right after the last check.
            if (IsExchangeRefusal(nError)) {
                bExchanged = false;
                nError = renameat(target.dirFd, temporary.c_str(), target.dirFd, target.name) == 0
                             ? 0
                             : errno;
            }
        }
        if (nError != 0) {
            removeTemporary();
            return refuse(
                ELinkOutcome::Failed,
                DescribeError("cannot rename " + temporaryPath() + " to", targetPath, nError),
                nError);
        }
    }
    struct stat displaced = targetFile.st;
    const auto exchangeBack = [&]() {
        return renameat2(target.dirFd, temporary.c_str(), target.dirFd, target.name,
                         RENAME_EXCHANGE) == 0;
    };
    if (bExchanged) {
        if (fstatat(target.dirFd, temporary.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameContentMoment(targetFile.st, displaced)) {
            // Another file took the target's name just before the exchange: it goes back.
            if (exchangeBack()) {
                removeTemporary();
                return refuse(ELinkOutcome::Changed,
                              targetPath + " was replaced by another file at that moment; that "
                                           "file was left as it was");
            }
            const int nError = errno;
            return refuse(ELinkOutcome::Failed,
                          targetPath +
                              " was replaced by another file at that moment, which is "
                              "now at " +
                              temporaryPath() + " and could not be put back: " + ErrorText(nError),
                          nError);
        }
    }
    {
        std::string strError;
        int nError = Step(ELinkStep::Flush);
        if (nError != 0)
            strError = DescribeError("cannot write the folder", target.folderPath, nError);
        else if (!FlushFolder(target.dirFd, target.folderPath, strError))
            nError = EIO;
        if (nError != 0 && bExchanged) {
            if (exchangeBack()) {
                removeTemporary();
                return refuse(ELinkOutcome::Failed, strError, nError);
            }
            strError += "; the old " + targetPath + " stays as " + temporaryPath();
            return refuse(ELinkOutcome::Failed, strError, nError);
        }
        if (nError != 0) {
            // A plain rename replaced the target already: there is no way back.
            result.strError = strError;
            result.nError = nError;
        }
    }

    const bool bOnlyName = displaced.st_nlink <= 1;
    result.outcome = ELinkOutcome::Replaced;
    if (bExchanged) {
        int nError = Step(ELinkStep::RemoveOld);
        if (nError == 0 && unlinkat(target.dirFd, temporary.c_str(), 0) != 0)
            nError = errno;
        if (nError != 0) {
            result.strError = "the old " + targetPath + " could not be removed and stays as " +
                              temporaryPath() + ": " + ErrorText(nError);
            result.nError = nError;
        }
    }
    if (result.strError.empty() && bOnlyName)
        result.nBytesFreed = kind == ELinkKind::HardLink
                                 ? static_cast<std::uint64_t>(displaced.st_size)
                                 : static_cast<std::uint64_t>(displaced.st_blocks) * 512;
    int nError = 0;
    if (!StatAt(target.dirFd, target.name, false, result.target, nError))
        result.target = CFileStat();
    return result;
}

bool SeparateLinkAt(int dirFd, std::string_view folderPath, const char* name,
                    const CFileId& linkedTo, std::string& strError) {
    strError.clear();
    if (!IsPlainName(name)) {
        strError = "a name given is not the name of a file in a folder";
        return false;
    }
    const std::string path = JoinPath(folderPath, name);
    COpenFile file;
    file.fd = openat(dirFd, name, kReadFlags);
    int nError = errno;
    if (file.fd < 0) {
        strError = nError == ENOENT ? path + " is not there any more"
                                    : DescribeError("cannot open", path, nError);
        return false;
    }
    CFileStat now;
    if (!StatFd(file.fd, now, nError) || fstat(file.fd, &file.st) != 0) {
        strError = DescribeError("cannot read the data of", path, nError != 0 ? nError : errno);
        return false;
    }
    if (now.kind != EFileKind::Regular || now.Id() != linkedTo) {
        strError = path + " is no longer the file it was linked to";
        return false;
    }
    if (now.nLinks <= 1)
        return true;
    std::string temporary;
    std::string strCopyError;
    if (!WriteCopyAt(file.fd, now, dirFd, folderPath, ".tov-move-", true, temporary, strCopyError,
                     &nError)) {
        strError = nError == 0 ? path + ": " + strCopyError : strCopyError;
        return false;
    }
    const std::string temporaryPath = JoinPath(folderPath, temporary);
    CFileStat still;
    if (!StatAt(dirFd, name, false, still, nError) || still.Id() != linkedTo) {
        unlinkat(dirFd, temporary.c_str(), 0);
        strError = path + " is no longer the file it was linked to";
        return false;
    }
    bool bExchanged = true;
    if (renameat2(dirFd, temporary.c_str(), dirFd, name, RENAME_EXCHANGE) != 0) {
        nError = errno;
        bExchanged = false;
        if (!IsExchangeRefusal(nError) || renameat(dirFd, temporary.c_str(), dirFd, name) != 0) {
            nError = IsExchangeRefusal(nError) ? errno : nError;
            unlinkat(dirFd, temporary.c_str(), 0);
            strError = DescribeError("cannot rename " + temporaryPath + " to", path, nError);
            return false;
        }
    }
    if (bExchanged) {
        struct stat displaced {};
        if (fstatat(dirFd, temporary.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0 ||
            displaced.st_ino != file.st.st_ino || displaced.st_dev != file.st.st_dev) {
            // Another file took the name at that moment: it goes back, the copy goes.
            if (renameat2(dirFd, temporary.c_str(), dirFd, name, RENAME_EXCHANGE) == 0) {
                unlinkat(dirFd, temporary.c_str(), 0);
                strError = path + " was replaced by another file at that moment";
            } else {
                strError = path + " was replaced by another file at that moment, which is now at " +
                           temporaryPath;
            }
            return false;
        }
    }
    if (!FlushFolder(dirFd, folderPath, strError))
        return false;
    // Only this name of the linked file goes; its other names keep it.
    if (bExchanged && unlinkat(dirFd, temporary.c_str(), 0) != 0) {
        strError = DescribeError("cannot remove the extra link", temporaryPath, errno);
        return false;
    }
    return true;
}
