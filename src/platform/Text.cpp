#include "platform/Text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>

namespace {

bool IsAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

unsigned char AsciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

int Sign(int n) {
    return (n > 0) - (n < 0);
}

/// Yields the case-folded code points of valid UTF-8 text, one at a time.
class CFoldStream {
public:
    explicit CFoldStream(std::string_view text) : m_text(text) {}

    /// The next folded code point, or -1 at the end.
    utf8proc_int32_t Next() {
        while (m_nIndex == m_nCount) {
            if (m_nPos >= m_text.size())
                return -1;
            utf8proc_int32_t cp = 0;
            const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(m_text.data()) + m_nPos;
            const auto n =
                utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(m_text.size() - m_nPos), &cp);
            m_nPos += n > 0 ? static_cast<std::size_t>(n) : 1;
            int boundclass = 0;
            const auto nOut =
                utf8proc_decompose_char(cp, m_buffer, BufferSize, UTF8PROC_CASEFOLD, &boundclass);
            if (nOut <= 0 || nOut > BufferSize) {
                m_buffer[0] = cp;
                m_nCount = 1;
            } else {
                m_nCount = static_cast<int>(nOut);
            }
            m_nIndex = 0;
        }
        return m_buffer[m_nIndex++];
    }

private:
    static constexpr int BufferSize = 8;
    std::string_view m_text;
    std::size_t m_nPos = 0;
    utf8proc_int32_t m_buffer[BufferSize] = {};
    int m_nCount = 0;
    int m_nIndex = 0;
};

} // namespace

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + i,
                                        static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        if (n <= 0)
            return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

int CompareExact(std::string_view a, std::string_view b) {
    return Sign(a.compare(b));
}

int CompareNoCase(std::string_view a, std::string_view b) {
    if (IsAscii(a) && IsAscii(b)) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char ca = AsciiLower(static_cast<unsigned char>(a[i]));
            const unsigned char cb = AsciiLower(static_cast<unsigned char>(b[i]));
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    if (!IsValidUtf8(a) || !IsValidUtf8(b))
        return CompareExact(a, b);
    CFoldStream sa(a);
    CFoldStream sb(b);
    for (;;) {
        const utf8proc_int32_t ca = sa.Next();
        const utf8proc_int32_t cb = sb.Next();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca < 0)
            return 0;
    }
}

bool NameLess(std::string_view a, std::string_view b) {
    const int n = CompareNoCase(a, b);
    if (n != 0)
        return n < 0;
    return a < b;
}

void AppendFoldedKey(std::string_view text, std::string& out) {
    if (IsAscii(text)) {
        for (const char c : text)
            out += static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
        return;
    }
    if (!IsValidUtf8(text)) {
        out.append(text);
        return;
    }
    CFoldStream stream(text);
    for (utf8proc_int32_t cp = stream.Next(); cp >= 0; cp = stream.Next()) {
        utf8proc_uint8_t bytes[4];
        const auto n = utf8proc_encode_char(cp, bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    }
}
