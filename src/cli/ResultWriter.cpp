#include "cli/ResultWriter.h"

#include "platform/FileSystem.h"

#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>

namespace {

/// The buffer is written out once it holds this much: few system calls, and little memory.
constexpr std::size_t BlockSize = std::size_t{1} << 20;

/// The length of the valid UTF-8 sequence at the start of `text` and its code point, or 0
/// when it is not one.
std::size_t Utf8Sequence(std::string_view text, std::int32_t& nCodePoint) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &cp);
    nCodePoint = cp;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

/// True for an invisible format character: Unicode's category Cf (the bidirectional controls
/// U+202A to U+202E and U+2066 to U+2069, the marks U+200E, U+200F and U+061C, zero-width
/// characters, the soft hyphen, U+FEFF, the interlinear annotation) and the whole tag block
/// U+E0000 to U+E007F, assigned or not. Shown raw, such a character can make a name display
/// reversed ("invoice<RLO>gpj.exe" reads as "invoiceexe.jpg") or hide a part of it.
bool IsInvisibleFormat(std::int32_t nCodePoint) {
    return utf8proc_category(nCodePoint) == UTF8PROC_CATEGORY_CF ||
           (nCodePoint >= 0xE0000 && nCodePoint <= 0xE007F);
}

constexpr char HexDigits[] = "0123456789abcdef";

void AppendHex4(unsigned n, std::string& out) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += HexDigits[(n >> shift) & 0xF];
}

/// A code point as JSON writes it in UTF-16: \uXXXX, or a surrogate pair above U+FFFF.
void AppendUtf16Escape(std::int32_t nCodePoint, std::string& out) {
    const auto n = static_cast<unsigned>(nCodePoint);
    if (n <= 0xFFFF) {
        AppendHex4(n, out);
        return;
    }
    AppendHex4(0xD800u + ((n - 0x10000u) >> 10), out);
    AppendHex4(0xDC00u + ((n - 0x10000u) & 0x3FFu), out);
}

void AppendByteEscape(unsigned char c, std::string& out) {
    out += "\\x";
    out += HexDigits[c >> 4];
    out += HexDigits[c & 0xF];
}

/// Each byte of `bytes` as \xNN.
void AppendByteEscapes(std::string_view bytes, std::string& out) {
    for (const char c : bytes)
        AppendByteEscape(static_cast<unsigned char>(c), out);
}

/// The one escaper of tab, newline, carriage return and backslash behind `EscapeTsv` and
/// `EscapeForTerminal`, so that the two formats cannot drift apart where they agree. Both turn
/// an invisible format character into \xNN per byte. With `bTerminal` every other control
/// character (C0, DEL, C1) and every byte that is not UTF-8 becomes \xNN as well; without it
/// (tsv) those stay as they are.
void AppendEscaped(std::string_view text, bool bTerminal, std::string& result) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::int32_t cp = 0;
            const std::size_t n = Utf8Sequence(text.substr(i), cp);
            if (n == 0) {
                if (bTerminal)
                    AppendByteEscape(c, result);
                else
                    result += static_cast<char>(c);
                ++i;
                continue;
            }
            // A C1 control: some terminals act on it as on ESC [ and the like. An invisible
            // format character: it could show the name reversed, on a terminal or in a tsv
            // read on one.
            if ((bTerminal && cp <= 0x9F) || IsInvisibleFormat(cp))
                AppendByteEscapes(text.substr(i, n), result);
            else
                result.append(text.substr(i, n));
            i += n;
            continue;
        }
        ++i;
        switch (c) {
        case '\\':
            result += "\\\\";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        default:
            if (bTerminal && (c < 0x20 || c == 0x7F))
                AppendByteEscape(c, result);
            else
                result += static_cast<char>(c);
        }
    }
}

} // namespace

void AppendEscapeTsv(std::string_view text, std::string& result) {
    AppendEscaped(text, false, result);
}

std::string EscapeTsv(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    AppendEscapeTsv(text, result);
    return result;
}

void AppendQuoteJson(std::string_view text, std::string& result) {
    result += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::int32_t cp = 0;
            const std::size_t n = Utf8Sequence(text.substr(i), cp);
            if (n == 0) {
                AppendHex4(0xDC00u + c, result);
                ++i;
            } else if (IsInvisibleFormat(cp)) {
                // The same string to a reader, but a person reading it on a terminal sees
                // no reversed name.
                AppendUtf16Escape(cp, result);
                i += n;
            } else {
                result.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"':
            result += "\\\"";
            break;
        case '\\':
            result += "\\\\";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        default:
            if (c < 0x20)
                AppendHex4(c, result);
            else
                result += static_cast<char>(c);
        }
        ++i;
    }
    result += '"';
}

std::string QuoteJson(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 2);
    AppendQuoteJson(text, result);
    return result;
}

void AppendEscapeForTerminal(std::string_view text, std::string& result) {
    AppendEscaped(text, true, result);
}

std::string EscapeForTerminal(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    AppendEscapeForTerminal(text, result);
    return result;
}

namespace {

/// Takes the buffer back to where a record began unless the record was completed, so that a
/// record cut short by an exception (out of memory) leaves no part of itself behind.
class CRecordGuard {
public:
    CRecordGuard(std::string& buffer, bool& bFirstRecord)
        : m_buffer(buffer), m_bFirstRecord(bFirstRecord), m_nMark(buffer.size()),
          m_bWasFirst(bFirstRecord) {}
    CRecordGuard(const CRecordGuard&) = delete;
    CRecordGuard& operator=(const CRecordGuard&) = delete;
    ~CRecordGuard() {
        if (m_bDone)
            return;
        m_buffer.resize(m_nMark); // shrinking never allocates
        m_bFirstRecord = m_bWasFirst;
    }
    void Done() { m_bDone = true; }

private:
    std::string& m_buffer; // not owned
    bool& m_bFirstRecord;  // not owned
    std::size_t m_nMark;
    bool m_bWasFirst;
    bool m_bDone = false;
};

} // namespace

CResultWriter::CResultWriter(EOutputFormat format, int fd, bool bEveryRecord, EResultKind kind)
    : m_format(format), m_fd(fd), m_bEveryRecord(bEveryRecord) {
    if (m_format != EOutputFormat::Json)
        return;
    switch (kind) {
    case EResultKind::Pairs:
        m_strBuffer = "{\"pairs\": [";
        break;
    case EResultKind::Unmatched:
        m_strBuffer = "{\"unmatched\": [";
        break;
    case EResultKind::Backup:
        m_strBuffer = "{\"files\": [";
        break;
    }
}

void CResultWriter::EndRecord() {
    if (m_bEveryRecord || m_strBuffer.size() >= BlockSize)
        WriteOut();
}

void CResultWriter::WriteOut() {
    if (m_nError == 0)
        (void)WriteAll(m_fd, m_strBuffer, m_nError);
    m_strBuffer.clear();
}

void CResultWriter::Source(const CFileEntry& source) {
    if (m_nError != 0)
        return;
    m_bSourceWithoutPair = true;
    switch (m_format) {
    case EOutputFormat::Text: {
        CRecordGuard guard(m_strBuffer, m_bFirstRecord);
        AppendEscapeForTerminal(source.m_strPath, m_strBuffer);
        m_strBuffer += '\n';
        guard.Done();
        EndRecord();
        break;
    }
    case EOutputFormat::Tsv:
        m_strSource = EscapeTsv(source.m_strPath);
        break;
    case EOutputFormat::Json:
        m_strSource = QuoteJson(source.m_strPath);
        break;
    }
}

void CResultWriter::Target(const CFileEntry& target) {
    if (m_nError != 0)
        return;
    CRecordGuard guard(m_strBuffer, m_bFirstRecord);
    switch (m_format) {
    case EOutputFormat::Text:
        m_strBuffer += "  ";
        AppendEscapeForTerminal(target.m_strPath, m_strBuffer);
        m_strBuffer += '\n';
        break;
    case EOutputFormat::Tsv:
        m_strBuffer += m_strSource;
        m_strBuffer += '\t';
        AppendEscapeTsv(target.m_strPath, m_strBuffer);
        m_strBuffer += '\n';
        break;
    case EOutputFormat::Json:
        m_strBuffer += m_bFirstRecord ? "\n  {\"source\": " : ",\n  {\"source\": ";
        m_bFirstRecord = false;
        m_strBuffer += m_strSource;
        m_strBuffer += ", \"target\": ";
        AppendQuoteJson(target.m_strPath, m_strBuffer);
        m_strBuffer += '}';
        break;
    }
    guard.Done();
    ++m_nPairs;
    if (m_bSourceWithoutPair) {
        m_bSourceWithoutPair = false;
        ++m_nSources;
    }
    EndRecord();
}

bool CResultWriter::CloseDocument(const std::string& strCounts) {
    if (m_nError == 0 && m_format == EOutputFormat::Json && !m_bClosed) {
        CRecordGuard guard(m_strBuffer, m_bFirstRecord);
        m_strBuffer += m_bFirstRecord ? "]" : "\n]";
        m_strBuffer += strCounts;
        m_strBuffer += "}\n";
        guard.Done();
        m_bClosed = true;
    }
    WriteOut();
    return m_nError == 0;
}

bool CResultWriter::Finish(std::int64_t nSourceEntries, std::int64_t nTargetEntries) {
    return CloseDocument(", \"source_entries\": " + std::to_string(nSourceEntries) +
                         ", \"target_entries\": " + std::to_string(nTargetEntries));
}

bool CResultWriter::Flush() {
    WriteOut();
    return m_nError == 0;
}

void CResultWriter::Unmatched(const CFileEntry& source) {
    if (m_nError != 0)
        return;
    CRecordGuard guard(m_strBuffer, m_bFirstRecord);
    switch (m_format) {
    case EOutputFormat::Text:
        AppendEscapeForTerminal(source.m_strPath, m_strBuffer);
        m_strBuffer += '\n';
        break;
    case EOutputFormat::Tsv:
        AppendEscapeTsv(source.m_strPath, m_strBuffer);
        m_strBuffer += '\n';
        break;
    case EOutputFormat::Json:
        m_strBuffer += m_bFirstRecord ? "\n  {\"path\": " : ",\n  {\"path\": ";
        m_bFirstRecord = false;
        AppendQuoteJson(source.m_strPath, m_strBuffer);
        m_strBuffer += '}';
        break;
    }
    guard.Done();
    ++m_nUnmatched;
    EndRecord();
}

bool CResultWriter::FinishUnmatched(std::int64_t nSourceFiles, std::uint64_t nErrors) {
    return CloseDocument(", \"source_files\": " + std::to_string(nSourceFiles) +
                         ", \"errors\": " + std::to_string(nErrors));
}

void CResultWriter::BackupState(std::string_view state, std::string_view path) {
    if (m_nError != 0)
        return;
    CRecordGuard guard(m_strBuffer, m_bFirstRecord);
    switch (m_format) {
    case EOutputFormat::Text:
        m_strBuffer += state;
        // "missing" and "differs" are the longest words: the paths line up.
        m_strBuffer.append(state.size() < 7 ? 8 - state.size() : 1, ' ');
        AppendEscapeForTerminal(path, m_strBuffer);
        m_strBuffer += '\n';
        break;
    case EOutputFormat::Tsv:
        m_strBuffer += state;
        m_strBuffer += '\t';
        AppendEscapeTsv(path, m_strBuffer);
        m_strBuffer += '\n';
        break;
    case EOutputFormat::Json:
        m_strBuffer += m_bFirstRecord ? "\n  {\"state\": \"" : ",\n  {\"state\": \"";
        m_bFirstRecord = false;
        m_strBuffer += state;
        m_strBuffer += "\", \"path\": ";
        AppendQuoteJson(path, m_strBuffer);
        m_strBuffer += '}';
        break;
    }
    guard.Done();
    EndRecord();
}

bool CResultWriter::FinishBackup(std::uint64_t nSame, std::uint64_t nDiffer, std::uint64_t nMissing,
                                 std::uint64_t nExtra, std::uint64_t nErrors) {
    return CloseDocument(", \"same\": " + std::to_string(nSame) +
                         ", \"differs\": " + std::to_string(nDiffer) +
                         ", \"missing\": " + std::to_string(nMissing) +
                         ", \"extra\": " + std::to_string(nExtra) +
                         ", \"errors\": " + std::to_string(nErrors));
}
