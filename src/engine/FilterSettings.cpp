#include "engine/FilterSettings.h"

namespace {

/// Rules 4 to 7 of the tests, for a page that is on and applies to the side: true when every
/// test the page has switched on holds.
bool AllTestsHold(const CFilterSettings& filter, std::int64_t timeModified, std::uint64_t nSize) {
    const bool bDate =
        filter.byDate == 1 && filter.from <= timeModified && timeModified <= filter.to;
    if (filter.bySize == 0)
        return bDate;
    if (filter.byDate == 1 && !bDate)
        return false;
    const auto nBytes = static_cast<std::uint64_t>(filter.bytes);
    switch (filter.relation) {
    case 0:
        return nSize == nBytes;
    case 1:
        return nSize >= nBytes;
    case 2:
        return nSize <= nBytes;
    default:
        return false;
    }
}

/// Rules 1 to 3: the page is off, has no test switched on, or applies to the other side.
bool PageStandsAside(const CFilterSettings& filter, std::int32_t nSide) {
    if (filter.all == 1)
        return true;
    if (filter.byDate == 0 && filter.bySize == 0)
        return true;
    return filter.side != 0 && filter.side != nSide;
}

} // namespace

bool PassesInclude(const CFilterSettings& filter, std::int32_t nSide, std::int64_t timeModified,
                   std::uint64_t nSize) {
    if (PageStandsAside(filter, nSide))
        return true;
    return AllTestsHold(filter, timeModified, nSize);
}

bool IsExcluded(const CFilterSettings& filter, std::int32_t nSide, std::int64_t timeModified,
                std::uint64_t nSize) {
    if (PageStandsAside(filter, nSide))
        return false;
    return AllTestsHold(filter, timeModified, nSize);
}
