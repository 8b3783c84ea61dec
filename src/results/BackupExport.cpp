#include "results/BackupExport.h"

#include <cstdint>
#include <ctime>
#include <new>

namespace {

// The quoting of the result export, kept to the letter: a reader of one export reads the other.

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

void AppendDigits(int nValue, int nWidth, std::string& out) {
    char digits[8];
    for (int k = nWidth - 1; k >= 0; --k) {
        digits[k] = static_cast<char>('0' + nValue % 10);
        nValue /= 10;
    }
    out.append(digits, static_cast<std::size_t>(nWidth));
}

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

/// One side's three CSV fields: path, size, modification time; three empty fields without a
/// file.
void AppendCsvSide(const CFileEntry* pFile, std::string& scratch, std::string& out) {
    if (pFile == nullptr) {
        out += ",,";
        return;
    }
    scratch.clear();
    AppendEscapedPath(pFile->m_strPath, scratch);
    AppendCsvField(scratch, out);
    out += ',';
    out += std::to_string(pFile->m_nSize);
    out += ',';
    AppendIsoTime(pFile->m_timeModified, out); // an empty field where there is no date
}

/// One side's JSON value: {"path":P,"size":N,"modified":T}, or null without a file.
void AppendJsonSide(const CFileEntry* pFile, std::string& scratch, std::string& out) {
    if (pFile == nullptr) {
        out += "null";
        return;
    }
    scratch.clear();
    AppendEscapedPath(pFile->m_strPath, scratch);
    out += "{\"path\":";
    AppendJsonString(scratch, out);
    out += ",\"size\":";
    out += std::to_string(pFile->m_nSize);
    out += ",\"modified\":";
    const std::size_t nAt = out.size();
    out += '"';
    if (AppendIsoTime(pFile->m_timeModified, out)) {
        out += '"';
    } else {
        out.resize(nAt);
        out += "null";
    }
    out += '}';
}

} // namespace

void AppendBackupExport(std::size_t nRows, const BackupRowAt& rowAt, EExportFormat format,
                        bool bIncomplete, std::string& out) {
    std::string scratch;
    switch (format) {
    case EExportFormat::Csv: {
        const std::string_view csvEnd = bIncomplete ? ",true\r\n" : "\r\n";
        out += "state,source_path,source_size,source_modified,target_path,target_size,"
               "target_modified";
        out += bIncomplete ? ",incomplete\r\n" : "\r\n";
        for (std::size_t i = 0; i < nRows; ++i) {
            const CBackupExportRow row = rowAt(i);
            out += BackupStateName(row.eState);
            out += ',';
            AppendCsvSide(row.pSource, scratch, out);
            out += ',';
            AppendCsvSide(row.pTarget, scratch, out);
            out += csvEnd;
        }
        return;
    }
    case EExportFormat::Json:
        out += bIncomplete ? "{\"incomplete\":true,\"backup\":[" : "{\"backup\":[";
        for (std::size_t i = 0; i < nRows; ++i) {
            const CBackupExportRow row = rowAt(i);
            out += i == 0 ? "\n{\"state\":\"" : ",\n{\"state\":\"";
            out += BackupStateName(row.eState);
            out += "\",\"source\":";
            AppendJsonSide(row.pSource, scratch, out);
            out += ",\"target\":";
            AppendJsonSide(row.pTarget, scratch, out);
            out += '}';
        }
        out += nRows == 0 ? "]}\n" : "\n]}\n";
        return;
    }
}

bool ExportBackupToFile(const std::string& path, std::size_t nRows, const BackupRowAt& rowAt,
                        EExportFormat format, EExistingFile existing, bool bIncomplete,
                        std::string& strError) {
    std::string text;
    try {
        AppendBackupExport(nRows, rowAt, format, bIncomplete, text);
    } catch (const std::bad_alloc&) {
        strError = "cannot write " + path + ": not enough memory for the export of " +
                   std::to_string(nRows) + " files";
        return false;
    }
    return WriteFileSafely(path, text, existing, strError);
}
