#pragma once

#include "engine/PathPatterns.h"

#include <cstdint>

/// The nine switches of the Options page: the seven similarity criteria and the two switches
/// that change how a run proceeds. The window's Options page holds one of these and mirrors it
/// in its check boxes; the engine reads the flags live, through a reference, before and during
/// a run (the page is disabled while a run lasts, so they cannot change under it).
///
/// Flags are 0 or 1. The flag is the master copy: a click inverts the flag, and the page then
/// writes it back to its box.
class CSearchOptions {
public:
    /// The switches in the order of their boxes.
    enum EOption : int {
        Name,
        Extension,
        Size,
        Created,
        Modified,
        Content,
        Path,
        SkipSimilarToItself,
        SearchWithinResults,
    };
    static constexpr int OptionCount = 9;
    /// The criteria come first: the switches below `CriterionCount` are the criteria.
    static constexpr int CriterionCount = Path + 1;

    std::int32_t m_bName = 0;
    std::int32_t m_bExtension = 0;
    std::int32_t m_bSize = 0;
    std::int32_t m_bCreated = 0;
    std::int32_t m_bModified = 0;
    std::int32_t m_bContent = 0;
    /// The paths below the two search roots are the same, folder by folder and the name, under
    /// the rule of Name (case and the encoding of accents do not count): "Photos/2019/a.jpg"
    /// below one root and "photos/2019/A.JPG" below another.
    std::int32_t m_bPath = 0;
    /// A file is never paired with the very same file (same device and inode).
    std::int32_t m_bSkipSimilarToItself = 0;
    /// Start narrows the previous results instead of searching the file system.
    std::int32_t m_bSearchWithinResults = 0;

    /// Whether the "Search within results" box may be used: only after a run that left both
    /// result lists non-empty.
    bool m_bSearchWithinResultsAvailable = false;

    /// With Content: empty files take part too. Off, they are left out on both sides, since
    /// they hold no content to lose or to keep, and every empty source file would pair with
    /// every empty target file. No effect without Content. Not one of the nine switches: the
    /// window keeps it in the profile, and `Reset` leaves it as it is.
    std::int32_t m_bIncludeEmpty = 0;

    /// What a new search leaves out of both sets ("Leave out"): a folder that matches is not
    /// entered, a file that matches not listed. Starts as the defaults, which a profile that
    /// keeps no list of its own gets too; like `m_bIncludeEmpty`, `Reset` leaves it as it is.
    CPathPatterns m_leftOut = CPathPatterns::WithDefaults();

    /// How many seconds apart the times of Created and Modified may be and still count as the
    /// same: 0 compares them exactly, 2 takes in copies on FAT and exFAT, which keep times to
    /// 2 seconds. Values below 0 count as 0, above `MaxTimeTolerance` as that. Like
    /// `m_bIncludeEmpty` a lasting choice that the window keeps in the profile; `Reset` leaves
    /// it, and with it `m_bIgnoreHourShifts`.
    std::int32_t m_nTimeTolerance = 0;
    /// A day: the most a time criterion may forgive and still say something.
    static constexpr std::int32_t MaxTimeTolerance = 86400;
    /// Times of Created and Modified also count as the same when they are an hour or half an
    /// hour apart (within the tolerance): a copy made across a change of daylight saving time,
    /// or read where the clock is set to another zone (`TimeShifts` in Similarity.h).
    std::int32_t m_bIgnoreHourShifts = 0;

    /// The window keeps the contents read by one search for the next (the digest cache); on by
    /// default. The engine never reads it: the window hands the cache to the engine when it is
    /// on. Kept in the profile, and `Reset` leaves it.
    std::int32_t m_bRememberContents = 1;

    /// The flag of a switch, by its position.
    [[nodiscard]] std::int32_t& Flag(EOption option);
    [[nodiscard]] std::int32_t Flag(EOption option) const;

    /// A click on a box: inverts its flag and returns the new value. A click on the
    /// unavailable "Search within results" box changes nothing and returns 0.
    std::int32_t Click(EOption option);

    /// All nine flags become 0 and "Search within results" becomes unavailable;
    /// `m_bIncludeEmpty`, the left-out list, the time tolerance, the hour shifts and
    /// `m_bRememberContents` stay.
    void Reset();

    /// True when at least one of the seven criteria is on; the two additional switches do not
    /// count. The caller shows the refusal when it is false.
    [[nodiscard]] bool HasCriterion() const;

    /// The tolerance in force, `m_nTimeTolerance` brought into 0..`MaxTimeTolerance`.
    [[nodiscard]] std::int64_t TimeTolerance() const;
    /// Whether the times of Created and Modified compare other than exactly: a tolerance above
    /// 0 or hour shifts ignored.
    [[nodiscard]] bool ComparesTimesLoosely() const {
        return m_nTimeTolerance > 0 || m_bIgnoreHourShifts != 0;
    }

    /// Whether a run leaves the empty files of both sets out: with Content, unless
    /// `m_bIncludeEmpty` takes them in.
    [[nodiscard]] bool LeavesOutEmptyFiles() const { return m_bContent && !m_bIncludeEmpty; }

    /// After a run that reached its summary: "Search within results" stays as it is when both
    /// lists have rows, otherwise it is switched off and made unavailable.
    void UpdateSearchWithinResults(long long nSourceRows, long long nTargetRows);
};
