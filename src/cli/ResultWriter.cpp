#include "cli/ResultWriter.h"

#include <utf8proc.h>

#include <cerrno>

namespace {

/// The length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &cp);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void AppendHex4(unsigned n, std::string& out) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(n >> shift) & 0xF];
}

} // namespace

std::string EscapeTsv(std::string_view text) {
    std::string result;
    result.reserve(text.size());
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
    return result;
}

std::string QuoteJson(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8SequenceLength(text.substr(i));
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
    return result;
}

CResultWriter::CResultWriter(EOutputFormat format, std::FILE* pOut)
    : m_format(format), m_pOut(pOut) {
    if (m_format == EOutputFormat::Json) {
        m_pPairs = std::tmpfile();
        if (m_pPairs == nullptr)
            m_nError = errno ? errno : EIO;
    }
}

CResultWriter::~CResultWriter() {
    if (m_pPairs != nullptr)
        std::fclose(m_pPairs);
}

void CResultWriter::Put(std::FILE* pFile, std::string_view text) {
    if (m_nError == 0 && std::fwrite(text.data(), 1, text.size(), pFile) != text.size())
        m_nError = errno ? errno : EIO;
}

void CResultWriter::Source(const CFileEntry& source) {
    switch (m_format) {
    case EOutputFormat::Text:
        m_strLine.assign(source.m_strPath);
        m_strLine += '\n';
        Put(m_pOut, m_strLine);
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
    switch (m_format) {
    case EOutputFormat::Text:
        m_strLine.assign("  ");
        m_strLine += target.m_strPath;
        m_strLine += '\n';
        Put(m_pOut, m_strLine);
        break;
    case EOutputFormat::Tsv:
        m_strLine.assign(m_strSource);
        m_strLine += '\t';
        m_strLine += EscapeTsv(target.m_strPath);
        m_strLine += '\n';
        Put(m_pOut, m_strLine);
        break;
    case EOutputFormat::Json:
        m_strLine.assign(m_bFirstPair ? "\n  {\"source\": " : ",\n  {\"source\": ");
        m_bFirstPair = false;
        m_strLine += m_strSource;
        m_strLine += ", \"target\": ";
        m_strLine += QuoteJson(target.m_strPath);
        m_strLine += '}';
        Put(m_pPairs, m_strLine);
        break;
    }
}

bool CResultWriter::Finish(std::int64_t nSourceEntries, std::int64_t nTargetEntries) {
    if (m_format == EOutputFormat::Json && m_nError == 0) {
        Put(m_pOut, "{\"source_entries\": " + std::to_string(nSourceEntries) +
                        ", \"target_entries\": " + std::to_string(nTargetEntries) +
                        ", \"pairs\": [");
        if (std::fflush(m_pPairs) != 0 || std::fseek(m_pPairs, 0, SEEK_SET) != 0)
            m_nError = errno ? errno : EIO;
        char buffer[1 << 16];
        while (m_nError == 0) {
            const std::size_t n = std::fread(buffer, 1, sizeof buffer, m_pPairs);
            if (n == 0) {
                if (std::ferror(m_pPairs))
                    m_nError = errno ? errno : EIO;
                break;
            }
            Put(m_pOut, std::string_view(buffer, n));
        }
        Put(m_pOut, m_bFirstPair ? "]}\n" : "\n]}\n");
    }
    if (std::fflush(m_pOut) != 0 && m_nError == 0)
        m_nError = errno ? errno : EIO;
    return m_nError == 0;
}
