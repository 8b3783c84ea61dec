#pragma once

#include "engine/CandidateIndex.h"
#include "engine/ContentDigests.h"
#include "engine/ContentMatcher.h"
#include "engine/FileSet.h"
#include "engine/FilterPageState.h"
#include "engine/FilterSettings.h"
#include "engine/ProgressMeter.h"
#include "engine/ResultStore.h"
#include "engine/SearchHost.h"
#include "engine/SearchOptions.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

/// The checked roots of the two trees, in tree order: a root is a checked item whose
/// ancestors are all unchecked.
struct CSearchRoots {
    std::vector<std::string> source;
    std::vector<std::string> target;
};

/// Runs searches and holds their results. A run starts inside `OnStartStop` and returns when it
/// has finished; in between it calls its host, and lets the host process user input only at
/// its yield steps (so a press on Stop arrives as a nested `OnStartStop`).
///
/// A new search lists each set once (the counting pass collects the file data), indexes the
/// target set on the chosen cheap criteria and compares every source file only with its
/// candidates, recording pairs in walk order: sources in walk order, each source's targets in
/// target walk order. A search within results does the same over the previous results.
class CSearchEngine {
public:
    /// The engine reads the options live and snapshots both filter pages when a run starts;
    /// none of them is owned, and all must outlive the engine.
    CSearchEngine(ISearchHost& host, const CSearchOptions& options, const CFilterPageState& include,
                  const CFilterPageState& exclude);

    /// The Start/Stop command: when idle, a search within results if that switch is on, else a
    /// new search of `roots`; during a run it only requests the stop. A run that runs out of
    /// memory ends with `TovText::OutOfMemory` and keeps what it found: no `std::bad_alloc`
    /// leaves.
    void OnStartStop(const CSearchRoots& roots);
    /// A press on Stop: the next yield step asks "Interrupt the search?". Ignored when idle.
    void RequestStop();

    void NewSearch(const CSearchRoots& roots);
    void SearchWithinResults();

    /// The yield step: processes pending input (throttled) and asks the question when a stop
    /// is pending. True exactly when the user has just confirmed the interruption.
    bool YieldStep();

    /// How often the yield step lets the host process input at most; zero for every step.
    void SetPumpInterval(std::chrono::nanoseconds interval) { m_pumpInterval = interval; }

    /// Whether a run also reports the source files that meet no similar target under the
    /// criteria (of those that the filters take in; a file met only by itself, with the same
    /// file skipped, is one): through `ISearchHost::OnSourceUnmatched` and the store's
    /// unmatched entries, in walk order. The pairs and counters stay as they are; the cost is
    /// a look at the flag that recording a pair clears, once per source. Off by default.
    void SetKeepUnmatched(bool bKeep) { m_bKeepUnmatched = bKeep; }
    [[nodiscard]] bool KeepsUnmatched() const { return m_bKeepUnmatched; }

    /// Worker threads for listing folders and reading contents: 0 for the machine's cores;
    /// never more than 16 (listing uses at most 8).
    void SetWorkerThreads(unsigned nThreads);
    /// The content digests of the current (or last) run, with their read counters.
    [[nodiscard]] const CContentDigests& ContentDigests();
    /// The cache of digests that content runs from now on look files up in before reading
    /// them, and hand what they read to (co-owned with the front end that made it; null, the
    /// default, for none: every file is read). A run flushes it when it ends or stops, waiting
    /// at most `CacheFlushWait`; its messages stay with it (`CDigestCache::TakeMessages`).
    void SetDigestCache(std::shared_ptr<CDigestCache> pCache) { m_pCache = std::move(pCache); }
    static constexpr std::chrono::milliseconds CacheFlushWait{5000};
    /// The steps of that wait, between which the host processes its events.
    static constexpr std::chrono::milliseconds CacheFlushStep{50};

    /// The share of the memory available when a run begins that its results may take:
    /// 1/`ResultBudgetShare` of it (half), the rest left to the file sets, the lists' other
    /// needs and the rest of the system.
    static constexpr std::uint64_t ResultBudgetShare = 2;
    /// A fixed budget for the results in bytes (tests), or 0 for the share of the memory
    /// available when each run begins (`/proc/meminfo`'s MemAvailable). A run whose results
    /// would pass it stops there with `TovText::ResultsOverBudget`, keeps what it found and
    /// marks it incomplete.
    void SetResultBudget(std::uint64_t nBytes) { m_nBudgetBytes = nBytes; }
    /// Whether the current (or last) run stopped at its budget.
    [[nodiscard]] bool StoppedOverBudget() const { return m_bOverBudget; }

    [[nodiscard]] CResultStore& Store() { return m_store; }
    [[nodiscard]] const CResultStore& Store() const { return m_store; }
    [[nodiscard]] bool IsIdle() const { return m_bIdle != 0; }

    // Run state, read by the window's command states.
    std::int32_t m_bIdle = 1;
    std::int32_t m_bStopRequested = 0;
    std::int32_t m_bInterrupted = 0;
    std::int32_t m_bResetEnabled = 1;
    bool m_bOverBudget = false;

    /// Files counted in each set, and source files visited by the comparison.
    std::uint64_t m_nSourceFiles = 0;
    std::uint64_t m_nTargetFiles = 0;
    std::uint64_t m_nSourcesDone = 0;
    /// Files of the current (or last) run that could not be read: whose content could not be
    /// read (or that changed since they were listed), or that the listing could not examine.
    /// Each was reported once through `ISearchHost::OnReadError`.
    std::uint64_t m_nUnreadableFiles = 0;
    /// Folders of the current (or last) run that could not be read or entered, roots among
    /// them, each reported once through `ISearchHost::OnReadError`: the files below them took
    /// no part, so a run with any is incomplete.
    std::uint64_t m_nUnreadableFolders = 0;
    /// Of those, the folders of the source set.
    std::uint64_t m_nUnreadableSourceFolders = 0;
    /// The first `KeptReadErrors` messages of the current (or last) run about what could not
    /// be read, in the order they were reported; the two counts above hold them all.
    std::vector<std::string> m_arrReadErrors;
    static constexpr std::size_t KeptReadErrors = 1000;
    /// With Created among the criteria of a new search: the files that take part, in each
    /// set, whose file system keeps no birth time, so that their modification time stood in
    /// for it (see `CFileStat::timeCreated`). Judged from one file per device; 0 otherwise.
    std::uint64_t m_nSourcesWithoutBirthTime = 0;
    std::uint64_t m_nTargetsWithoutBirthTime = 0;

    /// The filter snapshots of the current (or last) run.
    CFilterSettings m_includeFilter;
    CFilterSettings m_excludeFilter;

private:
    void BeginRun();
    void EndRun();
    void PumpMessages();
    bool AskInterrupt();
    /// The counting passes: list a set, counting every file with a yield step. False when the
    /// user interrupted.
    bool CountSet(const std::vector<std::string>& roots, std::shared_ptr<CFileSet>& pSet,
                  std::uint64_t& nCounter);
    bool CountSourceFiles(const std::vector<std::string>& roots);
    bool CountTargetFiles(const std::vector<std::string>& roots);
    /// The files of `set` on `nSide` that take part and lie on a file system that keeps no
    /// birth time; one `statx` per device.
    [[nodiscard]] std::uint64_t CountWithoutBirthTime(const CFileSet& set, std::int32_t nSide);
    void StartCompare();
    void FinishCompare();
    /// Compares every source with its candidate targets; `bWithinResults` picks the yield
    /// steps of a search within results (after every compared pair, none per source).
    void CompareSourceSet(bool bWithinResults);
    /// True when the source met every candidate: it is decided, even when the run was
    /// interrupted at its last one.
    bool CompareWithTargets(std::size_t nSource, bool bWithinResults,
                            std::span<const std::uint32_t> candidates);
    /// Visits one source file with its candidate targets: progress, filters, comparisons, its
    /// yield step.
    void VisitSource(std::size_t nSource, bool bWithinResults,
                     std::span<const std::uint32_t> candidates);
    /// The comparison with Content among the criteria: digests are asked for ahead, in source
    /// order, and each source is visited as soon as its pairs are decided, meeting only the
    /// targets of equal content (and itself), never every target of its size.
    void CompareByContent(bool bWithinResults);
    /// The yield step of the set-up of a stage (index, identity order); false when the user
    /// interrupted.
    bool SetupStep();
    [[nodiscard]] bool IsSimilar(std::size_t nSource, std::size_t nTarget);
    /// The content step, from what the content stages found out: the same file and two empty
    /// files are equal without reading, other files when their whole digests are.
    [[nodiscard]] bool HaveSameContent(std::size_t nSource, std::size_t nTarget) const;
    void Record(std::size_t nSource, std::size_t nTarget);
    void RecordUnmatched(std::size_t nSource);
    /// The store refused a result at its budget: the run stops as after a confirmed Stop.
    void StopOverBudget();
    /// Ends a run that `std::bad_alloc` left: what it recorded stays, marked incomplete, and
    /// the host hears of the end and of the reason.
    void EndOutOfMemory();
    /// The budget of this run's results in bytes (see `SetResultBudget`).
    [[nodiscard]] std::uint64_t ResultBudget() const;
    /// Reports and counts a file that the content stages could not read.
    void ReportReadFailure(const CContentDigests::CFailure& failure);
    /// Tells the host of a folder or file that could not be read, and keeps the message while
    /// fewer than `KeptReadErrors` are kept.
    void ReportReadError(std::string_view message);
    /// Whether source i takes part: the filters take it in, and it is not an empty file that
    /// a search by content leaves out (`CSearchOptions::LeavesOutEmptyFiles`; one of a pseudo
    /// file system stays, to be told as left out). Under Content an empty target meets only
    /// empty sources, so leaving those out leaves out the empty targets as well.
    [[nodiscard]] bool SourceTakesPart(std::size_t nSource) const;
    /// How a run ends that compared nothing: the refusal it shows, if any, and where the focus
    /// goes.
    enum class EEarlyEnd { Interrupted, NoCriterion, NoSourceFiles, NoTargetFiles };
    void EndEarly(EEarlyEnd eReason);
    void AdvanceProgress();
    /// The progress of the stage going on, at a tick: pane 1's text ("Listing the source: N
    /// files", "Source: x of y", "Comparing contents: 1.2 GiB of 40 GiB; 85 MiB/s; about 3
    /// min left; Source: x of y", with a long read appended) and, while contents are read, the
    /// bar by bytes.
    void ShowStageProgress();
    /// The bytes that the content stages may read at most for the sources that take part: both
    /// digests of every distinct file (by identity) that a source with candidates other than
    /// itself meets, and the source itself. Looked at once, while the first reads go on, so that
    /// the bar's total is known long before the plan reaches the end of the sources. False
    /// when the user interrupted.
    bool EstimateContentBytes(std::uint64_t& nBytes);
    void ShowSummary();

    ISearchHost& m_host;                   // not owned
    const CSearchOptions& m_options;       // not owned: the Options page holds it
    const CFilterPageState& m_includePage; // not owned
    const CFilterPageState& m_excludePage; // not owned

    CResultStore m_store;
    /// The sets of the current (or last) run; the store shares them with the results it
    /// recorded from them.
    std::shared_ptr<CFileSet> m_pSources = std::make_shared<CFileSet>();
    std::shared_ptr<CFileSet> m_pTargets = std::make_shared<CFileSet>();
    CCandidateIndex m_index;
    unsigned m_nContentThreads = 0;
    bool m_bKeepUnmatched = false;
    std::unique_ptr<CContentDigests> m_pDigests;
    std::shared_ptr<CDigestCache> m_pCache;
    /// The content stages of the current (or last) run; they read through `m_pDigests`.
    std::unique_ptr<CContentMatcher> m_pMatcher;
    std::string m_strFailedPath;
    /// Whether the host of this run takes an entry per recorded result.
    bool m_bHostTakesEntries = true;
    /// 0, or the budget `SetResultBudget` gave.
    std::uint64_t m_nBudgetBytes = 0;

    double m_fProgressScale = 0;
    /// What the progress shows: the files listed, the sources visited, or the bytes read.
    enum class EProgressStage { Listing, Comparing, ReadingContents };
    EProgressStage m_eProgressStage = EProgressStage::Comparing;
    /// The counter of the set being listed (not owned: one of the counters above).
    const std::uint64_t* m_pListedFiles = nullptr;
    /// The bytes of the content stages: their total is at least `m_nContentEstimate`.
    CProgressMeter m_meter;
    std::uint64_t m_nContentEstimate = 0;
    int m_nProgressPos = 0;
    int m_nProgressShown = 0;

    /// The files under examination, shown in the status lines when input is processed.
    std::size_t m_nStatusSource = SIZE_MAX;
    std::size_t m_nStatusTarget = SIZE_MAX;
    std::string m_strStatusSource;
    std::string m_strStatusTarget;
    std::chrono::nanoseconds m_pumpInterval = std::chrono::milliseconds(16);
    std::chrono::steady_clock::time_point m_lastPump{};
    unsigned m_nStepsSincePump = 0;
};
