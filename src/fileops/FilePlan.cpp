#include "fileops/FilePlan.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <unordered_map>

namespace {

/// The source roots of a run, longest first, for entries that do not say where their root
/// ends: the first root that holds a path is the one it was found under.
class CSourceRoots {
public:
    explicit CSourceRoots(std::span<const std::string> roots) {
        for (const std::string& root : roots) {
            std::string_view trimmed = root;
            while (trimmed.size() > 1 && trimmed.back() == '/')
                trimmed.remove_suffix(1);
            m_roots.emplace_back(trimmed);
        }
        std::sort(m_roots.begin(), m_roots.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }

    /// Where the file of `entry` goes inside the destination folder: its part below its root,
    /// its name when its root is the file itself, nullopt when no root holds it. A root holds a
    /// path by whole names only: "/a/b" holds "/a/b/x" but not "/a/bc/x".
    [[nodiscard]] std::optional<std::string_view> Below(const CFileEntry& entry) const {
        const std::string_view path = entry.m_strPath;
        if (entry.m_nRootLength != 0 && entry.m_nRootLength < path.size()) {
            std::string_view below = path.substr(entry.m_nRootLength);
            while (!below.empty() && below.front() == '/')
                below.remove_prefix(1);
            return below;
        }
        for (const std::string& root : m_roots) {
            if (path == root)
                return NameOf(path);
            if (root == "/" && path.size() > 1 && path.front() == '/')
                return path.substr(1);
            if (path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/')
                return path.substr(root.size() + 1);
        }
        return std::nullopt;
    }

private:
    std::vector<std::string> m_roots;
};

} // namespace

std::optional<CFileEntry> CFilePlan::SourceOf(const CResultStore& store, const CFileEntry& target) {
    const std::int64_t nSource = target.m_nSourceNumber;
    CFileEntry source;
    if (nSource < 0 || nSource > UINT32_MAX ||
        !store.Entry(EResultList::Source, static_cast<std::uint32_t>(nSource), source))
        return std::nullopt;
    return source;
}

CFilePlan CFilePlan::OfTargets(const CResultStore& store, std::vector<const CFileEntry*> checked) {
    CFilePlan plan;
    plan.m_steps.reserve(checked.size());
    for (const CFileEntry* pEntry : checked)
        plan.m_steps.push_back({pEntry, SourceOf(store, *pEntry), {}, {}});
    return plan;
}

CFilePlan CFilePlan::OfCopies(std::vector<const CFileEntry*> checked,
                              std::span<const std::string> roots) {
    const CSourceRoots sourceRoots(roots);
    CFilePlan plan;
    plan.m_steps.reserve(checked.size());
    // The first file for each place, by its path.
    std::unordered_map<std::string_view, const CFileEntry*> firstOfPlace;
    for (const CFileEntry* pEntry : checked) {
        CFileStep step{pEntry, std::nullopt, {}, {}};
        const std::optional<std::string_view> below = sourceRoots.Below(*pEntry);
        if (!below || below->empty()) {
            step.strRefusal = "it lies below none of the searched source folders";
        } else {
            step.strBelow = *below;
            const auto [it, bFirst] = firstOfPlace.emplace(*below, pEntry);
            if (!bFirst)
                step.strRefusal = "another checked file, " + it->second->m_strPath +
                                  ", would be copied to the same place";
        }
        plan.m_steps.push_back(std::move(step));
    }
    return plan;
}

std::vector<const CFileEntry*> CFilePlan::Entries() const {
    std::vector<const CFileEntry*> entries;
    entries.reserve(m_steps.size());
    for (const CFileStep& step : m_steps)
        entries.push_back(step.pFile);
    return entries;
}
