#include "engine/Similarity.h"

#include "platform/Text.h"

#include <algorithm>

namespace {
/// Where the extension of `name` starts: its last dot, unless that dot is one of the dots the
/// name begins with (".bashrc" is a hidden file's whole name, not an extension); npos for none.
std::size_t ExtensionStart(std::string_view name) {
    const std::size_t n = name.rfind('.');
    if (n == std::string_view::npos || name.find_first_not_of('.') > n)
        return std::string_view::npos;
    return n;
}
} // namespace

std::string_view GetBaseName(std::string_view name) {
    const std::size_t n = ExtensionStart(name);
    return n == std::string_view::npos ? name : name.substr(0, n);
}

std::string_view GetExtension(std::string_view name) {
    const std::size_t n = ExtensionStart(name);
    return n == std::string_view::npos ? std::string_view() : name.substr(n);
}

std::string_view FolderBelowRoot(std::string_view folderPath, std::size_t nRootLength) {
    // A root that is not known (0) or does not fit leaves the whole path: such files then
    // match by path only where their folders are the same.
    std::string_view below =
        nRootLength <= folderPath.size() ? folderPath.substr(nRootLength) : folderPath;
    while (!below.empty() && below.front() == '/')
        below.remove_prefix(1);
    while (!below.empty() && below.back() == '/')
        below.remove_suffix(1);
    return below;
}

CFileFacts FactsOf(const CFileEntry& entry) {
    const std::string_view path = entry.m_strPath;
    const std::size_t nSlash = path.rfind('/');
    const std::string_view folder =
        nSlash == std::string_view::npos ? std::string_view() : path.substr(0, nSlash);
    return {entry.m_strName,     entry.m_nSize, entry.m_timeModified,
            entry.m_timeCreated, entry.Id(),    FolderBelowRoot(folder, entry.m_nRootLength)};
}

namespace {
std::string_view FolderBelowRootOf(const CFileSet& set, std::size_t i) {
    const std::uint32_t nFolder = set.File(i).nFolder;
    return FolderBelowRoot(set.FolderPath(nFolder), set.FolderRootLength(nFolder));
}
} // namespace

CFileFacts FactsOf(const CFileSet& set, std::size_t i) {
    const CFileSet::CFile& file = set.File(i);
    return {set.Name(i),      file.nSize, file.timeModified,
            file.timeCreated, set.Id(i),  FolderBelowRootOf(set, i)};
}

CFileFacts FactsOf(const CFileSet& set, std::size_t i, const CSearchOptions& options) {
    const CFileSet::CFile& file = set.File(i);
    const bool bNamed = options.m_bName || options.m_bExtension || options.m_bPath;
    return {bNamed ? set.Name(i) : std::string_view(),
            file.nSize,
            file.timeModified,
            file.timeCreated,
            set.Id(i),
            options.m_bPath ? FolderBelowRootOf(set, i) : std::string_view()};
}

namespace {
/// The next folder name of a path below the root, taken off its front; "a//b" has two.
std::string_view TakeComponent(std::string_view& path) {
    const std::size_t nSlash = path.find('/');
    const std::string_view component = path.substr(0, nSlash);
    path = nSlash == std::string_view::npos ? std::string_view() : path.substr(nSlash + 1);
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return component;
}

/// Path below the root: the same folder names, one by one under the rule of Name, and the
/// same name. Folded one name at a time, so that no folding reaches across a slash.
bool SamePathBelowRoot(const CFileFacts& source, const CFileFacts& target) {
    std::string_view sourceRest = source.folderBelowRoot;
    std::string_view targetRest = target.folderBelowRoot;
    while (!sourceRest.empty() && !targetRest.empty())
        if (CompareNoCase(TakeComponent(sourceRest), TakeComponent(targetRest)) != 0)
            return false;
    return sourceRest.empty() && targetRest.empty() && CompareNoCase(source.name, target.name) == 0;
}
} // namespace

bool MatchesCheapCriteria(const CSearchOptions& options, const CFileFacts& source,
                          const CFileFacts& target) {
    if (options.m_bSkipSimilarToItself && source.id == target.id)
        return false;
    if (options.m_bName && CompareNoCase(GetBaseName(source.name), GetBaseName(target.name)) != 0)
        return false;
    if (options.m_bExtension &&
        CompareNoCase(GetExtension(source.name), GetExtension(target.name)) != 0)
        return false;
    if (options.m_bPath && !SamePathBelowRoot(source, target))
        return false;
    if (options.m_bSize && source.nSize != target.nSize)
        return false;
    if (options.m_bCreated && source.timeCreated != target.timeCreated &&
        !SameTimes(options, source.timeCreated, target.timeCreated))
        return false;
    if (options.m_bModified && source.timeModified != target.timeModified &&
        !SameTimes(options, source.timeModified, target.timeModified))
        return false;
    return true;
}

bool SameTimes(const CSearchOptions& options, std::int64_t source, std::int64_t target) {
    // The distance is taken as an unsigned number, which holds it for any two times; past a
    // day and an hour nothing can match, and below that the signed sums cannot overflow.
    const bool bLater = source >= target;
    const std::uint64_t nApart =
        bLater ? static_cast<std::uint64_t>(source) - static_cast<std::uint64_t>(target)
               : static_cast<std::uint64_t>(target) - static_cast<std::uint64_t>(source);
    const std::int64_t nTolerance = options.TimeTolerance();
    if (nApart <= static_cast<std::uint64_t>(nTolerance))
        return true;
    constexpr std::int64_t LargestShift = std::ranges::max(TimeShifts);
    if (options.m_bIgnoreHourShifts == 0 ||
        nApart > static_cast<std::uint64_t>(CSearchOptions::MaxTimeTolerance + LargestShift))
        return false;
    const std::int64_t nDifference =
        bLater ? static_cast<std::int64_t>(nApart) : -static_cast<std::int64_t>(nApart);
    for (const std::int64_t nShift : TimeShifts) {
        const std::int64_t nOff = nDifference - nShift;
        if (nOff <= nTolerance && nOff >= -nTolerance)
            return true;
    }
    return false;
}

EWindowTime WindowTimeOf(const CSearchOptions& options) {
    if (!options.ComparesTimesLoosely())
        return EWindowTime::None;
    if (options.m_bModified)
        return EWindowTime::Modified;
    return options.m_bCreated ? EWindowTime::Created : EWindowTime::None;
}

namespace {
void AppendNumber(std::uint64_t n, std::string& key) {
    for (int i = 0; i < 8; ++i)
        key += static_cast<char>((n >> (8 * i)) & 0xFF);
}
} // namespace

void AppendIndexKey(const CSearchOptions& options, const CFileFacts& file, std::string& key) {
    // Names never hold a NUL, so it separates the parts unambiguously.
    if (options.m_bName) {
        AppendFoldedKey(GetBaseName(file.name), key);
        key += '\0';
    }
    if (options.m_bExtension) {
        AppendFoldedKey(GetExtension(file.name), key);
        key += '\0';
    }
    if (options.m_bPath) {
        // Each folder name and the name end in a NUL; the numbers after them have a fixed
        // length, so the key still reads back one way.
        std::string_view rest = file.folderBelowRoot;
        while (!rest.empty()) {
            AppendFoldedKey(TakeComponent(rest), key);
            key += '\0';
        }
        AppendFoldedKey(file.name, key);
        key += '\0';
    }
    if (options.m_bSize || options.m_bContent)
        AppendNumber(file.nSize, key);
    // Times that compare loosely are no part of the key: the index finds them by range.
    const bool bTimesInKey = !options.ComparesTimesLoosely();
    if (bTimesInKey && options.m_bCreated)
        AppendNumber(static_cast<std::uint64_t>(file.timeCreated), key);
    if (bTimesInKey && options.m_bModified)
        AppendNumber(static_cast<std::uint64_t>(file.timeModified), key);
}
