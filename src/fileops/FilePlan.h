#pragma once

#include "engine/ResultStore.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// One checked file of a command, planned before anything is asked or done: the entry, which
/// holds what the search recorded of the file (identity, size, times, stamp, root and the
/// identities of its folders), its source, and for a copy where it goes below the destination.
/// Nothing here looks at the disk: the executor does, after the questions.
struct CFileStep {
    /// The checked row's entry (not owned: the command holds the entries of its rows).
    const CFileEntry* pFile = nullptr;
    /// A delete or move: the source the file was found similar to, made from the store;
    /// nullopt when it is no longer among the results.
    std::optional<CFileEntry> source;
    /// A copy: where the file goes below the destination folder ("DCIM/100/a.jpg").
    std::string strBelow;
    /// Why the step is left alone before anything is asked, or empty when it may go.
    std::string strRefusal;
};

/// The steps of one command over the checked rows, in row order.
class CFilePlan {
public:
    /// Delete or move the files of checked target entries: each with its source.
    static CFilePlan OfTargets(const CResultStore& store, std::vector<const CFileEntry*> checked);
    /// Copy the files of checked unmatched entries into a folder, each to its path below its
    /// root: `/card/DCIM/a.jpg` of the root `/card` goes to `DCIM/a.jpg`, a root that is one
    /// file to its name. An entry that does not say where its root ends belongs to the longest
    /// of `roots` (absolute, normalised) that holds its path by whole names. A file below no
    /// root, and the second of two files for one place, are refused.
    static CFilePlan OfCopies(std::vector<const CFileEntry*> checked,
                              std::span<const std::string> roots);

    /// The source entry of a target entry, made from `store`; nullopt when the source is not
    /// among its results.
    [[nodiscard]] static std::optional<CFileEntry> SourceOf(const CResultStore& store,
                                                            const CFileEntry& target);

    [[nodiscard]] const std::vector<CFileStep>& Steps() const { return m_steps; }
    /// The checked entries, in row order.
    [[nodiscard]] std::vector<const CFileEntry*> Entries() const;

private:
    std::vector<CFileStep> m_steps;
};
