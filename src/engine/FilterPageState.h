#pragma once

#include "engine/FilterSettings.h"

#include <cstdint>
#include <string>

/// The state of an Include or Exclude page without its widgets: the flags, the values the
/// controls show, and the enabling rules. The window's page mirrors it in its controls and
/// writes every change of a control back here; the command line fills one from its arguments.
class CFilterPageState {
public:
    struct CDate {
        int year = 1970;
        int month = 1;
        int day = 1;
        bool operator==(const CDate&) const = default;
    };
    struct CTimeOfDay {
        int hour = 0;
        int minute = 0;
        int second = 0;
        bool operator==(const CTimeOfDay&) const = default;
    };

    /// A freshly initialised page: all files, "Source and target", "Exactly equal to", an
    /// empty bytes field, and the four pickers at the current local date and time.
    CFilterPageState();

    std::int32_t m_bAllFiles = 1;
    std::int32_t m_bModifiedBetween = 0;
    std::int32_t m_bSize = 0;
    /// Always the complement of `m_bAllFiles`.
    std::int32_t m_bFiltersActive = 0;

    /// Selection of "Filter for": 0 "Source and target", 1 "Only source", 2 "Only target".
    int m_nSide = 0;
    /// Selection of the size relation: 0 "Exactly equal to", 1 "No less than", 2 "No more than".
    int m_nRelation = 0;
    /// The text of the bytes field, as typed.
    std::string m_strBytes;
    CDate m_dateFrom;
    CTimeOfDay m_timeFrom;
    CDate m_dateTo;
    CTimeOfDay m_timeTo;

    /// Sets all four pickers to the local date and time of `time` (seconds since 1970).
    void SetPickers(std::int64_t time);

    void ClickAllFiles();
    void ClickModifiedBetween();
    void ClickSize();
    /// Back to all files with both tests unchecked; the combos, pickers and bytes text stay.
    void Reset();

    [[nodiscard]] bool IsSideEnabled() const { return m_bAllFiles == 0; }
    [[nodiscard]] bool IsModifiedBetweenEnabled() const { return m_bFiltersActive == 1; }
    [[nodiscard]] bool ArePickersEnabled() const {
        return m_bFiltersActive == 1 && m_bModifiedBetween == 1;
    }
    [[nodiscard]] bool IsSizeEnabled() const { return m_bFiltersActive == 1; }
    [[nodiscard]] bool IsSizeValueEnabled() const { return m_bFiltersActive == 1 && m_bSize == 1; }

    /// Takes the snapshot a run applies. With all files on only `all` is written and the other
    /// fields of `filter` keep their earlier values. The pickers are read as local time
    /// (`FirstInstantAtOrAfter`): `from` is the first instant the clock shows the start
    /// reading, `to` the last instant before it shows a reading past the end one, so a window
    /// of whole days holds exactly those days as the time-zone database defines them, and one
    /// that lies wholly in a skipped stretch of time is empty (`to` < `from`).
    void Snapshot(CFilterSettings& filter) const;
};
