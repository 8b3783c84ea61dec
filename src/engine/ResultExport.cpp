#include "engine/ResultExport.h"

#include "engine/ResultStore.h"

#include "platform/FileActions.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

/// A file export hands its text to the disk once this much is gathered: few system calls, and
/// a few megabytes of memory whatever the number of pairs.
constexpr std::size_t BlockSize = std::size_t{1} << 20;

constexpr char HexDigits[] = "0123456789abcdef";

/// The length of the well-formed UTF-8 sequence (RFC 3629) at `text[i]`, or 0 when the byte
/// there does not start one. Overlong forms, surrogates and code points above U+10FFFF are not
/// well-formed: a reader that decodes them would not give back the same bytes.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    std::size_t n = 0;
    unsigned char lowest = 0x80; // the range of the second byte
    unsigned char highest = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lowest = 0xA0; // below: overlong
        else if (c == 0xED)
            highest = 0x9F; // above: surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lowest = 0x90; // below: overlong
        else if (c == 0xF4)
            highest = 0x8F; // above: beyond U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - i < n)
        return 0;
    if (byte(i + 1) < lowest || byte(i + 1) > highest)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return n;
}

} // namespace

/// The reversible text of a path (the rule in the header): "\\" for a backslash, "\xHH" for a
/// byte outside well-formed UTF-8, everything else as it is. Appended to `out`.
void AppendEscapedPath(std::string_view path, std::string& out) {
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t n = Utf8Length(path, i);
        if (n == 0) {
            const auto c = static_cast<unsigned char>(path[i]);
            out += "\\x";
            out += HexDigits[c >> 4];
            out += HexDigits[c & 0xF];
            ++i;
        } else if (path[i] == '\\') {
            out += "\\\\";
            ++i;
        } else {
            out.append(path, i, n);
            i += n;
        }
    }
}

/// A CSV field, quoted where a reader could otherwise split or trim it.
void AppendCsvField(std::string_view text, std::string& out) {
    const bool bQuote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                           text.back() == ' ' || text.back() == '\t'));
    if (!bQuote) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

/// A JSON string with its quotes, of a text that is well-formed UTF-8 already.
void AppendJsonString(std::string_view text, std::string& out) {
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            out += "\\u00";
            out += HexDigits[c >> 4];
            out += HexDigits[c & 0xF];
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // U+2028 and U+2029 end a line in JavaScript before ES2019.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

namespace {

void AppendDigits(int nValue, int nWidth, std::string& out) {
    char digits[8];
    for (int k = nWidth - 1; k >= 0; --k) {
        digits[k] = static_cast<char>('0' + nValue % 10);
        nValue /= 10;
    }
    out.append(digits, static_cast<std::size_t>(nWidth));
}

} // namespace

/// Appends the ISO 8601 form of a time value (the rule in the header). False, with nothing
/// appended, when the time has no date of year 0000 to 9999.
bool AppendIsoTime(std::int64_t time, std::string& out) {
    const auto t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr)
        return false;
    // An offset with seconds in it has no ISO 8601 form; the same moment in UTC has.
    const bool bUtc = tm.tm_gmtoff % 60 != 0;
    if (bUtc && gmtime_r(&t, &tm) == nullptr)
        return false;
    const long nYear = static_cast<long>(tm.tm_year) + 1900;
    if (nYear < 0 || nYear > 9999)
        return false;
    AppendDigits(static_cast<int>(nYear), 4, out);
    out += '-';
    AppendDigits(tm.tm_mon + 1, 2, out);
    out += '-';
    AppendDigits(tm.tm_mday, 2, out);
    out += 'T';
    AppendDigits(tm.tm_hour, 2, out);
    out += ':';
    AppendDigits(tm.tm_min, 2, out);
    out += ':';
    AppendDigits(tm.tm_sec, 2, out);
    if (bUtc) {
        out += 'Z';
        return true;
    }
    const long nMinutes = tm.tm_gmtoff / 60;
    out += nMinutes < 0 ? '-' : '+';
    const long nAbsolute = nMinutes < 0 ? -nMinutes : nMinutes;
    AppendDigits(static_cast<int>(nAbsolute / 60), 2, out);
    out += ':';
    AppendDigits(static_cast<int>(nAbsolute % 60), 2, out);
    return true;
}

namespace {

/// One file's fields of a CSV record: path, size, modification time. `scratch` is reused for
/// the escaped path, so that a record costs no allocation once the buffers have grown.
void AppendCsvFile(const CFileEntry& entry, std::string& scratch, std::string& out) {
    scratch.clear();
    AppendEscapedPath(entry.m_strPath, scratch);
    AppendCsvField(scratch, out);
    out += ',';
    out += std::to_string(entry.m_nSize);
    out += ',';
    AppendIsoTime(entry.m_timeModified, out); // an empty field where there is no date
}

/// One file's JSON object: {"path":P,"size":N,"modified":T}.
void AppendJsonFile(const CFileEntry& entry, std::string& scratch, std::string& out) {
    scratch.clear();
    AppendEscapedPath(entry.m_strPath, scratch);
    out += "{\"path\":";
    AppendJsonString(scratch, out);
    out += ",\"size\":";
    out += std::to_string(entry.m_nSize);
    out += ",\"modified\":";
    const std::size_t nAt = out.size();
    out += '"';
    if (AppendIsoTime(entry.m_timeModified, out)) {
        out += '"';
    } else {
        out.resize(nAt);
        out += "null";
    }
    out += '}';
}

/// The ends of CSV lines: plain, and with the column that marks incomplete results.
constexpr std::string_view CsvEnd = "\r\n";
constexpr std::string_view CsvIncompleteHeaderEnd = ",incomplete\r\n";
constexpr std::string_view CsvIncompleteEnd = ",true\r\n";

/// Every pair has both entries: checked before anything is written, so that a bad list leaves
/// no half-written export.
bool CheckPairs(std::span<const CExportPair> pairs, std::string& strError) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].pSource == nullptr || pairs[i].pTarget == nullptr) {
            strError = "cannot export pair " + std::to_string(i + 1) + " of " +
                       std::to_string(pairs.size()) + ": it lacks its " +
                       (pairs[i].pSource == nullptr ? "source" : "target") + " entry";
            return false;
        }
    }
    return true;
}

bool CheckFiles(std::span<const CFileEntry* const> files, std::string& strError) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i] == nullptr) {
            strError = "cannot export file " + std::to_string(i + 1) + " of " +
                       std::to_string(files.size()) + ": it has no entry";
            return false;
        }
    }
    return true;
}

/// Appends the export of the pairs to `out`, calling `endRecord()` after each whole record
/// (and after the header); when it returns false the writing stops and false is returned.
template <class FPairAt, class FEndRecord>
bool WritePairs(std::size_t nPairs, FPairAt pairAt, EExportFormat format, bool bIncomplete,
                std::string& out, FEndRecord endRecord) {
    std::string scratch;
    const std::string_view csvEnd = bIncomplete ? CsvIncompleteEnd : CsvEnd;
    switch (format) {
    case EExportFormat::Csv:
        out += "source_path,source_size,source_modified,target_path,target_size,target_modified";
        out += bIncomplete ? CsvIncompleteHeaderEnd : CsvEnd;
        if (!endRecord())
            return false;
        for (std::size_t i = 0; i < nPairs; ++i) {
            const CExportPair pair = pairAt(i);
            AppendCsvFile(*pair.pSource, scratch, out);
            out += ',';
            AppendCsvFile(*pair.pTarget, scratch, out);
            out += csvEnd;
            if (!endRecord())
                return false;
        }
        return true;
    case EExportFormat::Json:
        out += bIncomplete ? "{\"incomplete\":true,\"pairs\":[" : "{\"pairs\":[";
        for (std::size_t i = 0; i < nPairs; ++i) {
            const CExportPair pair = pairAt(i);
            out += i == 0 ? "\n{\"source\":" : ",\n{\"source\":";
            AppendJsonFile(*pair.pSource, scratch, out);
            out += ",\"target\":";
            AppendJsonFile(*pair.pTarget, scratch, out);
            out += '}';
            if (!endRecord())
                return false;
        }
        out += nPairs == 0 ? "]}\n" : "\n]}\n";
        return endRecord();
    }
    return false;
}

/// `WritePairs` for single files.
template <class FFileAt, class FEndRecord>
bool WriteFiles(std::size_t nFiles, FFileAt fileAt, EExportFormat format, bool bIncomplete,
                std::string& out, FEndRecord endRecord) {
    std::string scratch;
    const std::string_view csvEnd = bIncomplete ? CsvIncompleteEnd : CsvEnd;
    switch (format) {
    case EExportFormat::Csv:
        out += "path,size,modified";
        out += bIncomplete ? CsvIncompleteHeaderEnd : CsvEnd;
        if (!endRecord())
            return false;
        for (std::size_t i = 0; i < nFiles; ++i) {
            AppendCsvFile(*fileAt(i), scratch, out);
            out += csvEnd;
            if (!endRecord())
                return false;
        }
        return true;
    case EExportFormat::Json:
        out += bIncomplete ? "{\"incomplete\":true,\"unmatched\":[" : "{\"unmatched\":[";
        for (std::size_t i = 0; i < nFiles; ++i) {
            out += i == 0 ? "\n" : ",\n";
            AppendJsonFile(*fileAt(i), scratch, out);
            if (!endRecord())
                return false;
        }
        out += nFiles == 0 ? "]}\n" : "\n]}\n";
        return endRecord();
    }
    return false;
}

/// What an entry of a folder is, as a refusal says it ("it is a FIFO, not a regular file").
const char* KindText(mode_t mode) {
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "something else";
}

/// A new file under a temporary name in the folder of its final path, which takes the final
/// name only when it is complete (`Commit`). Everything happens relative to the folder opened
/// once in `Open`, so that a folder renamed or swapped for a link meanwhile cannot send a step
/// elsewhere. Until the commit, and whenever a step fails, the temporary file is removed when
/// the object goes.
class CSafeFile {
public:
    CSafeFile() = default;
    CSafeFile(const CSafeFile&) = delete;
    CSafeFile& operator=(const CSafeFile&) = delete;
    ~CSafeFile();

    /// Opens the folder of `path` and makes the temporary file there. False, with the reason,
    /// when the name cannot take the export (`CheckName`) or the folder refuses a new file.
    /// Opens nothing at the name itself, so a FIFO or a device there cannot block or be
    /// written.
    bool Open(const std::string& path, EExistingFile existing, std::string& strError);
    /// Appends to the file; after a failure it writes nothing more and returns false.
    bool Write(std::string_view text);
    /// Flushes the file to the disk, looks at the name once more and gives the file that name.
    /// False, with the reason, when a write failed before, the name can no longer take the
    /// export, or a step fails now; the temporary file is gone then.
    bool Commit(std::string& strError);
    /// Removes the temporary file after a failure of the caller's; the reason of a failed
    /// `Write` (if any) goes into `strError`. Always false, for the caller to return.
    bool Fail(std::string& strError);

private:
    /// Whether the final name, as the folder holds it now, may take the export: true when it
    /// is free (`bTaken` false) or holds a regular file that `m_existing` lets us replace
    /// (`bTaken` true, its mode in `mode`). A link (to anything, or to nothing), a folder, a
    /// device, a FIFO or a socket is refused, and so is a file we must keep.
    bool CheckName(bool& bTaken, mode_t& mode, std::string& strError) const;
    /// Renames the temporary file onto the final name; with `bReplace` false it never replaces
    /// an entry that appeared since the last look. False with `m_nError` set.
    bool Place(bool bReplace);
    /// Closes and removes the temporary file, if there is one. A removal that fails is added
    /// to `strError` when given.
    void Abandon(std::string* pError = nullptr);

    /// The final path as given, for the messages; its folder and its name.
    std::string m_strPath;
    std::string m_strFolder;
    std::string m_strName;
    /// The name of the temporary file in the folder; empty while there is none.
    std::string m_strTemporary;
    EExistingFile m_existing = EExistingFile::Keep;
    /// The folder (O_PATH: it needs no read permission) and the temporary file; -1 for none.
    int m_dirFd = -1;
    int m_fd = -1;
    /// The errno value of the first failed write, or 0.
    int m_nError = 0;
};

/// The prefix of an export's temporary file: `RemoveStaleTemporaries` knows it, and the name is
/// made by the platform like those of the copies.
constexpr const char* ExportPrefix = ".tov-export-";

CSafeFile::~CSafeFile() {
    Abandon();
    if (m_dirFd >= 0)
        close(m_dirFd);
}

bool CSafeFile::CheckName(bool& bTaken, mode_t& mode, std::string& strError) const {
    struct stat st {};
    bTaken = fstatat(m_dirFd, m_strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!bTaken) {
        if (errno == ENOENT)
            return true;
        strError = DescribeError("cannot examine", m_strPath, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        strError = DescribeError("cannot write", m_strPath, EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // A link is not followed: the file it leads to is not the one the user named, and
        // may be anywhere (as root, anything). A rename would put the export in place of a
        // device or a FIFO (as root, of /dev/null).
        strError = "cannot write " + m_strPath + ": it is " + KindText(st.st_mode) +
                   ", not a regular file";
        return false;
    }
    if (m_existing == EExistingFile::Keep) {
        strError = DescribeError("cannot write", m_strPath, EEXIST);
        return false;
    }
    mode = st.st_mode;
    return true;
}

bool CSafeFile::Open(const std::string& path, EExistingFile existing, std::string& strError) {
    if (path.empty() || path.back() == '/') {
        strError = DescribeError("cannot write", path, path.empty() ? ENOENT : EISDIR);
        return false;
    }
    m_strPath = path;
    m_existing = existing;
    const std::string_view folder = FolderOf(path);
    m_strFolder = folder.empty() ? std::string(".") : std::string(folder);
    m_strName = NameOf(path);
    m_dirFd = open(m_strFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) {
        strError = DescribeError("cannot create a file in", m_strFolder, errno);
        return false;
    }
    bool bTaken = false;
    mode_t mode = 0;
    if (!CheckName(bTaken, mode, strError))
        return false;
    int nError = 0;
    m_fd = CreateTemporaryAt(m_dirFd, ExportPrefix, 0666, m_strTemporary, nError);
    if (m_fd < 0) {
        strError = DescribeError("cannot create a file in", m_strFolder, nError);
        return false;
    }
    // The replacement keeps the permissions of the file it replaces, but not its set-user,
    // set-group or sticky bits: run as root, those would be ours on a file of text. A failure
    // here (our own new file) only leaves the mode of a new file, so it does not stop the
    // export.
    if (bTaken)
        (void)fchmod(m_fd, mode & 0777);
    return true;
}

bool CSafeFile::Write(std::string_view text) {
    return m_nError == 0 && WriteAll(m_fd, text, m_nError);
}

bool CSafeFile::Place(bool bReplace) {
    if (PlaceAt(m_dirFd, m_strTemporary.c_str(), m_strName.c_str(), bReplace, m_nError)) {
        m_nError = 0;
        return true;
    }
    return false;
}

bool CSafeFile::Commit(std::string& strError) {
    if (m_nError == 0 && fsync(m_fd) != 0)
        m_nError = errno;
    // Linux closes the descriptor even when close reports EINTR; the data is on the disk then.
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0 && errno != EINTR && m_nError == 0)
        m_nError = errno;
    if (m_nError != 0)
        return Fail(strError);
    // The name may have changed while the export was written (a link or a FIFO put there, a
    // file made): what it holds now decides.
    bool bTaken = false;
    mode_t mode = 0;
    if (!CheckName(bTaken, mode, strError))
        return Fail(strError);
    if (!Place(bTaken))
        return Fail(strError);
    m_strTemporary.clear();
    // The new name lasts through a crash only once the folder is on the disk as well. The file
    // is complete and in place already, so a failure here is not reported as a failed export.
    const int dirFd = openat(m_dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        std::string strIgnored;
        (void)FlushFolder(dirFd, m_strFolder, strIgnored);
        close(dirFd);
    }
    return true;
}

bool CSafeFile::Fail(std::string& strError) {
    if (m_nError != 0)
        strError = DescribeError("cannot write", m_strPath, m_nError);
    Abandon(&strError);
    return false;
}

void CSafeFile::Abandon(std::string* pError) {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_strTemporary.empty())
        return;
    if (unlinkat(m_dirFd, m_strTemporary.c_str(), 0) != 0 && errno != ENOENT && pError != nullptr)
        *pError += "; " + DescribeError("cannot remove the temporary file",
                                        JoinPath(m_strFolder, m_strTemporary), errno);
    m_strTemporary.clear();
}

} // namespace

bool ExportPairs(std::span<const CExportPair> pairs, EExportFormat format, std::string& out,
                 std::string& strError, bool bIncomplete) {
    if (!CheckPairs(pairs, strError))
        return false;
    std::string text;
    WritePairs(
        pairs.size(), [pairs](std::size_t i) { return pairs[i]; }, format, bIncomplete, text,
        [] { return true; });
    out = std::move(text);
    return true;
}

bool ExportFiles(std::span<const CFileEntry* const> files, EExportFormat format, std::string& out,
                 std::string& strError, bool bIncomplete) {
    if (!CheckFiles(files, strError))
        return false;
    std::string text;
    WriteFiles(
        files.size(), [files](std::size_t i) { return files[i]; }, format, bIncomplete, text,
        [] { return true; });
    out = std::move(text);
    return true;
}

namespace {

/// Writes what `write(text, endRecord)` produces to `path` through a `CSafeFile`, a block at a
/// time.
template <class FWrite>
bool ExportToFile(const std::string& path, EExistingFile existing, std::string& strError,
                  FWrite writeRecords) {
    CSafeFile file;
    if (!file.Open(path, existing, strError))
        return false;
    std::string text;
    text.reserve(BlockSize + BlockSize / 4);
    const auto endRecord = [&file, &text] {
        if (text.size() < BlockSize)
            return true;
        const bool bWritten = file.Write(text);
        text.clear();
        return bWritten;
    };
    if (!writeRecords(text, endRecord) || !file.Write(text))
        return file.Fail(strError);
    return file.Commit(strError);
}

} // namespace

bool ExportPairsToFile(const std::string& path, std::span<const CExportPair> pairs,
                       EExportFormat format, EExistingFile existing, std::string& strError,
                       bool bIncomplete) {
    if (!CheckPairs(pairs, strError))
        return false;
    return ExportToFile(path, existing, strError, [&](std::string& text, const auto& endRecord) {
        return WritePairs(
            pairs.size(), [pairs](std::size_t i) { return pairs[i]; }, format, bIncomplete, text,
            endRecord);
    });
}

bool ExportFilesToFile(const std::string& path, std::span<const CFileEntry* const> files,
                       EExportFormat format, EExistingFile existing, std::string& strError,
                       bool bIncomplete) {
    if (!CheckFiles(files, strError))
        return false;
    return ExportToFile(path, existing, strError, [&](std::string& text, const auto& endRecord) {
        return WriteFiles(
            files.size(), [files](std::size_t i) { return files[i]; }, format, bIncomplete, text,
            endRecord);
    });
}

namespace {

/// Every number is a stored result of `list`: checked before anything is written. A stored
/// pair always has its source (the store removes a source only with its last pair), so a pair
/// that passes has both entries.
bool CheckStored(const CResultStore& store, EResultList list,
                 std::span<const std::uint32_t> numbers, std::string& strError) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (!store.IsLive(list, numbers[i])) {
            strError = std::string("cannot export ") +
                       (list == EResultList::Target ? "pair " : "file ") + std::to_string(i + 1) +
                       " of " + std::to_string(numbers.size()) +
                       ": it is no longer among the results";
            return false;
        }
    }
    return true;
}

} // namespace

bool ExportStorePairsToFile(const std::string& path, const CResultStore& store,
                            std::span<const std::uint32_t> pairs, EExportFormat format,
                            EExistingFile existing, std::string& strError, bool bIncomplete) {
    if (!CheckStored(store, EResultList::Target, pairs, strError))
        return false;
    // Two entries made anew for each record, their buffers reused.
    CFileEntry source;
    CFileEntry target;
    const auto pairAt = [&](std::size_t i) {
        store.Entry(EResultList::Target, pairs[i], target);
        store.Entry(EResultList::Source, static_cast<std::uint32_t>(target.m_nSourceNumber),
                    source);
        return CExportPair{&source, &target};
    };
    return ExportToFile(path, existing, strError, [&](std::string& text, const auto& endRecord) {
        return WritePairs(pairs.size(), pairAt, format, bIncomplete, text, endRecord);
    });
}

bool ExportStoreFilesToFile(const std::string& path, const CResultStore& store,
                            std::span<const std::uint32_t> unmatched, EExportFormat format,
                            EExistingFile existing, std::string& strError, bool bIncomplete) {
    if (!CheckStored(store, EResultList::Unmatched, unmatched, strError))
        return false;
    CFileEntry file;
    const auto fileAt = [&](std::size_t i) {
        store.Entry(EResultList::Unmatched, unmatched[i], file);
        return &file;
    };
    return ExportToFile(path, existing, strError, [&](std::string& text, const auto& endRecord) {
        return WriteFiles(unmatched.size(), fileAt, format, bIncomplete, text, endRecord);
    });
}

bool WriteFileSafely(const std::string& path, std::string_view text, EExistingFile existing,
                     std::string& strError) {
    CSafeFile file;
    if (!file.Open(path, existing, strError))
        return false;
    if (!file.Write(text))
        return file.Fail(strError);
    return file.Commit(strError);
}
