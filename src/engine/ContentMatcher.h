#pragma once

#include "engine/CandidateIndex.h"
#include "engine/ContentDigests.h"
#include "engine/FileSet.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

/// The content stages between the candidate index and the visits of a search with Content: for
/// each source file, in walk order, the targets among its candidates whose bytes equal its own.
///
/// Digests are asked for ahead of the visits, in source order, half a plan window at a time (so
/// that what is asked for goes out in batches): a source's key (its candidates in the index) is
/// read for first digests once, whatever number of sources meets it; a source whose first
/// digest agrees with some of its key's targets then asks for the whole digests of just those.
/// What sources of one key share is worked out once for all of them: the candidates and bucket
/// of the key, and for each first digest the targets that agree with it, their whole digests
/// asked for once and found settled once. A source is decided when every digest its pairs
/// depend on is known, and it then meets only the targets of equal content, never every target
/// of its size. A file is always equal to itself and empty files to each other, without reading,
/// except files of a pseudo file system (`/proc`, `/sys` and the like, whose sizes say nothing
/// of what a read gives): those are left out, never read, and each is told once to the failure
/// sink with `CContentDigests::PseudoFile`.
///
/// Threads: every member function is called on the search thread; the reading happens on the
/// pool of the `CContentDigests`.
class CContentMatcher {
public:
    /// Whether source i takes part in the run (the filters); sources that do not are decided at
    /// once, with no reading.
    using SourceFilter = std::function<bool(std::size_t nSource)>;
    /// Receives each file that could not be read, once, on the search thread.
    using FailureSink = std::function<void(const CContentDigests::CFailure&)>;
    /// Called once the run is set up (nothing is done per file there beyond sizing its arrays),
    /// so that a stop asked for meanwhile counts; false stops it.
    using SetupStep = std::function<bool()>;

    /// Reads through `digests` (not owned; it must outlive the matcher).
    explicit CContentMatcher(CContentDigests& digests) : m_digests(digests) {}

    /// Starts a run over the sets and the index (none owned; all must stay unchanged until
    /// `End`). Returns false when `step` stopped the set-up; the run is then over.
    bool Begin(const CFileSet& sources, const CFileSet& targets, CCandidateIndex& index,
               SourceFilter takesPart, FailureSink onFailure, const SetupStep& step = {});

    /// Moves the stages on as far as the digests allow, without waiting. True when the next
    /// source in walk order is decided: `nSource` is then its index and `equal` the targets of
    /// equal content among its candidates, ascending (valid until the next call; empty for a
    /// source the filter leaves out, which meets no target). False while it
    /// still waits for digests; call `WaitForProgress` and try again.
    bool TryNext(std::size_t& nSource, std::span<const std::uint32_t>& equal);
    /// Sleeps until the digest that holds up the next source is known, the workers run out of
    /// jobs, or about 15 ms pass.
    void WaitForProgress();
    /// Ends the run: reports the failures found so far and drops the work not yet done (no
    /// reading goes on afterwards; what was dropped is not a failure).
    void End();

    /// The content step of one pair, from what the stages found out: the same file, and two
    /// empty files, are equal without reading; other files when their whole digests are; a
    /// pseudo-file never.
    [[nodiscard]] bool HaveSameContent(std::size_t nSource, std::size_t nTarget) const;

    /// Keys read for first digests this run.
    [[nodiscard]] std::size_t BucketCount() const { return m_buckets.size(); }

private:
    /// The targets of one index key that some source needs contents of, and, once all of their
    /// first digests are known, their order by first digest (a range of the group arrays).
    struct CBucket {
        std::span<const std::uint32_t> candidates;
        std::uint32_t nScanned = 0;
        bool bGrouped = false;
        std::size_t nGroupBegin = 0;
        std::size_t nGroupEnd = 0;
        /// The range of its targets known only by their whole digests (a catalogue's large
        /// files, `CContentDigests::IsWholeOnly`), which every source of the key with a first
        /// digest meets by its whole digest.
        std::size_t nWholeOnlyBegin = 0;
        std::size_t nWholeOnlyEnd = 0;
    };
    /// Where the stages stand for one source file.
    struct CPlan {
        enum EStage : std::uint8_t {
            /// Equal or different without reading (filtered out, empty, only itself).
            NoReading,
            /// Waits for its first digest and those of its key's targets.
            FirstStage,
            /// Waits for the whole digests of the targets that agree with it so far.
            WholeStage,
        };
        std::size_t nSource = 0;
        EStage eStage = NoReading;
        /// Whether the source takes part at all; one left out meets no target.
        bool bTakesPart = false;
        /// A pseudo-file: it takes part, but meets no target.
        bool bLeftOut = false;
        /// Its first digest could not be had (the file failed): it meets only the targets
        /// that are the file itself.
        bool bUnread = false;
        std::uint32_t nBucket = 0;
        /// Its candidates, found once when it is planned.
        std::span<const std::uint32_t> candidates;
        /// The targets of its key with the same first digest hash: a range of the group arrays.
        std::size_t nGroupBegin = 0;
        std::size_t nGroupEnd = 0;
        /// Members of the group known to be settled.
        std::size_t nChecked = 0;
        /// The bucket's targets known only by their whole digests, met as well.
        std::size_t nWholeOnlyBegin = 0;
        std::size_t nWholeOnlyEnd = 0;
    };

    void Plan(std::size_t nSource, CPlan& plan);
    /// Moves the plans on as far as the digests allow; true when the first plan is decided.
    bool AdvancePlans();
    [[nodiscard]] CContentDigests::Slot SourceSlot(std::size_t nSource);
    [[nodiscard]] CContentDigests::Slot TargetSlot(std::size_t nTarget);
    /// The bucket of a key's candidates (`nKey`: the key's number in the index), made (and its
    /// targets' first digests asked for) when the first source needs it.
    std::uint32_t BucketOf(std::span<const std::uint32_t> candidates, std::size_t nKey);
    [[nodiscard]] bool IsBucketReady(CBucket& bucket);
    /// The group hash of the targets known only by their whole digests: their own range,
    /// met by every source of the key besides its own.
    static constexpr std::uint64_t WholeOnlyHash = UINT64_MAX;
    /// The hash by which a slot's first digest is grouped; false when the file failed.
    [[nodiscard]] bool FirstDigestHash(CContentDigests::Slot slot, std::uint64_t& nHash) const;
    /// Whether target i lies on a pseudo file system.
    [[nodiscard]] bool IsPseudoTarget(std::size_t nTarget) const;
    /// Fills `m_equal` for a decided plan.
    void Gather(const CPlan& plan);
    void ReportFailures();
    /// Appends the targets of a bucket that have `slot` (that are the same file), ascending, to
    /// `m_equal`.
    void FindSameFile(std::uint32_t nBucket, CContentDigests::Slot slot);

    CContentDigests& m_digests;           // not owned
    const CFileSet* m_pSources = nullptr; // not owned
    const CFileSet* m_pTargets = nullptr; // not owned
    CCandidateIndex* m_pIndex = nullptr;  // not owned
    SourceFilter m_takesPart;
    FailureSink m_onFailure;

    /// The content slot of each source and target file, or NoSlot before it needs one.
    std::vector<CContentDigests::Slot> m_sourceSlots;
    std::vector<CContentDigests::Slot> m_targetSlots;
    std::vector<CBucket> m_buckets;
    /// The bucket of each key, by its number in the index; NoBucket before a source needs it.
    /// Sized once for the index's keys.
    std::vector<std::uint32_t> m_bucketAt;
    /// The grouped targets of every bucket, each bucket's range ordered by first digest hash,
    /// then target: parallel arrays, 13 bytes a target. The state is kept at the first member
    /// of each range of one hash, for every source that meets the range.
    std::vector<std::uint64_t> m_groupHashes;
    std::vector<std::uint32_t> m_groupTargets;
    enum EGroupState : std::uint8_t { GroupNew, GroupAsked, GroupSettled };
    std::vector<std::uint8_t> m_groupStates;
    /// The candidates of a bucket by slot (slot << 32 | target, ascending), made for the buckets
    /// where a source that could not be read is a target file itself: the slots of the targets
    /// are marked (`CContentDigests::Mark`), so that a source learns at once whether any
    /// target is the same file.
    std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> m_targetsBySlot;
    std::vector<std::uint32_t> m_equal;
    std::vector<CContentDigests::CFailure> m_failures;
    /// The plan window, a ring.
    std::vector<CPlan> m_plans;
    std::size_t m_nPlanFirst = 0;
    std::size_t m_nPlanCount = 0;
    /// Plans from the first one on whose start-and-end stage is over.
    std::size_t m_nPlansPlanned = 0;
    /// Sources planned.
    std::size_t m_nPlanned = 0;
    bool m_bActive = false;
    /// What the next source waits for (NoSlot: nothing known), for `WaitForProgress`.
    CContentDigests::Slot m_waitedSlot = CContentDigests::NoSlot;
};
