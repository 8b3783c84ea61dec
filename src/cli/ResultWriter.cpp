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

constexpr char HexDigits[] = "0123456789abcdef";

void AppendHex4(unsigned n, std::string& out) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += HexDigits[(n >> shift) & 0xF];
}

void AppendByteEscape(unsigned char c, std::string& out) {
    out += "\\x";
    out += HexDigits[c >> 4];
    out += HexDigits[c & 0xF];
}

} // namespace

void AppendEscapeTsv(std::string_view text, std::string& result) {
    for (const char c : text) {
        switch (c) {
        case '\t':
            result += "\\t";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\\':
            result += "\\\\";
            break;
        default:
            result += c;
        }
    }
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
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::int32_t cp = 0;
            const std::size_t n = Utf8Sequence(text.substr(i), cp);
            if (n == 0) {
                AppendByteEscape(c, result);
                ++i;
                continue;
            }
            if (cp <= 0x9F) {
                // A C1 control: some terminals act on it as on ESC [ and the like.
                for (std::size_t k = 0; k < n; ++k)
                    AppendByteEscape(static_cast<unsigned char>(text[i + k]), result);
            } else {
                result.append(text.substr(i, n));
            }
            i += n;
            continue;
        }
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
            if (c < 0x20 || c == 0x7F)
                AppendByteEscape(c, result);
            else
                result += static_cast<char>(c);
        }
        ++i;
    }
}

std::string EscapeForTerminal(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    AppendEscapeForTerminal(text, result);
    return result;
}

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
    switch (m_format) {
    case EOutputFormat::Text:
        AppendEscapeForTerminal(source.m_strPath, m_strBuffer);
        m_strBuffer += '\n';
        EndRecord();
        break;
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
    ++m_nPairs;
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
    EndRecord();
}

bool CResultWriter::Finish(std::int64_t nSourceEntries, std::int64_t nTargetEntries) {
    if (m_nError == 0 && m_format == EOutputFormat::Json) {
        m_strBuffer += m_bFirstRecord ? "]" : "\n]";
        m_strBuffer += ", \"source_entries\": " + std::to_string(nSourceEntries) +
                       ", \"target_entries\": " + std::to_string(nTargetEntries) + "}\n";
    }
    WriteOut();
    return m_nError == 0;
}

void CResultWriter::Unmatched(const CFileEntry& source) {
    if (m_nError != 0)
        return;
    ++m_nUnmatched;
    switch (m_format) {
    case EOutputFormat::Text:
        AppendEscapeForTerminal(source.m_strPath, m_strBuffer);
        break;
    case EOutputFormat::Tsv:
        AppendEscapeTsv(source.m_strPath, m_strBuffer);
        break;
    case EOutputFormat::Json:
        m_strBuffer += m_bFirstRecord ? "\n  {\"path\": " : ",\n  {\"path\": ";
        m_bFirstRecord = false;
        AppendQuoteJson(source.m_strPath, m_strBuffer);
        m_strBuffer += '}';
        EndRecord();
        return;
    }
    m_strBuffer += '\n';
    EndRecord();
}

bool CResultWriter::FinishUnmatched(std::int64_t nSourceFiles) {
    if (m_nError == 0 && m_format == EOutputFormat::Json) {
        m_strBuffer += m_bFirstRecord ? "]" : "\n]";
        m_strBuffer += ", \"source_files\": " + std::to_string(nSourceFiles) + "}\n";
    }
    WriteOut();
    return m_nError == 0;
}
