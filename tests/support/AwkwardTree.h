#pragma once

#include "engine/FilterPageState.h"
#include "engine/SearchEngine.h"
#include "support/TempTree.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TovTest {

/// Whether some files of an awkward tree get a size of their own.
enum class EOwnSizes : std::uint8_t {
    None,
    /// One file in five has a size no other file has: only a loose criterion pairs it, and no
    /// content stage is ever asked about it.
    OneInFive,
};

/// Writes `nFiles` files below `top` of `tree` with many collisions in every criterion: few
/// names in several letter cases, names without a dot and dot-files, non-UTF-8 names, few sizes,
/// few contents per size (empty ones among them) and few modification times. The same `nSeed`
/// gives the same tree.
void MakeAwkwardTree(CTempTree& tree, const std::string& top, unsigned nSeed, int nFiles,
                     EOwnSizes ownSizes = EOwnSizes::None);

/// The roots the awkward-tree tests search: three folders of "src" and the file "single.txt" as
/// sources; "dst" and "single.txt" as targets, or the sources themselves with `bSameFolder`.
[[nodiscard]] CSearchRoots AwkwardRoots(const CTempTree& tree, bool bSameFolder);

/// Filters that cut into an awkward tree from both sides: sources of fewer than `pszMinBytes`
/// bytes are left out, and targets modified at the tree's last modification time.
void SetAwkwardFilters(CFilterPageState& include, CFilterPageState& exclude,
                       const char* pszMinBytes);

} // namespace TovTest
