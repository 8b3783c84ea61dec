#include "engine/SearchEngine.h"

#include "engine/Catalogue.h"
#include "engine/Messages.h"
#include "engine/SetWalker.h"
#include "engine/Similarity.h"
#include "platform/BirthTime.h"
#include "platform/MemoryInfo.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <unordered_map>

namespace {
/// Yield steps between two looks at the clock; every step is a few microseconds at most.
constexpr unsigned StepsPerClockCheck = 16;
/// How the listing begins its message for a folder it could not read or enter; its other
/// messages are for entries it could not examine, counted with the files.
constexpr std::string_view CannotReadFolder = "cannot read folder ";
/// A read of one file that has run this long is named on the progress line, so that a long
/// read of one big file does not leave the line showing the last small one.
constexpr auto LongRead = std::chrono::seconds(1);
/// Pane 1 while a set is listed, before the count of its files, and while contents are read,
/// before the meter's text.
constexpr std::string_view ListingSourceText = "Listing the source: ";
constexpr std::string_view ListingTargetText = "Listing the target: ";
constexpr std::string_view ReadingText = "Comparing contents: ";
/// Sources between two yield steps of the estimate of the bytes to read.
constexpr std::size_t SourcesPerEstimateStep = 4096;
} // namespace

CSearchEngine::CSearchEngine(ISearchHost& host, const CSearchOptions& options,
                             const CFilterPageState& include, const CFilterPageState& exclude)
    : m_host(host), m_options(options), m_includePage(include), m_excludePage(exclude) {}

void CSearchEngine::OnStartStop(const CSearchRoots& roots) {
    if (!m_bIdle) {
        m_bStopRequested = 1;
        return;
    }
    try {
        if (m_options.m_bSearchWithinResults)
            SearchWithinResults();
        else
            NewSearch(roots);
    } catch (const std::bad_alloc&) {
        EndOutOfMemory();
    }
}

void CSearchEngine::EndOutOfMemory() {
    // Nothing may go on reading; what was recorded stays, marked incomplete, and the run ends
    // as a stopped one does, with a message in place of the summary.
    if (m_pMatcher)
        m_pMatcher->End();
    m_store.m_bIncomplete = true;
    try {
        m_store.Announce();
    } catch (const std::bad_alloc&) {
        // The lists show what they took; the rest stays in the store.
    }
    EndRun();
    m_host.OnRunEnded();
    m_host.OnCompareFinished();
    char text[160];
    std::snprintf(text, sizeof text, TovText::OutOfMemory,
                  static_cast<unsigned long long>(m_store.m_nTargetEntries));
    m_host.ShowMessage(EMessageKind::Stop, text);
    m_host.OnRunCompleted(m_store.m_nSourceEntries, m_store.m_nTargetEntries);
}

void CSearchEngine::RequestStop() {
    if (!m_bIdle)
        m_bStopRequested = 1;
}

void CSearchEngine::BeginRun() {
    m_bIdle = 0;
    m_nUnreadableFiles = 0;
    m_nUnreadableFolders = 0;
    m_nUnreadableSourceFolders = 0;
    m_arrReadErrors.clear();
    m_nSourcesWithoutBirthTime = 0;
    m_nTargetsWithoutBirthTime = 0;
    m_includePage.Snapshot(m_includeFilter);
    m_excludePage.Snapshot(m_excludeFilter);
    m_bOverBudget = false;
    m_store.m_nBudgetBytes = ResultBudget();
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
    // The lists take what was recorded since the last step.
    m_store.Announce();
    if (m_nStatusSource != SIZE_MAX) {
        m_pSources->PathInto(m_nStatusSource, m_strStatusSource);
        if (m_nStatusTarget != SIZE_MAX)
            m_pTargets->PathInto(m_nStatusTarget, m_strStatusTarget);
        m_host.SetStatusLines(m_strStatusSource, m_strStatusTarget);
    }
    ShowStageProgress();
    m_host.PumpMessages();
}

void CSearchEngine::ShowStageProgress() {
    // A read of one file that has run long is named, with how far it got, even before the
    // first source is visited; looked for only at a tick, so no string is made per job.
    CContentDigests::CRunningRead read;
    const bool bLongRead = m_pDigests && m_pDigests->LongestRead(read) && read.elapsed >= LongRead;
    std::string strText;
    char text[64];
    switch (m_eProgressStage) {
    case EProgressStage::Listing:
        if (m_pListedFiles == nullptr)
            return;
        strText = m_pListedFiles == &m_nSourceFiles ? ListingSourceText : ListingTargetText;
        strText += TovText::Counted(*m_pListedFiles, "file", "files");
        break;
    case EProgressStage::Comparing:
        if (m_nStatusSource == SIZE_MAX && !bLongRead)
            return;
        std::snprintf(text, sizeof text, TovText::SourceProgress,
                      static_cast<unsigned long long>(m_nSourcesDone),
                      static_cast<unsigned long long>(m_nSourceFiles));
        strText = text;
        break;
    case EProgressStage::ReadingContents:
        // The plan may come to ask for more than the estimate held (a file read again that
        // grew the plan): the total is the larger of the two.
        m_meter.SetTotal(std::max(m_nContentEstimate, m_pDigests->PlannedBytes()));
        m_meter.Update(m_pDigests->BytesRead() + m_pDigests->BytesKnown(),
                       CProgressMeter::CClock::now());
        if (m_meter.Permille() != m_nProgressShown) {
            m_nProgressShown = m_meter.Permille();
            m_host.SetProgress(m_nProgressShown);
        }
        strText = ReadingText;
        strText += m_meter.Text();
        // The sources decided so far, as a search without contents counts them.
        std::snprintf(text, sizeof text, TovText::SourceProgress,
                      static_cast<unsigned long long>(m_nSourcesDone),
                      static_cast<unsigned long long>(m_nSourceFiles));
        strText += "; ";
        strText += text;
        break;
    }
    if (bLongRead) {
        std::snprintf(text, sizeof text, "; reading %.1f of %.1f MB of ",
                      static_cast<double>(read.nBytesRead) / 1e6,
                      static_cast<double>(read.pSet->File(read.nIndex).nSize) / 1e6);
        strText += text;
        strText += read.pSet->Path(read.nIndex);
    }
    m_host.SetProgressText(strText);
}

bool CSearchEngine::AskInterrupt() {
    if (!m_bStopRequested || m_bInterrupted)
        return false;
    if (m_host.AskInterrupt()) {
        m_bInterrupted = 1;
        // Whatever the store holds now was not compared whole: a stop while counting leaves the
        // old results, which the next search within results may narrow.
        m_store.m_bIncomplete = true;
        return true;
    }
    m_bStopRequested = 0;
    return false;
}

bool CSearchEngine::YieldStep() {
    PumpMessages();
    return AskInterrupt();
}

bool CSearchEngine::CountSet(const std::vector<std::string>& roots, std::shared_ptr<CFileSet>& pSet,
                             std::uint64_t& nCounter) {
    nCounter = 0;
    m_eProgressStage = EProgressStage::Listing;
    m_pListedFiles = &nCounter;
    // A new set: the store may hold the old one with the results of the last run, which a
    // stop while counting keeps.
    pSet = std::make_shared<CFileSet>();
    CFileSet& set = *pSet;
    CSetWalker walker(
        [this, &nCounter] {
            ++nCounter;
            YieldStep();
            return m_bInterrupted == 0;
        },
        [this, &pSet](std::string_view message) {
            if (message.starts_with(CannotReadFolder)) {
                ++m_nUnreadableFolders;
                m_nUnreadableSourceFolders += &pSet == &m_pSources ? 1 : 0;
            } else {
                ++m_nUnreadableFiles;
            }
            ReportReadError(message);
        },
        [this] {
            // Waiting for the folder listings can take a while: look at the clock at once.
            m_nStepsSincePump = StepsPerClockCheck - 1;
            YieldStep();
            return m_bInterrupted == 0;
        },
        std::min(m_nContentThreads, 8u));
    walker.SetLeftOut(m_options.m_leftOut);
    // A catalogue among the roots is read, not walked, after the folders: their walk takes
    // them together, so that a folder given twice is still listed once.
    std::vector<std::string> walked;
    std::vector<std::string> catalogues;
    CCatalogue::SplitRoots(roots, walked, catalogues);
    walker.Walk(walked, set);
    const bool bSource = &pSet == &m_pSources;
    for (const std::string& catalogue : catalogues) {
        if (m_bInterrupted != 0)
            break;
        std::string strError;
        if (bSource)
            strError = CCatalogue::SourceRefusal(catalogue);
        else if (CCatalogue::Load(catalogue, set, nullptr, strError,
                                  [this] { return SetupStep(); }))
            strError.clear();
        nCounter = set.Count();
        if (strError.empty())
            continue;
        // Refused whole, as a root that cannot be read: the run is incomplete.
        if (m_bInterrupted != 0)
            break;
        ++m_nUnreadableFolders;
        m_nUnreadableSourceFolders += bSource ? 1 : 0;
        ReportReadError(strError);
    }
    return m_bInterrupted == 0;
}

bool CSearchEngine::CountSourceFiles(const std::vector<std::string>& roots) {
    return CountSet(roots, m_pSources, m_nSourceFiles);
}

bool CSearchEngine::CountTargetFiles(const std::vector<std::string>& roots) {
    return CountSet(roots, m_pTargets, m_nTargetFiles);
}

std::uint64_t CSearchEngine::CountWithoutBirthTime(const CFileSet& set, std::int32_t nSide) {
    enum class EKept { Unknown, Yes, No };
    // Whether a file system keeps birth times is a matter of the file system: one look per
    // device. A file that cannot be looked at leaves its device to the next one.
    std::unordered_map<std::uint64_t, EKept> devices;
    std::string path;
    std::uint64_t nWithout = 0;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        const CFileSet::CFile& file = set.File(i);
        if (!TakesPart(m_includeFilter, m_excludeFilter, nSide, file.timeModified, file.nSize))
            continue;
        EKept& kept = devices[set.Id(i).nDevice];
        if (kept == EKept::Unknown) {
            set.PathInto(i, path);
            bool bKept = false;
            int nError = 0;
            if (KeepsBirthTime(path, bKept, nError))
                kept = bKept ? EKept::Yes : EKept::No;
        }
        nWithout += kept == EKept::No ? 1 : 0;
    }
    return nWithout;
}

void CSearchEngine::StartCompare() {
    m_bHostTakesEntries = m_host.TakesRecordedEntries();
    m_host.SetStatusText("");
    m_host.OnCompareStarting();
    m_fProgressScale = m_nSourceFiles ? 1000.0 / static_cast<double>(m_nSourceFiles) : 0.0;
    m_eProgressStage = EProgressStage::Comparing;
    m_pListedFiles = nullptr;
    // The count of the listing is over; pane 1 shows the comparison from its first tick on.
    m_host.SetProgressText("");
    m_nSourcesDone = 0;
    m_nProgressShown = 0;
    m_store.m_nSourceEntries = 0;
    m_store.m_nTargetEntries = 0;
    m_store.m_nUnmatchedSources = 0;
    // The pairs this run records: only with Content are a target's bytes known to be its
    // source's (a search within results reads them again, or not, by its own criteria).
    m_store.m_bContentCompared = m_options.m_bContent != 0;
    m_lastPump = {};
}

void CSearchEngine::FinishCompare() {
    m_store.Announce();
    m_store.m_nUnreadableSourceFolders = m_nUnreadableSourceFolders;
    EndRun();
    m_host.OnRunEnded();
    m_host.OnCompareFinished();
}

void CSearchEngine::ShowSummary() {
    if (m_bOverBudget) {
        // Said instead of the summary: the count of pairs is in it, and the results are marked
        // incomplete.
        char text[160];
        std::snprintf(text, sizeof text, TovText::ResultsOverBudget,
                      static_cast<unsigned long long>(m_store.m_nTargetEntries));
        m_host.ShowMessage(EMessageKind::Stop, text);
        m_host.OnRunCompleted(m_store.m_nSourceEntries, m_store.m_nTargetEntries);
        return;
    }
    std::string summary =
        TovText::SummaryText(static_cast<unsigned long long>(m_store.m_nTargetEntries),
                             static_cast<unsigned long long>(m_store.m_nSourceEntries));
    if (!m_store.m_bContentCompared && m_store.m_nTargetEntries > 0)
        summary += TovText::ContentNotCompared;
    m_host.ShowMessage(EMessageKind::Information, summary);
    m_host.OnRunCompleted(m_store.m_nSourceEntries, m_store.m_nTargetEntries);
}

void CSearchEngine::EndEarly(EEarlyEnd eReason) {
    switch (eReason) {
    case EEarlyEnd::Interrupted:
        m_host.OnRunEnded();
        break;
    case EEarlyEnd::NoCriterion:
        m_host.ShowMessage(EMessageKind::Stop, TovText::NoCriterion);
        m_host.OnNoCriterion();
        m_host.OnRunEnded();
        break;
    case EEarlyEnd::NoSourceFiles:
        m_host.ShowMessage(EMessageKind::Stop, TovText::NoSourceFiles);
        m_host.OnRunEnded();
        m_host.FocusTree(SourceSide);
        break;
    case EEarlyEnd::NoTargetFiles:
        m_host.ShowMessage(EMessageKind::Stop, TovText::NoTargetFiles);
        m_host.OnRunEnded();
        m_host.FocusTree(TargetSide);
        break;
    }
    EndRun();
}

void CSearchEngine::NewSearch(const CSearchRoots& roots) {
    m_bResetEnabled = 0;
    m_host.OnRunStarting();
    BeginRun();
    if (!m_options.HasCriterion())
        return EndEarly(EEarlyEnd::NoCriterion);
    m_host.SetStatusText(TovText::CountingSource);
    if (!CountSourceFiles(roots.source))
        return EndEarly(EEarlyEnd::Interrupted);
    if (m_nSourceFiles == 0)
        return EndEarly(EEarlyEnd::NoSourceFiles);
    m_host.SetStatusText(TovText::CountingTarget);
    if (!CountTargetFiles(roots.target))
        return EndEarly(EEarlyEnd::Interrupted);
    if (m_nTargetFiles == 0)
        return EndEarly(EEarlyEnd::NoTargetFiles);
    if (m_options.m_bCreated) {
        m_nSourcesWithoutBirthTime = CountWithoutBirthTime(*m_pSources, SourceSide);
        m_nTargetsWithoutBirthTime = CountWithoutBirthTime(*m_pTargets, TargetSide);
    }
    // The lists hear of it before the old results go. Copies saved by a refused search within
    // results are of results that are gone now: a later search within results narrows these.
    m_store.ClearResults();
    m_store.DiscardResultCopies();
    m_store.SetFileSets(m_pSources, m_pTargets);
    StartCompare();
    CompareSourceSet(false);
    FinishCompare();
    ShowSummary();
}

void CSearchEngine::SearchWithinResults() {
    m_bResetEnabled = 0;
    m_host.OnRunStarting();
    m_store.SaveResultCopies();
    // Narrowed, incomplete results stay incomplete.
    const bool bIncomplete = m_store.m_bIncomplete;
    m_store.ClearResults();
    m_store.m_bIncomplete = bIncomplete;
    BeginRun();
    // Refused, the copies stay, so that the next attempt works on the same results.
    if (!m_options.HasCriterion())
        return EndEarly(EEarlyEnd::NoCriterion);
    // The saved files are the sets of this run (saved sources get no yield step of their own;
    // every compared pair does), and of the results it records.
    m_pSources = m_store.m_pSavedSources;
    m_pTargets = m_store.m_pSavedTargets;
    m_store.SetFileSets(m_pSources, m_pTargets);
    m_nSourceFiles = m_pSources->Count();
    m_nTargetFiles = m_pTargets->Count();
    StartCompare();
    if (m_nSourceFiles > 0)
        CompareSourceSet(true);
    FinishCompare();
    ShowSummary();
    m_store.DiscardResultCopies();
}

void CSearchEngine::AdvanceProgress() {
    // While contents are read, the bar moves by bytes, at the ticks.
    if (m_eProgressStage == EProgressStage::ReadingContents)
        return;
    m_nProgressPos = m_nSourcesDone >= m_nSourceFiles
                         ? 1000
                         : static_cast<int>(static_cast<double>(m_nSourcesDone) * m_fProgressScale);
    if (m_nProgressPos != m_nProgressShown) {
        m_nProgressShown = m_nProgressPos;
        m_host.SetProgress(m_nProgressPos);
    }
}

void CSearchEngine::CompareSourceSet(bool bWithinResults) {
    const bool bIndexed = m_index.Build(
        *m_pTargets, m_options,
        [this](std::size_t i) {
            const CFileSet::CFile& file = m_pTargets->File(i);
            return TakesPart(m_includeFilter, m_excludeFilter, TargetSide, file.timeModified,
                             file.nSize);
        },
        [this] { return SetupStep(); });
    if (!bIndexed)
        return;
    if (m_options.m_bContent) {
        CompareByContent(bWithinResults);
        return;
    }
    for (std::size_t i = 0; i < m_pSources->Count() && !m_bInterrupted; ++i)
        VisitSource(i, bWithinResults, m_index.Candidates(*m_pSources, i));
}

void CSearchEngine::VisitSource(std::size_t nSource, bool bWithinResults,
                                std::span<const std::uint32_t> candidates) {
    m_nStatusSource = nSource;
    ++m_nSourcesDone;
    AdvanceProgress();
    const CFileSet::CFile& file = m_pSources->File(nSource);
    if (!SourceTakesPart(nSource))
        return;
    m_store.m_bNewSource = 1;
    // Recording a pair clears the flag: still set after every candidate, no target matched.
    // A source cut short by the budget is not decided: a pair it could not record may be one.
    if (CompareWithTargets(nSource, bWithinResults, candidates) && m_bKeepUnmatched &&
        m_store.m_bNewSource != 0 && !m_bOverBudget)
        RecordUnmatched(nSource);
    if (!bWithinResults && file.bInFolderWalk)
        YieldStep();
}

void CSearchEngine::CompareByContent(bool bWithinResults) {
    if (!m_pDigests)
        m_pDigests = std::make_unique<CContentDigests>(m_nContentThreads);
    m_pDigests->SetCache(m_pCache);
    m_pMatcher = std::make_unique<CContentMatcher>(*m_pDigests);
    const auto takesPart = [this](std::size_t i) { return SourceTakesPart(i); };
    const auto onFailure = [this](const CContentDigests::CFailure& failure) {
        ReportReadFailure(failure);
    };
    if (!m_pMatcher->Begin(*m_pSources, *m_pTargets, m_index, takesPart, onFailure,
                           [this] { return SetupStep(); }))
        return;
    bool bEstimated = false;
    for (std::size_t i = 0; i < m_pSources->Count() && !m_bInterrupted; ++i) {
        std::size_t nSource = 0;
        std::span<const std::uint32_t> equal;
        bool bDecided = m_pMatcher->TryNext(nSource, equal);
        if (!bEstimated) {
            // The first plans are out to the workers: the bytes to read are estimated while
            // they read, and the bar moves by bytes from then on.
            bEstimated = true;
            if (!EstimateContentBytes(m_nContentEstimate))
                break;
            m_meter.Start(CProgressMeter::CClock::now(), m_nContentEstimate);
            m_eProgressStage = EProgressStage::ReadingContents;
        }
        while (!bDecided) {
            m_pMatcher->WaitForProgress();
            // A wait can take up to its timeout: look at the clock at once.
            m_nStepsSincePump = StepsPerClockCheck - 1;
            if (YieldStep())
                break;
            bDecided = m_pMatcher->TryNext(nSource, equal);
        }
        if (!bDecided || m_bInterrupted)
            break;
        VisitSource(nSource, bWithinResults, equal);
    }
    // Nothing may go on reading once the run ends; the digests stay until the next run.
    m_pMatcher->End();
    if (!m_bInterrupted) {
        // Every source is decided: what the plan held and nobody read (files that failed,
        // pairs told apart by their first digests) is done with.
        m_meter.Finish(CProgressMeter::CClock::now());
        ShowStageProgress();
    }
    // What was read is committed before the run ends, so that a run that stopped half way
    // leaves the rest to the next one. A cache held up past the wait still commits it later
    // (its writer goes on); one that failed has said so in its messages.
    // The wait goes in short steps with the host's events between them: a first search of a
    // large tree hands the writer a row a file, and the window must not freeze meanwhile.
    if (m_pCache) {
        const auto until = std::chrono::steady_clock::now() + CacheFlushWait;
        std::string strError;
        while (!m_pCache->Flush(CacheFlushStep, strError) && m_pCache->IsOpen() &&
               std::chrono::steady_clock::now() < until)
            m_host.PumpMessages();
    }
}

bool CSearchEngine::EstimateContentBytes(std::uint64_t& nBytes) {
    nBytes = 0;
    // The files by identity, with what reading them takes: a file that is a source and a
    // target, or a target of many keys' sources, is read once. 16 bytes a file, for the
    // length of this pass only.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> files;
    std::vector<bool> keysSeen(m_index.KeyNumbers());
    const auto add = [&files](const CFileSet& set, std::size_t i) {
        const std::uint64_t nSize = set.File(i).nSize;
        // A catalogue's files are never read: their digests are known.
        if (nSize == 0 || set.IsCatalogueFile(i))
            return;
        // Both digests for a file past the first stage's size: the most it may take.
        const std::uint64_t nRead = CContentDigests::ReadBytes(nSize, false) +
                                    (nSize > CContentDigests::SmallFile ? nSize : 0);
        files.emplace_back(CFileIdHash()(set.Id(i)), nRead);
    };
    for (std::size_t i = 0; i < m_pSources->Count(); ++i) {
        if (i % SourcesPerEstimateStep == SourcesPerEstimateStep - 1 && !SetupStep())
            return false;
        if (!SourceTakesPart(i))
            continue;
        std::size_t nKey = CCandidateIndex::NoKey;
        const std::span<const std::uint32_t> candidates =
            m_index.CandidatesOfKey(m_index.KeyHash(*m_pSources, i), nKey);
        // A file met only by itself is equal to it without reading.
        if (candidates.empty() ||
            (candidates.size() == 1 && m_pTargets->Id(candidates[0]) == m_pSources->Id(i)))
            continue;
        add(*m_pSources, i);
        if (nKey >= keysSeen.size() || keysSeen[nKey])
            continue;
        keysSeen[nKey] = true;
        for (const std::uint32_t nTarget : candidates)
            add(*m_pTargets, nTarget);
    }
    // Identities by a 64-bit hash: two files that share one count once, which an estimate
    // bears.
    std::sort(files.begin(), files.end());
    std::uint64_t nLast = 0;
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (k > 0 && files[k].first == nLast)
            continue;
        nLast = files[k].first;
        nBytes += files[k].second;
    }
    return true;
}

bool CSearchEngine::SetupStep() {
    // Set-up steps come every few thousand files: look at the clock at once.
    m_nStepsSincePump = StepsPerClockCheck - 1;
    YieldStep();
    return m_bInterrupted == 0;
}

void CSearchEngine::ReportReadFailure(const CContentDigests::CFailure& failure) {
    ++m_nUnreadableFiles;
    failure.pSet->PathInto(failure.nIndex, m_strFailedPath);
    if (failure.nError == CContentDigests::ChangedSinceListed)
        ReportReadError(std::string(TovText::CannotReadFile) + ' ' + m_strFailedPath + ": " +
                        TovText::ChangedSinceListed);
    else if (failure.nError == CContentDigests::PseudoFile)
        ReportReadError(std::string(TovText::LeftOutFile) + ' ' + m_strFailedPath + ": " +
                        TovText::PseudoFile);
    else if (failure.nError == CContentDigests::NoKnownDigest)
        ReportReadError(std::string(TovText::LeftOutFile) + ' ' + m_strFailedPath +
                        ": the catalogue holds no digest of its content (it could not be read "
                        "when the catalogue was made)");
    else
        ReportReadError(DescribeError(TovText::CannotReadFile, m_strFailedPath, failure.nError));
}

void CSearchEngine::ReportReadError(std::string_view message) {
    if (m_arrReadErrors.size() < KeptReadErrors)
        m_arrReadErrors.emplace_back(message);
    m_host.OnReadError(message);
}

bool CSearchEngine::SourceTakesPart(std::size_t nSource) const {
    const CFileSet::CFile& file = m_pSources->File(nSource);
    // An empty file on a pseudo file system may hold anything: it stays, to be told as left
    // out. Empty targets need no test: with Content they meet only empty sources.
    if (file.nSize == 0 && m_options.LeavesOutEmptyFiles() &&
        !(m_pDigests && m_pDigests->IsPseudoDevice(m_pSources->Id(nSource).nDevice)))
        return false;
    return TakesPart(m_includeFilter, m_excludeFilter, SourceSide, file.timeModified, file.nSize);
}

bool CSearchEngine::CompareWithTargets(std::size_t nSource, bool bWithinResults,
                                       std::span<const std::uint32_t> candidates) {
    if (m_bInterrupted)
        return false;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const std::uint32_t nTarget = candidates[k];
        m_nStatusTarget = nTarget;
        if (IsSimilar(nSource, nTarget))
            Record(nSource, nTarget);
        if (bWithinResults || m_pTargets->File(nTarget).bInFolderWalk)
            YieldStep();
        if (m_bInterrupted)
            return k + 1 == candidates.size();
    }
    return true;
}

bool CSearchEngine::IsSimilar(std::size_t nSource, std::size_t nTarget) {
    const CFileFacts source = FactsOf(*m_pSources, nSource, m_options);
    const CFileFacts target = FactsOf(*m_pTargets, nTarget, m_options);
    if (!MatchesCheapCriteria(m_options, source, target))
        return false;
    return !m_options.m_bContent || HaveSameContent(nSource, nTarget);
}

bool CSearchEngine::HaveSameContent(std::size_t nSource, std::size_t nTarget) const {
    return m_pMatcher && m_pMatcher->HaveSameContent(nSource, nTarget);
}

void CSearchEngine::SetWorkerThreads(unsigned nThreads) {
    if (nThreads != m_nContentThreads) {
        m_pMatcher.reset(); // reads through the pool
        m_pDigests.reset(); // the pool is made anew with the next content run
    }
    m_nContentThreads = nThreads;
}

const CContentDigests& CSearchEngine::ContentDigests() {
    if (!m_pDigests)
        m_pDigests = std::make_unique<CContentDigests>(m_nContentThreads);
    return *m_pDigests;
}

void CSearchEngine::Record(std::size_t nSource, std::size_t nTarget) {
    const bool bNewSource = m_store.m_bNewSource != 0;
    if (!m_store.RecordPair(static_cast<std::uint32_t>(nSource),
                            static_cast<std::uint32_t>(nTarget), bNewSource))
        return StopOverBudget();
    if (!m_bHostTakesEntries)
        return;
    if (bNewSource)
        m_host.OnSourceRecorded(m_store.RecordedSource());
    m_host.OnTargetRecorded(m_store.RecordedTarget());
}

void CSearchEngine::RecordUnmatched(std::size_t nSource) {
    if (!m_store.RecordUnmatched(static_cast<std::uint32_t>(nSource)))
        return StopOverBudget();
    if (m_bHostTakesEntries)
        m_host.OnSourceUnmatched(m_store.RecordedUnmatched());
}

void CSearchEngine::StopOverBudget() {
    // Stops as a confirmed Stop does: what was found stays, marked incomplete.
    m_bOverBudget = true;
    m_bInterrupted = 1;
    m_store.m_bIncomplete = true;
}

std::uint64_t CSearchEngine::ResultBudget() const {
    if (m_nBudgetBytes != 0)
        return m_nBudgetBytes;
    const std::optional<std::uint64_t> nAvailable = AvailableMemoryBytes();
    return nAvailable ? *nAvailable / ResultBudgetShare : UINT64_MAX;
}
