#include "engine/ContentMatcher.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace {
constexpr CContentDigests::Slot NoSlot = CContentDigests::NoSlot;
/// How far the stages plan ahead of the visits, in sources.
constexpr std::size_t PlanWindow = 32768;
/// Files between two set-up steps.
constexpr std::size_t FilesPerStep = 4096;

/// The order of target indices by file identity.
struct CTargetIdOrder {
    const CFileSet& targets;
    bool operator()(std::uint32_t nTarget, const CFileId& id) const {
        return targets.Id(nTarget) < id;
    }
    bool operator()(const CFileId& id, std::uint32_t nTarget) const {
        return id < targets.Id(nTarget);
    }
};
} // namespace

bool CContentMatcher::Begin(const CFileSet& sources, const CFileSet& targets,
                            CCandidateIndex& index, SourceFilter takesPart, FailureSink onFailure,
                            const SetupStep& step) {
    m_pSources = &sources;
    m_pTargets = &targets;
    m_pIndex = &index;
    m_takesPart = std::move(takesPart);
    m_onFailure = std::move(onFailure);
    m_digests.Begin(sources.Count() + targets.Count());
    m_bActive = true;
    m_sourceSlots.assign(sources.Count(), NoSlot);
    m_targetSlots.assign(targets.Count(), NoSlot);
    m_buckets.clear();
    m_bucketAt.clear();
    m_groupHashes.clear();
    m_groupTargets.clear();
    if (m_plans.empty())
        m_plans.resize(PlanWindow);
    m_nPlanFirst = 0;
    m_nPlanCount = 0;
    m_nPlansPlanned = 0;
    m_nPlanned = 0;
    if (!SortTargetsByFile(step)) {
        End();
        return false;
    }
    return true;
}

bool CContentMatcher::SortTargetsByFile(const SetupStep& step) {
    const CFileSet& targets = *m_pTargets;
    const auto less = [&targets](std::uint32_t a, std::uint32_t b) {
        return std::tuple(targets.Id(a), a) < std::tuple(targets.Id(b), b);
    };
    m_targetsByFile.resize(targets.Count());
    std::iota(m_targetsByFile.begin(), m_targetsByFile.end(), 0u);
    // Sorted in runs, then merged run by run, so that a window stays responsive over a
    // million targets.
    const std::size_t n = m_targetsByFile.size();
    const auto at = [this](std::size_t i) {
        return m_targetsByFile.begin() + static_cast<std::ptrdiff_t>(i);
    };
    for (std::size_t i = 0; i < n; i += FilesPerStep) {
        std::sort(at(i), at(std::min(n, i + FilesPerStep)), less);
        if (step && !step())
            return false;
    }
    for (std::size_t width = FilesPerStep; width < n; width *= 2) {
        for (std::size_t i = 0; i + width < n; i += 2 * width) {
            std::inplace_merge(at(i), at(i + width), at(std::min(n, i + 2 * width)), less);
            if (step && !step())
                return false;
        }
    }
    return true;
}

CContentDigests::Slot CContentMatcher::SourceSlot(std::size_t nSource) {
    CContentDigests::Slot& slot = m_sourceSlots[nSource];
    if (slot == NoSlot)
        slot = m_digests.SlotOf(*m_pSources, nSource);
    return slot;
}

CContentDigests::Slot CContentMatcher::TargetSlot(std::size_t nTarget) {
    CContentDigests::Slot& slot = m_targetSlots[nTarget];
    if (slot == NoSlot)
        slot = m_digests.SlotOf(*m_pTargets, nTarget);
    return slot;
}

std::uint32_t CContentMatcher::BucketOf(std::span<const std::uint32_t> candidates) {
    const std::size_t nPosition = m_pIndex->Position(candidates);
    const auto [it, bNew] =
        m_bucketAt.try_emplace(nPosition, static_cast<std::uint32_t>(m_buckets.size()));
    if (bNew) {
        // The first source of a key that needs contents: every target of the key is read for
        // its first digest, once, whatever number of sources meets it.
        CBucket& bucket = m_buckets.emplace_back();
        bucket.candidates = candidates;
        for (const std::uint32_t nTarget : candidates) {
            if (IsPseudoTarget(nTarget))
                m_digests.LeaveOut(TargetSlot(nTarget), CContentDigests::PseudoFile);
            else
                m_digests.RequestQuick(TargetSlot(nTarget));
        }
    }
    return it->second;
}

bool CContentMatcher::FirstDigestHash(CContentDigests::Slot slot, std::uint64_t& nHash) const {
    CContentDigests::CFirstDigest digest;
    if (!m_digests.FirstDigest(slot, digest))
        return false;
    nHash = CContentDigests::CFirstDigestHash()(digest);
    return true;
}

bool CContentMatcher::IsBucketReady(CBucket& bucket) {
    for (; bucket.nScanned < bucket.candidates.size(); ++bucket.nScanned)
        if (!m_digests.IsQuickKnown(m_targetSlots[bucket.candidates[bucket.nScanned]]))
            return false;
    if (!bucket.bGrouped) {
        // Targets of equal content share their first digest, so they share its hash; a range
        // of equal hashes may hold others too, which their whole digests then tell apart.
        struct CItem {
            std::uint64_t nHash;
            std::uint32_t nTarget;
        };
        std::vector<CItem> items;
        items.reserve(bucket.candidates.size());
        for (const std::uint32_t nTarget : bucket.candidates) {
            std::uint64_t nHash = 0;
            if (FirstDigestHash(m_targetSlots[nTarget], nHash))
                items.push_back({nHash, nTarget});
        }
        std::sort(items.begin(), items.end(), [](const CItem& a, const CItem& b) {
            return std::tie(a.nHash, a.nTarget) < std::tie(b.nHash, b.nTarget);
        });
        bucket.nGroupBegin = m_groupTargets.size();
        for (const CItem& item : items) {
            m_groupHashes.push_back(item.nHash);
            m_groupTargets.push_back(item.nTarget);
        }
        bucket.nGroupEnd = m_groupTargets.size();
        bucket.bGrouped = true;
    }
    return true;
}

void CContentMatcher::Plan(std::size_t nSource, CPlan& plan) {
    plan = CPlan{};
    plan.nSource = nSource;
    if (!m_takesPart(nSource))
        return;
    plan.bTakesPart = true;
    plan.nKey = m_pIndex->KeyHash(*m_pSources, nSource);
    plan.candidates = m_pIndex->CandidatesOfKey(plan.nKey);
    const auto candidates = plan.candidates;
    if (candidates.empty())
        return;
    // A pseudo-file has no stable content, whatever its size says: it is left out, and told.
    if (m_digests.IsPseudoDevice(m_pSources->Id(nSource).nDevice)) {
        m_digests.LeaveOut(SourceSlot(nSource), CContentDigests::PseudoFile);
        plan.bLeftOut = true;
        return;
    }
    // Empty files are equal without reading; so is a file to itself.
    if (m_pSources->File(nSource).nSize == 0)
        return;
    if (candidates.size() == 1 && m_pTargets->Id(candidates[0]) == m_pSources->Id(nSource))
        return;
    plan.nBucket = BucketOf(candidates);
    m_digests.RequestQuick(SourceSlot(nSource));
    plan.eStage = CPlan::FirstStage;
}

bool CContentMatcher::AdvancePlans() {
    // The plans move on in source order; a source's whole digest, and those of the targets
    // that agree with it so far, are asked for as soon as its first stage and that of its key's
    // targets are over, so that the workers keep ahead of the visits.
    while (m_nPlansPlanned < m_nPlanCount) {
        CPlan& plan = m_plans[(m_nPlanFirst + m_nPlansPlanned) % m_plans.size()];
        if (plan.eStage == CPlan::FirstStage) {
            const CContentDigests::Slot slot = m_sourceSlots[plan.nSource];
            CBucket& bucket = m_buckets[plan.nBucket];
            if (!m_digests.IsQuickKnown(slot) || !IsBucketReady(bucket))
                break;
            std::uint64_t nHash = 0;
            if (FirstDigestHash(slot, nHash)) {
                const auto first =
                    m_groupHashes.begin() + static_cast<std::ptrdiff_t>(bucket.nGroupBegin);
                const auto last =
                    m_groupHashes.begin() + static_cast<std::ptrdiff_t>(bucket.nGroupEnd);
                const auto range = std::equal_range(first, last, nHash);
                plan.nGroupBegin = static_cast<std::size_t>(range.first - m_groupHashes.begin());
                plan.nGroupEnd = static_cast<std::size_t>(range.second - m_groupHashes.begin());
                if (plan.nGroupBegin != plan.nGroupEnd) {
                    m_digests.RequestFull(slot);
                    for (std::size_t i = plan.nGroupBegin; i < plan.nGroupEnd; ++i)
                        m_digests.RequestFull(m_targetSlots[m_groupTargets[i]]);
                }
            }
            plan.eStage = CPlan::WholeStage;
        }
        ++m_nPlansPlanned;
    }
    m_digests.Kick();
    if (m_nPlansPlanned == 0)
        return false;
    CPlan& first = m_plans[m_nPlanFirst];
    if (first.eStage == CPlan::WholeStage && first.nGroupBegin != first.nGroupEnd) {
        if (!m_digests.IsSettled(m_sourceSlots[first.nSource]))
            return false;
        for (; first.nGroupBegin + first.nChecked < first.nGroupEnd; ++first.nChecked)
            if (!m_digests.IsSettled(
                    m_targetSlots[m_groupTargets[first.nGroupBegin + first.nChecked]]))
                return false;
    }
    return true;
}

void CContentMatcher::Gather(const CPlan& plan) {
    m_equal.clear();
    const std::size_t nSource = plan.nSource;
    const CFileSet& sources = *m_pSources;
    const CFileSet& targets = *m_pTargets;
    // A source left out is never visited with its targets.
    if (!plan.bTakesPart || plan.bLeftOut)
        return;
    const auto candidates = plan.candidates;
    if (sources.File(nSource).nSize == 0 || plan.eStage == CPlan::NoReading) {
        // Every empty target but pseudo-files (which say 0 whatever they hold), or the one
        // target that is the file itself.
        for (const std::uint32_t nTarget : candidates) {
            if (IsPseudoTarget(nTarget))
                m_digests.LeaveOut(TargetSlot(nTarget), CContentDigests::PseudoFile);
            else
                m_equal.push_back(nTarget);
        }
        return;
    }
    // The targets whose whole digest equals the source's, and the source file itself where the
    // target set holds it (equal without reading), merged in target order. The group range is
    // ordered by hash, then target, so one hash's targets ascend.
    const CContentDigests::Slot slot = m_sourceSlots[nSource];
    const CFileId id = sources.Id(nSource);
    const std::uint64_t nKey = plan.nKey;
    const auto same = std::equal_range(m_targetsByFile.begin(), m_targetsByFile.end(), id,
                                       CTargetIdOrder{targets});
    std::size_t nGroup = plan.nGroupBegin;
    auto it = same.first;
    while (nGroup < plan.nGroupEnd || it != same.second) {
        std::uint32_t nNext = 0;
        if (it == same.second || (nGroup < plan.nGroupEnd && m_groupTargets[nGroup] <= *it)) {
            nNext = m_groupTargets[nGroup++];
            if (it != same.second && *it == nNext)
                ++it;
            if (!m_digests.AreEqual(slot, m_targetSlots[nNext]) && targets.Id(nNext) != id)
                continue;
        } else {
            nNext = *it++;
            if (!m_pIndex->HasKey(nNext, nKey))
                continue;
        }
        m_equal.push_back(nNext);
    }
}

void CContentMatcher::ReportFailures() {
    m_digests.TakeFailures(m_failures);
    for (const CContentDigests::CFailure& failure : m_failures)
        if (m_onFailure)
            m_onFailure(failure);
    m_failures.clear();
}

bool CContentMatcher::TryNext(std::size_t& nSource, std::span<const std::uint32_t>& equal) {
    const std::size_t nSources = m_pSources->Count();
    while (m_nPlanned < nSources && m_nPlanCount < m_plans.size()) {
        Plan(m_nPlanned++, m_plans[(m_nPlanFirst + m_nPlanCount) % m_plans.size()]);
        ++m_nPlanCount;
    }
    ReportFailures();
    if (m_nPlanCount == 0 || !AdvancePlans())
        return false;
    const CPlan& plan = m_plans[m_nPlanFirst];
    Gather(plan);
    nSource = plan.nSource;
    equal = m_equal;
    m_nPlanFirst = (m_nPlanFirst + 1) % m_plans.size();
    --m_nPlanCount;
    --m_nPlansPlanned;
    return true;
}

void CContentMatcher::WaitForProgress() {
    m_digests.WaitForProgress();
}

void CContentMatcher::End() {
    if (!m_bActive)
        return;
    m_bActive = false;
    // Failures found up to here are reported; the jobs that the end drops are not failures.
    ReportFailures();
    m_digests.Cancel();
}

bool CContentMatcher::IsPseudoTarget(std::size_t nTarget) const {
    return m_digests.IsPseudoDevice(m_pTargets->Id(nTarget).nDevice);
}

bool CContentMatcher::HaveSameContent(std::size_t nSource, std::size_t nTarget) const {
    const CFileSet& sources = *m_pSources;
    const CFileSet& targets = *m_pTargets;
    if (m_digests.IsPseudoDevice(sources.Id(nSource).nDevice) || IsPseudoTarget(nTarget))
        return false;
    if (sources.Id(nSource) == targets.Id(nTarget))
        return true;
    const std::uint64_t nSize = sources.File(nSource).nSize;
    if (nSize != targets.File(nTarget).nSize)
        return false;
    if (nSize == 0)
        return true;
    const CContentDigests::Slot a = m_sourceSlots[nSource];
    const CContentDigests::Slot b = m_targetSlots[nTarget];
    return a != NoSlot && b != NoSlot && m_digests.AreEqual(a, b);
}
