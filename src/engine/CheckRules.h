#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CFileEntry;

/// One file of a target row as a rule sees it: views into what the caller holds.
struct CRuleFile {
    /// The file's folder, full path, without a trailing `/` ("/" for the root folder).
    std::string_view folder;
    std::string_view name;
    /// Where the search root ends in `folder` (as `CFileEntry::m_nRootLength`).
    std::uint32_t nRootLength = 0;
    std::int64_t timeModified = 0;
    std::uint64_t nSize = 0;
};

/// A target row: the target, the source it was found similar to, and keys that tell which rows
/// share a source and which name the same target file (a target similar to two sources has a
/// row under each).
struct CRuleRow {
    CRuleFile source;
    CRuleFile target;
    /// Below `ICheckRows::SourceCount()`; equal for the rows of one source.
    std::size_t nSourceKey = 0;
    /// Below `ICheckRows::TargetCount()`; equal for the rows of one target file.
    std::size_t nTargetKey = 0;
};

/// The target rows a rule is applied to, as the result list holds them: the list implements
/// it over its own records, so that no path is copied. Rows are numbered from 0 in any order
/// the caller likes (recording order, say); the result of a rule names rows by these numbers.
class ICheckRows {
public:
    virtual ~ICheckRows() = default;
    [[nodiscard]] virtual std::size_t RowCount() const = 0;
    [[nodiscard]] virtual std::size_t SourceCount() const = 0;
    [[nodiscard]] virtual std::size_t TargetCount() const = 0;
    /// Fills `row` with row `nRow` (below `RowCount()`). Its views must stay valid while a rule
    /// is evaluated: they point into what the caller holds, not into a buffer reused per call.
    virtual void Row(std::size_t nRow, CRuleRow& row) const = 0;
};

/// `ICheckRows` over pairs of entries held elsewhere (not owned; they must outlive it). The
/// rows of one source must come together (consecutive pairs with the same source entry); the
/// same target path under two sources is one target file.
class CEntryRows : public ICheckRows {
public:
    struct CPair {
        const CFileEntry* pSource;
        const CFileEntry* pTarget;
    };
    explicit CEntryRows(std::span<const CPair> pairs);

    [[nodiscard]] std::size_t RowCount() const override { return m_pairs.size(); }
    [[nodiscard]] std::size_t SourceCount() const override { return m_nSources; }
    [[nodiscard]] std::size_t TargetCount() const override { return m_nTargets; }
    void Row(std::size_t nRow, CRuleRow& row) const override;

private:
    std::span<const CPair> m_pairs;
    std::vector<std::uint32_t> m_arrSourceKeys;
    std::vector<std::uint32_t> m_arrTargetKeys;
    std::size_t m_nSources = 0;
    std::size_t m_nTargets = 0;
};

/// "Check Targets": the conditions a target row must all meet, how the rows that meet them
/// change the checks, and whether one target of each source is left unchecked. A rule with no
/// condition takes every row.
///
/// Names and folders compare as the search compares names: without regard to case or to how
/// accents are stored (`CompareNoCase`). Times compare in whole seconds, as the list shows them.
class CCheckRule {
public:
    /// How the rows the rule takes change the checks (`ApplyRuleResult`).
    enum class EMode : std::uint8_t {
        /// They become the checks; every other row is unchecked.
        Check,
        /// They are unchecked; the others stay as they are.
        Uncheck,
        /// They are checked too; checked rows stay checked.
        Add,
    };
    /// The target's modification time against its source's.
    enum class ETime : std::uint8_t { Any, Older, Newer, Same };
    /// The target's name, or its folder's path below its root, against its source's.
    enum class ERelation : std::uint8_t { Any, Same, Other };
    /// The target's place against `m_strPlace`: the folder itself or any depth below it.
    enum class EPlace : std::uint8_t { Any, Below, NotBelow };
    /// Which target of a source stays unchecked when all of them would be checked.
    enum class ELeaveOne : std::uint8_t {
        No,
        Oldest,
        Newest,
        ShortestPath,
        LongestPath,
        /// By `CompareNoCase`, then by bytes.
        FirstByName,
    };

    EMode m_eMode = EMode::Check;
    ETime m_eTime = ETime::Any;
    ERelation m_eName = ERelation::Any;
    ERelation m_eFolder = ERelation::Any;
    EPlace m_ePlace = EPlace::Any;
    /// An absolute folder; trailing slashes do not count.
    std::string m_strPlace;
    /// A glob on the target's path below its root (see `CPathPatterns`); a folder pattern
    /// ("old/") takes the files below such a folder. Empty for none.
    std::string m_strPattern;
    std::optional<std::uint64_t> m_nSizeAtLeast;
    std::optional<std::uint64_t> m_nSizeAtMost;
    /// The target's extension is one of these (`GetExtension`, compared without regard to
    /// case; the dot may be left out: "jpg" is ".jpg"). Empty for any extension.
    std::vector<std::string> m_arrExtensions;
    ELeaveOne m_eLeaveOne = ELeaveOne::No;

    bool operator==(const CCheckRule&) const = default;

    /// False with a message for a rule that cannot be applied: a place condition without an
    /// absolute folder, a pattern that does not compile, a smallest size above the largest.
    [[nodiscard]] bool Validate(std::string& strError) const;

    /// The form a profile keeps: `key=value` parts joined by `;`, only those that differ from a
    /// new rule, in a fixed order ("time=older;leave-one=newest"). In a value, `%`, `;`, `=`,
    /// `,` and control characters are written as `%XX`; extensions are joined by `,`.
    [[nodiscard]] std::string ToString() const;
    /// Reads what `ToString` wrote into `rule`. Unknown keys are passed over (a later version
    /// may add some); a part without `=`, a bad value or a rule `Validate` refuses gives false
    /// with a message naming it, and `rule` stays as it was.
    static bool Parse(std::string_view text, CCheckRule& rule, std::string& strError);
};

/// What a rule does to a list.
struct CRuleResult {
    /// The rows whose check it changes, ascending: with Check the rows it checks (all others
    /// are unchecked), with Add the unchecked rows it checks, with Uncheck the checked rows it
    /// unchecks. Their number is the count the dialog shows.
    std::vector<std::uint32_t> arrRows;
    /// Rows that met the conditions but stay unchecked to leave one target of their source
    /// (a row of a kept target file under another source among them).
    std::size_t nLeft = 0;
};

/// Applies the rule's conditions and "leave one" to the rows. `checked` holds the checks now,
/// by row (empty for none); Check does not read it. With "leave one", a source whose every
/// target file would be checked keeps the first by the rule's order of those the rule takes
/// unchecked (with Add, of those not checked already), and no row of that file is checked
/// under any source; ties go to the smaller folder and name by bytes, then to the earlier row.
/// A source some of whose targets stay unchecked anyway needs nothing kept. False with a
/// message, and `result` empty, for a rule `Validate` refuses. Touches no disk; one pass over
/// the rows, and a second with "leave one".
bool EvaluateRule(const ICheckRows& rows, const CCheckRule& rule, const std::vector<bool>& checked,
                  CRuleResult& result, std::string& strError);

/// Applies a result to the checks by row (`checked` grows to `nRows` when it is shorter), in
/// the rule's mode.
void ApplyRuleResult(CCheckRule::EMode mode, const CRuleResult& result, std::size_t nRows,
                     std::vector<bool>& checked);
