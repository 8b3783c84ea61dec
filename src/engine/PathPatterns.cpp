#include "engine/PathPatterns.h"

#include <algorithm>

namespace {

/// Where a byte that is not part of well-formed UTF-8 is put among the characters: past every
/// code point, so that no range of real characters holds it.
constexpr std::uint32_t FirstStrayByte = 0x110000;

/// The character at `nPos` of `text`: a well-formed UTF-8 sequence (no overlong form, no
/// surrogate, nothing past U+10FFFF) as its code point, any other byte as `FirstStrayByte`
/// plus its value. Returns how many bytes it takes.
std::size_t DecodeChar(std::string_view text, std::size_t nPos, std::uint32_t& nChar) {
    const auto b0 = static_cast<unsigned char>(text[nPos]);
    if (b0 < 0x80) {
        nChar = b0;
        return 1;
    }
    std::size_t nMore = 0;
    std::uint32_t nLeast = 0;
    std::uint32_t n = 0;
    if ((b0 & 0xE0) == 0xC0) {
        nMore = 1, nLeast = 0x80, n = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        nMore = 2, nLeast = 0x800, n = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        nMore = 3, nLeast = 0x10000, n = b0 & 0x07;
    }
    if (nMore != 0 && nPos + nMore < text.size()) {
        bool bWellFormed = true;
        for (std::size_t k = 1; k <= nMore && bWellFormed; ++k) {
            const auto b = static_cast<unsigned char>(text[nPos + k]);
            bWellFormed = (b & 0xC0) == 0x80;
            n = (n << 6) | (b & 0x3F);
        }
        if (bWellFormed && n >= nLeast && n <= 0x10FFFF && (n < 0xD800 || n > 0xDFFF)) {
            nChar = n;
            return nMore + 1;
        }
    }
    nChar = FirstStrayByte + b0;
    return 1;
}

/// How many bytes a character of a pattern takes in a name.
std::size_t EncodedLength(std::uint32_t nChar) {
    return nChar < 0x80 || nChar >= FirstStrayByte ? 1
           : nChar < 0x800                         ? 2
           : nChar < 0x10000                       ? 3
                                                   : 4;
}

/// The byte a character starts with (`bLast` false) or ends with (`bLast` true) in a name.
unsigned char EdgeByte(std::uint32_t nChar, bool bLast) {
    if (nChar < 0x80)
        return static_cast<unsigned char>(nChar);
    if (nChar >= FirstStrayByte)
        return static_cast<unsigned char>(nChar - FirstStrayByte);
    if (bLast)
        return static_cast<unsigned char>(0x80 | (nChar & 0x3F));
    return static_cast<unsigned char>(nChar < 0x800     ? 0xC0 | (nChar >> 6)
                                      : nChar < 0x10000 ? 0xE0 | (nChar >> 12)
                                                        : 0xF0 | (nChar >> 18));
}

constexpr std::string_view DefaultPatterns[] = {
    "lost+found/", ".Trash/",       ".Trash-*/",     "**/.local/share/Trash/",     ".snapshots/",
    "@eaDir/",     "$RECYCLE.BIN/", "$Recycle.Bin/", "System Volume Information/",
};

} // namespace

std::string_view PathBelowRoot(std::string_view path, std::size_t nRootLength) {
    std::string_view below = path.substr(std::min(nRootLength, path.size()));
    while (!below.empty() && below.front() == '/')
        below.remove_prefix(1);
    return below;
}

bool CPathPatterns::Add(std::string_view pattern, std::string& strError) {
    const auto fail = [&](std::string_view why) {
        strError = "bad pattern '" + std::string(pattern) + "': " + std::string(why);
        return false;
    };
    if (pattern.find('\0') != std::string_view::npos)
        return fail("it holds a NUL byte, which no name holds");
    CPattern compiled;
    std::string_view body = pattern;
    while (!body.empty() && body.back() == '/') {
        compiled.bFolderOnly = true;
        body.remove_suffix(1);
    }
    compiled.bAnchored = body.find('/') != std::string_view::npos;
    while (!body.empty() && body.front() == '/')
        body.remove_prefix(1);
    if (body.empty())
        return fail("it is empty");

    // Compiled into new entries at the end of the tables, which are cut back on an error.
    const std::size_t nNames = m_names.size();
    const std::size_t nTokens = m_tokens.size();
    const std::size_t nSets = m_sets.size();
    const auto undo = [&] {
        m_names.resize(nNames);
        m_tokens.resize(nTokens);
        m_sets.resize(nSets);
    };
    compiled.nFirst = static_cast<std::uint32_t>(nNames);
    std::size_t nStart = 0;
    while (nStart <= body.size()) {
        std::size_t nEnd = body.find('/', nStart);
        if (nEnd == std::string_view::npos)
            nEnd = body.size();
        const std::string_view text = body.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (text.empty()) // "a//b" is "a/b"
            continue;
        if (text == "." || text == "..") {
            undo();
            return fail("a path below a root holds no \".\" or \"..\"");
        }
        CName name;
        name.nFirst = static_cast<std::uint32_t>(m_tokens.size());
        if (compiled.bAnchored && text == "**") {
            name.bAnyFolders = true;
            m_names.push_back(name);
            continue;
        }
        bool bLiteral = true;
        std::string strLiteral;
        std::size_t i = 0;
        // One character of the pattern, `\` taking the next one as it is.
        const auto readChar = [&](std::size_t& j, std::uint32_t& nChar) {
            if (text[j] == '\\') {
                if (j + 1 == text.size())
                    return false;
                ++j;
            }
            const std::size_t nLength = DecodeChar(text, j, nChar);
            j += nLength;
            return true;
        };
        while (i < text.size()) {
            const char c = text[i];
            if (c == '*') {
                if (m_tokens.size() == name.nFirst || m_tokens.back().kind != CToken::Star)
                    m_tokens.push_back({CToken::Star, 0});
                bLiteral = false;
                ++i;
            } else if (c == '?') {
                m_tokens.push_back({CToken::Any, 0});
                bLiteral = false;
                ++i;
            } else if (c == '[') {
                CSet set;
                std::size_t j = i + 1;
                if (j < text.size() && (text[j] == '!' || text[j] == '^')) {
                    set.bNegated = true;
                    ++j;
                }
                bool bFirst = true;
                for (;;) {
                    if (j >= text.size()) {
                        undo();
                        return fail("a '[' without its ']'");
                    }
                    if (text[j] == ']' && !bFirst)
                        break;
                    bFirst = false;
                    std::uint32_t nLow = 0;
                    if (!readChar(j, nLow)) {
                        undo();
                        return fail("a '\\' at its end");
                    }
                    std::uint32_t nHigh = nLow;
                    if (j + 1 < text.size() && text[j] == '-' && text[j + 1] != ']') {
                        ++j;
                        if (!readChar(j, nHigh)) {
                            undo();
                            return fail("a '\\' at its end");
                        }
                        if (nHigh < nLow) {
                            undo();
                            return fail("a range in '[...]' that runs backwards");
                        }
                    }
                    set.ranges.emplace_back(nLow, nHigh);
                }
                i = j + 1;
                m_tokens.push_back({CToken::Set, static_cast<std::uint32_t>(m_sets.size())});
                m_sets.push_back(std::move(set));
                bLiteral = false;
            } else {
                const std::size_t nFrom = i + (c == '\\' ? 1 : 0);
                std::uint32_t nChar = 0;
                if (!readChar(i, nChar)) {
                    undo();
                    return fail("a '\\' at its end");
                }
                strLiteral.append(text.substr(nFrom, i - nFrom));
                m_tokens.push_back({CToken::Char, nChar});
            }
        }
        name.nCount = static_cast<std::uint32_t>(m_tokens.size() - name.nFirst);
        // The bytes a match must start and end with: those the first and last token allow.
        name.firstBytes.set();
        name.lastBytes.set();
        const auto edgeBytes = [this](const CToken& token, bool bLast, std::bitset<256>& bytes) {
            if (token.kind == CToken::Char) {
                bytes.reset();
                bytes.set(EdgeByte(token.nValue, bLast));
            } else if (token.kind == CToken::Set && !m_sets[token.nValue].bNegated) {
                bytes.reset();
                for (const auto& [nLow, nHigh] : m_sets[token.nValue].ranges) {
                    for (std::uint32_t b = nLow; b <= std::min<std::uint32_t>(nHigh, 0x7F); ++b)
                        bytes.set(b);
                    if (nHigh >= 0x80) // any byte of a longer character, or a stray one
                        for (std::uint32_t b = 0x80; b < 0x100; ++b)
                            bytes.set(b);
                }
            }
        };
        if (name.nCount != 0) {
            edgeBytes(m_tokens[name.nFirst], false, name.firstBytes);
            edgeBytes(m_tokens[name.nFirst + name.nCount - 1], true, name.lastBytes);
        }
        for (std::uint32_t k = name.nFirst; k < name.nFirst + name.nCount; ++k)
            name.nLeastBytes += m_tokens[k].kind == CToken::Char ? EncodedLength(m_tokens[k].nValue)
                                : m_tokens[k].kind == CToken::Star ? 0
                                                                   : 1;
        if (bLiteral) {
            // Bytes compare as the characters do, unless an escape split what the name would
            // read as one character ("\xc3\\\xa9"): then the tokens decide.
            std::size_t nChars = 0;
            for (std::size_t j = 0; j < strLiteral.size(); ++nChars) {
                std::uint32_t nChar = 0;
                j += DecodeChar(strLiteral, j, nChar);
                bLiteral = bLiteral && nChars < name.nCount &&
                           m_tokens[name.nFirst + nChars].nValue == nChar;
            }
            name.bLiteral = bLiteral && nChars == name.nCount;
            if (name.bLiteral)
                name.strLiteral = std::move(strLiteral);
        }
        m_names.push_back(std::move(name));
    }
    compiled.nCount = static_cast<std::uint32_t>(m_names.size() - nNames);
    m_patterns.push_back(compiled);
    m_arrTexts.emplace_back(pattern);
    m_bMatchesFiles = m_bMatchesFiles || !compiled.bFolderOnly;
    return true;
}

bool CPathPatterns::AddAll(std::span<const std::string> patterns, std::string& strError) {
    return std::all_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return Add(pattern, strError); });
}

void CPathPatterns::Clear() {
    *this = CPathPatterns();
}

bool CPathPatterns::TokenMatches(const CToken& token, std::uint32_t nChar) const {
    switch (token.kind) {
    case CToken::Char:
        return token.nValue == nChar;
    case CToken::Any:
        return true;
    case CToken::Star:
        return false;
    case CToken::Set: {
        const CSet& set = m_sets[token.nValue];
        const bool bIn = std::any_of(set.ranges.begin(), set.ranges.end(), [nChar](const auto& r) {
            return nChar >= r.first && nChar <= r.second;
        });
        return bIn != set.bNegated;
    }
    }
    return false;
}

bool CPathPatterns::MatchesName(const CName& pattern, std::string_view name) const {
    if (pattern.bAnyFolders)
        return true;
    if (pattern.bLiteral)
        return name == pattern.strLiteral;
    const CToken* tokens = m_tokens.data() + pattern.nFirst;
    const std::size_t nTokens = pattern.nCount;
    if (name.empty())
        return std::all_of(tokens, tokens + nTokens,
                           [](const CToken& token) { return token.kind == CToken::Star; });
    if (name.size() < pattern.nLeastBytes ||
        !pattern.firstBytes.test(static_cast<unsigned char>(name.front())) ||
        !pattern.lastBytes.test(static_cast<unsigned char>(name.back())))
        return false;
    // Each token but `*` takes one character, so on a mismatch only the last `*` needs to take
    // one more: linear in practice, never exponential.
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t nStar = SIZE_MAX;
    std::size_t nStarText = 0;
    while (t < name.size()) {
        if (p < nTokens && tokens[p].kind == CToken::Star) {
            nStar = p++;
            nStarText = t;
            continue;
        }
        std::uint32_t nChar = 0;
        const std::size_t nLength = DecodeChar(name, t, nChar);
        if (p < nTokens && TokenMatches(tokens[p], nChar)) {
            t += nLength;
            ++p;
            continue;
        }
        if (nStar == SIZE_MAX)
            return false;
        nStarText += DecodeChar(name, nStarText, nChar);
        t = nStarText;
        p = nStar + 1;
    }
    while (p < nTokens && tokens[p].kind == CToken::Star)
        ++p;
    return p == nTokens;
}

bool CPathPatterns::MatchesPath(const CPattern& pattern, std::string_view folder,
                                std::string_view name) const {
    const CName* names = m_names.data() + pattern.nFirst;
    const std::size_t nNames = pattern.nCount;
    // Most entries differ from a pattern in their own name: look at it first.
    if (!names[nNames - 1].bAnyFolders && !MatchesName(names[nNames - 1], name))
        return false;
    // A place in the path is an offset into `folder` where one of its names starts, `nAtName`
    // for the entry's own name, `nPastEnd` past it.
    const std::size_t nAtName = folder.empty() ? 0 : folder.size() + 1;
    const std::size_t nPastEnd = nAtName + 1;
    const auto nameAt = [&](std::size_t nPlace) {
        if (nPlace == nAtName)
            return name;
        const std::size_t nEnd = std::min(folder.find('/', nPlace), folder.size());
        return folder.substr(nPlace, nEnd - nPlace);
    };
    const auto after = [&](std::size_t nPlace) {
        if (nPlace == nAtName)
            return nPastEnd;
        const std::size_t nEnd = folder.find('/', nPlace);
        return nEnd == std::string_view::npos ? nAtName : nEnd + 1;
    };
    // As in `MatchesName`, with `**` for `*` and names for characters.
    std::size_t c = 0;
    std::size_t p = 0;
    std::size_t nStar = SIZE_MAX;
    std::size_t nStarPlace = 0;
    while (c != nPastEnd) {
        if (p < nNames && names[p].bAnyFolders) {
            nStar = p++;
            nStarPlace = c;
            continue;
        }
        if (p < nNames && MatchesName(names[p], nameAt(c))) {
            c = after(c);
            ++p;
            continue;
        }
        if (nStar == SIZE_MAX)
            return false;
        nStarPlace = after(nStarPlace);
        c = nStarPlace;
        p = nStar + 1;
    }
    while (p < nNames && names[p].bAnyFolders)
        ++p;
    return p == nNames;
}

bool CPathPatterns::Matches(std::string_view folder, std::string_view name, bool bFolder) const {
    for (const CPattern& pattern : m_patterns) {
        if (pattern.bFolderOnly && !bFolder)
            continue;
        if (pattern.bAnchored ? MatchesPath(pattern, folder, name)
                              : MatchesName(m_names[pattern.nFirst], name))
            return true;
    }
    return false;
}

bool CPathPatterns::MatchesPathOrAbove(std::string_view folder, std::string_view name) const {
    if (m_patterns.empty())
        return false;
    for (std::size_t nStart = 0; nStart < folder.size();) {
        const std::size_t nEnd = std::min(folder.find('/', nStart), folder.size());
        if (Matches(folder.substr(0, nStart == 0 ? 0 : nStart - 1),
                    folder.substr(nStart, nEnd - nStart), true))
            return true;
        nStart = nEnd + 1;
    }
    return Matches(folder, name, false);
}

std::span<const std::string_view> CPathPatterns::Defaults() {
    return DefaultPatterns;
}

CPathPatterns CPathPatterns::WithDefaults() {
    CPathPatterns patterns;
    std::string strError;
    for (const std::string_view pattern : DefaultPatterns)
        patterns.Add(pattern, strError);
    return patterns;
}
