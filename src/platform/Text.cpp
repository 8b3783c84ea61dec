#include "platform/Text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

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

const utf8proc_uint8_t* Bytes(std::string_view text) {
    return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

/// The length of the well-formed UTF-8 sequence at `i`, or 0 when the byte there starts none
/// (a stray continuation byte, a truncated or overlong sequence, a surrogate, beyond U+10FFFF).
std::size_t SequenceAt(std::string_view text, std::size_t i) {
    if (static_cast<unsigned char>(text[i]) < 0x80)
        return 1;
    utf8proc_int32_t cp = 0;
    const auto n =
        utf8proc_iterate(Bytes(text) + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void AppendAsciiLower(std::string_view text, std::string& out) {
    for (const char c : text)
        out += static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
}

/// Runs utf8proc_decompose into `buffer`, growing it when the result does not fit. Returns
/// the number of code points, or a negative utf8proc error.
utf8proc_ssize_t Decompose(std::string_view text, std::vector<utf8proc_int32_t>& buffer,
                           utf8proc_option_t options) {
    if (buffer.size() < text.size() + 8)
        buffer.resize(text.size() + 8);
    for (;;) {
        const auto n = utf8proc_decompose(Bytes(text), static_cast<utf8proc_ssize_t>(text.size()),
                                          buffer.data(),
                                          static_cast<utf8proc_ssize_t>(buffer.size()), options);
        if (n < 0 || static_cast<std::size_t>(n) <= buffer.size())
            return n;
        buffer.resize(static_cast<std::size_t>(n));
    }
}

void AppendCodePoints(const utf8proc_int32_t* cps, utf8proc_ssize_t n, std::string& out) {
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
        utf8proc_uint8_t bytes[4];
        const auto nBytes = utf8proc_encode_char(cps[i], bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(nBytes));
    }
}

constexpr auto Options(int nFlags) {
    return static_cast<utf8proc_option_t>(nFlags);
}

int CombiningClass(utf8proc_int32_t cp) {
    return utf8proc_get_property(cp)->combining_class;
}

/// Appends the caseless canonical form of one run of well-formed UTF-8 with at least one
/// non-ASCII character: the text is decomposed canonically first, so that folding sees marks
/// in their canonical order (a folded ypogegrammeni would otherwise keep two orders of the
/// same marks apart), then each character is folded, the marks are put in canonical order
/// again, and the result is composed. Names that differ only in case or in composed against
/// decomposed accents ("\u00e9" and "e\u0301") get the same form.
void AppendFoldedRun(std::string_view run, std::string& out) {
    // Scratch buffers kept per thread: a listing folds many names, each without allocating.
    thread_local std::vector<utf8proc_int32_t> decomposed;
    thread_local std::vector<utf8proc_int32_t> folded;
    const auto nDecomposed =
        Decompose(run, decomposed, Options(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE));
    if (nDecomposed < 0) {
        // Cannot happen for well-formed input; the run itself is still a key of its own text.
        out.append(run);
        return;
    }
    folded.clear();
    bool bFolded = false;
    for (utf8proc_ssize_t i = 0; i < nDecomposed; ++i) {
        const utf8proc_int32_t cp = decomposed[static_cast<std::size_t>(i)];
        if (utf8proc_get_property(cp)->casefold_seqindex == UINT16_MAX) {
            folded.push_back(cp);
            continue;
        }
        bFolded = true;
        utf8proc_int32_t buffer[16];
        int boundclass = 0;
        const auto n = utf8proc_decompose_char(
            cp, buffer, std::size(buffer),
            Options(UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STABLE), &boundclass);
        if (n > 0 && n <= static_cast<utf8proc_ssize_t>(std::size(buffer)))
            folded.insert(folded.end(), buffer, buffer + n);
        else
            folded.push_back(cp); // no fold is that long; keep the character as it is
    }
    if (bFolded) {
        // Canonical ordering: a mark moves before the marks of higher class next to it. With
        // today's tables folding decomposed text never breaks the order (the one fold that
        // changes a class makes U+0345 a letter); this keeps keys right if the tables change.
        for (std::size_t i = 1; i < folded.size(); ++i)
            for (std::size_t j = i; j > 0; --j) {
                const int nClass = CombiningClass(folded[j]);
                if (nClass == 0 || CombiningClass(folded[j - 1]) <= nClass)
                    break;
                std::swap(folded[j - 1], folded[j]);
            }
    }
    const auto nComposed =
        utf8proc_normalize_utf32(folded.data(), static_cast<utf8proc_ssize_t>(folded.size()),
                                 Options(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    if (nComposed < 0)
        out.append(run); // as above: a key of its own text
    else
        AppendCodePoints(folded.data(), nComposed, out);
}

/// 0xFF never occurs in UTF-8, so a byte that is not part of a well-formed sequence is kept as
/// 0xFF followed by the byte: it cannot equal a character and sorts after every one, by value.
constexpr char InvalidByteLead = '\xff';

void AppendMixedKey(std::string_view text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        // A maximal run of well-formed sequences is normalised on its own; an invalid byte
        // ends it, since nothing can compose across a byte that is no character.
        const std::size_t nStart = i;
        bool bAscii = true;
        for (std::size_t n = 0; i < text.size() && (n = SequenceAt(text, i)) != 0; i += n)
            bAscii = bAscii && n == 1;
        const std::string_view run = text.substr(nStart, i - nStart);
        if (bAscii)
            AppendAsciiLower(run, out);
        else
            AppendFoldedRun(run, out);
        if (i < text.size()) {
            out += InvalidByteLead;
            out += text[i];
            ++i;
        }
    }
}

} // namespace

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = SequenceAt(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

int CompareExact(std::string_view a, std::string_view b) {
    return Sign(a.compare(b));
}

int CompareNoCase(std::string_view a, std::string_view b) {
    if (IsAscii(a) && IsAscii(b)) {
        // The key of ASCII text is its lower case, so this is the key order without the keys.
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char ca = AsciiLower(static_cast<unsigned char>(a[i]));
            const unsigned char cb = AsciiLower(static_cast<unsigned char>(b[i]));
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    if (a == b)
        return 0; // common when confirming twins, and it saves building two keys
    thread_local std::string keyA;
    thread_local std::string keyB;
    keyA.clear();
    keyB.clear();
    AppendFoldedKey(a, keyA);
    AppendFoldedKey(b, keyB);
    return CompareExact(keyA, keyB);
}

bool NameLess(std::string_view a, std::string_view b) {
    const int n = CompareNoCase(a, b);
    if (n != 0)
        return n < 0;
    return a < b;
}

void AppendFoldedKey(std::string_view text, std::string& out) {
    if (IsAscii(text))
        AppendAsciiLower(text, out);
    else
        AppendMixedKey(text, out);
}
