#include "cli/BackupCommand.h"

#include "cli/TerminalProgress.h"
#include "engine/BackupCheck.h"
#include "engine/Messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

namespace {

// The exit statuses, as --help gives them for every mode of tovfind.
constexpr int ExitSame = 0;
constexpr int ExitDifferent = 1;
constexpr int ExitTrouble = 2;
constexpr int ExitIncomplete = 3;
constexpr int ExitInterrupted = 130;

/// Prints "tovfind: MESSAGE" on standard error, every control character escaped (a message
/// may hold a name).
void PrintError(std::string_view message) {
    const std::string text = "tovfind: " + EscapeForTerminal(message) + "\n";
    std::fputs(text.c_str(), stderr);
}

/// The check's surroundings on a terminal: its states into the writer, errors on standard
/// error at once, the stage on a progress line (only where standard error is a terminal), and
/// a stop for a signal or for output that can no longer be written.
class CBackupCommandHost : public IBackupCheckHost {
public:
    CBackupCommandHost(CResultWriter& writer, bool bProgress,
                       const std::function<bool()>& stopRequested)
        : m_writer(writer), m_progress(stderr, bProgress), m_stopRequested(stopRequested) {}

    void OnState(EBackupState eState, const CFileSet& set, std::size_t nFile,
                 std::size_t /*nTarget*/) override {
        m_progress.ClearBeforeOutput();
        set.PathInto(nFile, m_strPath);
        m_writer.BackupState(BackupStateName(eState), m_strPath);
    }
    void OnReadError(std::string_view message) override {
        ClearProgressLine();
        PrintError(message);
    }
    bool GoOn() override {
        if (m_writer.HasFailed())
            return false;
        if (m_stopRequested()) {
            m_bInterrupted = true;
            return false;
        }
        return true;
    }
    void OnStage(EBackupStage eStage) override {
        const char* text = "";
        switch (eStage) {
        case EBackupStage::ListingSources:
            text = TovText::CountingSource;
            break;
        case EBackupStage::ListingTargets:
            text = TovText::CountingTarget;
            break;
        case EBackupStage::Comparing:
            text = "Comparing the files at the same paths...";
            break;
        }
        m_progress.Show(text, true);
        m_bNewStage = true;
    }
    void OnProgress(EBackupStage eStage, const CProgressMeter& meter) override {
        if (!m_progress.Enabled())
            return;
        std::string text;
        switch (eStage) {
        case EBackupStage::ListingSources:
            text = "Listing the source: " + TovText::Counted(meter.FilesCounted(), "file", "files");
            break;
        case EBackupStage::ListingTargets:
            text = "Listing the target: " + TovText::Counted(meter.FilesCounted(), "file", "files");
            break;
        case EBackupStage::Comparing:
            text = "Comparing contents: " + meter.Text();
            break;
        }
        // The check calls a few times a second at most, the line keeps its own bound; the
        // first call of a stage shows at once.
        m_progress.Show(text, m_bNewStage);
        m_bNewStage = false;
    }

    void ClearProgressLine() { m_progress.Clear(); }

    /// A signal stopped the check.
    bool m_bInterrupted = false;

private:
    CResultWriter& m_writer; // not owned
    CTerminalProgress m_progress;
    bool m_bNewStage = false;
    const std::function<bool()>& m_stopRequested; // not owned
    std::string m_strPath;
};

} // namespace

bool CheckBackupOptions(const CCommandLine& line, bool bCriteria,
                        const std::string& strSelectOption, std::string& error) {
    const auto refuse = [&error](const std::string& option, const char* why) {
        error = option + " cannot be combined with --check-backup: " + why;
        return false;
    };
    if (bCriteria)
        return refuse("-c", "it compares each file with the one at the same path, by content");
    if (line.options.m_bSkipSimilarToItself != 0)
        return refuse("--skip-self", "a file that is its own backup is the same");
    if (line.options.m_bIncludeEmpty != 0)
        return refuse("--empty", "empty files are always checked");
    if (line.bUnmatched)
        return refuse("--unmatched", "the missing files are the ones it reports as missing");
    if (line.bPlan)
        return refuse("--plan", "it acts on similar pairs");
    if (!strSelectOption.empty())
        return refuse(strSelectOption, "it chooses the steps of --plan");
    if (line.sources.size() != line.targets.size()) {
        error = "--check-backup pairs the i-th source with the i-th target: give as many "
                "targets (-t) as sources (-s); " +
                std::to_string(line.sources.size()) + " and " +
                std::to_string(line.targets.size()) + " were given";
        return false;
    }
    return true;
}

int CheckBackupAndReport(const CCommandLine& line, const std::function<bool()>& stopRequested) {
    // Each root as given, made absolute; the pairs stay in their places, so no root is
    // dropped for lying inside another.
    std::vector<std::string> roots[2];
    std::string error;
    for (int nSide = 0; nSide < 2; ++nSide) {
        for (const std::string& given : nSide == 0 ? line.sources : line.targets) {
            CRootInfo info;
            if (!ExamineRoot(given, info, error)) {
                PrintError(error);
                return ExitTrouble;
            }
            roots[nSide].push_back(info.strPath);
        }
    }
    CFilterSettings include;
    CFilterSettings exclude;
    line.include.Snapshot(include);
    line.exclude.Snapshot(exclude);

    CResultWriter writer(line.format, STDOUT_FILENO, isatty(STDOUT_FILENO) == 1,
                         EResultKind::Backup);
    CBackupCommandHost host(writer, CTerminalProgress::WantedOn(stderr, line.bQuiet),
                            stopRequested);
    CBackupCheck check(host, line.options.m_leftOut, include, exclude, line.nThreads);
    const auto finish = [&] {
        return writer.FinishBackup(check.m_nSame, check.m_nDiffer, check.m_nMissing, check.m_nExtra,
                                   check.m_nUnreadableFolders + check.m_nUnreadableFiles);
    };
    try {
        (void)check.Run(roots[0], roots[1]);
        host.ClearProgressLine();
        (void)finish();
    } catch (const std::bad_alloc&) {
        host.ClearProgressLine();
        // The whole records first, then the end of the document in the room they leave.
        (void)writer.Flush();
        try {
            (void)finish();
        } catch (const std::bad_alloc&) {
            // The records are out; only the end of the document is missing.
        }
        std::fputs("tovfind: out of memory\n", stderr);
        return ExitTrouble;
    } catch (const std::exception& e) {
        host.ClearProgressLine();
        (void)finish();
        PrintError(std::string("cannot go on: ") + e.what());
        return ExitTrouble;
    }

    const std::uint64_t nUnreadable = check.m_nUnreadableFolders + check.m_nUnreadableFiles;
    const bool bAllSame = check.m_nDiffer == 0 && check.m_nMissing == 0 && check.m_nExtra == 0;
    if (writer.Error() == EPIPE) {
        // The reader has all it wanted (| head): nothing to complain about.
        return nUnreadable > 0 ? ExitIncomplete : bAllSame ? ExitSame : ExitDifferent;
    }
    if (writer.HasFailed()) {
        PrintError("cannot write the results: " + ErrorText(writer.Error()));
        return ExitTrouble;
    }
    if (!line.bQuiet)
        std::fprintf(stderr, "%llu same, %llu differ, %llu missing, %llu extra\n",
                     static_cast<unsigned long long>(check.m_nSame),
                     static_cast<unsigned long long>(check.m_nDiffer),
                     static_cast<unsigned long long>(check.m_nMissing),
                     static_cast<unsigned long long>(check.m_nExtra));
    const std::string unreadable =
        TovText::UnreadableText(check.m_nUnreadableFolders, check.m_nUnreadableFiles);
    if (!unreadable.empty())
        std::fprintf(stderr, "%s\n", unreadable.c_str());
    if (host.m_bInterrupted) {
        PrintError("interrupted; the results are incomplete");
        return ExitInterrupted;
    }
    if (nUnreadable > 0)
        return ExitIncomplete;
    if (check.m_nSourcesTakingPart == 0) {
        // An empty card is no proof that its backup is whole.
        PrintError("no source file took part (an empty source, or filters that take in none): "
                   "none was checked");
        return ExitIncomplete;
    }
    return bAllSame ? ExitSame : ExitDifferent;
}
