#include "engine/SearchOptions.h"

#include <algorithm>

std::int32_t& CSearchOptions::Flag(EOption option) {
    switch (option) {
    case Name:
        return m_bName;
    case Extension:
        return m_bExtension;
    case Size:
        return m_bSize;
    case Created:
        return m_bCreated;
    case Modified:
        return m_bModified;
    case Content:
        return m_bContent;
    case Path:
        return m_bPath;
    case SkipSimilarToItself:
        return m_bSkipSimilarToItself;
    case SearchWithinResults:
        return m_bSearchWithinResults;
    }
    return m_bName;
}

std::int32_t CSearchOptions::Flag(EOption option) const {
    return const_cast<CSearchOptions*>(this)->Flag(option);
}

std::int32_t CSearchOptions::Click(EOption option) {
    if (option == SearchWithinResults && !m_bSearchWithinResultsAvailable)
        return 0;
    std::int32_t& flag = Flag(option);
    flag = flag ? 0 : 1;
    return flag;
}

void CSearchOptions::Reset() {
    for (int i = 0; i < OptionCount; ++i)
        Flag(static_cast<EOption>(i)) = 0;
    m_bSearchWithinResultsAvailable = false;
}

bool CSearchOptions::HasCriterion() const {
    return m_bName || m_bExtension || m_bSize || m_bCreated || m_bModified || m_bContent || m_bPath;
}

std::int64_t CSearchOptions::TimeTolerance() const {
    return std::clamp<std::int64_t>(m_nTimeTolerance, 0, MaxTimeTolerance);
}

void CSearchOptions::UpdateSearchWithinResults(long long nSourceRows, long long nTargetRows) {
    if (nSourceRows > 0 && nTargetRows > 0) {
        m_bSearchWithinResultsAvailable = true;
        return;
    }
    m_bSearchWithinResults = 0;
    m_bSearchWithinResultsAvailable = false;
}
