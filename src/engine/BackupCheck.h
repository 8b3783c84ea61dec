#pragma once

#include "engine/FileSet.h"
#include "engine/FilterSettings.h"
#include "engine/PathPatterns.h"
#include "engine/ProgressMeter.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// What a check of a backup found for one file.
enum class EBackupState : std::uint8_t {
    /// The target at the source's path holds the same bytes.
    Same,
    /// The target at the source's path holds other bytes (a size difference is one).
    Differs,
    /// No target file at the source's path.
    Missing,
    /// A target file with no source at its path (reported with the target's record).
    Extra,
};

/// The word a state is printed as: "same", "differs", "missing", "extra".
[[nodiscard]] std::string_view BackupStateName(EBackupState eState);

/// What a check is doing, for a status line.
enum class EBackupStage : std::uint8_t { ListingSources, ListingTargets, Comparing };

/// The surroundings of a check: where its states and errors go, and whether it may go on.
/// Every call comes on the thread that runs the check.
class IBackupCheckHost {
public:
    virtual ~IBackupCheckHost() = default;
    /// One file's state: a source record of `set` for Same, Differs and Missing, a target
    /// record for Extra. Sources come in their walk order, then the extras in theirs. For Same
    /// and Differs `nTarget` is the target at its path (a record of `CBackupCheck::Targets`,
    /// for the other side's size and time), SIZE_MAX otherwise. The sets stay valid while the
    /// check lives.
    virtual void OnState(EBackupState eState, const CFileSet& set, std::size_t nFile,
                         std::size_t nTarget) = 0;
    /// A folder or file that could not be read, "operation path: reason", where the check
    /// meets it. A file whose bytes could not be compared gets this instead of a state.
    virtual void OnReadError(std::string_view message) = 0;
    /// The stop check: asked every few hundred files and every few tens of milliseconds of a
    /// wait; false stops the check, which keeps what it reported and returns soon.
    [[nodiscard]] virtual bool GoOn() = 0;
    /// The check enters a stage.
    virtual void OnStage(EBackupStage eStage) { (void)eStage; }
    /// How far the check has come, at most every `CBackupCheck::ProgressInterval` and once
    /// more as each stage ends. While listing, the meter counts the files listed of the stage
    /// (`FilesCounted`; no bytes). While comparing, it comes first once the total is known: the
    /// bytes of both files of every pair that must be read (the pairs of equal size that are
    /// not one file and not empty; only the source's where the target comes from a catalogue);
    /// done is the bytes of them read, or left unread once their pair was decided, and reaches
    /// the total when the stage ends. The meter is the check's and valid for the call only.
    virtual void OnProgress(EBackupStage eStage, const CProgressMeter& meter) {
        (void)eStage;
        (void)meter;
    }
};

/// Checks a backup: every source file against the target file at the same path below the
/// roots, paths compared component by component by the rule of the Name criterion (one key,
/// NFC and case folding, `AppendFoldedKey`). The roots pair by position: the files below the
/// i-th source root are looked for below the i-th target root only. A root that is one file
/// stands for its name (`-s a.iso -t copy/a.iso` compares the two).
///
/// It walks both sides as a search does (`CSetWalker`, with the leave-out patterns), indexes
/// the target set on the hash of its path keys, and decides each source in walk order: no
/// target at the path is Missing, another size is Differs, the same file (device and inode)
/// and two empty files are Same, and the rest are read, both files side by side, on a small
/// pool of threads. Reading opens each file's folders from its root, never through a link,
/// and checks they are the folders the walk saw (`CHeldFolder`), and the file itself with
/// `O_NOFOLLOW`; a file that changed since it was listed, or a folder swapped for a link, is a
/// read error for that source, never read through the link. Empty files take part like any
/// other.
///
/// The filters decide which files get a state: a source left out gets none, but its target
/// is still its own, not an extra; a target left out is still found at its source's path, and
/// is never an extra. Two targets whose paths fold to the same key take the sources of that
/// key in walk order, the one whose path has the source's exact bytes first.
class CBackupCheck {
public:
    /// The least time between two `IBackupCheckHost::OnProgress` calls of one stage.
    static constexpr std::chrono::milliseconds ProgressInterval{250};

    /// Threads that compare contents at most (0: the machine's cores, at most 8). `leftOut`
    /// and the filter snapshots are copied.
    CBackupCheck(IBackupCheckHost& host, const CPathPatterns& leftOut,
                 const CFilterSettings& include, const CFilterSettings& exclude,
                 unsigned nThreads = 0);
    ~CBackupCheck();
    CBackupCheck(const CBackupCheck&) = delete;
    CBackupCheck& operator=(const CBackupCheck&) = delete;

    /// Checks the i-th source root against the i-th target root, for every i. Roots are
    /// absolute paths as the walk takes them. Returns false when the counts differ (nothing
    /// is done then) or when the host stopped it; `Stopped` tells the two apart. Counts and
    /// sets are those of the last run. Never waits without a bound: a stop leaves reads that
    /// are stuck in the system to end by themselves.
    bool Run(const std::vector<std::string>& sources, const std::vector<std::string>& targets);

    [[nodiscard]] bool Stopped() const { return m_bStopped; }
    /// The sets of the last run, in walk order.
    [[nodiscard]] const CFileSet& Sources() const { return *m_pSources; }
    [[nodiscard]] const CFileSet& Targets() const { return *m_pTargets; }

    /// Counts of the last run: the states reported, the source files that the filters took
    /// in, and what could not be read (folders that could not be listed, files that could not
    /// be examined or compared), each reported once through `OnReadError`.
    std::uint64_t m_nSame = 0;
    std::uint64_t m_nDiffer = 0;
    std::uint64_t m_nMissing = 0;
    std::uint64_t m_nExtra = 0;
    std::uint64_t m_nSourcesTakingPart = 0;
    std::uint64_t m_nUnreadableFolders = 0;
    std::uint64_t m_nUnreadableFiles = 0;

    /// The comparing pool, defined where it works.
    struct CShared;

private:
    bool Walk(const std::vector<std::string>& roots, CFileSet& set, std::vector<std::size_t>& ends);
    bool Compare();
    /// Reports a state and counts it.
    void Report(EBackupState eState, const CFileSet& set, std::size_t nFile,
                std::size_t nTarget = SIZE_MAX);
    void ReportError(std::string_view message, bool bFolder);
    /// Asks the host, and remembers a stop.
    bool GoOn();
    /// Begins the meter of a stage: the host hears of the stage, then of its progress.
    void BeginStage(EBackupStage eStage, std::uint64_t nTotalBytes = 0);
    /// Tells the host how far the stage has come when `ProgressInterval` has passed since it
    /// last heard, or at once with `bNow`; `nBytesDone` only counts while comparing.
    void Progress(std::uint64_t nBytesDone, bool bNow = false);

    IBackupCheckHost& m_host; // not owned
    CPathPatterns m_leftOut;
    CFilterSettings m_include;
    CFilterSettings m_exclude;
    unsigned m_nThreads;
    bool m_bStopped = false;
    /// The stage going on and its meter, with when the host last heard of it.
    EBackupStage m_eStage = EBackupStage::ListingSources;
    CProgressMeter m_meter;
    CProgressMeter::CTime m_lastProgress{};
    /// Shared with the comparing threads, which may outlive a stopped run.
    std::shared_ptr<CFileSet> m_pSources = std::make_shared<CFileSet>();
    std::shared_ptr<CFileSet> m_pTargets = std::make_shared<CFileSet>();
    /// Where the files of each root end in its set.
    std::vector<std::size_t> m_sourceEnds;
    std::vector<std::size_t> m_targetEnds;
};
