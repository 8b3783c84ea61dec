#pragma once

#include "engine/FilterPageState.h"
#include "engine/SearchEngine.h"
#include "engine/SearchOptions.h"

#include <string>
#include <vector>

namespace TovTest {

/// What comparing every source with every target finds, with paths relative to a root.
struct CNestedLoopResult {
    /// "source -> target", sources in walk order and the targets of each in walk order.
    std::vector<std::string> pairs;
    /// The sources that the filters take in and that have no similar target, in walk order.
    std::vector<std::string> unmatched;
};

/// The reference for the indexed search: lists both sides of `roots` with the same walker the
/// search uses, then runs the plain nested loop over every source and every target that the
/// filters take in (and, by content, that are not empty unless `m_bIncludeEmpty` takes them in),
/// with its own whole-content comparison. Paths are given relative to `root`,
/// which must hold them all. Reads the disk.
[[nodiscard]] CNestedLoopResult NestedLoop(const CSearchOptions& options,
                                           const CFilterPageState& include,
                                           const CFilterPageState& exclude,
                                           const CSearchRoots& roots, const std::string& root);

/// Turns on the criteria whose bits are set in `nBits`, from bit 0 up: name, extension, size,
/// created, modified, content; 1 to 63 runs through every combination.
inline void SetCriteria(CSearchOptions& options, int nBits) {
    options.m_bName = nBits & 1;
    options.m_bExtension = (nBits >> 1) & 1;
    options.m_bSize = (nBits >> 2) & 1;
    options.m_bCreated = (nBits >> 3) & 1;
    options.m_bModified = (nBits >> 4) & 1;
    options.m_bContent = (nBits >> 5) & 1;
}

} // namespace TovTest
