#pragma once

#include "engine/CheckRules.h"
#include "engine/FileEntry.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

/// What a plan of `tovfind --plan` would do to each selected target.
enum class EPlanAction : std::uint8_t {
    /// Delete the target.
    Delete,
    /// Move the target into the destination folder, under its path below its target root.
    Move,
    /// Replace the target with a link to its source (pairs compared by content only).
    Link,
};

/// What `--plan` and the selection options ask for.
struct CPlanRequest {
    EPlanAction action = EPlanAction::Delete;
    /// With Move: the destination folder, absolute, without a trailing `/` ("/" for the root).
    std::string strDestination;
    /// The conditions that select target rows; a rule with none selects every row. Its mode
    /// is not used: a plan only ever adds rows to what it does.
    CCheckRule rule;
    /// The pairs were compared by content: a source whose every target goes still holds the
    /// targets' content, so no warning is due.
    bool bContent = false;
};

/// The steps of a plan, written as they are decided: one JSON object a line. The pairs of one
/// source come together (the search records a source's targets in one go); the writer keeps the
/// group of the current source, with its own copies of the paths, and decides it when the next
/// source comes or at `Finish`: memory for one group, plus a small key per planned or kept
/// target file for the whole run (so that a target is planned once, and never after it was
/// left for another source). Touches no file but the output descriptor.
///
/// Per group: the pairs whose target is the source file itself, and targets that "leave one"
/// kept for an earlier source, are never planned; a source that an earlier step takes away
/// gets no steps (of two files found similar to each other, one stays); a link is planned only
/// within one file system (a target elsewhere stays as it is); the rule is evaluated
/// over the rest as "add" with the targets planned already counted as going, so that "leave
/// one" keeps a target that is still there.
///
/// Output is gathered in whole lines and written in blocks of about 1 MiB (or line by line for
/// a terminal), so that output cut off never ends in the middle of a step.
class CPlanWriter {
public:
    /// Writes to the open descriptor `fd` (not owned). The rule must be valid (`Validate`).
    CPlanWriter(CPlanRequest request, int fd, bool bEveryRecord);
    CPlanWriter(const CPlanWriter&) = delete;
    CPlanWriter& operator=(const CPlanWriter&) = delete;

    /// A new source entry; its targets follow. Decides the group of the previous source.
    void Source(const CFileEntry& source);
    /// A pair of the last source and this target.
    void Target(const CFileEntry& target);
    /// Decides the last group and writes everything out. False when any output failed.
    bool Finish();
    /// Writes the whole lines gathered so far; the open group is dropped (a run that cannot
    /// finish plans nothing it has not decided). False when any output failed.
    bool Flush();

    [[nodiscard]] bool HasFailed() const { return m_nError != 0; }
    /// The errno value of the failed write, or 0.
    [[nodiscard]] int Error() const { return m_nError; }
    /// The steps written (or still in the buffer).
    [[nodiscard]] std::int64_t Steps() const { return m_nSteps; }
    /// Sources that a delete plan leaves with none of their targets, compared not by content;
    /// the first of them.
    [[nodiscard]] std::int64_t SourcesLeftBare() const { return m_nSourcesLeftBare; }
    [[nodiscard]] const std::string& FirstSourceLeftBare() const { return m_strFirstBare; }
    /// Sources that got no steps because an earlier step takes them away.
    [[nodiscard]] std::int64_t SourcesTakenAway() const { return m_nSourcesTakenAway; }
    /// With Link: pairs left out because the target lies on another file system than its
    /// source (by device number).
    [[nodiscard]] std::int64_t OtherFileSystem() const { return m_nOtherFileSystem; }

    /// One file of a group, with its own copy of the path.
    struct CGroupFile {
        std::string strPath;
        /// With Move: where it would go, below the destination; empty when it lies below no
        /// root (never for what a search records).
        std::string strBelow;
        std::uint32_t nRootLength = 0;
        std::int64_t timeModified = 0;
        std::uint64_t nSize = 0;
        CFileId id;
    };

private:
    /// A target file as the run remembers it: its identity and a digest of its path (two
    /// names of one file are two steps).
    struct CKey {
        CFileId id;
        std::uint64_t nPathHash = 0;
        bool operator==(const CKey&) const = default;
    };
    struct CKeyHash {
        std::size_t operator()(const CKey& key) const {
            return CFileIdHash()(key.id) ^ static_cast<std::size_t>(key.nPathHash);
        }
    };
    [[nodiscard]] static CKey KeyOf(const CGroupFile& file);

    /// Decides the open group, writes its steps, and empties it.
    void DecideGroup();
    void WriteStep(const CGroupFile& target);
    /// After a whole line: writes the buffer out when it is due.
    void EndRecord();
    void WriteOut();

    CPlanRequest m_request;
    int m_fd; // not owned
    bool m_bEveryRecord;
    std::string m_strBuffer;
    bool m_bGroupOpen = false;
    CGroupFile m_source;
    std::vector<CGroupFile> m_targets;
    /// Target files planned so far.
    std::unordered_set<CKey, CKeyHash> m_planned;
    /// Target files "leave one" kept for a source.
    std::unordered_set<CKey, CKeyHash> m_kept;
    std::int64_t m_nSteps = 0;
    std::int64_t m_nSourcesLeftBare = 0;
    std::string m_strFirstBare;
    std::int64_t m_nSourcesTakenAway = 0;
    std::int64_t m_nOtherFileSystem = 0;
    int m_nError = 0;
};
