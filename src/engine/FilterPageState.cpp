#include "engine/FilterPageState.h"

#include "platform/Numbers.h"
#include "platform/TimeFormat.h"

#include <ctime>

CFilterPageState::CFilterPageState() {
    SetPickers(static_cast<std::int64_t>(std::time(nullptr)));
}

void CFilterPageState::SetPickers(std::int64_t time) {
    const CLocalTime local = ToLocalTime(time);
    m_dateFrom = {local.year, local.month, local.day};
    m_timeFrom = {local.hour, local.minute, local.second};
    m_dateTo = m_dateFrom;
    m_timeTo = m_timeFrom;
}

void CFilterPageState::ClickAllFiles() {
    m_bAllFiles = m_bAllFiles ? 0 : 1;
    m_bFiltersActive = m_bFiltersActive ? 0 : 1;
}

void CFilterPageState::ClickModifiedBetween() {
    m_bModifiedBetween = m_bModifiedBetween ? 0 : 1;
}

void CFilterPageState::ClickSize() {
    m_bSize = m_bSize ? 0 : 1;
}

void CFilterPageState::Reset() {
    m_bAllFiles = 1;
    m_bFiltersActive = 0;
    m_bModifiedBetween = 0;
    m_bSize = 0;
}

void CFilterPageState::Snapshot(CFilterSettings& filter) const {
    filter.all = m_bAllFiles;
    if (m_bAllFiles == 1)
        return;
    filter.side = m_nSide;
    filter.byDate = m_bModifiedBetween;
    if (m_bModifiedBetween == 1) {
        // The window runs from the first instant the clock shows the start to the last
        // instant before it shows a reading past the end, so that a whole day (00:00:00 to
        // 23:59:59) is that day as the zone has it: its repeated hour in, a skipped midnight
        // out, and nothing at all for a date the zone left out.
        filter.from =
            FirstInstantAtOrAfter({m_dateFrom.year, m_dateFrom.month, m_dateFrom.day,
                                   m_timeFrom.hour, m_timeFrom.minute, m_timeFrom.second});
        filter.to = FirstInstantAtOrAfter({m_dateTo.year, m_dateTo.month, m_dateTo.day,
                                           m_timeTo.hour, m_timeTo.minute, m_timeTo.second + 1}) -
                    1;
    }
    filter.bySize = m_bSize;
    if (m_bSize == 1) {
        filter.relation = m_nRelation;
        filter.bytes = ParseAtol(m_strBytes);
    }
}
