#include "platform/Trash.h"

#include "platform/FileActions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

namespace {

/// A folder of the Trash is opened for reading, never through a link, never kept by a program
/// this one starts.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// How far up a top folder is looked for, and how many names a Trash is tried with, before
/// giving up: a tree deeper than any real one, more files of one name than anyone trashes.
constexpr std::size_t kMaxLevels = 4096;
constexpr unsigned kNumberedNames = 1000;
constexpr unsigned kRandomNames = 100;

constexpr std::string_view kInfoExtension = ".trashinfo";
constexpr std::size_t kMaxName = 255;

/// "0755" for a mode's permission bits.
std::string OctalMode(std::uint32_t nMode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(nMode & 07777));
    return text;
}

/// What a folder of the Trash must be beyond a real folder (never a link): the data folders
/// above the home Trash may be anyone's (the user chose them); the Trash's own folders are the
/// user's; the user's folders in a top folder are also closed to everyone else.
enum class EFolderRule : std::uint8_t { Data, Owned, Private };

/// What opening one folder gave: the descriptor, or that it is missing (and was not to be
/// made), or why it is not used.
struct COpened {
    CFileDescriptor fd;
    CFileStat stat;
    bool bMissing = false;
    std::string strWhy;
};

/// "the Trash folder P" or "the folder P", the way a folder is named in a message.
std::string FolderWords(EFolderRule rule, const std::string& path) {
    return (rule == EFolderRule::Data ? "the folder " : "the Trash folder ") + path;
}

/// Opens the folder `name` of `parentFd` (`path` names it in messages) and checks it against
/// `rule`. A missing one is made with mode 0700 when `bMake`, else reported as missing. The
/// checks are made on the opened folder itself, so that nothing can be swapped in between.
COpened OpenTrashFolder(int parentFd, const char* name, const std::string& path, EFolderRule rule,
                        bool bMake) {
    COpened opened;
    const std::string words = FolderWords(rule, path);
    const char* pszVerdict =
        rule == EFolderRule::Data ? ", so the home Trash is not made in it" : ", so it is not used";
    // Twice at most: once as found, once after making it (or after another program made it).
    bool bMade = false;
    for (int nAttempt = 0; nAttempt < 2; ++nAttempt) {
        const int fd = openat(parentFd, name, kFolderFlags);
        if (fd >= 0) {
            opened.fd = CFileDescriptor(fd);
            int nError = 0;
            const bool bStat = StatFd(fd, opened.stat, nError);
            // A umask may have taken bits from a folder made here just now: give them back,
            // but only to a folder of the user's (not one that another took its place with).
            if (bStat && bMade && opened.stat.uid == geteuid() &&
                (opened.stat.mode & 07777) != 0700 && fchmod(fd, 0700) == 0)
                opened.stat.mode = (opened.stat.mode & ~07777U) | 0700;
            if (!bStat) {
                opened.strWhy = "cannot examine " + words + ": " + ErrorText(nError);
            } else if (rule != EFolderRule::Data && opened.stat.uid != geteuid()) {
                opened.strWhy = words + " belongs to another user" + pszVerdict;
            } else if (rule == EFolderRule::Private && (opened.stat.mode & 0777) != 0700) {
                opened.strWhy = words + " has the mode " + OctalMode(opened.stat.mode) +
                                ", not 0700, so it is not used (other users could reach it)";
            }
            if (!opened.strWhy.empty())
                opened.fd = CFileDescriptor();
            return opened;
        }
        const int nError = errno;
        if (nError == ELOOP || nError == ENOTDIR) {
            struct stat st {};
            const bool bLink =
                fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            opened.strWhy = words + (bLink ? " is a link" : " is not a folder") + pszVerdict;
            return opened;
        }
        if (nError != ENOENT) {
            opened.strWhy = "cannot open " + words + ": " + ErrorText(nError);
            return opened;
        }
        if (!bMake) {
            opened.bMissing = true;
            return opened;
        }
        if (mkdirat(parentFd, name, 0700) == 0) {
            bMade = true;
        } else if (errno != EEXIST) {
            opened.strWhy = "cannot make " + words + ": " + ErrorText(errno);
            return opened;
        }
    }
    opened.strWhy = words + " vanishes as soon as it is made, so it is not used";
    return opened;
}

/// A Trash ready to take a file: its two folders, and what the note's Path is relative to.
struct CTrash {
    CFileDescriptor files;
    CFileDescriptor info;
    /// The Trash folder, for messages.
    std::string strPath;
    /// For the Trash of a top folder, whose notes give Paths relative to that folder (the home
    /// Trash's are absolute): the path of the file's folder below it ("" for the top folder
    /// itself, "a/b" for /top/a/b).
    std::string strBelowTop;
};

/// Opens (or, with `bMake`, makes) `files` and `info` in the Trash folder `trashFd`.
/// False with `strWhy` when one is not fit; `bMissing` when one is missing and not to be made.
bool OpenFilesAndInfo(int trashFd, const std::string& strTrash, bool bMake, CTrash& trash,
                      bool& bMissing, std::string& strWhy) {
    COpened files =
        OpenTrashFolder(trashFd, "files", JoinPath(strTrash, "files"), EFolderRule::Owned, bMake);
    if (!files.strWhy.empty()) {
        strWhy = std::move(files.strWhy);
        return false;
    }
    COpened info =
        OpenTrashFolder(trashFd, "info", JoinPath(strTrash, "info"), EFolderRule::Owned, bMake);
    if (!info.strWhy.empty()) {
        strWhy = std::move(info.strWhy);
        return false;
    }
    bMissing = files.bMissing || info.bMissing;
    trash.files = std::move(files.fd);
    trash.info = std::move(info.fd);
    trash.strPath = strTrash;
    return true;
}

/// Where the home Trash is: `base` is opened by its path (the user's own setting, so a link in
/// it is followed), and `names` lead from it to the Trash folder, the last of them "Trash".
struct CHomePlace {
    CFileDescriptor base;
    std::string strBase;
    std::vector<std::string> names;
};

/// The names of `path` below `above` ("/h" and "/h/a//b" give "a", "b"); false when the rest
/// is not inside `above` or has "." or ".." parts.
bool NamesBelow(std::string_view above, std::string_view path, std::vector<std::string>& names) {
    std::string_view rest;
    if (above == "/")
        rest = path;
    else if (path.size() > above.size() && path.substr(0, above.size()) == above &&
             path[above.size()] == '/')
        rest = path.substr(above.size());
    else
        return false;
    while (!rest.empty()) {
        const std::size_t nStart = rest.find_first_not_of('/');
        if (nStart == std::string_view::npos)
            break;
        rest.remove_prefix(nStart);
        const std::size_t nEnd = std::min(rest.find('/'), rest.size());
        const std::string_view part = rest.substr(0, nEnd);
        if (part == "." || part == "..")
            return false;
        names.emplace_back(part);
        rest.remove_prefix(nEnd);
    }
    return true;
}

/// Opens the folder the home Trash lies in or is made in. False with `strWhy` when no home is
/// known or it cannot be opened.
bool OpenHomePlace(CHomePlace& place, std::string& strWhy) {
    // Trailing slashes are dropped, so that the paths in messages and below the home match.
    const auto setting = [](const char* pszName) {
        const char* pszValue = std::getenv(pszName);
        std::string value = pszValue != nullptr && pszValue[0] == '/' ? pszValue : "";
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        return value;
    };
    const std::string strData = setting("XDG_DATA_HOME");
    const std::string strHome = setting("HOME");
    const bool bHome = !strHome.empty();
    const auto openBase = [&](const std::string& path, const char* pszWhat) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            const int nError = errno;
            strWhy = nError == ENOENT
                         ? std::string("the ") + pszWhat + " " + path +
                               " does not exist, so there is no home Trash"
                         : std::string("cannot open the ") + pszWhat + " " + path + ": " +
                               ErrorText(nError) + ", so there is no home Trash";
            return false;
        }
        place.base = CFileDescriptor(fd);
        place.strBase = path;
        return true;
    };
    if (!strData.empty()) {
        place.names = {"Trash"};
        const int fd = ::open(strData.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            place.base = CFileDescriptor(fd);
            place.strBase = strData;
            return true;
        }
        const int nError = errno;
        // A data folder that does not exist yet is made, but only inside an existing home.
        std::vector<std::string> names;
        if (nError == ENOENT && bHome && NamesBelow(strHome, strData, names)) {
            names.emplace_back("Trash");
            place.names = std::move(names);
            return openBase(strHome, "home folder");
        }
        strWhy = nError == ENOENT ? "the data folder " + strData +
                                        " (XDG_DATA_HOME) does not exist and is not inside the "
                                        "home folder, so there is no home Trash"
                                  : "cannot open the data folder " + strData + ": " +
                                        ErrorText(nError) + ", so there is no home Trash";
        return false;
    }
    if (!bHome) {
        strWhy = "no home folder is known (HOME is not set to an absolute path), so there is no "
                 "home Trash";
        return false;
    }
    place.names = {".local", "share", "Trash"};
    return openBase(strHome, "home folder");
}

enum class EHome : std::uint8_t { Ready, OtherDevice, Refused };

/// Looks for the home Trash of a file on `nDevice`: Ready with `trash` filled (its missing
/// folders made), OtherDevice when it is on another file system (nothing made), Refused with
/// `strWhy` when no home is known or a part of it is not fit.
EHome FindHomeTrash(std::uint64_t nDevice, CTrash& trash, std::string& strWhy) {
    CHomePlace place;
    if (!OpenHomePlace(place, strWhy))
        return EHome::Refused;
    std::string strTrash = place.strBase;
    for (const std::string& name : place.names)
        strTrash = JoinPath(strTrash, name);
    int nError = 0;
    CFileStat baseStat;
    if (!StatFd(place.base.Get(), baseStat, nError)) {
        strWhy = "cannot examine the folder " + place.strBase + ": " + ErrorText(nError);
        return EHome::Refused;
    }
    // First only look, to learn the file system the Trash is (or would be made) on; make the
    // missing folders only when it is the file's.
    for (const bool bMake : {false, true}) {
        std::vector<CFileDescriptor> chain;
        int fdAt = place.base.Get();
        std::uint64_t nDeviceAt = baseStat.device;
        std::string path = place.strBase;
        std::string strUnfit;
        bool bComplete = true;
        for (std::size_t i = 0; i < place.names.size(); ++i) {
            path = JoinPath(path, place.names[i]);
            const bool bTrash = i + 1 == place.names.size();
            COpened opened =
                OpenTrashFolder(fdAt, place.names[i].c_str(), path,
                                bTrash ? EFolderRule::Owned : EFolderRule::Data, bMake);
            if (!opened.strWhy.empty()) {
                strUnfit = std::move(opened.strWhy);
                break;
            }
            if (opened.bMissing) {
                bComplete = false;
                break;
            }
            nDeviceAt = opened.stat.device;
            chain.push_back(std::move(opened.fd));
            fdAt = chain.back().Get();
        }
        if (strUnfit.empty() && bComplete) {
            bool bMissing = false;
            if (!OpenFilesAndInfo(fdAt, strTrash, bMake, trash, bMissing, strUnfit))
                trash = CTrash();
            else if (bMissing)
                bComplete = false;
            else {
                CFileStat filesStat;
                if (StatFd(trash.files.Get(), filesStat, nError))
                    nDeviceAt = filesStat.device;
            }
        }
        if (nDeviceAt != nDevice) {
            trash.strPath = strTrash;
            return EHome::OtherDevice;
        }
        if (!strUnfit.empty()) {
            strWhy = std::move(strUnfit);
            return EHome::Refused;
        }
        if (bComplete) {
            trash.strPath = strTrash;
            return EHome::Ready;
        }
    }
    strWhy = "the home Trash " + strTrash + " could not be made";
    return EHome::Refused;
}

/// `path` without its last `nUp` names ("/a/b/c" less 2 is "/a", less 3 is "/"), and the names
/// taken off in `rest` ("b/c"). False when it has fewer names.
bool PathAbove(const std::string& path, std::size_t nUp, std::string& above, std::string& rest) {
    std::size_t nEnd = path.size();
    for (std::size_t i = 0; i < nUp; ++i) {
        const std::size_t nSlash = path.rfind('/', nEnd - 1);
        if (nEnd <= 1 || nSlash == std::string::npos)
            return false;
        nEnd = nSlash;
    }
    above = nEnd == 0 ? "/" : path.substr(0, nEnd);
    rest = nEnd + 1 < path.size() && nUp > 0 ? path.substr(nEnd + 1) : "";
    return true;
}

/// Whether the path `path` leads to the folder `id` now.
bool PathLeadsTo(const std::string& path, const CFileId& id) {
    CFileStat stat;
    int nError = 0;
    return StatPath(path, stat, nError) && stat.Id() == id;
}

/// Looks for a Trash at the top folder of the file system of the held folder `dirFd` (real
/// path `strFolder`). True with `trash` filled; false with the reasons in `reasons`, one
/// sentence per Trash that was not used.
bool FindTopTrash(int dirFd, const std::string& strFolder, CTrash& trash,
                  std::vector<std::string>& reasons) {
    int nError = 0;
    CFileDescriptor at(openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    CFileStat atStat;
    if (!at || !StatFd(at.Get(), atStat, nError)) {
        reasons.push_back("its folder cannot be opened again: " + ErrorText(at ? nError : errno));
        return false;
    }
    std::size_t nUp = 0;
    for (; nUp < kMaxLevels; ++nUp) {
        CFileDescriptor parent(
            openat(at.Get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        CFileStat parentStat;
        if (!parent || !StatFd(parent.Get(), parentStat, nError)) {
            reasons.push_back(
                "the folder " + std::to_string(nUp + 1) +
                " levels above its folder cannot be opened: " + ErrorText(parent ? nError : errno));
            return false;
        }
        if (parentStat.device != atStat.device || parentStat.Id() == atStat.Id())
            break;
        at = std::move(parent);
        atStat = parentStat;
    }
    std::string strTop;
    std::string strRest;
    if (nUp == kMaxLevels || !PathAbove(strFolder, nUp, strTop, strRest) ||
        !PathLeadsTo(strTop, atStat.Id())) {
        reasons.push_back("the top folder of its file system cannot be told by its path");
        return false;
    }
    trash.strBelowTop = strRest;
    const std::string strUid = std::to_string(geteuid());

    // `.Trash`, made by the administrator for everyone: sticky, so that nobody can take away
    // another's folder, and owned by root (or the user), so that nobody else can either.
    const std::string strShared = JoinPath(strTop, ".Trash");
    {
        const int fd = openat(at.Get(), ".Trash", kFolderFlags);
        const int nOpenError = errno;
        CFileDescriptor shared(fd);
        CFileStat sharedStat;
        std::string strWhy;
        if (!shared) {
            if (nOpenError == ELOOP || nOpenError == ENOTDIR) {
                struct stat st {};
                const bool bLink = fstatat(at.Get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                   S_ISLNK(st.st_mode);
                strWhy = "the Trash folder " + strShared +
                         (bLink ? " is a link" : " is not a folder") + ", so it is not used";
            } else if (nOpenError != ENOENT) {
                strWhy = "cannot open the Trash folder " + strShared + ": " + ErrorText(nOpenError);
            }
        } else if (!StatFd(shared.Get(), sharedStat, nError)) {
            strWhy = "cannot examine the Trash folder " + strShared + ": " + ErrorText(nError);
        } else if ((sharedStat.mode & S_ISVTX) == 0) {
            strWhy = "the Trash folder " + strShared +
                     " has no sticky bit, so it is not used (other users could take what is put "
                     "in it)";
        } else if (sharedStat.uid != 0 && sharedStat.uid != geteuid()) {
            strWhy = "the Trash folder " + strShared +
                     " belongs to another user, so it is not used (that user could take what is "
                     "put in it)";
        } else {
            const std::string strOwn = JoinPath(strShared, strUid);
            COpened own =
                OpenTrashFolder(shared.Get(), strUid.c_str(), strOwn, EFolderRule::Private, true);
            bool bMissing = false;
            if (!own.strWhy.empty())
                strWhy = std::move(own.strWhy);
            else if (OpenFilesAndInfo(own.fd.Get(), strOwn, true, trash, bMissing, strWhy))
                return true;
        }
        if (!strWhy.empty())
            reasons.push_back(std::move(strWhy));
    }

    // `.Trash-UID`, the user's own.
    const std::string strName = ".Trash-" + strUid;
    const std::string strOwn = JoinPath(strTop, strName);
    COpened own = OpenTrashFolder(at.Get(), strName.c_str(), strOwn, EFolderRule::Private, true);
    std::string strWhy;
    bool bMissing = false;
    if (!own.strWhy.empty())
        strWhy = std::move(own.strWhy);
    else if (OpenFilesAndInfo(own.fd.Get(), strOwn, true, trash, bMissing, strWhy))
        return true;
    reasons.push_back(std::move(strWhy));
    return false;
}

/// Percent-encodes a path for a note: every byte but the unreserved ones and "/" becomes %XX,
/// so that "%", line feeds and bytes that are not UTF-8 all come back as they were.
std::string EncodePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() * 3);
    for (const char c : path) {
        const auto n = static_cast<unsigned char>(c);
        const bool bPlain = (n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') ||
                            (n >= '0' && n <= '9') || std::strchr("-_.!~*'()/", n) != nullptr;
        if (bPlain && n != 0) {
            out += c;
        } else {
            out += '%';
            out += kHex[n >> 4];
            out += kHex[n & 15];
        }
    }
    return out;
}

/// The time now as a note gives it: local time, "2024-05-01T13:45:07".
std::string DeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&now, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return "1970-01-01T00:00:00";
    return text;
}

/// The real path of the folder held as `fd`, from the system; false with `strWhy` when it
/// cannot be read or is no path of this process's tree. Whether it still leads to the folder
/// is for the caller to check: a removed folder reads as its old path with " (deleted)".
bool HeldFolderPath(int fd, std::string& path, std::string& strWhy) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            strWhy = "the path of its folder cannot be read from the system: " + ErrorText(errno);
            return false;
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            path.assign(buffer.data(), static_cast<std::size_t>(n));
            break;
        }
        if (buffer.size() >= (1U << 20)) {
            strWhy = "the path of its folder is too long to be read";
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
    if (path.empty() || path[0] != '/') {
        strWhy = "its folder is out of reach of a path";
        return false;
    }
    return true;
}

std::atomic<std::uint64_t> g_nRandomName{0};

/// The `nTry`-th name tried for `name` in a Trash: the name itself, then "name.2" to
/// "name.1000", then "name.<16 hex digits>". Shortened at the end of a character where the note's
/// name ("….trashinfo") would pass 255 bytes.
std::string TrashName(std::string_view name, unsigned nTry) {
    std::string suffix;
    if (nTry > kNumberedNames) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const std::uint64_t nMix = (static_cast<std::uint64_t>(getpid()) << 40) ^
                                   (static_cast<std::uint64_t>(now.tv_nsec) << 8) ^
                                   (g_nRandomName.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
        char text[24];
        std::snprintf(text, sizeof text, ".%016llx", static_cast<unsigned long long>(nMix));
        suffix = text;
    } else if (nTry > 1) {
        suffix = "." + std::to_string(nTry);
    }
    const std::size_t nRoom = kMaxName - kInfoExtension.size() - suffix.size();
    std::size_t nKeep = std::min(name.size(), nRoom);
    // Never cut inside a UTF-8 sequence: back off over its continuation bytes.
    if (nKeep < name.size())
        while (nKeep > 1 && (static_cast<unsigned char>(name[nKeep]) & 0xC0) == 0x80)
            --nKeep;
    return std::string(name.substr(0, nKeep)) + suffix;
}

/// Removes a note that has no file (any more); says so in `strError` when it cannot.
void RemoveNote(const CTrash& trash, const std::string& strInfoName, std::string& strError) {
    if (unlinkat(trash.info.Get(), strInfoName.c_str(), 0) != 0)
        strError += "; its note " + JoinPath(JoinPath(trash.strPath, "info"), strInfoName) +
                    " could not be removed: " + ErrorText(errno);
}

/// Whether the entry `name` of `dirFd` is still the file `expected`; else `strError` says why.
bool IsStillExpected(int dirFd, const char* name, const CFileStat& expected,
                     std::string& strError) {
    CFileStat now;
    int nError = 0;
    if (!StatAt(dirFd, name, false, now, nError)) {
        strError = nError == ENOENT ? "it is not there any more"
                                    : "it cannot be examined: " + ErrorText(nError);
        return false;
    }
    if (now.kind == EFileKind::Directory) {
        strError = "it is a folder now, and folders are not moved to the Trash";
        return false;
    }
    if (!IsUnchanged(now, expected)) {
        strError = "it has changed or been replaced since it was checked";
        return false;
    }
    return true;
}

/// Puts the entry `name` of `dirFd` into `trash` with a note whose Path is `strPath`.
bool PlaceInTrash(int dirFd, const char* name, const CFileStat& expected, const CTrash& trash,
                  const std::string& strPath, const std::function<void()>& beforeRename,
                  std::string& strError, CTrashedFile* pTrashed) {
    const std::string note =
        "[Trash Info]\nPath=" + EncodePath(strPath) + "\nDeletionDate=" + DeletionDate() + "\n";
    const std::string strFiles = JoinPath(trash.strPath, "files");
    const std::string strInfo = JoinPath(trash.strPath, "info");
    for (unsigned nTry = 1; nTry <= kNumberedNames + kRandomNames; ++nTry) {
        const std::string strName = TrashName(name, nTry);
        struct stat st {};
        if (fstatat(trash.files.Get(), strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (errno != ENOENT) {
            strError = "cannot look into the Trash folder " + strFiles + ": " + ErrorText(errno);
            return false;
        }
        const std::string strInfoName = strName + std::string(kInfoExtension);
        const int fd = openat(trash.info.Get(), strInfoName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            strError =
                "cannot write a note in the Trash folder " + strInfo + ": " + ErrorText(errno);
            return false;
        }
        int nError = 0;
        // Readable and removable by the user whatever the umask took from it.
        bool bWritten = fchmod(fd, 0600) == 0;
        if (!bWritten)
            nError = errno;
        bWritten = bWritten && WriteAll(fd, note, nError);
        if (bWritten && fsync(fd) != 0) {
            nError = errno;
            bWritten = false;
        }
        CFileStat noteStat;
        int nNoteError = 0;
        if (bWritten && pTrashed != nullptr && !StatFd(fd, noteStat, nNoteError)) {
            nError = nNoteError;
            bWritten = false;
        }
        if (close(fd) != 0 && bWritten) {
            nError = errno;
            bWritten = false;
        }
        if (!bWritten) {
            strError = "cannot write its note " + JoinPath(strInfo, strInfoName) + ": " +
                       ErrorText(nError);
            RemoveNote(trash, strInfoName, strError);
            return false;
        }
        if (!IsStillExpected(dirFd, name, expected, strError)) {
            RemoveNote(trash, strInfoName, strError);
            return false;
        }
        if (beforeRename)
            beforeRename();
        if (!RenameWithoutReplacing(dirFd, name, trash.files.Get(), strName.c_str(), nError)) {
            if (nError == EEXIST) {
                // The name was taken in `files` meanwhile: try the next one.
                std::string strIgnored;
                RemoveNote(trash, strInfoName, strIgnored);
                continue;
            }
            strError =
                "cannot move it into the Trash folder " + strFiles + ": " + ErrorText(nError);
            RemoveNote(trash, strInfoName, strError);
            return false;
        }
        CFileStat arrived;
        const bool bSeen = StatAt(trash.files.Get(), strName.c_str(), false, arrived, nError);
        // What arrived is the file checked: the rename moved only its change time on.
        if (bSeen && IsUnchangedRenamed(arrived, expected)) {
            if (pTrashed != nullptr) {
                CFileStat filesStat;
                CFileStat infoStat;
                [[maybe_unused]] const bool bFiles = StatFd(trash.files.Get(), filesStat, nError);
                [[maybe_unused]] const bool bInfo = StatFd(trash.info.Get(), infoStat, nError);
                *pTrashed = {trash.strPath, strName, filesStat.Id(),
                             infoStat.Id(), arrived, noteStat};
            }
            return true;
        }
        // Another file took its place just before the rename: put that one back.
        const std::string strWhere = JoinPath(strFiles, strName);
        if (!bSeen) {
            strError = "it was moved into the Trash as " + strWhere +
                       ", but cannot be examined there: " + ErrorText(nError);
            return false;
        }
        if (RenameWithoutReplacing(trash.files.Get(), strName.c_str(), dirFd, name, nError)) {
            strError = "it was replaced by another file just as it was moved; that file was put "
                       "back, and nothing was trashed";
            RemoveNote(trash, strInfoName, strError);
            return false;
        }
        strError = "it was replaced by another file just as it was moved, and that file went "
                   "into the Trash as " +
                   strWhere + "; it could not be put back: " + ErrorText(nError);
        return false;
    }
    strError = "the Trash folder " + strFiles + " has no free name left for it";
    return false;
}

} // namespace

bool MoveToTrashAt(int dirFd, const char* name, const CFileStat& expected, std::string& strError,
                   CTrashedFile* pTrashed) {
    return MoveToTrashAtWithPause(dirFd, name, expected, {}, strError, pTrashed);
}

bool MoveToTrashAtWithPause(int dirFd, const char* name, const CFileStat& expected,
                            const std::function<void()>& beforeRename, std::string& strError,
                            CTrashedFile* pTrashed) {
    strError.clear();
    const std::string_view nameView = name == nullptr ? std::string_view() : name;
    if (nameView.empty() || nameView == "." || nameView == ".." ||
        nameView.find('/') != std::string_view::npos) {
        strError = "its name is not the name of a file in a folder";
        return false;
    }
    if (expected.kind != EFileKind::Regular && expected.kind != EFileKind::Link) {
        strError = expected.kind == EFileKind::Directory
                       ? "it is a folder, and folders are not moved to the Trash"
                       : "it is not a file or a link, and only those are moved to the Trash";
        return false;
    }
    if (!IsStillExpected(dirFd, name, expected, strError))
        return false;

    int nError = 0;
    CFileStat dirStat;
    if (!StatFd(dirFd, dirStat, nError)) {
        strError = "its folder cannot be examined: " + ErrorText(nError);
        return false;
    }
    std::string strFolder;
    if (!HeldFolderPath(dirFd, strFolder, strError))
        return false;
    // The path must still lead to the held folder. That also refuses a removed folder, which
    // the system names by its old path and " (deleted)" (a real folder of that name is fine).
    if (!PathLeadsTo(strFolder, dirStat.Id())) {
        constexpr std::string_view kDeleted = " (deleted)";
        strError = strFolder.ends_with(kDeleted)
                       ? "its folder has been removed"
                       : "the path of its folder, " + strFolder + ", does not lead to it any more";
        return false;
    }

    CTrash trash;
    std::string strWhy;
    switch (FindHomeTrash(expected.device, trash, strWhy)) {
    case EHome::Ready:
        return PlaceInTrash(dirFd, name, expected, trash, JoinPath(strFolder, name), beforeRename,
                            strError, pTrashed);
    case EHome::Refused:
        strError = std::move(strWhy);
        return false;
    case EHome::OtherDevice:
        break;
    }
    const std::string strHome = trash.strPath;
    trash = CTrash();
    std::vector<std::string> reasons;
    if (dirStat.device != expected.device) {
        reasons.push_back("it is mounted over its folder's file system");
    } else if (FindTopTrash(dirFd, strFolder, trash, reasons)) {
        const std::string strPath =
            trash.strBelowTop.empty() ? std::string(name) : JoinPath(trash.strBelowTop, name);
        return PlaceInTrash(dirFd, name, expected, trash, strPath, beforeRename, strError,
                            pTrashed);
    }
    strError = "the home Trash " + strHome +
               " is on another file system, and no Trash of its own file system can be used: ";
    for (std::size_t i = 0; i < reasons.size(); ++i)
        strError += (i == 0 ? "" : "; ") + reasons[i];
    return false;
}
