#include "engine/Similarity.h"

#include "platform/Text.h"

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

CFileFacts FactsOf(const CFileEntry& entry) {
    return {entry.m_strName,     entry.m_nSize,   entry.m_timeModified,
            entry.m_timeCreated, entry.m_nDevice, entry.m_nInode};
}

CFileFacts FactsOf(const CFileSet& set, std::size_t i) {
    const CFileSet::CFile& file = set.File(i);
    return {set.Name(i),      file.nSize,        file.timeModified,
            file.timeCreated, set.Id(i).nDevice, file.nInode};
}

CFileFacts FactsOf(const CFileSet& set, std::size_t i, const CSearchOptions& options) {
    const CFileSet::CFile& file = set.File(i);
    const bool bNamed = options.m_bName || options.m_bExtension;
    return {bNamed ? set.Name(i) : std::string_view(),
            file.nSize,
            file.timeModified,
            file.timeCreated,
            set.Id(i).nDevice,
            file.nInode};
}

bool MatchesCheapCriteria(const CSearchOptions& options, const CFileFacts& source,
                          const CFileFacts& target) {
    if (options.m_bSkipSimilarToItself && source.nDevice == target.nDevice &&
        source.nInode == target.nInode)
        return false;
    if (options.m_bName && CompareNoCase(GetBaseName(source.name), GetBaseName(target.name)) != 0)
        return false;
    if (options.m_bExtension &&
        CompareNoCase(GetExtension(source.name), GetExtension(target.name)) != 0)
        return false;
    if (options.m_bSize && source.nSize != target.nSize)
        return false;
    if (options.m_bCreated && source.timeCreated != target.timeCreated)
        return false;
    if (options.m_bModified && source.timeModified != target.timeModified)
        return false;
    return true;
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
    if (options.m_bSize || options.m_bContent)
        AppendNumber(file.nSize, key);
    if (options.m_bCreated)
        AppendNumber(static_cast<std::uint64_t>(file.timeCreated), key);
    if (options.m_bModified)
        AppendNumber(static_cast<std::uint64_t>(file.timeModified), key);
}
