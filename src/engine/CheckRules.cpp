#include "engine/CheckRules.h"

#include "engine/FileEntry.h"
#include "engine/PathPatterns.h"
#include "engine/Similarity.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

CEntryRows::CEntryRows(std::span<const CPair> pairs) : m_pairs(pairs) {
    m_arrSourceKeys.reserve(pairs.size());
    m_arrTargetKeys.reserve(pairs.size());
    std::unordered_map<std::string_view, std::uint32_t> targets;
    targets.reserve(pairs.size());
    const CFileEntry* pLastSource = nullptr;
    for (const CPair& pair : pairs) {
        if (pair.pSource != pLastSource || m_nSources == 0) {
            ++m_nSources;
            pLastSource = pair.pSource;
        }
        m_arrSourceKeys.push_back(static_cast<std::uint32_t>(m_nSources - 1));
        const auto [it, bNew] =
            targets.try_emplace(pair.pTarget->m_strPath, static_cast<std::uint32_t>(m_nTargets));
        m_nTargets += bNew ? 1 : 0;
        m_arrTargetKeys.push_back(it->second);
    }
}

namespace {
void FillRuleFile(const CFileEntry& entry, CRuleFile& file) {
    file.folder = FolderOf(entry.m_strPath);
    file.name = entry.m_strName;
    file.nRootLength = entry.m_nRootLength;
    file.timeModified = entry.m_timeModified;
    file.nSize = entry.m_nSize;
}
} // namespace

void CEntryRows::Row(std::size_t nRow, CRuleRow& row) const {
    FillRuleFile(*m_pairs[nRow].pSource, row.source);
    FillRuleFile(*m_pairs[nRow].pTarget, row.target);
    row.nSourceKey = m_arrSourceKeys[nRow];
    row.nTargetKey = m_arrTargetKeys[nRow];
}

namespace {

/// The folder without its trailing slashes; "/" stays.
std::string_view WithoutTrailingSlashes(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    return folder;
}

/// Whether `folder` is `place` or lies below it, by bytes.
bool IsAtOrBelow(std::string_view folder, std::string_view place) {
    if (place == "/")
        return folder.starts_with('/');
    return folder.starts_with(place) &&
           (folder.size() == place.size() || folder[place.size()] == '/');
}

/// An extension of the list as the names carry it: with its dot.
std::string WithDot(std::string_view extension) {
    return extension.starts_with('.') ? std::string(extension) : "." + std::string(extension);
}

/// The rule in the form its conditions are tested in, made once per evaluation.
class CCompiledRule {
public:
    explicit CCompiledRule(const CCheckRule& rule) : m_rule(rule) {
        m_place = WithoutTrailingSlashes(rule.m_strPlace);
        for (const std::string& extension : rule.m_arrExtensions)
            m_arrExtensions.push_back(WithDot(extension));
        std::string strError;
        if (!rule.m_strPattern.empty())
            m_pattern.Add(rule.m_strPattern, strError); // valid: the rule was validated
    }

    /// Whether the row meets every condition, cheapest first.
    [[nodiscard]] bool Meets(const CRuleRow& row) const {
        const CRuleFile& source = row.source;
        const CRuleFile& target = row.target;
        switch (m_rule.m_eTime) {
        case CCheckRule::ETime::Any:
            break;
        case CCheckRule::ETime::Older:
            if (target.timeModified >= source.timeModified)
                return false;
            break;
        case CCheckRule::ETime::Newer:
            if (target.timeModified <= source.timeModified)
                return false;
            break;
        case CCheckRule::ETime::Same:
            if (target.timeModified != source.timeModified)
                return false;
            break;
        }
        if (m_rule.m_nSizeAtLeast && target.nSize < *m_rule.m_nSizeAtLeast)
            return false;
        if (m_rule.m_nSizeAtMost && target.nSize > *m_rule.m_nSizeAtMost)
            return false;
        switch (m_rule.m_ePlace) {
        case CCheckRule::EPlace::Any:
            break;
        case CCheckRule::EPlace::Below:
        case CCheckRule::EPlace::NotBelow:
            if (IsAtOrBelow(target.folder, m_place) !=
                (m_rule.m_ePlace == CCheckRule::EPlace::Below))
                return false;
            break;
        }
        if (!m_arrExtensions.empty()) {
            const std::string_view extension = GetExtension(target.name);
            if (std::none_of(m_arrExtensions.begin(), m_arrExtensions.end(),
                             [extension](const std::string& listed) {
                                 return CompareNoCase(extension, listed) == 0;
                             }))
                return false;
        }
        if (!Holds(m_rule.m_eName, CompareNoCase(source.name, target.name) == 0))
            return false;
        if (m_rule.m_eFolder != CCheckRule::ERelation::Any &&
            !Holds(m_rule.m_eFolder,
                   CompareNoCase(PathBelowRoot(source.folder, source.nRootLength),
                                 PathBelowRoot(target.folder, target.nRootLength)) == 0))
            return false;
        return m_pattern.IsEmpty() ||
               m_pattern.MatchesPathOrAbove(PathBelowRoot(target.folder, target.nRootLength),
                                            target.name);
    }

private:
    /// Whether a relation condition holds, given whether the two are the same.
    static bool Holds(CCheckRule::ERelation relation, bool bSame) {
        switch (relation) {
        case CCheckRule::ERelation::Any:
            return true;
        case CCheckRule::ERelation::Same:
            return bSame;
        case CCheckRule::ERelation::Other:
            return !bSame;
        }
        return true;
    }

    const CCheckRule& m_rule;
    std::string_view m_place;
    std::vector<std::string> m_arrExtensions;
    CPathPatterns m_pattern;
};

/// Whether target `a` (row `nRowA`) comes before target `b` (row `nRowB`) in the order of
/// "leave one": the order's key, then folder and name by bytes, then the row.
bool ComesFirst(CCheckRule::ELeaveOne order, const CRuleFile& a, std::size_t nRowA,
                const CRuleFile& b, std::size_t nRowB) {
    const auto length = [](const CRuleFile& file) { return file.folder.size() + file.name.size(); };
    int nOrder = 0;
    switch (order) {
    case CCheckRule::ELeaveOne::No:
        break;
    case CCheckRule::ELeaveOne::Oldest:
        nOrder = a.timeModified < b.timeModified ? -1 : a.timeModified > b.timeModified ? 1 : 0;
        break;
    case CCheckRule::ELeaveOne::Newest:
        nOrder = a.timeModified > b.timeModified ? -1 : a.timeModified < b.timeModified ? 1 : 0;
        break;
    case CCheckRule::ELeaveOne::ShortestPath:
        nOrder = length(a) < length(b) ? -1 : length(a) > length(b) ? 1 : 0;
        break;
    case CCheckRule::ELeaveOne::LongestPath:
        nOrder = length(a) > length(b) ? -1 : length(a) < length(b) ? 1 : 0;
        break;
    case CCheckRule::ELeaveOne::FirstByName:
        nOrder = CompareNoCase(a.name, b.name);
        break;
    }
    if (nOrder == 0)
        nOrder = CompareExact(a.folder, b.folder);
    if (nOrder == 0)
        nOrder = CompareExact(a.name, b.name);
    return nOrder != 0 ? nOrder < 0 : nRowA < nRowB;
}

} // namespace

bool CCheckRule::Validate(std::string& strError) const {
    if (m_ePlace != EPlace::Any && !m_strPlace.starts_with('/')) {
        strError = m_strPlace.empty() ? "the rule's place names no folder"
                                      : "the rule's place is not an absolute folder: " + m_strPlace;
        return false;
    }
    if (!m_strPattern.empty()) {
        CPathPatterns pattern;
        if (!pattern.Add(m_strPattern, strError))
            return false;
    }
    if (m_nSizeAtLeast && m_nSizeAtMost && *m_nSizeAtLeast > *m_nSizeAtMost) {
        strError = "the rule's smallest size (" + std::to_string(*m_nSizeAtLeast) +
                   " bytes) lies above its largest (" + std::to_string(*m_nSizeAtMost) + " bytes)";
        return false;
    }
    for (const std::string& extension : m_arrExtensions) {
        if (extension.empty() || extension == "." ||
            extension.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
            strError = "the rule lists an extension no name can have: '" + extension + "'";
            return false;
        }
    }
    return true;
}

bool EvaluateRule(const ICheckRows& rows, const CCheckRule& rule, const std::vector<bool>& checked,
                  CRuleResult& result, std::string& strError) {
    result = CRuleResult();
    if (!rule.Validate(strError))
        return false;
    const CCompiledRule compiled(rule);
    const std::size_t nRows = rows.RowCount();
    const auto isChecked = [&checked](std::size_t nRow) {
        return nRow < checked.size() && checked[nRow];
    };
    const CCheckRule::EMode mode = rule.m_eMode;
    CRuleRow row;
    for (std::size_t nRow = 0; nRow < nRows; ++nRow) {
        rows.Row(nRow, row);
        if (!compiled.Meets(row))
            continue;
        switch (mode) {
        case CCheckRule::EMode::Check:
            break;
        case CCheckRule::EMode::Uncheck:
        case CCheckRule::EMode::Add:
            // Only what changes: checked rows to uncheck, unchecked ones to add.
            if (isChecked(nRow) != (mode == CCheckRule::EMode::Uncheck))
                continue;
            break;
        }
        result.arrRows.push_back(static_cast<std::uint32_t>(nRow));
    }
    if (rule.m_eLeaveOne == CCheckRule::ELeaveOne::No || mode == CCheckRule::EMode::Uncheck ||
        result.arrRows.empty())
        return true;

    // Which target files go: those the rule checks, and with Add those checked already.
    const std::size_t nTargets = rows.TargetCount();
    std::vector<bool> going(nTargets);
    std::vector<bool> goingAlready(nTargets);
    for (const std::uint32_t nRow : result.arrRows) {
        rows.Row(nRow, row);
        going[row.nTargetKey] = true;
    }
    if (mode == CCheckRule::EMode::Add) {
        for (std::size_t nRow = 0; nRow < std::min(nRows, checked.size()); ++nRow) {
            if (checked[nRow]) {
                rows.Row(nRow, row);
                going[row.nTargetKey] = true;
                goingAlready[row.nTargetKey] = true;
            }
        }
    }
    // A source keeps one when every target file of it goes.
    std::vector<bool> allGo(rows.SourceCount(), true);
    for (std::size_t nRow = 0; nRow < nRows; ++nRow) {
        rows.Row(nRow, row);
        if (!going[row.nTargetKey])
            allGo[row.nSourceKey] = false;
    }
    constexpr std::uint32_t NoRow = UINT32_MAX;
    std::vector<std::uint32_t> kept(rows.SourceCount(), NoRow);
    CRuleRow best;
    for (const std::uint32_t nRow : result.arrRows) {
        rows.Row(nRow, row);
        if (!allGo[row.nSourceKey] || goingAlready[row.nTargetKey])
            continue;
        std::uint32_t& nKept = kept[row.nSourceKey];
        if (nKept != NoRow) {
            rows.Row(nKept, best);
            if (!ComesFirst(rule.m_eLeaveOne, row.target, nRow, best.target, nKept))
                continue;
        }
        nKept = nRow;
    }
    // A kept file stays unchecked under every source it has a row under.
    std::vector<bool> keptFile(nTargets);
    for (const std::uint32_t nRow : kept) {
        if (nRow != NoRow) {
            rows.Row(nRow, row);
            keptFile[row.nTargetKey] = true;
        }
    }
    const auto newEnd =
        std::remove_if(result.arrRows.begin(), result.arrRows.end(), [&](std::uint32_t nRow) {
            rows.Row(nRow, row);
            return keptFile[row.nTargetKey];
        });
    result.nLeft = static_cast<std::size_t>(result.arrRows.end() - newEnd);
    result.arrRows.erase(newEnd, result.arrRows.end());
    return true;
}

void ApplyRuleResult(CCheckRule::EMode mode, const CRuleResult& result, std::size_t nRows,
                     std::vector<bool>& checked) {
    if (checked.size() < nRows)
        checked.resize(nRows);
    switch (mode) {
    case CCheckRule::EMode::Check:
        std::fill(checked.begin(), checked.end(), false);
        for (const std::uint32_t nRow : result.arrRows)
            checked[nRow] = true;
        break;
    case CCheckRule::EMode::Add:
        for (const std::uint32_t nRow : result.arrRows)
            checked[nRow] = true;
        break;
    case CCheckRule::EMode::Uncheck:
        for (const std::uint32_t nRow : result.arrRows)
            checked[nRow] = false;
        break;
    }
}

// The stored form.

namespace {

constexpr std::string_view ModeNames[] = {"check", "uncheck", "add"};
constexpr std::string_view TimeNames[] = {"any", "older", "newer", "same"};
constexpr std::string_view RelationNames[] = {"any", "same", "other"};
constexpr std::string_view PlaceNames[] = {"any", "below", "not-below"};
constexpr std::string_view LeaveOneNames[] = {
    "no", "oldest", "newest", "shortest-path", "longest-path", "first-by-name"};

void AppendEscaped(std::string_view value, std::string& out) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '%' || c == ';' || c == '=' || c == ',') {
            out += '%';
            out += Hex[b >> 4];
            out += Hex[b & 0xF];
        } else {
            out += c;
        }
    }
}

bool Unescape(std::string_view value, std::string& out) {
    out.clear();
    const auto hexValue = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 2 >= value.size())
            return false;
        const int nHigh = hexValue(value[i + 1]);
        const int nLow = hexValue(value[i + 2]);
        if (nHigh < 0 || nLow < 0)
            return false;
        out += static_cast<char>(nHigh * 16 + nLow);
        i += 2;
    }
    return true;
}

template <typename TEnum, std::size_t N>
void AppendPart(std::string& out, std::string_view key, TEnum value,
                const std::string_view (&names)[N]) {
    if (static_cast<std::size_t>(value) == 0)
        return;
    out += out.empty() ? "" : ";";
    out += key;
    out += '=';
    out += names[static_cast<std::size_t>(value)];
}

void AppendText(std::string& out, std::string_view key, std::string_view value) {
    out += out.empty() ? "" : ";";
    out += key;
    out += '=';
    AppendEscaped(value, out);
}

template <typename TEnum, std::size_t N>
bool ReadName(std::string_view value, const std::string_view (&names)[N], TEnum& out) {
    const auto* it = std::find(std::begin(names), std::end(names), value);
    if (it == std::end(names))
        return false;
    out = static_cast<TEnum>(it - std::begin(names));
    return true;
}

template <std::size_t N> std::string Choices(const std::string_view (&names)[N]) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i)
        text += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(names[i]);
    return text;
}

bool ReadSize(std::string_view value, std::optional<std::uint64_t>& out) {
    std::uint64_t n = 0;
    const auto [pEnd, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || error != std::errc() || pEnd != value.data() + value.size())
        return false;
    out = n;
    return true;
}

} // namespace

std::string CCheckRule::ToString() const {
    std::string out;
    AppendPart(out, "mode", m_eMode, ModeNames);
    AppendPart(out, "time", m_eTime, TimeNames);
    AppendPart(out, "name", m_eName, RelationNames);
    AppendPart(out, "folder", m_eFolder, RelationNames);
    AppendPart(out, "place", m_ePlace, PlaceNames);
    if (!m_strPlace.empty())
        AppendText(out, "place-folder", m_strPlace);
    if (!m_strPattern.empty())
        AppendText(out, "pattern", m_strPattern);
    if (m_nSizeAtLeast)
        AppendText(out, "size-min", std::to_string(*m_nSizeAtLeast));
    if (m_nSizeAtMost)
        AppendText(out, "size-max", std::to_string(*m_nSizeAtMost));
    if (!m_arrExtensions.empty()) {
        out += out.empty() ? "extensions=" : ";extensions=";
        for (std::size_t i = 0; i < m_arrExtensions.size(); ++i) {
            out += i == 0 ? "" : ",";
            AppendEscaped(m_arrExtensions[i], out);
        }
    }
    AppendPart(out, "leave-one", m_eLeaveOne, LeaveOneNames);
    return out;
}

bool CCheckRule::Parse(std::string_view text, CCheckRule& rule, std::string& strError) {
    CCheckRule read;
    std::string value;
    std::size_t nStart = 0;
    while (nStart <= text.size()) {
        const std::size_t nEnd = std::min(text.find(';', nStart), text.size());
        const std::string_view part = text.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (part.empty())
            continue;
        const std::size_t nEqual = part.find('=');
        if (nEqual == std::string_view::npos) {
            strError = "bad part of a check rule (no '='): " + std::string(part);
            return false;
        }
        const std::string_view key = part.substr(0, nEqual);
        const std::string_view raw = part.substr(nEqual + 1);
        const auto bad = [&](std::string_view expected) {
            strError = "bad value for '" + std::string(key) + "' in a check rule: '" +
                       std::string(raw) + "' (" + std::string(expected) + ")";
            return false;
        };
        if (key == "mode") {
            if (!ReadName(raw, ModeNames, read.m_eMode))
                return bad(Choices(ModeNames));
        } else if (key == "time") {
            if (!ReadName(raw, TimeNames, read.m_eTime))
                return bad(Choices(TimeNames));
        } else if (key == "name" || key == "folder") {
            if (!ReadName(raw, RelationNames, key == "name" ? read.m_eName : read.m_eFolder))
                return bad(Choices(RelationNames));
        } else if (key == "place") {
            if (!ReadName(raw, PlaceNames, read.m_ePlace))
                return bad(Choices(PlaceNames));
        } else if (key == "place-folder" || key == "pattern") {
            if (!Unescape(raw, value))
                return bad("a '%' not followed by two hexadecimal digits");
            (key == "pattern" ? read.m_strPattern : read.m_strPlace) = value;
        } else if (key == "size-min" || key == "size-max") {
            if (!ReadSize(raw, key == "size-min" ? read.m_nSizeAtLeast : read.m_nSizeAtMost))
                return bad("a number of bytes");
        } else if (key == "extensions") {
            read.m_arrExtensions.clear();
            std::size_t nItem = 0;
            while (nItem <= raw.size()) {
                const std::size_t nComma = std::min(raw.find(',', nItem), raw.size());
                if (!Unescape(raw.substr(nItem, nComma - nItem), value))
                    return bad("a '%' not followed by two hexadecimal digits");
                read.m_arrExtensions.push_back(value);
                nItem = nComma + 1;
            }
        } else if (key == "leave-one") {
            if (!ReadName(raw, LeaveOneNames, read.m_eLeaveOne))
                return bad(Choices(LeaveOneNames));
        }
    }
    if (!read.Validate(strError))
        return false;
    rule = std::move(read);
    return true;
}
