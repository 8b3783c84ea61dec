#include "engine/SearchEngine.h"

#include "engine/Messages.h"
#include "engine/SetWalker.h"
#include "engine/Similarity.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr CContentDigests::Slot NoSlot = CContentDigests::NoSlot;
/// How far the content stages plan ahead of the visits: in sources, and in pairs still to be
/// decided (which bounds the memory they take).
constexpr std::size_t PlanWindow = 32768;
constexpr std::size_t PairWindow = 1 << 22;
/// Pairs of room a plan keeps from one source to the next.
constexpr std::size_t PlanRoomKept = 256;
/// Yield steps between two looks at the clock; every step is a few microseconds at most.
constexpr unsigned StepsPerClockCheck = 16;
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
                      static_cast<unsigned long>(m_nSourcesDone), static_cast<unsigned long>(m_nSourceFiles));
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
    std::snprintf(text, sizeof text, TovText::Summary, static_cast<int>(m_store.m_nTargetEntries),
                  static_cast<int>(m_store.m_nSourceEntries));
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
        return TakesPart(m_includeFilter, m_excludeFilter, TargetSide, file.timeModified, file.nSize);
    });
    if (m_options.m_bContent) {
        CompareByContent(bWithinResults);
        return;
    }
    for (std::size_t i = 0; i < m_sources.Count() && !m_bInterrupted; ++i)
        VisitSource(i, bWithinResults);
}

void CSearchEngine::VisitSource(std::size_t nSource, bool bWithinResults) {
    m_nStatusSource = nSource;
    ++m_nSourcesDone;
    AdvanceProgress();
    const CFileSet::CFile& file = m_sources.File(nSource);
    if (!TakesPart(m_includeFilter, m_excludeFilter, SourceSide, file.timeModified, file.nSize))
        return;
    m_store.m_bNewSource = 1;
    CompareWithTargets(nSource, bWithinResults);
    if (!bWithinResults && file.bInFolderWalk)
        YieldStep();
}

void CSearchEngine::PlanSource(std::size_t nSource, CSourcePlan& plan) {
    plan.nSource = nSource;
    plan.pairs.clear();
    plan.nPlanned = 0;
    plan.nDecided = 0;
    const CFileFacts source = FactsOf(m_sources, nSource);
    if (!TakesPart(m_includeFilter, m_excludeFilter, SourceSide, source.timeModified, source.nSize))
        return;
    for (const std::uint32_t nTarget : m_index.Candidates(m_sources, nSource)) {
        const CFileFacts target = FactsOf(m_targets, nTarget);
        // Equal without reading: the same file, or two empty files.
        if (!MatchesCheapCriteria(m_options, source, target) || source.nSize != target.nSize ||
            source.nSize == 0 || (source.nDevice == target.nDevice && source.nInode == target.nInode))
            continue;
        CContentDigests::Slot& a = m_sourceSlots[nSource];
        if (a == NoSlot)
            a = m_pDigests->SlotOf(m_sources, nSource);
        CContentDigests::Slot& b = m_targetSlots[nTarget];
        if (b == NoSlot)
            b = m_pDigests->SlotOf(m_targets, nTarget);
        m_pDigests->RequestQuick(a);
        m_pDigests->RequestQuick(b);
        plan.pairs.emplace_back(a, b);
    }
}

bool CSearchEngine::AdvancePlans() {
    CContentDigests& digests = *m_pDigests;
    // Ask for the whole digests as soon as the start-and-end digests of a pair agree, in source
    // order, so that the workers keep ahead of the visits.
    while (m_nPlansPlanned < m_nPlanCount) {
        CSourcePlan& plan = m_plans[(m_nPlanFirst + m_nPlansPlanned) % m_plans.size()];
        for (; plan.nPlanned < plan.pairs.size(); ++plan.nPlanned) {
            const auto [a, b] = plan.pairs[plan.nPlanned];
            if (!digests.IsQuickKnown(a) || !digests.IsQuickKnown(b))
                break;
            if (digests.MayBeEqual(a, b)) {
                digests.RequestFull(a);
                digests.RequestFull(b);
            }
        }
        if (plan.nPlanned < plan.pairs.size())
            break;
        ++m_nPlansPlanned;
    }
    digests.Kick();
    if (m_nPlansPlanned == 0)
        return false;
    CSourcePlan& first = m_plans[m_nPlanFirst];
    for (; first.nDecided < first.pairs.size(); ++first.nDecided) {
        const auto [a, b] = first.pairs[first.nDecided];
        if (!(digests.IsSettled(a) && digests.IsSettled(b)) && digests.MayBeEqual(a, b))
            return false;
    }
    return true;
}

void CSearchEngine::CompareByContent(bool bWithinResults) {
    if (!m_pDigests)
        m_pDigests = std::make_unique<CContentDigests>(m_nContentThreads);
    m_pDigests->Begin(m_sources.Count() + m_targets.Count());
    m_sourceSlots.assign(m_sources.Count(), NoSlot);
    m_targetSlots.assign(m_targets.Count(), NoSlot);
    if (m_plans.empty())
        m_plans.resize(PlanWindow);
    m_nPlanFirst = 0;
    m_nPlanCount = 0;
    m_nPlansPlanned = 0;

    std::size_t nPlanned = 0;
    std::size_t nPendingPairs = 0;
    for (std::size_t i = 0; i < m_sources.Count() && !m_bInterrupted; ++i) {
        // Keep a window of sources planned ahead, bounded in sources and in pairs.
        while (nPlanned < m_sources.Count() && m_nPlanCount < m_plans.size() &&
               (m_nPlanCount == 0 || nPendingPairs < PairWindow)) {
            CSourcePlan& plan = m_plans[(m_nPlanFirst + m_nPlanCount) % m_plans.size()];
            PlanSource(nPlanned++, plan);
            nPendingPairs += plan.pairs.size();
            ++m_nPlanCount;
        }
        while (!AdvancePlans()) {
            m_pDigests->WaitForProgress();
            // A wait can take up to its timeout: look at the clock at once.
            m_nStepsSincePump = StepsPerClockCheck - 1;
            if (YieldStep())
                break;
        }
        if (m_bInterrupted)
            break;
        CSourcePlan& done = m_plans[m_nPlanFirst];
        nPendingPairs -= done.pairs.size();
        // A plan keeps its room for the next source, unless it was a large one: kept by every
        // plan of the window, large rooms would add up to far more than the pairs waiting.
        if (done.pairs.capacity() > PlanRoomKept)
            std::vector<std::pair<CContentDigests::Slot, CContentDigests::Slot>>().swap(done.pairs);
        m_nPlanFirst = (m_nPlanFirst + 1) % m_plans.size();
        --m_nPlanCount;
        --m_nPlansPlanned;
        VisitSource(i, bWithinResults);
    }
    // Nothing may go on reading once the run ends; the digests stay until the next run.
    m_pDigests->Cancel();
}

void CSearchEngine::CompareWithTargets(std::size_t nSource, bool bWithinResults) {
    if (m_bInterrupted)
        return;
    for (const std::uint32_t nTarget : m_index.Candidates(m_sources, nSource)) {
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
    if (source.nDevice == target.nDevice && source.nInode == target.nInode)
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
    const CResultStore::CRecorded recorded = m_store.RecordPair(m_sourceProbe, m_targetProbe, bNewSource);
    if (recorded.pSource)
        m_host.OnSourceRecorded(*recorded.pSource);
    m_host.OnTargetRecorded(*recorded.pTarget);
}
