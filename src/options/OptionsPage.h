#pragma once

#include "engine/SearchOptions.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QGroupBox;
class QKeyEvent;
class QSpinBox;

/// The first page of the options tab dialog: the seven similarity criteria and the two switches
/// that change how a run proceeds, one check box each, and under Additional "Include empty
/// files" (`CSearchOptions::m_bIncludeEmpty`), which the page keeps in the profile
/// ("Settings"/"IncludeEmptyFiles", off at first start), and "Remember file contents between
/// searches" (`m_bRememberContents`, "Settings"/"RememberContents", on at first start). Right
/// of the criteria, in a group "Created and Modified": "Allow a difference of [ ] seconds"
/// (`m_nTimeTolerance`, "Settings"/"TimeTolerance", 0 at first start) and "Ignore whole-hour
/// differences" (`m_bIgnoreHourShifts`, "Settings"/"IgnoreHourShifts", off at first start).
/// These four are lasting choices: each change writes the profile, and Reset leaves them. A
/// profile written before they existed reads as their first-start values. The seven criteria
/// start as the user last ticked them ("Settings"/"Criteria", written at every click on one of
/// them; Reset and `SetFlag` leave it), all off where the profile holds none. The record
/// `m_options` is the master copy; a box only ever shows what its flag says.
class COptionsPage : public QWidget {
    Q_OBJECT

public:
    /// Reads "Include empty files" and the criteria from the profile.
    explicit COptionsPage(QWidget* pParent = nullptr);

    /// The flags the engine reads live, through a reference, before and during a run. Change
    /// them only through this page, so that the boxes keep showing them.
    CSearchOptions m_options;

    /// The box of a switch; owned by the page.
    [[nodiscard]] QCheckBox* Box(CSearchOptions::EOption option) const;
    /// The "Include empty files" box; owned by the page. A click writes the profile.
    [[nodiscard]] QCheckBox* IncludeEmptyBox() const { return m_pIncludeEmpty; }
    /// The "Remember file contents between searches" box; owned by the page. A click writes
    /// the profile.
    [[nodiscard]] QCheckBox* RememberContentsBox() const { return m_pRememberContents; }
    /// The seconds of "Allow a difference of [ ] seconds" (0 to a day); owned by the page. A
    /// change writes the profile.
    [[nodiscard]] QSpinBox* TimeToleranceBox() const { return m_pTimeTolerance; }
    /// The "Ignore whole-hour differences" box; owned by the page. A click writes the profile.
    [[nodiscard]] QCheckBox* HourShiftsBox() const { return m_pHourShifts; }

    /// All nine switches off and "Search within results" unavailable. The other eight boxes
    /// keep their enabled state; the lasting choices (empty files, remembered contents, the
    /// time tolerance and the hour shifts) stay.
    void Reset();

    /// At the start of the program: ticks Name and Size where the profile holds no criteria
    /// (the first start, or the user has never clicked one), so that a newcomer's first search
    /// finds something at once. Stores nothing; stored criteria are left as they are.
    void TickFirstStartCriteria();

    /// Sets a switch's flag and shows it in its box, as when the user ticks it; the unavailable
    /// "Search within results" stays off.
    void SetFlag(CSearchOptions::EOption option, bool bOn);

    /// Called after a run has reached its summary, with the row counts of both result lists:
    /// "Search within results" stays usable only when both have rows.
    void UpdateSearchWithinResults(long long nSourceRows, long long nTargetRows);

protected:
    /// Swallows Enter and Esc, so that a dialog around the page never takes them as OK or Cancel.
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    void OnClicked(CSearchOptions::EOption option);
    /// Writes the flag and the availability of `option` to its box.
    void ShowFlag(CSearchOptions::EOption option);

    /// The boxes in the order of `CSearchOptions::EOption`; owned by the page through Qt.
    std::array<QCheckBox*, CSearchOptions::OptionCount> m_arrBoxes{};
    QCheckBox* m_pIncludeEmpty = nullptr;
    QCheckBox* m_pRememberContents = nullptr;
    QSpinBox* m_pTimeTolerance = nullptr;
    QCheckBox* m_pHourShifts = nullptr;
    /// A lasting check box under `strEntry` of the profile's "Settings", shown from and
    /// written back to `flag` at each click; `bDefault` where the profile holds none.
    QCheckBox* AddLastingBox(const QString& strCaption, const QString& strObjectName,
                             const QString& strEntry, bool bDefault, std::int32_t& flag,
                             QWidget* pParent);
    /// The group of the time tolerance and the hour shifts box, read from the profile.
    QGroupBox* MakeTimesGroup();
    /// Whether the profile holds the criteria (read at construction, or written since).
    bool m_bCriteriaStored = false;
};
