#include "cli/PlanWriter.h"

#include "cli/ResultWriter.h"
#include "fileops/FilePlan.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

/// The buffer is written out once it holds this much: few system calls, and little memory.
constexpr std::size_t BlockSize = std::size_t{1} << 20;

/// A file of a group as a rule sees it: views into the group's own copy of its path.
CRuleFile RuleFileOf(const CPlanWriter::CGroupFile& file) {
    return {FolderOf(file.strPath), NameOf(file.strPath), file.nRootLength, file.timeModified,
            file.nSize};
}

/// The rows of one source group; the views stay valid while the group is not changed.
class CGroupRows : public ICheckRows {
public:
    CGroupRows(const CPlanWriter::CGroupFile& source,
               const std::vector<CPlanWriter::CGroupFile>& targets,
               const std::vector<std::uint32_t>& rows)
        : m_source(RuleFileOf(source)), m_targets(targets), m_rows(rows) {}

    [[nodiscard]] std::size_t RowCount() const override { return m_rows.size(); }
    [[nodiscard]] std::size_t SourceCount() const override { return 1; }
    // One pair per target of a source: each row is a target file of its own.
    [[nodiscard]] std::size_t TargetCount() const override { return m_rows.size(); }
    void Row(std::size_t nRow, CRuleRow& row) const override {
        row.source = m_source;
        row.target = RuleFileOf(m_targets[m_rows[nRow]]);
        row.nSourceKey = 0;
        row.nTargetKey = nRow;
    }

private:
    CRuleFile m_source;
    const std::vector<CPlanWriter::CGroupFile>& m_targets; // not owned: the writer's group
    const std::vector<std::uint32_t>& m_rows;              // not owned
};

CPlanWriter::CGroupFile GroupFileOf(const CFileEntry& entry) {
    CPlanWriter::CGroupFile file;
    file.strPath = entry.m_strPath;
    file.nRootLength = entry.m_nRootLength;
    file.timeModified = entry.m_timeModified;
    file.nSize = entry.m_nSize;
    file.id = entry.Id();
    return file;
}

std::string_view ActionName(EPlanAction action) {
    switch (action) {
    case EPlanAction::Delete:
        return "delete";
    case EPlanAction::Move:
        return "move";
    case EPlanAction::Link:
        return "link";
    }
    return "delete";
}

} // namespace

CPlanWriter::CPlanWriter(CPlanRequest request, int fd, bool bEveryRecord)
    : m_request(std::move(request)), m_fd(fd), m_bEveryRecord(bEveryRecord) {
    // The plan adds what the rule takes to what it already does.
    m_request.rule.m_eMode = CCheckRule::EMode::Add;
}

CPlanWriter::CKey CPlanWriter::KeyOf(const CGroupFile& file) {
    return {file.id, std::hash<std::string_view>()(file.strPath)};
}

void CPlanWriter::Source(const CFileEntry& source) {
    DecideGroup();
    m_source = GroupFileOf(source);
    m_bGroupOpen = true;
}

void CPlanWriter::Target(const CFileEntry& target) {
    if (!m_bGroupOpen)
        return;
    CGroupFile file = GroupFileOf(target);
    // Where the window's move puts a file: straight into the folder, under its name.
    if (m_request.action == EPlanAction::Move)
        file.strBelow = target.m_strName;
    m_targets.push_back(std::move(file));
}

void CPlanWriter::DecideGroup() {
    if (!m_bGroupOpen)
        return;
    m_bGroupOpen = false;
    const CKey sourceKey = KeyOf(m_source);
    if (m_planned.count(sourceKey) != 0) {
        // Of two files found similar to each other, the one planned first goes; this one
        // stays with its targets.
        ++m_nSourcesTakenAway;
        m_targets.clear();
        return;
    }
    // The rows the rule may take: not the source itself, not a file kept for another source.
    std::vector<std::uint32_t> rows;
    std::vector<bool> checked;
    std::size_t nTargetsPlannedBefore = 0;
    bool bAnyOther = false;
    for (std::uint32_t i = 0; i < m_targets.size(); ++i) {
        const CGroupFile& target = m_targets[i];
        if (target.id == m_source.id)
            continue;
        bAnyOther = true;
        const CKey key = KeyOf(target);
        if (m_kept.count(key) != 0)
            continue;
        if (m_request.action == EPlanAction::Link && target.id.nDevice != m_source.id.nDevice) {
            // A link cannot reach across file systems: the target stays as it is.
            ++m_nOtherFileSystem;
            continue;
        }
        if (m_request.action == EPlanAction::Move && target.strBelow.empty()) {
            std::fprintf(stderr, "tovfind: %s lies below no target root; not planned\n",
                         EscapeForTerminal(target.strPath).c_str());
            continue;
        }
        rows.push_back(i);
        const bool bPlanned = m_planned.count(key) != 0;
        checked.push_back(bPlanned);
        nTargetsPlannedBefore += bPlanned ? 1 : 0;
    }
    const CGroupRows groupRows(m_source, m_targets, rows);
    CRuleResult result;
    std::string strError;
    // The rule was validated when the plan was asked for.
    (void)EvaluateRule(groupRows, m_request.rule, checked, result, strError);
    if (m_request.rule.m_eLeaveOne != CCheckRule::ELeaveOne::No) {
        // What the conditions took but "leave one" kept is kept for good: a later source must
        // not take away the copy left for this one.
        CCheckRule conditions = m_request.rule;
        conditions.m_eLeaveOne = CCheckRule::ELeaveOne::No;
        CRuleResult met;
        (void)EvaluateRule(groupRows, conditions, checked, met, strError);
        std::vector<std::uint32_t> kept;
        std::set_difference(met.arrRows.begin(), met.arrRows.end(), result.arrRows.begin(),
                            result.arrRows.end(), std::back_inserter(kept));
        for (const std::uint32_t nRow : kept)
            m_kept.insert(KeyOf(m_targets[rows[nRow]]));
    }
    for (const std::uint32_t nRow : result.arrRows) {
        const CGroupFile& target = m_targets[rows[nRow]];
        WriteStep(target);
        m_planned.insert(KeyOf(target));
    }
    // A delete that leaves the source none of its targets, where only the name, size or times
    // said they were alike: the targets may hold what the source does not.
    const std::size_t nGoing = nTargetsPlannedBefore + result.arrRows.size();
    if (m_request.action == EPlanAction::Delete && !m_request.bContent && bAnyOther &&
        nGoing == rows.size() && rows.size() == m_targets.size() && nGoing > 0) {
        if (m_nSourcesLeftBare++ == 0)
            m_strFirstBare = m_source.strPath;
    }
    m_targets.clear();
}

void CPlanWriter::WriteStep(const CGroupFile& target) {
    if (m_nError != 0)
        return;
    const std::size_t nMark = m_strBuffer.size();
    try {
        m_strBuffer += "{\"action\":\"";
        m_strBuffer += ActionName(m_request.action);
        m_strBuffer += "\",\"target\":";
        AppendQuoteJson(target.strPath, m_strBuffer);
        m_strBuffer += ",\"target_size\":" + std::to_string(target.nSize);
        m_strBuffer += ",\"source\":";
        AppendQuoteJson(m_source.strPath, m_strBuffer);
        m_strBuffer += ",\"source_size\":" + std::to_string(m_source.nSize);
        if (m_request.action == EPlanAction::Move) {
            m_strBuffer += ",\"destination\":";
            AppendQuoteJson(JoinPath(m_request.strDestination, target.strBelow), m_strBuffer);
        }
        m_strBuffer += "}\n";
    } catch (...) {
        // No part of a step stays behind; shrinking never allocates.
        m_strBuffer.resize(nMark);
        throw;
    }
    ++m_nSteps;
    EndRecord();
}

void CPlanWriter::EndRecord() {
    if (m_bEveryRecord || m_strBuffer.size() >= BlockSize)
        WriteOut();
}

void CPlanWriter::WriteOut() {
    if (m_nError == 0)
        (void)WriteAll(m_fd, m_strBuffer, m_nError);
    m_strBuffer.clear();
}

bool CPlanWriter::Finish() {
    DecideGroup();
    WriteOut();
    return m_nError == 0;
}

bool CPlanWriter::Flush() {
    m_bGroupOpen = false;
    m_targets.clear();
    WriteOut();
    return m_nError == 0;
}
