#include "fileops/Journal.h"

#include "platform/FileActions.h"
#include "platform/FileOpen.h"
#include "platform/LinkReplace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace {

constexpr std::string_view kMagic = "tovfinder-journal\t1";
constexpr std::string_view kExtension = ".journal";
constexpr std::size_t kKept = 10;
/// How far apart the records of a running command are put on the disk at most.
constexpr std::int64_t kSyncNanos = 100'000'000;
/// The plan goes to the temporary file in pieces of about this size.
constexpr std::size_t kPlanPiece = std::size_t{1} << 20;
constexpr std::size_t kPlaceFields = 13;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::int64_t Nanos(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

/// The length of the well-formed UTF-8 character at the start of `text`, 0 when there is none
/// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8Length(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t nLength = 0;
    unsigned char nLow = 0x80;
    unsigned char nHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        nLength = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        nLength = 3;
        if (lead == 0xE0)
            nLow = 0xA0;
        if (lead == 0xED)
            nHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        nLength = 4;
        if (lead == 0xF0)
            nLow = 0x90;
        if (lead == 0xF4)
            nHigh = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < nLength || byte(1) < nLow || byte(1) > nHigh)
        return 0;
    for (std::size_t i = 2; i < nLength; ++i)
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    return nLength;
}

void AppendHexByte(unsigned char n, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[n >> 4];
    out += kHex[n & 15];
}

template <class T> void AppendNumber(T n, std::string& out) {
    char text[24];
    const auto [end, error] = std::to_chars(text, text + sizeof text, n);
    out.append(text, end);
}

char KindLetter(EFileKind kind) {
    switch (kind) {
    case EFileKind::Missing:
        return '-';
    case EFileKind::Regular:
        return 'f';
    case EFileKind::Directory:
        return 'd';
    case EFileKind::Link:
        return 'l';
    case EFileKind::Other:
        return 'o';
    }
    return '-';
}

bool KindOfLetter(std::string_view text, EFileKind& kind) {
    if (text.size() != 1)
        return false;
    for (const EFileKind candidate : {EFileKind::Missing, EFileKind::Regular, EFileKind::Directory,
                                      EFileKind::Link, EFileKind::Other})
        if (KindLetter(candidate) == text[0]) {
            kind = candidate;
            return true;
        }
    return false;
}

void AppendPlace(const CJournalPlace& place, std::string& out) {
    const CFileStat& file = place.file;
    out += '\t';
    out += EscapeJournalText(place.strPath);
    const auto field = [&out](auto n) {
        out += '\t';
        AppendNumber(n, out);
    };
    field(place.folder.nDevice);
    field(place.folder.nInode);
    out += '\t';
    out += KindLetter(file.kind);
    field(file.device);
    field(file.inode);
    field(file.size);
    field(file.timeCreated);
    field(file.timeModified);
    field(file.stamp);
    field(file.mode);
    field(file.uid);
    field(file.gid);
}

template <class T> bool ParseNumber(std::string_view text, T& n) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool ParsePlace(const std::vector<std::string_view>& fields, std::size_t nAt,
                CJournalPlace& place) {
    if (fields.size() < nAt + kPlaceFields)
        return false;
    CFileStat& file = place.file;
    return UnescapeJournalText(fields[nAt], place.strPath) &&
           ParseNumber(fields[nAt + 1], place.folder.nDevice) &&
           ParseNumber(fields[nAt + 2], place.folder.nInode) &&
           KindOfLetter(fields[nAt + 3], file.kind) && ParseNumber(fields[nAt + 4], file.device) &&
           ParseNumber(fields[nAt + 5], file.inode) && ParseNumber(fields[nAt + 6], file.size) &&
           ParseNumber(fields[nAt + 7], file.timeCreated) &&
           ParseNumber(fields[nAt + 8], file.timeModified) &&
           ParseNumber(fields[nAt + 9], file.stamp) && ParseNumber(fields[nAt + 10], file.mode) &&
           ParseNumber(fields[nAt + 11], file.uid) && ParseNumber(fields[nAt + 12], file.gid);
}

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t nTab = line.find('\t');
        fields.push_back(line.substr(0, nTab));
        if (nTab == std::string_view::npos)
            return fields;
        line.remove_prefix(nTab + 1);
    }
}

bool CommandOfWord(std::string_view word, EJournalCommand& command) {
    for (const EJournalCommand candidate :
         {EJournalCommand::Trash, EJournalCommand::Move, EJournalCommand::Link,
          EJournalCommand::Clone, EJournalCommand::Copy})
        if (word == JournalCommandWord(candidate)) {
            command = candidate;
            return true;
        }
    return false;
}

/// Whether `name` is a journal's: 20 digits, "-", digits, ".journal".
bool IsJournalName(std::string_view name) {
    if (!name.ends_with(kExtension))
        return false;
    name.remove_suffix(kExtension.size());
    const std::size_t nDash = name.find('-');
    const auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return nDash == 20 && digits(name.substr(0, nDash)) && digits(name.substr(nDash + 1));
}

/// The journals' names in the folder `dirFd`, oldest first.
std::vector<std::string> JournalNames(int dirFd) {
    std::vector<std::string> names;
    CFolderListing listing;
    int nError = 0;
    // What could be read is listed; a folder that cannot be read has no journals to offer.
    (void)listing.Read(dirFd, nError);
    for (std::size_t i = 0; i < listing.Count(); ++i)
        if (IsJournalName(listing.Name(i)))
            names.emplace_back(listing.Name(i));
    // The names begin with the time in a fixed width: their order is the order they were made.
    std::sort(names.begin(), names.end());
    return names;
}

/// Opens (and with `bMake` makes, mode 0700) the folder `name` of `parentFd`; `path` names it.
/// With `bOwn` it must be the user's, and is given mode 0700. Nothing held with `strError`, or
/// with `bMissing` when it is not there and not to be made.
CFileDescriptor OpenStateFolder(int parentFd, const char* name, const std::string& path, bool bMake,
                                bool bOwn, bool& bMissing, std::string& strError) {
    bMissing = false;
    if (bMake && mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST) {
        strError = DescribeError("cannot make the folder", path, errno);
        return {};
    }
    CFileDescriptor fd(openat(parentFd, name, kFolderFlags));
    if (!fd) {
        const int nError = errno;
        if (nError == ENOENT && !bMake) {
            bMissing = true;
            return {};
        }
        strError = nError == ELOOP || nError == ENOTDIR
                       ? "the folder " + path + " is a link or not a folder, so no journal is kept"
                       : DescribeError("cannot open the folder", path, nError);
        return {};
    }
    if (bOwn) {
        struct stat st {};
        if (fstat(fd.Get(), &st) != 0 || st.st_uid != geteuid()) {
            strError = "the folder " + path + " belongs to another user, so no journal is kept";
            return {};
        }
        if ((st.st_mode & 07777) != 0700 && fchmod(fd.Get(), 0700) != 0) {
            strError = DescribeError("cannot close to others the folder", path, errno);
            return {};
        }
    }
    return fd;
}

/// Opens the journal folder; nothing held with `strError` (or, without `bMake`, with
/// `bMissing`).
CFileDescriptor OpenJournalFolder(bool bMake, std::string& path, bool& bMissing,
                                  std::string& strError) {
    bMissing = false;
    const auto setting = [](const char* pszName) {
        const char* pszValue = std::getenv(pszName);
        std::string value = pszValue != nullptr && pszValue[0] == '/' ? pszValue : "";
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        return value;
    };
    std::string strBase = setting("XDG_STATE_HOME");
    std::vector<const char*> names = {"tovfinder", "journal"};
    if (strBase.empty()) {
        strBase = setting("HOME");
        names.insert(names.begin(), {".local", "state"});
        if (strBase.empty()) {
            strError = "no home folder is known (HOME is not set to an absolute path), so no "
                       "journal is kept";
            return {};
        }
    } else if (bMake && mkdir(strBase.c_str(), 0700) != 0 && errno != EEXIST) {
        strError = DescribeError("cannot make the folder", strBase, errno);
        return {};
    }
    // The base is the user's own setting, opened by its path; every name below it never
    // through a link.
    CFileDescriptor fd(open(strBase.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        const int nError = errno;
        if (nError == ENOENT && !bMake) {
            bMissing = true;
            return {};
        }
        strError = DescribeError("cannot open the folder", strBase, nError);
        return {};
    }
    path = strBase;
    for (std::size_t i = 0; i < names.size(); ++i) {
        path = JoinPath(path, names[i]);
        const bool bOwn = i + 2 >= names.size();
        fd = OpenStateFolder(fd.Get(), names[i], path, bMake, bOwn, bMissing, strError);
        if (!fd)
            return {};
    }
    return fd;
}

/// Opens the folder of `place` as `OpenRecordedFolderByPath` does.
CFileDescriptor OpenPlaceFolder(const CJournalPlace& place, std::string& strWhy) {
    return OpenRecordedFolderByPath(std::string(FolderOf(place.strPath)), place.folder, strWhy);
}

/// A file of an undo, found where the journal says it is now: its held folder and name.
struct CFound {
    CFileDescriptor folder;
    std::string name;
    CFileStat stat;
};

/// Finds the file of `place` as recorded (`IsUnchangedRenamed`: its bytes as they were, the
/// change time that every rename moves on left out; with `bOnlyIdentity` the same file,
/// whatever it holds now); false with `strWhy`.
bool FindRecorded(const CJournalPlace& place, CFound& found, std::string& strWhy,
                  bool bOnlyIdentity = false) {
    found.folder = OpenPlaceFolder(place, strWhy);
    if (!found.folder)
        return false;
    const int fd = found.folder.Get();
    found.name = std::string(NameOf(place.strPath));
    int nError = 0;
    if (!StatAt(fd, found.name.c_str(), false, found.stat, nError)) {
        strWhy = nError == ENOENT ? place.strPath + " is not there any more"
                                  : DescribeError("cannot examine", place.strPath, nError);
        return false;
    }
    if (bOnlyIdentity ? found.stat.kind != place.file.kind || found.stat.Id() != place.file.Id()
                      : !IsUnchangedRenamed(found.stat, place.file)) {
        strWhy = place.strPath + " is another file now, or has changed since";
        return false;
    }
    return true;
}

/// Renames the file `found` back to the place `back`, never over anything there; across file
/// systems, copies it back and removes it only when it is still what was copied.
bool PutBack(CFound& found, const std::string& foundPath, const CJournalPlace& back,
             std::string& strWhy) {
    const CFileDescriptor backFolder = OpenPlaceFolder(back, strWhy);
    if (!backFolder)
        return false;
    const int fdBack = backFolder.Get();
    const std::string backName(NameOf(back.strPath));
    const std::string backFolderPath(FolderOf(back.strPath));
    int nError = 0;
    if (RenameWithoutReplacing(found.folder.Get(), found.name.c_str(), fdBack, backName.c_str(),
                               nError))
        return FlushFolder(fdBack, backFolderPath, strWhy);
    if (nError == EEXIST) {
        strWhy = "its old place " + back.strPath + " is taken, and nothing is overwritten";
        return false;
    }
    if (nError != EXDEV) {
        strWhy = DescribeError("cannot rename " + foundPath + " to", back.strPath, nError);
        return false;
    }
    // Moved across file systems: a copy back, whole or not at all, then the moved file goes.
    if (found.stat.kind != EFileKind::Regular) {
        strWhy = foundPath + " is not a regular file and cannot be copied back";
        return false;
    }
    const CFileDescriptor file(OpenForReadingAt(found.folder.Get(), found.name.c_str(), nError));
    if (!file) {
        strWhy = DescribeError("cannot open", foundPath, nError);
        return false;
    }
    const int fd = file.Get();
    CFileStat stat;
    if (!StatFd(fd, stat, nError) || !IsUnchangedRenamed(stat, found.stat)) {
        strWhy = foundPath + " is another file now";
        return false;
    }
    std::string temporary;
    if (!WriteCopyAt(fd, stat, fdBack, backFolderPath, ".tov-move-", true, temporary, strWhy,
                     &nError)) {
        if (nError == 0)
            strWhy = foundPath + ": " + strWhy;
        return false;
    }
    if (!PlaceAt(fdBack, temporary.c_str(), backName.c_str(), false, nError)) {
        unlinkat(fdBack, temporary.c_str(), 0);
        strWhy = nError == EEXIST
                     ? "its old place " + back.strPath + " is taken, and nothing is overwritten"
                     : DescribeError("cannot rename " + JoinPath(backFolderPath, temporary) + " to",
                                     back.strPath, nError);
        return false;
    }
    if (!FlushFolder(fdBack, backFolderPath, strWhy))
        return false;
    CFileStat now;
    if (!StatAt(found.folder.Get(), found.name.c_str(), false, now, nError) ||
        !IsUnchanged(now, stat)) {
        strWhy =
            foundPath + " changed while it was copied back to " + back.strPath + "; both are kept";
        return false;
    }
    if (unlinkat(found.folder.Get(), found.name.c_str(), 0) != 0) {
        strWhy = DescribeError("it was copied back to " + back.strPath + ", but cannot remove",
                               foundPath, errno);
        return false;
    }
    return true;
}

/// Removes the copy `place` when it is unchanged since it was made: set aside under a hidden
/// name first, looked at there, and only then removed, so that a file put in its place at that
/// moment is never the one removed.
bool RemoveCopy(const CJournalPlace& place, std::string& strWhy) {
    CFound found;
    if (!FindRecorded(place, found, strWhy, true))
        return false;
    if (!IsUnchanged(found.stat, place.file)) {
        strWhy = place.strPath + " has changed since it was copied, so it is kept";
        return false;
    }
    const int fd = found.folder.Get();
    const std::string aside = MakeTemporaryName(".tov-undo-");
    int nError = 0;
    if (!RenameWithoutReplacing(fd, found.name.c_str(), fd, aside.c_str(), nError)) {
        strWhy = DescribeError("cannot remove", place.strPath, nError);
        return false;
    }
    CFileStat now;
    // The rename moves its change time on: the file and its bytes are what is compared.
    if (StatAt(fd, aside.c_str(), false, now, nError) && IsUnchangedRenamed(now, place.file)) {
        if (unlinkat(fd, aside.c_str(), 0) == 0)
            return true;
        nError = errno;
        strWhy = DescribeError("cannot remove", place.strPath, nError);
    } else {
        strWhy = place.strPath + " was replaced by another file at that moment, which is kept";
    }
    if (!RenameWithoutReplacing(fd, aside.c_str(), fd, found.name.c_str(), nError))
        strWhy += "; it stays as " + JoinPath(FolderOf(place.strPath), aside);
    return false;
}

/// Undoes one file of a journal; false with `strWhy` (and, where it is not the item's own path,
/// `strPath` names what it is about).
bool UndoItem(EJournalCommand command, const CJournalItem& item, std::string& strPath,
              std::string& strWhy) {
    strPath = item.from.strPath;
    switch (command) {
    case EJournalCommand::Move:
    case EJournalCommand::Trash: {
        CFound found;
        if (!FindRecorded(item.result, found, strWhy))
            return false;
        if (!PutBack(found, item.result.strPath, item.from, strWhy))
            return false;
        if (command == EJournalCommand::Move || item.note.strPath.empty())
            return true;
        // Back from the Trash: its note goes, but only the very note written for it.
        CFound note;
        std::string strNoteWhy;
        if (FindRecorded(item.note, note, strNoteWhy) &&
            unlinkat(note.folder.Get(), note.name.c_str(), 0) == 0)
            return true;
        if (strNoteWhy.empty())
            strNoteWhy = ErrorText(errno);
        strPath = item.note.strPath;
        strWhy = item.from.strPath +
                 " is back, but its note in the Trash could not be removed: " + strNoteWhy;
        return false;
    }
    case EJournalCommand::Link: {
        const CFileDescriptor folder = OpenPlaceFolder(item.from, strWhy);
        if (!folder)
            return false;
        const int fd = folder.Get();
        const std::string name(NameOf(item.from.strPath));
        if (!SeparateLinkAt(fd, FolderOf(item.from.strPath), name.c_str(),
                            item.result.file.Id(), strWhy))
            return false;
        // The copy has the source's times; the file had its own before it became a link, and
        // rules by age read them. Only a file of its own by that name gets them back.
        int nError = 0;
        const CFileDescriptor file(OpenForReadingAt(fd, name.c_str(), nError));
        CFileStat now;
        if (file && StatFd(file.Get(), now, nError) && now.kind == EFileKind::Regular &&
            now.nLinks == 1 &&
            !(now.Id() == item.result.file.Id())) {
            const struct timespec times[2] = {{0, UTIME_OMIT},
                                              {item.from.file.timeModified, 0}};
            if (futimens(file.Get(), times) != 0) {
                strWhy = item.from.strPath +
                         " has its own contents again, but not its modification time: " +
                         ErrorText(errno);
                return false;
            }
        }
        return true;
    }
    case EJournalCommand::Clone:
        // A clone is a file of its own, with the target's owner, mode and times: the target is
        // what it was in all but where its blocks are kept.
        return true;
    case EJournalCommand::Copy:
        strPath = item.result.strPath;
        return RemoveCopy(item.result, strWhy);
    }
    return false;
}

/// Reads the whole file `fd`; false with `nError`.
bool ReadAll(int fd, std::string& text, int& nError) {
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            nError = errno;
            return false;
        }
        if (n == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool ParseJournal(std::string_view text, const std::string& path, CJournalContents& contents,
                  std::string& strError) {
    contents = CJournalContents();
    const auto damaged = [&](std::size_t nLine) {
        strError = "the journal " + path + " is damaged at line " + std::to_string(nLine);
        return false;
    };
    // A last line without its line feed was cut by a crash: passed over.
    const std::size_t nWhole = text.rfind('\n');
    if (nWhole == std::string_view::npos) {
        strError = "the journal " + path + " is empty or not a journal";
        return false;
    }
    text = text.substr(0, nWhole + 1);
    bool bPlanned = false;
    bool bCommand = false;
    std::size_t nLine = 0;
    while (!text.empty()) {
        const std::size_t nEnd = text.find('\n');
        const std::string_view line = text.substr(0, nEnd);
        text.remove_prefix(nEnd + 1);
        ++nLine;
        if (nLine == 1) {
            if (line != kMagic) {
                strError = "the file " + path + " is not a journal of this program";
                return false;
            }
            continue;
        }
        const std::vector<std::string_view> fields = SplitFields(line);
        const std::string_view key = fields[0];
        std::size_t nItem = 0;
        if (!bPlanned) {
            if (key == "command" && fields.size() == 2 &&
                CommandOfWord(fields[1], contents.command))
                bCommand = true;
            else if (key == "started" && fields.size() == 2 &&
                     ParseNumber(fields[1], contents.nStarted))
                continue;
            else if (key == "item" && fields.size() == 2 + 2 * kPlaceFields &&
                     ParseNumber(fields[1], nItem) && nItem == contents.items.size()) {
                CJournalItem& item = contents.items.emplace_back();
                if (!ParsePlace(fields, 2, item.from) ||
                    !ParsePlace(fields, 2 + kPlaceFields, item.to))
                    return damaged(nLine);
            } else if (key == "plan-end" && fields.size() == 1 && bCommand)
                bPlanned = true;
            else
                return damaged(nLine);
            continue;
        }
        const bool bIndexed =
            fields.size() >= 2 && ParseNumber(fields[1], nItem) && nItem < contents.items.size();
        if (key == "done" && bIndexed &&
            (fields.size() == 2 + kPlaceFields || fields.size() == 2 + 2 * kPlaceFields)) {
            CJournalItem& item = contents.items[nItem];
            item.bDone = true;
            if (!ParsePlace(fields, 2, item.result) ||
                (fields.size() > 2 + kPlaceFields &&
                 !ParsePlace(fields, 2 + kPlaceFields, item.note)))
                return damaged(nLine);
        } else if (key == "undone" && bIndexed && fields.size() == 2) {
            contents.items[nItem].bUndone = true;
        } else if (key == "end" && fields.size() == 1) {
            contents.bFinished = true;
        } else if (key == "undo-end" && fields.size() == 1) {
            contents.bUndoFinished = true;
        } else {
            return damaged(nLine);
        }
    }
    if (!bPlanned) {
        strError = "the journal " + path + " has no complete plan";
        return false;
    }
    return true;
}

} // namespace

const char* JournalCommandWord(EJournalCommand command) {
    switch (command) {
    case EJournalCommand::Trash:
        return "trash";
    case EJournalCommand::Move:
        return "move";
    case EJournalCommand::Link:
        return "link";
    case EJournalCommand::Clone:
        return "clone";
    case EJournalCommand::Copy:
        return "copy";
    }
    return "";
}

CFileDescriptor OpenRecordedFolderByPath(const std::string& folder, const CFileId& id,
                                         std::string& strWhy) {
    CFileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        strWhy = DescribeError("cannot open the folder", folder, errno);
        return {};
    }
    CFileStat stat;
    int nError = 0;
    if (!StatFd(fd.Get(), stat, nError) || stat.Id() != id) {
        strWhy = "the folder " + folder + " is not the one the command used any more";
        return {};
    }
    return fd;
}

bool JournalPlaceAt(int dirFd, std::string_view folderPath, const char* name, CJournalPlace& place,
                    int& nError) {
    CFileStat folder;
    if (!StatFd(dirFd, folder, nError))
        return false;
    place.strPath = JoinPath(folderPath, name);
    place.folder = folder.Id();
    place.file = CFileStat();
    if (StatAt(dirFd, name, false, place.file, nError))
        return true;
    place.file = CFileStat();
    return nError == ENOENT;
}

std::string EscapeJournalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto n = static_cast<unsigned char>(text[i]);
        if (n == '\\') {
            out += "\\\\";
            ++i;
        } else if (n < 0x20 || n == 0x7F) {
            AppendHexByte(n, out);
            ++i;
        } else if (n < 0x80) {
            out += static_cast<char>(n);
            ++i;
        } else if (const std::size_t nLength = Utf8Length(text.substr(i));
                   nLength != 0 && !(n == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            out.append(text.substr(i, nLength));
            i += nLength;
        } else {
            // Not UTF-8, or a C1 control character (U+0080 to U+009F): each byte by its value.
            const std::size_t nBytes = nLength == 0 ? 1 : nLength;
            for (std::size_t k = 0; k < nBytes; ++k)
                AppendHexByte(static_cast<unsigned char>(text[i + k]), out);
            i += nBytes;
        }
    }
    return out;
}

bool UnescapeJournalText(std::string_view text, std::string& out) {
    out.clear();
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto n = static_cast<unsigned char>(text[i]);
        if (n < 0x20 || n == 0x7F)
            return false;
        if (n != '\\') {
            out += static_cast<char>(n);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
            continue;
        }
        if (i + 3 >= text.size() || text[i + 1] != 'x' || hex(text[i + 2]) < 0 ||
            hex(text[i + 3]) < 0)
            return false;
        out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
        i += 3;
    }
    return true;
}

bool JournalFolder(bool bMake, std::string& path, std::string& strError) {
    bool bMissing = false;
    if (!OpenJournalFolder(bMake, path, bMissing, strError)) {
        if (bMissing)
            strError = "there is no journal folder yet";
        return false;
    }
    return true;
}

std::vector<std::string> ListJournals() {
    std::string folder;
    std::string strError;
    bool bMissing = false;
    const CFileDescriptor fd = OpenJournalFolder(false, folder, bMissing, strError);
    std::vector<std::string> paths;
    if (!fd)
        return paths;
    for (const std::string& name : JournalNames(fd.Get()))
        paths.push_back(JoinPath(folder, name));
    return paths;
}

bool ReadJournal(const std::string& path, CJournalContents& contents, std::string& strError) {
    const CFileDescriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        strError = DescribeError("cannot open the journal", path, errno);
        return false;
    }
    std::string text;
    int nError = 0;
    if (!ReadAll(file.Get(), text, nError)) {
        strError = DescribeError("cannot read the journal", path, nError);
        return false;
    }
    return ParseJournal(text, path, contents, strError);
}

CJournal::~CJournal() {
    Close();
}

void CJournal::Close() {
    (void)m_file.Close();
    // A plan that never started is no journal: its temporary file goes.
    if (!m_bStarted && !m_strTemporary.empty() && m_folder)
        unlinkat(m_folder.Get(), m_strTemporary.c_str(), 0);
    (void)m_folder.Close();
    m_strTemporary.clear();
}

bool CJournal::Open(EJournalCommand command, std::string& strError) {
    Close();
    m_bStarted = false;
    m_strPath.clear();
    m_buffer.clear();
    m_nItems = 0;
    bool bMissing = false;
    m_folder = OpenJournalFolder(true, m_strFolder, bMissing, strError);
    if (!m_folder)
        return false;
    const std::int64_t nNow = Nanos(CLOCK_REALTIME);
    char name[64];
    std::snprintf(name, sizeof name, "%020lld-%d", static_cast<long long>(nNow),
                  static_cast<int>(getpid()));
    m_strName = std::string(name) + std::string(kExtension);
    int nError = 0;
    m_file = CFileDescriptor(
        CreateTemporaryAt(m_folder.Get(), ".tov-journal-", 0600, m_strTemporary, nError));
    if (!m_file) {
        strError = DescribeError("cannot create a journal in", m_strFolder, nError);
        Close();
        return false;
    }
    // Every record goes at the end, as an undo's do, whatever the position says.
    const int nFlags = fcntl(m_file.Get(), F_GETFL);
    if (nFlags < 0 || fcntl(m_file.Get(), F_SETFL, nFlags | O_APPEND) != 0) {
        strError =
            DescribeError("cannot write the journal", JoinPath(m_strFolder, m_strTemporary), errno);
        Close();
        return false;
    }
    // Held while the command runs: an undo elsewhere waits for none of it and touches none.
    if (flock(m_file.Get(), LOCK_EX | LOCK_NB) != 0) {
        strError =
            DescribeError("cannot lock the journal", JoinPath(m_strFolder, m_strTemporary), errno);
        Close();
        return false;
    }
    m_buffer += kMagic;
    m_buffer += "\ncommand\t";
    m_buffer += JournalCommandWord(command);
    m_buffer += "\nstarted\t";
    AppendNumber(nNow, m_buffer);
    m_buffer += '\n';
    return true;
}

bool CJournal::Plan(const CJournalPlace& from, const CJournalPlace& to, std::string& strError) {
    if (!m_file || m_bStarted) {
        strError = "the journal is not open for a plan";
        return false;
    }
    m_buffer += "item\t";
    AppendNumber(m_nItems, m_buffer);
    AppendPlace(from, m_buffer);
    AppendPlace(to, m_buffer);
    m_buffer += '\n';
    ++m_nItems;
    if (m_buffer.size() < kPlanPiece)
        return true;
    int nError = 0;
    if (!WriteAll(m_file.Get(), m_buffer, nError)) {
        strError = DescribeError("cannot write the journal", JoinPath(m_strFolder, m_strTemporary),
                                 nError);
        return false;
    }
    m_buffer.clear();
    return true;
}

bool CJournal::Start(std::string& strError) {
    if (!m_file || m_bStarted) {
        strError = "the journal is not open for a plan";
        return false;
    }
    m_buffer += "plan-end\n";
    const std::string temporaryPath = JoinPath(m_strFolder, m_strTemporary);
    int nError = 0;
    if (!WriteAll(m_file.Get(), m_buffer, nError) || fsync(m_file.Get()) != 0) {
        strError =
            DescribeError("cannot write the journal", temporaryPath, nError != 0 ? nError : errno);
        return false;
    }
    m_buffer.clear();
    if (!PlaceAt(m_folder.Get(), m_strTemporary.c_str(), m_strName.c_str(), false, nError)) {
        strError = DescribeError("cannot rename " + temporaryPath + " to",
                                 JoinPath(m_strFolder, m_strName), nError);
        return false;
    }
    m_strTemporary.clear();
    m_bStarted = true;
    m_strPath = JoinPath(m_strFolder, m_strName);
    if (!FlushFolder(m_folder.Get(), m_strFolder, strError))
        return false;
    m_nLastSync = Nanos(CLOCK_MONOTONIC);
    // The oldest go, never the one just made; one that cannot be removed stays for next time.
    std::vector<std::string> names = JournalNames(m_folder.Get());
    if (names.size() > kKept) {
        names.resize(names.size() - kKept);
        for (const std::string& name : names) {
            struct stat st {};
            if (name != m_strName &&
                fstatat(m_folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                unlinkat(m_folder.Get(), name.c_str(), 0);
        }
    }
    return true;
}

bool CJournal::Append(const std::string& text, bool bNow, std::string& strError) {
    if (!m_file || !m_bStarted) {
        strError = "the journal is not started";
        return false;
    }
    int nError = 0;
    if (!WriteAll(m_file.Get(), text, nError)) {
        strError = DescribeError("cannot write the journal", m_strPath, nError);
        return false;
    }
    const std::int64_t nNow = Nanos(CLOCK_MONOTONIC);
    if (!bNow && nNow - m_nLastSync < kSyncNanos)
        return true;
    if (fdatasync(m_file.Get()) != 0) {
        strError = DescribeError("cannot write the journal", m_strPath, errno);
        return false;
    }
    m_nLastSync = nNow;
    return true;
}

bool CJournal::Done(std::size_t nItem, const CJournalPlace& result, std::string& strError) {
    if (nItem >= m_nItems) {
        strError = "the journal has no file " + std::to_string(nItem);
        return false;
    }
    std::string line = "done\t";
    AppendNumber(nItem, line);
    AppendPlace(result, line);
    line += '\n';
    return Append(line, false, strError);
}

bool CJournal::DoneTrash(std::size_t nItem, const CTrashedFile& trashed, std::string& strError) {
    if (nItem >= m_nItems) {
        strError = "the journal has no file " + std::to_string(nItem);
        return false;
    }
    const CJournalPlace file{JoinPath(JoinPath(trashed.strTrash, "files"), trashed.strName),
                             trashed.filesFolder, trashed.file};
    const CJournalPlace note{
        JoinPath(JoinPath(trashed.strTrash, "info"), trashed.strName + ".trashinfo"),
        trashed.infoFolder, trashed.note};
    std::string line = "done\t";
    AppendNumber(nItem, line);
    AppendPlace(file, line);
    AppendPlace(note, line);
    line += '\n';
    return Append(line, false, strError);
}

bool CJournal::Finish(std::string& strError) {
    const bool bWritten = Append("end\n", true, strError);
    Close();
    return bWritten;
}

bool UndoLastCommand(CUndoReport& report, std::string& strError) {
    report = CUndoReport();
    std::string folder;
    bool bMissing = false;
    const CFileDescriptor held = OpenJournalFolder(false, folder, bMissing, strError);
    if (!held)
        return bMissing; // no folder: nothing was ever journaled, so nothing to undo
    const int fdFolder = held.Get();
    std::vector<std::string> names = JournalNames(fdFolder);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string path = JoinPath(folder, *it);
        const CFileDescriptor file(
            openat(fdFolder, it->c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        if (!file) {
            strError = DescribeError("cannot open the journal", path, errno);
            return false;
        }
        const int fd = file.Get();
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int nError = errno;
            strError = nError == EWOULDBLOCK
                           ? "the command of the journal " + path + " is still running"
                           : DescribeError("cannot lock the journal", path, nError);
            return false;
        }
        std::string text;
        int nError = 0;
        if (!ReadAll(fd, text, nError)) {
            strError = DescribeError("cannot read the journal", path, nError);
            return false;
        }
        CJournalContents contents;
        if (!ParseJournal(text, path, contents, strError))
            return false;
        if (contents.bUndoFinished)
            continue;

        report.strJournal = path;
        report.command = contents.command;
        // A line cut by a crash goes first, so that what is appended stands on lines of its own.
        if (!text.empty() && text.back() != '\n' &&
            ftruncate(fd, static_cast<off_t>(text.rfind('\n') + 1)) != 0) {
            strError = DescribeError("cannot write the journal", path, errno);
            return false;
        }
        const auto record = [&](const std::string& line) {
            int nWriteError = 0;
            if (WriteAll(fd, line, nWriteError))
                return true;
            strError = DescribeError("cannot write the journal", path, nWriteError);
            return false;
        };
        for (std::size_t i = contents.items.size(); i-- > 0;) {
            const CJournalItem& item = contents.items[i];
            if (!item.bDone || item.bUndone)
                continue;
            std::string strPath;
            std::string strWhy;
            const bool bUndone = UndoItem(contents.command, item, strPath, strWhy);
            // A file back whose note stayed counts as back, and the note is listed.
            const bool bBack = bUndone || (contents.command == EJournalCommand::Trash &&
                                           strPath == item.note.strPath);
            if (!bUndone)
                report.failures.push_back({strPath, strWhy});
            if (bBack) {
                ++report.nUndone;
                if (!record("undone\t" + std::to_string(i) + "\n"))
                    return false;
            }
        }
        if (!record("undo-end\n"))
            return false;
        if (fdatasync(fd) != 0) {
            strError = DescribeError("cannot write the journal", path, errno);
            return false;
        }
        return true;
    }
    return true;
}
