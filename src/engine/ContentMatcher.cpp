#include "engine/ContentMatcher.h"

#include <algorithm>
#include <tuple>

namespace {
constexpr CContentDigests::Slot NoSlot = CContentDigests::NoSlot;
/// How far the stages plan ahead of the visits, in sources.
constexpr std::size_t PlanWindow = 32768;
/// Sources planned between two kicks while the window fills: the first reads begin while the
/// rest of the window is planned.
constexpr std::size_t PlansPerKick = 4096;
constexpr std::uint32_t NoBucket = UINT32_MAX;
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
    m_bucketAt.assign(index.KeyNumbers(), NoBucket);
    m_groupHashes.clear();
    m_groupTargets.clear();
    m_groupStates.clear();
    m_targetsBySlot.clear();
    if (m_plans.empty())
        m_plans.resize(PlanWindow);
    m_nPlanFirst = 0;
    m_nPlanCount = 0;
    m_nPlansPlanned = 0;
    m_nPlanned = 0;
    m_waitedSlot = NoSlot;
    // Nothing is set up per file beyond the arrays above; a stop asked for meanwhile counts.
    if (step && !step()) {
        End();
        return false;
    }
    return true;
}

void CContentMatcher::FindSameFile(std::uint32_t nBucket, CContentDigests::Slot slot) {
    // Rare: only a source that could not be read and is a target file itself comes here. The
    // key's targets by slot are made once for its bucket, so that many such sources of one
    // large key cost a search each, not a pass over the key.
    std::vector<std::uint64_t>& bySlot = m_targetsBySlot[nBucket];
    if (bySlot.empty()) {
        const auto candidates = m_buckets[nBucket].candidates;
        bySlot.reserve(candidates.size());
        for (const std::uint32_t nTarget : candidates)
            bySlot.push_back((std::uint64_t{m_targetSlots[nTarget]} << 32) | nTarget);
        std::sort(bySlot.begin(), bySlot.end());
    }
    const std::uint64_t nFirst = std::uint64_t{slot} << 32;
    for (auto it = std::lower_bound(bySlot.begin(), bySlot.end(), nFirst);
         it != bySlot.end() && (*it >> 32) == slot; ++it)
        m_equal.push_back(static_cast<std::uint32_t>(*it));
}

CContentDigests::Slot CContentMatcher::SourceSlot(std::size_t nSource) {
    CContentDigests::Slot& slot = m_sourceSlots[nSource];
    if (slot == NoSlot)
        slot = m_digests.SlotOf(*m_pSources, nSource);
    return slot;
}

CContentDigests::Slot CContentMatcher::TargetSlot(std::size_t nTarget) {
    CContentDigests::Slot& slot = m_targetSlots[nTarget];
    if (slot == NoSlot) {
        slot = m_digests.SlotOf(*m_pTargets, nTarget);
        m_digests.Mark(slot);
    }
    return slot;
}

std::uint32_t CContentMatcher::BucketOf(std::span<const std::uint32_t> candidates,
                                        std::size_t nKey) {
    std::uint32_t& nBucket = m_bucketAt[nKey];
    if (nBucket == NoBucket) {
        nBucket = static_cast<std::uint32_t>(m_buckets.size());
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
    return nBucket;
}

bool CContentMatcher::FirstDigestHash(CContentDigests::Slot slot, std::uint64_t& nHash) const {
    CContentDigests::CFirstDigest digest;
    if (!m_digests.FirstDigest(slot, digest))
        return false;
    nHash = CContentDigests::CFirstDigestHash()(digest);
    return true;
}

bool CContentMatcher::IsBucketReady(CBucket& bucket) {
    for (; bucket.nScanned < bucket.candidates.size(); ++bucket.nScanned) {
        const CContentDigests::Slot slot = m_targetSlots[bucket.candidates[bucket.nScanned]];
        if (!m_digests.IsQuickKnown(slot)) {
            m_waitedSlot = slot;
            return false;
        }
    }
    if (!bucket.bGrouped) {
        // Targets of equal content share their first digest, so they share its hash; a range
        // of equal hashes may hold others too, which their whole digests then tell apart.
        struct CItem {
            std::uint64_t nHash;
            std::uint32_t nTarget;
        };
        std::vector<CItem> items;
        items.reserve(bucket.candidates.size());
        // A catalogue's large file has a whole digest where others have a first one: no first
        // digest agrees with it, so it goes to a range of its own.
        const bool bCatalogue = m_pTargets->IsCatalogue();
        for (const std::uint32_t nTarget : bucket.candidates) {
            std::uint64_t nHash = 0;
            const CContentDigests::Slot slot = m_targetSlots[nTarget];
            if (bCatalogue && m_digests.IsWholeOnly(slot))
                items.push_back({WholeOnlyHash, nTarget});
            else if (FirstDigestHash(slot, nHash))
                items.push_back({nHash, nTarget});
        }
        std::sort(items.begin(), items.end(), [](const CItem& a, const CItem& b) {
            return std::tie(a.nHash, a.nTarget) < std::tie(b.nHash, b.nTarget);
        });
        bucket.nGroupBegin = m_groupTargets.size();
        for (const CItem& item : items) {
            m_groupHashes.push_back(item.nHash);
            m_groupTargets.push_back(item.nTarget);
            m_groupStates.push_back(GroupNew);
        }
        bucket.nGroupEnd = m_groupTargets.size();
        bucket.nWholeOnlyBegin = bucket.nWholeOnlyEnd = bucket.nGroupEnd;
        if (bCatalogue) {
            const auto range = std::equal_range(m_groupHashes.begin() +
                                                    static_cast<std::ptrdiff_t>(bucket.nGroupBegin),
                                                m_groupHashes.end(), WholeOnlyHash);
            bucket.nWholeOnlyBegin = static_cast<std::size_t>(range.first - m_groupHashes.begin());
            bucket.nWholeOnlyEnd = static_cast<std::size_t>(range.second - m_groupHashes.begin());
        }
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
    std::size_t nKey = CCandidateIndex::NoKey;
    plan.candidates = m_pIndex->CandidatesOfKey(m_pIndex->KeyHash(*m_pSources, nSource), nKey);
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
    plan.nBucket = BucketOf(candidates, nKey);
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
            if (!m_digests.IsQuickKnown(slot)) {
                m_waitedSlot = slot;
                break;
            }
            if (!IsBucketReady(bucket))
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
                if (nHash != WholeOnlyHash) {
                    plan.nWholeOnlyBegin = bucket.nWholeOnlyBegin;
                    plan.nWholeOnlyEnd = bucket.nWholeOnlyEnd;
                }
                if (plan.nWholeOnlyBegin != plan.nWholeOnlyEnd)
                    m_digests.RequestFull(slot); // they are settled already
                if (plan.nGroupBegin != plan.nGroupEnd) {
                    m_digests.RequestFull(slot);
                    // Once for every source of the key and first digest.
                    std::uint8_t& nState = m_groupStates[plan.nGroupBegin];
                    if (nState == GroupNew) {
                        for (std::size_t i = plan.nGroupBegin; i < plan.nGroupEnd; ++i)
                            m_digests.RequestFull(m_targetSlots[m_groupTargets[i]]);
                        nState = GroupAsked;
                    }
                }
            } else {
                plan.bUnread = true;
            }
            plan.eStage = CPlan::WholeStage;
        }
        ++m_nPlansPlanned;
    }
    m_digests.Kick();
    if (m_nPlansPlanned == 0)
        return false;
    CPlan& first = m_plans[m_nPlanFirst];
    if (first.eStage == CPlan::WholeStage &&
        (first.nGroupBegin != first.nGroupEnd || first.nWholeOnlyBegin != first.nWholeOnlyEnd) &&
        !m_digests.IsSettled(m_sourceSlots[first.nSource])) {
        m_waitedSlot = m_sourceSlots[first.nSource];
        return false;
    }
    if (first.eStage == CPlan::WholeStage && first.nGroupBegin != first.nGroupEnd) {
        std::uint8_t& nState = m_groupStates[first.nGroupBegin];
        if (nState != GroupSettled) {
            for (; first.nGroupBegin + first.nChecked < first.nGroupEnd; ++first.nChecked) {
                const CContentDigests::Slot slot =
                    m_targetSlots[m_groupTargets[first.nGroupBegin + first.nChecked]];
                if (!m_digests.IsSettled(slot)) {
                    m_waitedSlot = slot;
                    return false;
                }
            }
            nState = GroupSettled;
        }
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
    // target set holds it (equal without reading). A target that is the source file has the
    // source's slot, and so its first digest: it is in the group range whenever the source got
    // one, even when the file failed afterwards. The range is ordered by hash, then target, so
    // one hash's targets ascend.
    const CContentDigests::Slot slot = m_sourceSlots[nSource];
    if (plan.bUnread) {
        // No first digest, and so no range: only the targets that are the file itself, which
        // are there only when some target has its slot.
        if (m_digests.IsMarked(slot))
            FindSameFile(plan.nBucket, slot);
        return;
    }
    const CFileId id = sources.Id(nSource);
    for (std::size_t nGroup = plan.nGroupBegin; nGroup < plan.nGroupEnd; ++nGroup) {
        const std::uint32_t nTarget = m_groupTargets[nGroup];
        if (m_digests.AreEqual(slot, m_targetSlots[nTarget]) || targets.Id(nTarget) == id)
            m_equal.push_back(nTarget);
    }
    if (plan.nWholeOnlyBegin != plan.nWholeOnlyEnd) {
        const std::size_t nOwn = m_equal.size();
        for (std::size_t nGroup = plan.nWholeOnlyBegin; nGroup < plan.nWholeOnlyEnd; ++nGroup) {
            const std::uint32_t nTarget = m_groupTargets[nGroup];
            if (m_digests.AreEqual(slot, m_targetSlots[nTarget]))
                m_equal.push_back(nTarget);
        }
        // Two ranges, each ascending: the visit wants one order.
        if (nOwn != 0 && nOwn != m_equal.size())
            std::inplace_merge(m_equal.begin(), m_equal.begin() + static_cast<std::ptrdiff_t>(nOwn),
                               m_equal.end());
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
    // Half a window at a time, so that the digests it asks for go out as one batch, in file
    // order, rather than a few at every source.
    // The workers start on a part while the rest is planned.
    if (m_nPlanCount <= m_plans.size() / 2) {
        while (m_nPlanned < nSources && m_nPlanCount < m_plans.size()) {
            Plan(m_nPlanned++, m_plans[(m_nPlanFirst + m_nPlanCount) % m_plans.size()]);
            if (++m_nPlanCount % PlansPerKick == 0)
                m_digests.Kick();
        }
    }
    ReportFailures();
    m_waitedSlot = NoSlot;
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
    // What holds up the next source, as the last `TryNext` found it.
    m_digests.WaitFor(m_waitedSlot);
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
