#include "cli/ResultWriter.h"

#include <utf8proc.h>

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

bool Put(std::string_view text, std::FILE* out) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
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

bool WriteResults(const CResultStore& store, EOutputFormat format, std::FILE* out) {
    bool bOk = true;
    std::string line;
    switch (format) {
    case EOutputFormat::Text:
        for (const auto& pSource : store.m_arrSources) {
            line.assign(pSource->m_strPath);
            line += '\n';
            if (const auto* pTargets = store.Related(pSource->m_nNumber))
                for (const CFileEntry* pTarget : *pTargets) {
                    line += "  ";
                    line += pTarget->m_strPath;
                    line += '\n';
                }
            bOk = Put(line, out) && bOk;
        }
        break;
    case EOutputFormat::Tsv:
        for (const auto& pTarget : store.m_arrTargets) {
            const CFileEntry& source = *store.m_arrSources[static_cast<std::size_t>(pTarget->m_nSourceNumber)];
            line = EscapeTsv(source.m_strPath);
            line += '\t';
            line += EscapeTsv(pTarget->m_strPath);
            line += '\n';
            bOk = Put(line, out) && bOk;
        }
        break;
    case EOutputFormat::Json: {
        line = "{\"source_entries\": " + std::to_string(store.m_nSourceEntries) +
               ", \"target_entries\": " + std::to_string(store.m_nTargetEntries) + ", \"pairs\": [";
        bOk = Put(line, out);
        bool bFirst = true;
        for (const auto& pTarget : store.m_arrTargets) {
            const CFileEntry& source = *store.m_arrSources[static_cast<std::size_t>(pTarget->m_nSourceNumber)];
            line = bFirst ? "\n  {\"source\": " : ",\n  {\"source\": ";
            bFirst = false;
            line += QuoteJson(source.m_strPath);
            line += ", \"target\": ";
            line += QuoteJson(pTarget->m_strPath);
            line += '}';
            bOk = Put(line, out) && bOk;
        }
        bOk = Put(bFirst ? "]}\n" : "\n]}\n", out) && bOk;
        break;
    }
    }
    return std::fflush(out) == 0 && bOk;
}
