#include "engine/SearchEngine.h"

#include "engine/Messages.h"
#include "engine/SetWalker.h"
#include "engine/Similarity.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <tuple>

namespace {
constexpr CContentDigests::Slot NoSlot = CContentDigests::NoSlot;
/// How far the content stages plan ahead of the visits, in sources.
constexpr std::size_t PlanWindow = 32768;
/// Yield steps between two looks at the clock; every step is a few microseconds at most.
constexpr unsigned StepsPerClockCheck = 16;

/// The order of target indices by file identity.
struct CTargetIdOrder {
    const CFileSet& targets;
    bool operator()(std::uint32_t nTarget, const CFileId& id) const {
        return targets.File(nTarget).Id() < id;
    }
    bool operator()(const CFileId& id, std::uint32_t nTarget) const {
        return id < targets.File(nTarget).Id();
    }
};
} // namespace

CSearchEngine::CSearchEngine(ISearchHost& host, const CSearchOptions& options,
                             const CFilterPageState& include, const CFilterPageState& exclude)
    : m_host(host), m_options(options), m_includePage(include), m_excludePage(exclude) {}

void CSearchEngine::OnStartStop(const CSearchRoots& roots) {
    if (!m_bIdle) {
        m_bStopRequested = 1;
        return;
    }
    if (m_options.m_bSearchWithinResults)
        SearchWithinResults();
    else
        NewSearch(roots);
}

void CSearchEngine::RequestStop() {
    if (!m_bIdle)
        m_bStopRequested = 1;
}

void CSearchEngine::BeginRun() {
    m_bIdle = 0;
    m_nUnreadableFiles = 0;
    m_includePage.Snapshot(m_includeFilter);
    m_excludePage.Snapshot(m_excludeFilter);
    m_host.OnRunStateChanged(true);
}

void CSearchEngine::EndRun() {
    m_bStopRequested = 0;
    m_bInterrupted = 0;
    m_bIdle = 1;
    m_bResetEnabled = 1;
    m_nStatusSource = m_nStatusTarget = SIZE_MAX;
    m_host.OnRunStateChanged(false);
}

void CSearchEngine::PumpMessages() {
    if (m_bStopRequested)
        return;
    // Most steps are far shorter than the interval: look at the clock only every few steps.
    if (m_pumpInterval.count() > 0 && (++m_nStepsSincePump & (StepsPerClockCheck - 1)) != 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastPump < m_pumpInterval)
        return;
    m_lastPump = now;
    if (m_nStatusSource != SIZE_MAX) {
        m_sources.PathInto(m_nStatusSource, m_strStatusSource);
        if (m_nStatusTarget != SIZE_MAX)
            m_targets.PathInto(m_nStatusTarget, m_strStatusTarget);
        m_host.SetStatusLines(m_strStatusSource, m_strStatusTarget);
        char text[64];
        std::snprintf(text, sizeof text, TovText::SourceProgress,
                      static_cast<unsigned long long>(m_nSourcesDone),
                      static_cast<unsigned long long>(m_nSourceFiles));
        m_host.SetProgressText(text);
    }
    m_host.PumpMessages();
}

bool CSearchEngine::AskInterrupt() {
    if (!m_bStopRequested || m_bInterrupted)
        return false;
    if (m_host.AskInterrupt()) {
        m_bInterrupted = 1;
        return true;
    }
    m_bStopRequested = 0;
    return false;
}

bool CSearchEngine::YieldStep() {
    PumpMessages();
    return AskInterrupt();
}

bool CSearchEngine::CountSet(const std::vector<std::string>& roots, CFileSet& set,
                             std::uint64_t& nCounter) {
    nCounter = 0;
    set.Clear();
    CSetWalker walker(
        [this, &nCounter] {
            ++nCounter;
            YieldStep();
            return m_bInterrupted == 0;
        },
        [this](std::string_view message) { m_host.OnReadError(message); },
        [this] {
            // Waiting for the folder listings can take a while: look at the clock at once.
            m_nStepsSincePump = StepsPerClockCheck - 1;
            YieldStep();
            return m_bInterrupted == 0;
        },
        std::min(m_nContentThreads, 8u));
    walker.Walk(roots, set);
    return m_bInterrupted == 0;
}

bool CSearchEngine::CountSourceFiles(const std::vector<std::string>& roots) {
    return CountSet(roots, m_sources, m_nSourceFiles);
}

bool CSearchEngine::CountTargetFiles(const std::vector<std::string>& roots) {
    return CountSet(roots, m_targets, m_nTargetFiles);
}

void CSearchEngine::StartCompare() {
    m_host.SetStatusText("");
    m_host.OnCompareStarting();
    m_fProgressScale = m_nSourceFiles ? 1000.0 / static_cast<double>(m_nSourceFiles) : 0.0;
    m_nSourcesDone = 0;
    m_nProgressShown = 0;
    m_store.m_nSourceEntries = 0;
    m_store.m_nTargetEntries = 0;
    m_lastPump = {};
}

void CSearchEngine::FinishCompare() {
    EndRun();
    m_host.OnRunEnded();
    m_host.OnCompareFinished();
}

void CSearchEngine::ShowSummary() {
    char text[256];
    std::snprintf(text, sizeof text, TovText::Summary,
                  static_cast<unsigned long long>(m_store.m_nTargetEntries),
                  static_cast<unsigned long long>(m_store.m_nSourceEntries));
    m_host.ShowMessage(EMessageKind::Information, text);
    m_host.OnRunCompleted(m_store.m_nSourceEntries, m_store.m_nTargetEntries);
}

void CSearchEngine::NewSearch(const CSearchRoots& roots) {
    m_bResetEnabled = 0;
    m_host.OnRunStarting();
    BeginRun();
    const auto endEarly = [this] {
        m_host.OnRunEnded();
        EndRun();
    };
    if (!m_options.HasCriterion()) {
        m_host.ShowMessage(EMessageKind::Stop, TovText::NoCriterion);
        m_host.OnNoCriterion();
        endEarly();
        return;
    }
    m_host.SetStatusText(TovText::CountingSource);
    if (!CountSourceFiles(roots.source))
        return endEarly();
    if (m_nSourceFiles == 0) {
        m_host.ShowMessage(EMessageKind::Stop, TovText::NoSourceFiles);
        m_host.OnRunEnded();
        m_host.FocusTree(SourceSide);
        EndRun();
        return;
    }
    m_host.SetStatusText(TovText::CountingTarget);
    if (!CountTargetFiles(roots.target))
        return endEarly();
    if (m_nTargetFiles == 0) {
        m_host.ShowMessage(EMessageKind::Stop, TovText::NoTargetFiles);
        m_host.OnRunEnded();
        m_host.FocusTree(TargetSide);
        EndRun();
        return;
    }
    m_store.ClearResults();
    StartCompare();
    CompareSourceSet(false);
    FinishCompare();
    ShowSummary();
}

void CSearchEngine::SearchWithinResults() {
    m_store.SaveResultCopies();
    m_store.ClearResults();
    m_bResetEnabled = 0;
    m_host.OnRunStarting();
    BeginRun();
    if (!m_options.HasCriterion()) {
        // The copies stay, so that the next attempt works on the same results.
        m_host.ShowMessage(EMessageKind::Stop, TovText::NoCriterion);
        m_host.OnNoCriterion();
        m_host.OnRunEnded();
        EndRun();
        return;
    }
    m_sources.Clear();
    m_targets.Clear();
    // Saved sources get no yield step of their own; every compared pair does.
    for (const auto& pEntry : m_store.m_arrSavedSources)
        m_sources.AddEntry(*pEntry, false);
    for (const auto& pEntry : m_store.m_arrSavedTargets)
        m_targets.AddEntry(*pEntry, true);
    m_nSourceFiles = m_sources.Count();
    m_nTargetFiles = m_targets.Count();
    StartCompare();
    if (m_nSourceFiles > 0)
        CompareSourceSet(true);
    FinishCompare();
    ShowSummary();
    m_store.DiscardResultCopies();
}

void CSearchEngine::AdvanceProgress() {
    m_nProgressPos = m_nSourcesDone >= m_nSourceFiles
                         ? 1000
                         : static_cast<int>(static_cast<double>(m_nSourcesDone) * m_fProgressScale);
    if (m_nProgressPos != m_nProgressShown) {
        m_nProgressShown = m_nProgressPos;
        m_host.SetProgress(m_nProgressPos);
    }
}

void CSearchEngine::CompareSourceSet(bool bWithinResults) {
    m_index.Build(m_targets, m_options, [this](std::size_t i) {
        const CFileSet::CFile& file = m_targets.File(i);
        return TakesPart(m_includeFilter, m_excludeFilter, TargetSide, file.timeModified,
                         file.nSize);
    });
    if (m_options.m_bContent) {
        CompareByContent(bWithinResults);
        return;
    }
    for (std::size_t i = 0; i < m_sources.Count() && !m_bInterrupted; ++i)
        VisitSource(i, bWithinResults, m_index.Candidates(m_sources, i));
}

void CSearchEngine::VisitSource(std::size_t nSource, bool bWithinResults,
                                std::span<const std::uint32_t> candidates) {
    m_nStatusSource = nSource;
    ++m_nSourcesDone;
    AdvanceProgress();
    const CFileSet::CFile& file = m_sources.File(nSource);
    if (!TakesPart(m_includeFilter, m_excludeFilter, SourceSide, file.timeModified, file.nSize))
        return;
    m_store.m_bNewSource = 1;
    CompareWithTargets(nSource, bWithinResults, candidates);
    if (!bWithinResults && file.bInFolderWalk)
        YieldStep();
}

CContentDigests::Slot CSearchEngine::SourceSlot(std::size_t nSource) {
    CContentDigests::Slot& slot = m_sourceSlots[nSource];
    if (slot == NoSlot)
        slot = m_pDigests->SlotOf(m_sources, nSource);
    return slot;
}

CContentDigests::Slot CSearchEngine::TargetSlot(std::size_t nTarget) {
    CContentDigests::Slot& slot = m_targetSlots[nTarget];
    if (slot == NoSlot)
        slot = m_pDigests->SlotOf(m_targets, nTarget);
    return slot;
}

std::uint32_t CSearchEngine::BucketOf(std::span<const std::uint32_t> candidates) {
    const std::size_t nPosition = m_index.Position(candidates);
    const auto [it, bNew] =
        m_bucketAt.try_emplace(nPosition, static_cast<std::uint32_t>(m_buckets.size()));
    if (bNew) {
        // The first source of a key that needs contents: every target of the key is read for
        // its first digest, once, whatever number of sources meets it.
        CContentBucket& bucket = m_buckets.emplace_back();
        bucket.candidates = candidates;
        for (const std::uint32_t nTarget : candidates)
            m_pDigests->RequestQuick(TargetSlot(nTarget));
    }
    return it->second;
}

bool CSearchEngine::IsBucketReady(CContentBucket& bucket) {
    for (; bucket.nScanned < bucket.candidates.size(); ++bucket.nScanned)
        if (!m_pDigests->IsQuickKnown(m_targetSlots[bucket.candidates[bucket.nScanned]]))
            return false;
    if (!bucket.bGrouped) {
        // Targets of equal content share their first digest; groups keep target order.
        CContentDigests::CFirstDigest digest;
        for (const std::uint32_t nTarget : bucket.candidates)
            if (m_pDigests->FirstDigest(m_targetSlots[nTarget], digest))
                bucket.groups[digest].push_back(nTarget);
        bucket.bGrouped = true;
    }
    return true;
}

void CSearchEngine::PlanSource(std::size_t nSource, CSourcePlan& plan) {
    plan = CSourcePlan{};
    plan.nSource = nSource;
    const CFileFacts source = FactsOf(m_sources, nSource);
    if (!TakesPart(m_includeFilter, m_excludeFilter, SourceSide, source.timeModified, source.nSize))
        return;
    // Empty files are equal without reading; so is a file to itself.
    if (source.nSize == 0)
        return;
    const auto candidates = m_index.Candidates(m_sources, nSource);
    if (candidates.empty())
        return;
    if (candidates.size() == 1 &&
        m_targets.File(candidates[0]).Id() == m_sources.File(nSource).Id())
        return;
    plan.nBucket = BucketOf(candidates);
    m_pDigests->RequestQuick(SourceSlot(nSource));
    plan.eStage = CSourcePlan::FirstStage;
}

bool CSearchEngine::AdvancePlans() {
    CContentDigests& digests = *m_pDigests;
    // The plans move on in source order; a source's whole digest, and those of the targets
    // that agree with it so far, are asked for as soon as its first stage and that of its key's
    // targets are over, so that the workers keep ahead of the visits.
    while (m_nPlansPlanned < m_nPlanCount) {
        CSourcePlan& plan = m_plans[(m_nPlanFirst + m_nPlansPlanned) % m_plans.size()];
        if (plan.eStage == CSourcePlan::FirstStage) {
            const CContentDigests::Slot slot = m_sourceSlots[plan.nSource];
            if (!digests.IsQuickKnown(slot) || !IsBucketReady(m_buckets[plan.nBucket]))
                break;
            CContentDigests::CFirstDigest digest;
            if (digests.FirstDigest(slot, digest)) {
                auto& groups = m_buckets[plan.nBucket].groups;
                const auto it = groups.find(digest);
                if (it != groups.end()) {
                    plan.pGroup = &it->second;
                    digests.RequestFull(slot);
                    for (const std::uint32_t nTarget : it->second)
                        digests.RequestFull(m_targetSlots[nTarget]);
                }
            }
            plan.eStage = CSourcePlan::WholeStage;
        }
        ++m_nPlansPlanned;
    }
    digests.Kick();
    if (m_nPlansPlanned == 0)
        return false;
    CSourcePlan& first = m_plans[m_nPlanFirst];
    if (first.eStage == CSourcePlan::WholeStage && first.pGroup != nullptr) {
        if (!digests.IsSettled(m_sourceSlots[first.nSource]))
            return false;
        for (; first.nChecked < first.pGroup->size(); ++first.nChecked)
            if (!digests.IsSettled(m_targetSlots[(*first.pGroup)[first.nChecked]]))
                return false;
    }
    return true;
}

void CSearchEngine::GatherContentCandidates(const CSourcePlan& plan) {
    m_contentCandidates.clear();
    const std::size_t nSource = plan.nSource;
    const CFileSet::CFile& source = m_sources.File(nSource);
    const auto candidates = m_index.Candidates(m_sources, nSource);
    if (source.nSize == 0 || plan.eStage == CSourcePlan::NoReading) {
        // Every empty target, or the one target that is the file itself.
        m_contentCandidates.assign(candidates.begin(), candidates.end());
        return;
    }
    // The targets whose whole digest equals the source's, and the source file itself where the
    // target set holds it (equal without reading), merged in target order.
    const CContentDigests::Slot slot = m_sourceSlots[nSource];
    const std::uint64_t nHash = m_index.KeyHash(m_sources, nSource);
    const auto same = std::equal_range(m_targetsByFile.begin(), m_targetsByFile.end(), source.Id(),
                                       CTargetIdOrder{m_targets});
    std::size_t nGroup = 0;
    auto it = same.first;
    const auto groupEnd = plan.pGroup ? plan.pGroup->size() : 0;
    while (nGroup < groupEnd || it != same.second) {
        std::uint32_t nNext = 0;
        if (it == same.second || (nGroup < groupEnd && (*plan.pGroup)[nGroup] <= *it)) {
            nNext = (*plan.pGroup)[nGroup++];
            if (it != same.second && *it == nNext)
                ++it;
            if (!m_pDigests->AreEqual(slot, m_targetSlots[nNext]) &&
                m_targets.File(nNext).Id() != source.Id())
                continue;
        } else {
            nNext = *it++;
            if (!m_index.HasKey(nNext, nHash))
                continue;
        }
        m_contentCandidates.push_back(nNext);
    }
}

void CSearchEngine::CompareByContent(bool bWithinResults) {
    if (!m_pDigests)
        m_pDigests = std::make_unique<CContentDigests>(m_nContentThreads);
    m_pDigests->Begin(m_sources.Count() + m_targets.Count());
    m_sourceSlots.assign(m_sources.Count(), NoSlot);
    m_targetSlots.assign(m_targets.Count(), NoSlot);
    m_buckets.clear();
    m_bucketAt.clear();
    // The targets by file identity, so that a source finds itself among them at once.
    m_targetsByFile.resize(m_targets.Count());
    std::iota(m_targetsByFile.begin(), m_targetsByFile.end(), 0u);
    std::sort(
        m_targetsByFile.begin(), m_targetsByFile.end(), [this](std::uint32_t a, std::uint32_t b) {
            return std::tuple(m_targets.File(a).Id(), a) < std::tuple(m_targets.File(b).Id(), b);
        });
    if (m_plans.empty())
        m_plans.resize(PlanWindow);
    m_nPlanFirst = 0;
    m_nPlanCount = 0;
    m_nPlansPlanned = 0;

    std::size_t nPlanned = 0;
    for (std::size_t i = 0; i < m_sources.Count() && !m_bInterrupted; ++i) {
        while (nPlanned < m_sources.Count() && m_nPlanCount < m_plans.size()) {
            PlanSource(nPlanned++, m_plans[(m_nPlanFirst + m_nPlanCount) % m_plans.size()]);
            ++m_nPlanCount;
        }
        ReportReadFailures();
        while (!AdvancePlans()) {
            m_pDigests->WaitForProgress();
            ReportReadFailures();
            // A wait can take up to its timeout: look at the clock at once.
            m_nStepsSincePump = StepsPerClockCheck - 1;
            if (YieldStep())
                break;
        }
        if (m_bInterrupted)
            break;
        GatherContentCandidates(m_plans[m_nPlanFirst]);
        m_nPlanFirst = (m_nPlanFirst + 1) % m_plans.size();
        --m_nPlanCount;
        --m_nPlansPlanned;
        VisitSource(i, bWithinResults, m_contentCandidates);
    }
    // Failures found up to here are reported; the jobs that the end of the run drops are not
    // failures. Nothing may go on reading once the run ends; the digests stay until the next run.
    ReportReadFailures();
    m_pDigests->Cancel();
}

void CSearchEngine::ReportReadFailures() {
    m_pDigests->TakeFailures(m_failures);
    for (const CContentDigests::CFailure& failure : m_failures) {
        ++m_nUnreadableFiles;
        failure.pSet->PathInto(failure.nIndex, m_strFailedPath);
        if (failure.nError == CContentDigests::ChangedSinceListed)
            m_host.OnReadError(std::string(TovText::CannotReadFile) + ' ' + m_strFailedPath + ": " +
                               TovText::ChangedSinceListed);
        else
            m_host.OnReadError(
                DescribeError(TovText::CannotReadFile, m_strFailedPath, failure.nError));
    }
    m_failures.clear();
}

void CSearchEngine::CompareWithTargets(std::size_t nSource, bool bWithinResults,
                                       std::span<const std::uint32_t> candidates) {
    if (m_bInterrupted)
        return;
    for (const std::uint32_t nTarget : candidates) {
        m_nStatusTarget = nTarget;
        if (IsSimilar(nSource, nTarget))
            Record(nSource, nTarget);
        if (bWithinResults || m_targets.File(nTarget).bInFolderWalk)
            YieldStep();
        if (m_bInterrupted)
            return;
    }
}

bool CSearchEngine::IsSimilar(std::size_t nSource, std::size_t nTarget) {
    const CFileFacts source = FactsOf(m_sources, nSource);
    const CFileFacts target = FactsOf(m_targets, nTarget);
    if (!MatchesCheapCriteria(m_options, source, target))
        return false;
    return !m_options.m_bContent || HaveSameContent(nSource, nTarget);
}

bool CSearchEngine::HaveSameContent(std::size_t nSource, std::size_t nTarget) const {
    const CFileSet::CFile& source = m_sources.File(nSource);
    const CFileSet::CFile& target = m_targets.File(nTarget);
    if (source.Id() == target.Id())
        return true;
    if (source.nSize != target.nSize)
        return false;
    if (source.nSize == 0)
        return true;
    const CContentDigests::Slot a = m_sourceSlots[nSource];
    const CContentDigests::Slot b = m_targetSlots[nTarget];
    return a != NoSlot && b != NoSlot && m_pDigests->AreEqual(a, b);
}

void CSearchEngine::SetWorkerThreads(unsigned nThreads) {
    if (nThreads != m_nContentThreads)
        m_pDigests.reset(); // the pool is made anew with the next content run
    m_nContentThreads = nThreads;
}

const CContentDigests& CSearchEngine::ContentDigests() {
    if (!m_pDigests)
        m_pDigests = std::make_unique<CContentDigests>(m_nContentThreads);
    return *m_pDigests;
}

void CSearchEngine::Record(std::size_t nSource, std::size_t nTarget) {
    const bool bNewSource = m_store.m_bNewSource != 0;
    if (bNewSource)
        m_sources.FillEntry(nSource, m_sourceProbe);
    m_targets.FillEntry(nTarget, m_targetProbe);
    const CResultStore::CRecorded recorded =
        m_store.RecordPair(m_sourceProbe, m_targetProbe, bNewSource);
    if (recorded.pSource)
        m_host.OnSourceRecorded(*recorded.pSource);
    m_host.OnTargetRecorded(*recorded.pTarget);
}
