#include "cli/CommandLine.h"

#include "cli/BackupCommand.h"
#include "cli/CatalogueCommand.h"
#include "cli/TerminalProgress.h"
#include "engine/Catalogue.h"
#include "engine/Messages.h"
#include "engine/SearchEngine.h"
#include "platform/TovVersion.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>

namespace {

/// The signal that asked for a stop, or 0.
volatile std::sig_atomic_t g_nStopSignal = 0;
/// When it came, in milliseconds of the monotonic clock (lock-free, so safe in a handler).
std::atomic<std::int64_t> g_nStopSignalTime{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

/// A repeated signal closer than this to the first is the same request: `timeout` sends its
/// signal to the process and then to the whole process group.
constexpr std::int64_t RepeatWindowMs = 500;

// The exit statuses, as --help gives them.

/// Pairs found; with --unmatched, source files without a match found.
constexpr int ExitFound = 0;
/// None found; with --unmatched, every source file that took part has a match.
constexpr int ExitNone = 1;
/// A usage error, a root that cannot be used, or a run that could not finish.
constexpr int ExitTrouble = 2;
/// The run finished, but some files or folders could not be read, so the answer is not whole;
/// with --unmatched also when no source file took part.
constexpr int ExitIncomplete = 3;
constexpr int ExitInterrupted = 130;

std::int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void OnStopSignal(int nSignal) {
    const std::int64_t nNow = MonotonicMs();
    if (g_nStopSignal == 0) {
        g_nStopSignalTime.store(nNow);
        g_nStopSignal = nSignal;
        return;
    }
    // A second request ends the program at once, the way the signal does by default.
    if (nNow - g_nStopSignalTime.load() >= RepeatWindowMs) {
        std::signal(nSignal, SIG_DFL);
        std::raise(nSignal);
    }
}

/// Ctrl+C, SIGTERM (`timeout`, `kill`) and SIGHUP (a closed terminal) stop the search at its
/// next yield step, so that the pairs found so far come out whole; a second one ends the
/// program at once. A signal the caller ignores (`nohup`, a background job) stays ignored. A
/// closed pipe is noticed as EPIPE instead.
void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: worker threads that read files must not see EINTR as a read error.
    action.sa_flags = SA_RESTART;
    sigset_t handled;
    sigemptyset(&handled);
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(nSignal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(nSignal, &action, nullptr);
        sigaddset(&handled, nSignal);
    }
    // A mask inherited from the caller would keep them away; one already sent arrives now.
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

/// Prints "tovfind: MESSAGE" on standard error, every control character escaped (a message
/// may hold a name).
void PrintError(std::string_view message) {
    const std::string text = "tovfind: " + EscapeForTerminal(message) + "\n";
    std::fputs(text.c_str(), stderr);
}

/// Prints "tovfind: out of memory" without needing any.
void PrintOutOfMemory() {
    std::fputs("tovfind: out of memory\n", stderr);
}

/// Prints "tovfind: cannot go on: REASON" for a failure the run cannot get past (a thread that
/// cannot be started), without allocating.
void PrintCannotGoOn(const char* reason) {
    std::fputs("tovfind: cannot go on: ", stderr);
    std::fputs(reason, stderr);
    std::fputs("\n", stderr);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    for (;;) {
        const std::size_t j = text.find(separator, i);
        parts.push_back(
            text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        if (j == std::string_view::npos)
            return parts;
        i = j + 1;
    }
}

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParseDigits(std::string_view text, int& n) {
    if (text.empty() || text.size() > 4 || !AllDigits(text))
        return false;
    n = 0;
    for (const char c : text)
        n = n * 10 + (c - '0');
    return true;
}

int DaysInMonth(int nYear, int nMonth) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    return nMonth == 2 && bLeap ? 29 : days[nMonth - 1];
}

/// YYYY-MM-DD[THH:MM[:SS]], a real day of the calendar; `bEndOfDay` fills a missing time with
/// 23:59:59.
bool ParseLocalDateTime(std::string_view text, bool bEndOfDay, CFilterPageState::CDate& date,
                        CFilterPageState::CTimeOfDay& time) {
    const std::size_t t = text.find('T');
    const auto dateParts = Split(text.substr(0, t), '-');
    if (dateParts.size() != 3 || dateParts[0].size() != 4 || dateParts[1].size() != 2 ||
        dateParts[2].size() != 2)
        return false;
    if (!ParseDigits(dateParts[0], date.year) || !ParseDigits(dateParts[1], date.month) ||
        !ParseDigits(dateParts[2], date.day))
        return false;
    // No normalising: 2020-02-31 is a typing error, not 2 March.
    if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > DaysInMonth(date.year, date.month))
        return false;
    time = bEndOfDay ? CFilterPageState::CTimeOfDay{23, 59, 59}
                     : CFilterPageState::CTimeOfDay{0, 0, 0};
    if (t == std::string_view::npos)
        return true;
    const auto timeParts = Split(text.substr(t + 1), ':');
    if (timeParts.size() < 2 || timeParts.size() > 3)
        return false;
    for (const auto part : timeParts)
        if (part.size() != 2)
            return false;
    time.second = 0;
    if (!ParseDigits(timeParts[0], time.hour) || !ParseDigits(timeParts[1], time.minute) ||
        (timeParts.size() == 3 && !ParseDigits(timeParts[2], time.second)))
        return false;
    return time.hour < 24 && time.minute < 60 && time.second < 60;
}

/// A number of bytes the filter can hold: the records keep it as a signed 64-bit number.
bool FitsInt64(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    constexpr std::string_view Max = "9223372036854775807";
    return digits.size() < Max.size() || (digits.size() == Max.size() && digits <= Max);
}

bool ParseCriteria(std::string_view text, CSearchOptions& options, std::string& error) {
    for (const auto word : Split(text, ',')) {
        if (word == "name")
            options.m_bName = 1;
        else if (word == "extension")
            options.m_bExtension = 1;
        else if (word == "size")
            options.m_bSize = 1;
        else if (word == "created")
            options.m_bCreated = 1;
        else if (word == "modified")
            options.m_bModified = 1;
        else if (word == "content")
            options.m_bContent = 1;
        else if (word == "path")
            options.m_bPath = 1;
        else {
            error = "unknown criterion '" + std::string(word) +
                    "' (choose from name, extension, size, created, modified, content, path)";
            return false;
        }
    }
    return true;
}

/// The options of the command line.
enum class EOption {
    Source,
    Target,
    Criteria,
    SkipSelf,
    Empty,
    TimeTolerance,
    IgnoreHourShifts,
    Include,
    Exclude,
    ExcludePath,
    NoDefaultExcludes,
    Plan,
    Select,
    SelectOlder,
    SelectNewer,
    SelectSameTime,
    SelectSameName,
    SelectOtherName,
    SelectSameFolder,
    SelectOtherFolder,
    SelectBelow,
    SelectNotBelow,
    SelectPath,
    SelectSizeMin,
    SelectSizeMax,
    SelectExt,
    LeaveOne,
    Format,
    Threads,
    Quiet,
    Unmatched,
    CheckBackup,
    SaveCatalogue,
    Help,
    Version,
    Cache,
    NoCache,
    ForgetCache,
};

struct COptionSpec {
    char cShort; // 0 for none
    std::string_view longName;
    bool bValue;
    EOption option;
};

constexpr COptionSpec OptionSpecs[] = {
    {'s', "source", true, EOption::Source},
    {'t', "target", true, EOption::Target},
    {'c', "criteria", true, EOption::Criteria},
    {0, "skip-self", false, EOption::SkipSelf},
    {0, "include", true, EOption::Include},
    {0, "exclude", true, EOption::Exclude},
    {'f', "format", true, EOption::Format},
    {'j', "threads", true, EOption::Threads},
    {'q', "quiet", false, EOption::Quiet},
    {'h', "help", false, EOption::Help},
    {0, "version", false, EOption::Version},
    {0, "unmatched", false, EOption::Unmatched},
    {0, "check-backup", false, EOption::CheckBackup},
    {0, "save-catalogue", true, EOption::SaveCatalogue},
    {0, "empty", false, EOption::Empty},
    {0, "time-tolerance", true, EOption::TimeTolerance},
    {0, "ignore-hour-shifts", false, EOption::IgnoreHourShifts},
    {0, "exclude-path", true, EOption::ExcludePath},
    {0, "no-default-excludes", false, EOption::NoDefaultExcludes},
    {0, "plan", true, EOption::Plan},
    {0, "select", true, EOption::Select},
    {0, "select-older", false, EOption::SelectOlder},
    {0, "select-newer", false, EOption::SelectNewer},
    {0, "select-same-time", false, EOption::SelectSameTime},
    {0, "select-same-name", false, EOption::SelectSameName},
    {0, "select-other-name", false, EOption::SelectOtherName},
    {0, "select-same-folder", false, EOption::SelectSameFolder},
    {0, "select-other-folder", false, EOption::SelectOtherFolder},
    {0, "select-below", true, EOption::SelectBelow},
    {0, "select-not-below", true, EOption::SelectNotBelow},
    {0, "select-path", true, EOption::SelectPath},
    {0, "select-size-min", true, EOption::SelectSizeMin},
    {0, "select-size-max", true, EOption::SelectSizeMax},
    {0, "select-ext", true, EOption::SelectExt},
    {0, "leave-one", true, EOption::LeaveOne},
    {0, "cache", false, EOption::Cache},
    {0, "no-cache", false, EOption::NoCache},
    {0, "forget-cache", false, EOption::ForgetCache},
};

const COptionSpec* FindShort(char c) {
    for (const auto& spec : OptionSpecs)
        if (spec.cShort != 0 && spec.cShort == c)
            return &spec;
    return nullptr;
}

const COptionSpec* FindLong(std::string_view name) {
    for (const auto& spec : OptionSpecs)
        if (spec.longName == name)
            return &spec;
    return nullptr;
}

/// Applies one option to the command line; `name` is how the user wrote it, for messages.
class COptionApplier {
public:
    explicit COptionApplier(CCommandLine& line) : m_line(line) {}

    bool m_bCriteria = false;
    /// `-f` was given (a plan prints JSON lines, whatever the format).
    bool m_bFormat = false;
    /// `--plan move` was just applied: its destination is the next argument.
    bool m_bNeedsDestination = false;
    /// A selection option was given, and how the first was written (for messages).
    std::string m_strSelectOption;

    bool Apply(const COptionSpec& spec, const std::string& name, const std::string& value,
               std::string& error) {
        switch (spec.option) {
        case EOption::Source:
        case EOption::Target:
            // As `ls ""` refuses it: taken for the working folder, an unset variable in a
            // script would search wherever the script happens to run.
            if (value.empty()) {
                error = "option " + name + " has an empty path, which names no file or folder";
                return false;
            }
            (spec.option == EOption::Source ? m_line.sources : m_line.targets).push_back(value);
            return true;
        case EOption::Criteria:
            m_bCriteria = true;
            return ParseCriteria(value, m_line.options, error);
        case EOption::SkipSelf:
            m_line.options.m_bSkipSimilarToItself = 1;
            return true;
        case EOption::Empty:
            m_line.options.m_bIncludeEmpty = 1;
            return true;
        case EOption::TimeTolerance: {
            // Digits only: "-1", "+2" and "2s" are typing errors, not numbers to guess at.
            constexpr std::int32_t nMax = CSearchOptions::MaxTimeTolerance;
            const bool bNumber = AllDigits(value) && FitsInt64(value);
            if (!bNumber || std::stoll(value) > nMax) {
                error = "option " + name + " needs a whole number of seconds from 0 to " +
                        std::to_string(nMax) + ": " + value;
                return false;
            }
            m_line.options.m_nTimeTolerance = static_cast<std::int32_t>(std::stoll(value));
            return true;
        }
        case EOption::IgnoreHourShifts:
            m_line.options.m_bIgnoreHourShifts = 1;
            return true;
        case EOption::Include:
            return ApplyFilter(m_bInclude, name, value, m_line.include, error);
        case EOption::Exclude:
            return ApplyFilter(m_bExclude, name, value, m_line.exclude, error);
        case EOption::ExcludePath:
            // Added after the defaults (unless they are dropped), in the order given.
            if (!m_line.options.m_leftOut.Add(value, error)) {
                error = "option " + name + ": " + error;
                return false;
            }
            return true;
        case EOption::NoDefaultExcludes:
            DropDefaultExcludes();
            return true;
        case EOption::Plan:
            return ApplyPlan(name, value, error);
        case EOption::Select: {
            NoteSelection(name);
            if (m_bSingleConditions || m_bRuleGiven) {
                error = name + " cannot be combined with " +
                        (m_bRuleGiven ? "a second --select" : "the --select-* options");
                return false;
            }
            m_bRuleGiven = true;
            CCheckRule& rule = m_line.plan.rule;
            // The stored form names its place absolute, as a profile keeps it.
            if (!CCheckRule::Parse(value, rule, error)) {
                error = "option " + name + ": " + error;
                return false;
            }
            if (rule.m_eMode == CCheckRule::EMode::Uncheck) {
                error = "option " + name + ": a plan selects rows; mode=uncheck does not apply";
                return false;
            }
            return true;
        }
        case EOption::SelectOlder:
        case EOption::SelectNewer:
        case EOption::SelectSameTime: {
            if (!TakeCondition(EField::Time, name, error))
                return false;
            m_line.plan.rule.m_eTime =
                spec.option == EOption::SelectOlder   ? CCheckRule::ETime::Older
                : spec.option == EOption::SelectNewer ? CCheckRule::ETime::Newer
                                                      : CCheckRule::ETime::Same;
            return true;
        }
        case EOption::SelectSameName:
        case EOption::SelectOtherName:
            if (!TakeCondition(EField::Name, name, error))
                return false;
            m_line.plan.rule.m_eName = spec.option == EOption::SelectSameName
                                           ? CCheckRule::ERelation::Same
                                           : CCheckRule::ERelation::Other;
            return true;
        case EOption::SelectSameFolder:
        case EOption::SelectOtherFolder:
            if (!TakeCondition(EField::Folder, name, error))
                return false;
            m_line.plan.rule.m_eFolder = spec.option == EOption::SelectSameFolder
                                             ? CCheckRule::ERelation::Same
                                             : CCheckRule::ERelation::Other;
            return true;
        case EOption::SelectBelow:
        case EOption::SelectNotBelow:
            if (!TakeCondition(EField::Place, name, error))
                return false;
            m_line.plan.rule.m_ePlace = spec.option == EOption::SelectBelow
                                            ? CCheckRule::EPlace::Below
                                            : CCheckRule::EPlace::NotBelow;
            m_line.plan.rule.m_strPlace = value;
            return true;
        case EOption::SelectPath: {
            if (!TakeCondition(EField::Pattern, name, error))
                return false;
            CPathPatterns pattern;
            if (!pattern.Add(value, error)) {
                error = "option " + name + ": " + error;
                return false;
            }
            m_line.plan.rule.m_strPattern = value;
            return true;
        }
        case EOption::SelectSizeMin:
        case EOption::SelectSizeMax: {
            const bool bMin = spec.option == EOption::SelectSizeMin;
            if (!TakeCondition(bMin ? EField::SizeMin : EField::SizeMax, name, error))
                return false;
            if (!AllDigits(value) || !FitsInt64(value)) {
                error = "option " + name +
                        " needs a number of bytes up to 9223372036854775807: " + value;
                return false;
            }
            (bMin ? m_line.plan.rule.m_nSizeAtLeast : m_line.plan.rule.m_nSizeAtMost) =
                std::stoull(value);
            return true;
        }
        case EOption::SelectExt: {
            if (!TakeCondition(EField::Extensions, name, error))
                return false;
            std::vector<std::string> extensions;
            for (const auto part : Split(value, ','))
                extensions.emplace_back(part);
            m_line.plan.rule.m_arrExtensions = std::move(extensions);
            return true;
        }
        case EOption::LeaveOne: {
            if (!TakeCondition(EField::LeaveOne, name, error))
                return false;
            using ELeaveOne = CCheckRule::ELeaveOne;
            ELeaveOne& order = m_line.plan.rule.m_eLeaveOne;
            if (value == "oldest")
                order = ELeaveOne::Oldest;
            else if (value == "newest")
                order = ELeaveOne::Newest;
            else if (value == "shortest")
                order = ELeaveOne::ShortestPath;
            else if (value == "longest")
                order = ELeaveOne::LongestPath;
            else if (value == "name")
                order = ELeaveOne::FirstByName;
            else {
                error = "option " + name +
                        " must be oldest, newest, shortest, longest or name: " + value;
                return false;
            }
            return true;
        }
        case EOption::Format:
            m_bFormat = true;
            if (value == "text")
                m_line.format = EOutputFormat::Text;
            else if (value == "tsv")
                m_line.format = EOutputFormat::Tsv;
            else if (value == "json")
                m_line.format = EOutputFormat::Json;
            else {
                error = "format must be text, tsv or json: " + value;
                return false;
            }
            return true;
        case EOption::Threads: {
            const bool bNumber = AllDigits(value) && value.size() <= 9;
            const unsigned long n = bNumber ? std::stoul(value) : 0;
            if (!bNumber || n > 16) {
                error = "threads must be 1 to 16, or 0 for the machine's choice: " + value;
                return false;
            }
            m_line.nThreads = static_cast<unsigned>(n);
            return true;
        }
        case EOption::Quiet:
            m_line.bQuiet = true;
            return true;
        case EOption::Unmatched:
            m_line.bUnmatched = true;
            return true;
        case EOption::CheckBackup:
            m_line.bCheckBackup = true;
            return true;
        case EOption::SaveCatalogue:
            if (m_line.bSaveCatalogue) {
                error = "option " + name + " takes one file";
                return false;
            }
            m_line.bSaveCatalogue = true;
            m_line.strCatalogue = value;
            return true;
        case EOption::Help:
            m_line.bHelp = true;
            return true;
        case EOption::Version:
            m_line.bVersion = true;
            return true;
        case EOption::Cache:
        case EOption::NoCache:
            m_line.bCache = spec.option == EOption::Cache;
            return true;
        case EOption::ForgetCache:
            m_line.bForgetCache = true;
            return true;
        }
        return false;
    }

private:
    /// The parts of a rule that the single selection options set, each at most once.
    enum class EField : std::uint8_t {
        Time,
        Name,
        Folder,
        Place,
        Pattern,
        SizeMin,
        SizeMax,
        Extensions,
        LeaveOne
    };
    static constexpr std::size_t FieldCount = 9;

    bool ApplyPlan(const std::string& name, const std::string& value, std::string& error) {
        if (m_line.bPlan) {
            error = name + " may be given once";
            return false;
        }
        m_line.bPlan = true;
        if (value == "delete")
            m_line.plan.action = EPlanAction::Delete;
        else if (value == "link")
            m_line.plan.action = EPlanAction::Link;
        else if (value == "move") {
            m_line.plan.action = EPlanAction::Move;
            m_bNeedsDestination = true;
        } else {
            error = "option " + name + " must be delete, move DEST or link: " + value;
            return false;
        }
        return true;
    }

    void NoteSelection(const std::string& name) {
        if (m_strSelectOption.empty())
            m_strSelectOption = name;
    }

    /// A single selection option: refused after --select, or when its part is set already
    /// (--select-older with --select-newer, say).
    bool TakeCondition(EField field, const std::string& name, std::string& error) {
        NoteSelection(name);
        if (m_bRuleGiven) {
            error = name + " cannot be combined with --select";
            return false;
        }
        std::string& setBy = m_fieldSetBy[static_cast<std::size_t>(field)];
        if (!setBy.empty()) {
            error = setBy == name ? name + " may be given once"
                                  : name + " cannot be combined with " + setBy;
            return false;
        }
        setBy = name;
        m_bSingleConditions = true;
        return true;
    }

    /// Takes the defaults out of the list, wherever the option stands: the patterns given
    /// before it stay, and so does one of them that is also a default.
    void DropDefaultExcludes() {
        if (!m_bDefaultExcludes)
            return;
        m_bDefaultExcludes = false;
        CPathPatterns& leftOut = m_line.options.m_leftOut;
        // The list starts as the defaults, and every pattern given comes after them.
        const std::span<const std::string_view> defaults = CPathPatterns::Defaults();
        const std::vector<std::string>& texts = leftOut.Texts();
        if (texts.size() < defaults.size() ||
            !std::equal(defaults.begin(), defaults.end(), texts.begin()))
            return;
        const std::vector<std::string> given(
            texts.begin() + static_cast<std::ptrdiff_t>(defaults.size()), texts.end());
        leftOut.Clear();
        std::string strError;
        // Each compiled once already.
        leftOut.AddAll(given, strError);
    }

    static bool ApplyFilter(bool& bGiven, const std::string& name, const std::string& value,
                            CFilterPageState& page, std::string& error) {
        // A second filter would silently replace parts of the first.
        if (bGiven) {
            error = name + " may be given once; join its tests with commas";
            return false;
        }
        bGiven = true;
        return ParseFilter(value, page, error);
    }

    CCommandLine& m_line;
    bool m_bInclude = false;
    bool m_bExclude = false;
    /// The list still begins with the defaults.
    bool m_bDefaultExcludes = true;
    /// `--select RULE` was given, or one of the single selection options.
    bool m_bRuleGiven = false;
    bool m_bSingleConditions = false;
    /// Which option set each part of the rule, or empty.
    std::array<std::string, FieldCount> m_fieldSetBy;
};

/// The run's surroundings on a terminal: progress on standard error, a stop signal as Stop,
/// every question answered Yes, messages kept for the end. It writes the pairs, or with
/// `bUnmatched` the sources without a similar target in their place.
class CCommandLineHost : public ISearchHost {
public:
    CCommandLineHost(bool bProgress, bool bUnmatched, CResultWriter& writer)
        : m_progress(stderr, bProgress), m_bUnmatched(bUnmatched), m_writer(writer) {}

    CSearchEngine* m_pEngine = nullptr; // not owned
    /// With --plan: the pairs go to it instead of the writer (not owned).
    CPlanWriter* m_pPlan = nullptr;
    std::string m_strSummary;
    std::string m_strRefusal;
    /// The run stopped for a signal before it was done: its results are incomplete.
    bool m_bInterrupted = false;

    void SetStatusText(std::string_view text) override {
        // A new stage shows at once, and so does the first progress of it.
        if (!text.empty())
            m_progress.Show(text, true);
        m_bNewStage = true;
    }
    void SetProgressText(std::string_view text) override {
        if (text.empty())
            return; // the line keeps the stage until there is progress to show
        m_progress.Show(text, m_bNewStage);
        m_bNewStage = false;
    }
    void PumpMessages() override {
        // A signal, or output that can no longer be written: no use searching on.
        if ((g_nStopSignal != 0 || OutputFailed()) && m_pEngine)
            m_pEngine->RequestStop();
    }
    void OnSourceRecorded(const CFileEntry& entry) override {
        if (m_bUnmatched)
            return;
        m_progress.ClearBeforeOutput();
        if (m_pPlan != nullptr)
            m_pPlan->Source(entry);
        else
            m_writer.Source(entry);
    }
    void OnTargetRecorded(const CFileEntry& entry) override {
        if (m_bUnmatched)
            return;
        m_progress.ClearBeforeOutput();
        if (m_pPlan != nullptr)
            m_pPlan->Target(entry);
        else
            m_writer.Target(entry);
        StopIfWriteFailed();
    }
    void OnSourceUnmatched(const CFileEntry& entry) override {
        m_progress.ClearBeforeOutput();
        m_writer.Unmatched(entry);
        StopIfWriteFailed();
    }
    bool AskInterrupt() override {
        if (!OutputFailed())
            m_bInterrupted = true;
        return true;
    }
    void ShowMessage(EMessageKind kind, std::string_view text) override {
        switch (kind) {
        case EMessageKind::Stop:
            m_strRefusal = text;
            break;
        case EMessageKind::Information:
            m_strSummary = text;
            break;
        }
    }
    void OnReadError(std::string_view message) override {
        ClearProgressLine();
        PrintError(message);
    }
    void OnRunStateChanged(bool bRunning) override {
        if (!bRunning)
            ClearProgressLine();
    }

    void ClearProgressLine() { m_progress.Clear(); }

private:
    /// A closed reader: stop at the next yield step, not after the next pump.
    void StopIfWriteFailed() {
        if (OutputFailed() && m_pEngine)
            m_pEngine->RequestStop();
    }
    [[nodiscard]] bool OutputFailed() const {
        return m_pPlan != nullptr ? m_pPlan->HasFailed() : m_writer.HasFailed();
    }

    CTerminalProgress m_progress;
    bool m_bNewStage = false;
    bool m_bUnmatched;
    CResultWriter& m_writer;
};

/// True when `inner` is `outer` or lies below it (both absolute and normalised).
bool IsInside(const std::string& inner, const std::string& outer) {
    if (inner == outer || outer == "/")
        return true;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

} // namespace

const char* UsageText() {
    return "Usage: tovfind -s PATH [-s PATH ...] -t PATH [-t PATH ...] -c CRITERIA [options]\n"
           "       tovfind --check-backup -s PATH -t PATH [-s PATH -t PATH ...] [options]\n"
           "       tovfind --save-catalogue FILE ROOT... [options]\n"
           "Finds the files of the target set that are similar to files of the source set.\n"
           "\n"
           "  -s, --source PATH     a source root: folder or single file (repeatable, in\n"
           "                        this order)\n"
           "  -t, --target PATH     a target root: folder, single file or catalogue\n"
           "                        (repeatable)\n"
           "  -c, --criteria LIST   comma-separated from name, extension, size, created,\n"
           "                        modified, content, path (the path below the root)\n"
           "      --skip-self       never pair a file with itself\n"
           "      --empty           with content: take in empty files too (left out\n"
           "                        otherwise: they hold no content to lose or keep)\n"
           "      --time-tolerance SECONDS\n"
           "                        with created or modified: times up to SECONDS apart\n"
           "                        count as the same (0 to 86400; 0, the default,\n"
           "                        compares exactly; 2 takes in copies on FAT and\n"
           "                        exFAT, which keep times to 2 seconds)\n"
           "      --ignore-hour-shifts\n"
           "                        with created or modified: times an hour or half an\n"
           "                        hour apart (within the tolerance) count as the same:\n"
           "                        copies made across a change of daylight saving time\n"
           "                        or read in another time zone\n"
           "      --include FILTER  take in only the files the filter matches\n"
           "      --exclude FILTER  leave out the files the filter matches\n"
           "                        FILTER is a comma-separated list of\n"
           "                        side=both|source|target, modified=FROM..TO (local\n"
           "                        time, YYYY-MM-DD[THH:MM[:SS]]; a date alone means the\n"
           "                        whole day) and one of size=N, size>=N, size<=N (bytes);\n"
           "                        each part at most once, and at least a size or a\n"
           "                        modified test. A size range takes both filters:\n"
           "                        --include size>=10 --exclude size>=101\n"
           "      --exclude-path GLOB\n"
           "                        leave out the files and folders GLOB matches\n"
           "                        (repeatable); a folder it matches is not entered.\n"
           "                        Without a /, GLOB matches a name in any folder\n"
           "                        (*.tmp); with one, the path below the root\n"
           "                        (build/*.o); ** is any number of folders\n"
           "                        (**/cache/); a trailing / matches folders only.\n"
           "                        Left out by default: lost+found/, .Trash/,\n"
           "                        .Trash-*/, **/.local/share/Trash/, .snapshots/,\n"
           "                        @eaDir/, $RECYCLE.BIN/, $Recycle.Bin/, System Volume\n"
           "                        Information/; a root is walked whatever its name\n"
           "      --no-default-excludes\n"
           "                        search the folders left out by default too; the\n"
           "                        patterns of --exclude-path still apply\n"
           "  -f, --format FORMAT   text (default), tsv, json\n"
           "  -j, --threads N       worker threads for listing folders and reading\n"
           "                        contents: 1 to 16, or 0 for the default (the\n"
           "                        machine's cores, at most 16); listing folders\n"
           "                        uses at most 8 of them, whatever N is\n"
           "      --unmatched       print the source files that have no similar file in\n"
           "                        the target, in place of the pairs: e.g. which files\n"
           "                        of a camera card are not on the backup yet\n"
           "      --check-backup    in place of a search (and without -c): compare each\n"
           "                        source file with the target file at the same path\n"
           "                        below the target root, names compared as -c name\n"
           "                        compares them, and print its state: same, differs\n"
           "                        (other bytes or another size), missing, and extra\n"
           "                        for a target file with no source at its path. The\n"
           "                        i-th -s pairs with the i-th -t: give as many of each\n"
           "      --save-catalogue FILE\n"
           "                        in place of a search: write a catalogue of the\n"
           "                        ROOTs (the arguments after FILE) to FILE: each\n"
           "                        file's path, size, times and SHA-256, to search as\n"
           "                        a target (-t FILE) when the disk is not plugged in.\n"
           "                        A file of that name that is no catalogue is never\n"
           "                        replaced; --exclude-path, -j and -q apply\n"
           "      --plan ACTION     print what ACTION would do to the selected targets,\n"
           "                        one JSON line a step, in place of the pairs; change\n"
           "                        nothing. ACTION is delete, move DEST (into the folder\n"
           "                        DEST, under the target's name, as the window moves) or link\n"
           "                        (replace the target with a link to its source; needs\n"
           "                        -c content). Without a --select option every target\n"
           "                        is selected: --leave-one is what keeps a copy\n"
           "  The --select options choose the targets of a plan; a target is selected\n"
           "  when it meets all of them:\n"
           "      --select-older, --select-newer, --select-same-time\n"
           "                        modified before, after, or in the same second as its\n"
           "                        source\n"
           "      --select-same-name, --select-other-name\n"
           "                        the same name as its source (compared as -c name\n"
           "                        compares), or another\n"
           "      --select-same-folder, --select-other-folder\n"
           "                        in a folder whose path below its root is the same as\n"
           "                        its source's, or another\n"
           "      --select-below, --select-not-below DIR\n"
           "                        in DIR or a folder below it, or not\n"
           "      --select-path GLOB\n"
           "                        its path below its root matches GLOB (as for\n"
           "                        --exclude-path; old/ takes the files below old)\n"
           "      --select-size-min, --select-size-max N\n"
           "                        at least, at most N bytes\n"
           "      --select-ext LIST extension one of the comma-separated LIST (jpg,.png)\n"
           "      --leave-one ORDER after the others, keep one target of each source: the\n"
           "                        first by ORDER, oldest, newest, shortest (path),\n"
           "                        longest or name\n"
           "      --select RULE     the whole rule in the form the window's profile keeps\n"
           "                        it (time=older;leave-one=newest); not with the\n"
           "                        options above\n"
           "      --cache           with content: look files up in the digests remembered\n"
           "                        from earlier searches and remember what is read (the\n"
           "                        default), in $XDG_CACHE_HOME/tovfinder/digests.sqlite\n"
           "                        (~/.cache/ without the variable). A remembered digest\n"
           "                        is used only for a file of the same file system,\n"
           "                        inode, size, modification and change time\n"
           "      --no-cache        read every file, remember nothing\n"
           "      --forget-cache    empty the remembered digests first; given without\n"
           "                        roots, that is all tovfind does (exit status 0, or 2\n"
           "                        when they could not be emptied)\n"
           "  -q, --quiet           no progress on standard error\n"
           "  -h, --help            this text\n"
           "      --version         the version\n"
           "\n"
           "Names compare without regard to case (Unicode case folding, so ß matches SS)\n"
           "and to how accents are stored (é matches e followed by a combining accent, as\n"
           "on a Mac); bytes that are not UTF-8 compare by their value.\n"
           "The extension is the part of a name from its last dot on; the dots a name\n"
           "begins with do not count, so .bashrc has none (its name is all of .bashrc)\n"
           "and .config.json has .json. created is the birth time of a file; where the\n"
           "file system keeps none, the modification time stands in for it, and\n"
           "standard error says for how many files.\n"
           "\n"
           "Short options can be joined (-qj1, -qs DIR). A value in the next argument\n"
           "cannot start with '-': write a path that does as ./-x.\n"
           "\n"
           "Output: text prints each source with its similar targets indented by two\n"
           "blanks; tab, newline and carriage return as \\t, \\n, \\r, other control\n"
           "characters, invisible format characters (such as the ones that turn text\n"
           "right to left) and bytes that are not UTF-8 as \\xNN per byte, a backslash\n"
           "as \\\\. tsv prints source TAB target per line, tab, newline, carriage return\n"
           "and backslash as \\t, \\n, \\r, \\\\, invisible format characters as \\xNN per\n"
           "byte. json prints {\"pairs\": [{\"source\": ..., \"target\": ...}, ...],\n"
           "\"source_entries\": S, \"target_entries\": T}, bytes that are not UTF-8 as \\udc80\n"
           "to \\udcff, invisible format characters as \\uXXXX. Paths are absolute.\n"
           "With --unmatched: text and tsv print one source path a line, escaped as\n"
           "above; json prints {\"unmatched\": [{\"path\": ...}, ...], \"source_files\": N,\n"
           "\"errors\": E}, N the source files that took part, E the folders and files\n"
           "that could not be read.\n"
           "With --check-backup: text prints the state, blanks to column 9 and the path;\n"
           "tsv prints STATE TAB PATH; json prints {\"files\": [{\"state\": ...,\n"
           "\"path\": ...}, ...], \"same\": N, \"differs\": N, \"missing\": N, \"extra\": N,\n"
           "\"errors\": E}; the path is the source file's (the target file's for extra),\n"
           "escaped as above, sources in walk order, then the extras. A file that could\n"
           "not be read gets no state: it is named on standard error, as the counts are\n"
           "after the files (\"N same, N differ, N missing, N extra\", not with -q).\n"
           "Exit status 0 when every source file is the same and nothing is extra, 1\n"
           "otherwise; 2, 3 and 130 as below (3 also when no source file took part).\n"
           "With --plan: one object a line, {\"action\":\"delete\",\"target\":...,\n"
           "\"target_size\":N,\"source\":...,\"source_size\":N}, a move with\n"
           "\"destination\":..., paths escaped as in json. A target similar to several\n"
           "sources is planned once, under the first; one that --leave-one keeps for a\n"
           "source is never planned under another; a target that is its source's own file\n"
           "is never planned, nor are the targets of a source the plan takes away as\n"
           "another's target. Standard error warns when a delete leaves a source none of\n"
           "its targets and they were not compared by content. Exit status 0 when the\n"
           "plan has a step, 1 when it has none.\n"
           "\n"
           "Exit status:\n"
           "  0    similar files were found (--unmatched: some source file has no\n"
           "       similar file in the target)\n"
           "  1    none were found (--unmatched: every source file has one, all safe:\n"
           "       tovfind -s card -t backup -c content --unmatched)\n"
           "  2    a usage error (an empty root too), a root that cannot be used, or a\n"
           "       run that could not finish: refused (no files in the source or the\n"
           "       target), output that could not be written, out of memory\n"
           "  3    finished, but some files or folders could not be read (each is named\n"
           "       on standard error, and the summary counts them), so 0 or 1 would\n"
           "       claim too much; with --unmatched also when no source file took part\n"
           "       (an empty source, or filters that take in none)\n"
           "  130  interrupted (Ctrl+C, SIGTERM, SIGHUP): the pairs found so far are\n"
           "       printed whole, json as a complete document\n"
           "When the reader of the output goes away (| head), tovfind stops quietly: 0\n"
           "if it had found pairs, else 1, or 3 after a read error.\n";
}

bool ParseFilter(const std::string& text, CFilterPageState& page, std::string& error) {
    page.m_bAllFiles = 0;
    page.m_bFiltersActive = 1;
    page.m_bModifiedBetween = 0;
    page.m_bSize = 0;
    bool bSide = false;
    for (const auto part : Split(text, ',')) {
        const auto once = [&](bool bSeen, std::string_view what) {
            if (bSeen)
                error = "a filter takes one " + std::string(what) + " test: " + text;
            return !bSeen;
        };
        if (part.starts_with("side=")) {
            if (bSide) {
                error = "a filter takes one side: " + text;
                return false;
            }
            bSide = true;
            const auto side = part.substr(5);
            if (side == "both")
                page.m_nSide = 0;
            else if (side == "source")
                page.m_nSide = 1;
            else if (side == "target")
                page.m_nSide = 2;
            else {
                error = "side must be both, source or target: " + std::string(part);
                return false;
            }
        } else if (part.starts_with("modified=")) {
            if (!once(page.m_bModifiedBetween == 1, "modified"))
                return false;
            const auto range = part.substr(9);
            const std::size_t n = range.find("..");
            if (n == std::string_view::npos ||
                !ParseLocalDateTime(range.substr(0, n), false, page.m_dateFrom, page.m_timeFrom) ||
                !ParseLocalDateTime(range.substr(n + 2), true, page.m_dateTo, page.m_timeTo)) {
                error = "modified needs FROM..TO as YYYY-MM-DD[THH:MM[:SS]], real dates: " +
                        std::string(part);
                return false;
            }
            const auto key = [](const CFilterPageState::CDate& d,
                                const CFilterPageState::CTimeOfDay& t) {
                return std::tuple(d.year, d.month, d.day, t.hour, t.minute, t.second);
            };
            if (key(page.m_dateTo, page.m_timeTo) < key(page.m_dateFrom, page.m_timeFrom)) {
                error = "modified needs FROM no later than TO: " + std::string(part);
                return false;
            }
            page.m_bModifiedBetween = 1;
        } else if (part.starts_with("size")) {
            // One size field in the filter records: a second test would replace the first.
            if (page.m_bSize == 1) {
                error = "a filter takes one size test (for a range, use --include size>=N "
                        "with --exclude size>=M): " +
                        text;
                return false;
            }
            std::string_view rest = part.substr(4);
            if (rest.starts_with(">=")) {
                page.m_nRelation = 1;
                rest.remove_prefix(2);
            } else if (rest.starts_with("<=")) {
                page.m_nRelation = 2;
                rest.remove_prefix(2);
            } else if (rest.starts_with("=")) {
                page.m_nRelation = 0;
                rest.remove_prefix(1);
            } else {
                rest = {};
            }
            if (!AllDigits(rest)) {
                error =
                    "size needs size=N, size>=N or size<=N with N in bytes: " + std::string(part);
                return false;
            }
            if (!FitsInt64(rest)) {
                error =
                    "size is too large (at most 9223372036854775807 bytes): " + std::string(part);
                return false;
            }
            page.m_strBytes = rest;
            page.m_bSize = 1;
        } else {
            error = "unknown filter part '" + std::string(part) + "'";
            return false;
        }
    }
    if (page.m_bSize == 0 && page.m_bModifiedBetween == 0) {
        error = "a filter needs a size or modified test: " + text;
        return false;
    }
    return true;
}

namespace {

/// What a plan asks for, against the rest of the command line.
bool CheckPlanOptions(CCommandLine& line, const COptionApplier& applier, std::string& error) {
    if (!line.bPlan) {
        if (!applier.m_strSelectOption.empty()) {
            error = applier.m_strSelectOption + " chooses the steps of --plan; give --plan too";
            return false;
        }
        return true;
    }
    if (line.bUnmatched) {
        error = "--plan acts on pairs; it cannot be combined with --unmatched";
        return false;
    }
    if (applier.m_bFormat && line.format != EOutputFormat::Json) {
        error = "--plan prints JSON lines; leave out -f";
        return false;
    }
    line.plan.bContent = line.options.m_bContent != 0;
    if (line.plan.action == EPlanAction::Link && !line.plan.bContent) {
        error = "--plan link needs -c content: a target is only replaced by a link to a source "
                "of the same content";
        return false;
    }
    // A relative place is made absolute later; everything else is checked now.
    CCheckRule check = line.plan.rule;
    if (!check.m_strPlace.starts_with('/'))
        check.m_strPlace.insert(0, "/");
    if (!check.Validate(error))
        return false;
    return true;
}

/// `path` made absolute as the roots are, without trailing slashes ("/" stays).
bool AbsoluteFolder(const std::string& what, const std::string& given, std::string& out,
                    std::string& error) {
    int nError = 0;
    switch (AbsolutePathOf(given, out, nError)) {
    case EAbsolutePath::Done:
        break;
    case EAbsolutePath::NoWorkingFolder:
        error = "cannot resolve the working folder: " + ErrorText(nError);
        return false;
    case EAbsolutePath::Unresolved:
        error = DescribeError("cannot use " + what, given, nError);
        return false;
    }
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return true;
}

} // namespace

bool ResolvePlan(CPlanRequest& plan, std::string& error) {
    CCheckRule& rule = plan.rule;
    if (rule.m_ePlace != CCheckRule::EPlace::Any) {
        std::string absolute;
        if (!AbsoluteFolder("folder", rule.m_strPlace, absolute, error))
            return false;
        rule.m_strPlace = absolute;
    }
    if (!rule.Validate(error))
        return false;
    if (plan.action != EPlanAction::Move)
        return true;
    std::string absolute;
    if (!AbsoluteFolder("destination", plan.strDestination, absolute, error))
        return false;
    CFileStat stat;
    int nError = 0;
    if (!StatPath(absolute, stat, nError)) {
        error = DescribeError("cannot use destination", plan.strDestination, nError);
        return false;
    }
    if (stat.kind != EFileKind::Directory) {
        error = "the destination " + plan.strDestination + " is not a folder";
        return false;
    }
    plan.strDestination = absolute;
    return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, CCommandLine& line,
                      std::string& error) {
    COptionApplier applier(line);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The value of `name` from the next argument.
        const auto nextValue = [&](const std::string& name, std::string& value) {
            if (i + 1 >= args.size() || (args[i + 1].starts_with('-') && args[i + 1] != "-")) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        if (arg.starts_with("--") && arg.size() > 2) {
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            const COptionSpec* pSpec = FindLong(std::string_view(name).substr(2));
            if (pSpec == nullptr) {
                error = "unknown option '" + name + "'";
                return false;
            }
            std::string value;
            if (!pSpec->bValue) {
                if (eq != std::string::npos) {
                    error = "option " + name + " takes no value";
                    return false;
                }
            } else if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                if (value.empty()) {
                    error = "option " + name + " needs a value";
                    return false;
                }
            } else if (!nextValue(name, value)) {
                return false;
            }
            if (!applier.Apply(*pSpec, name, value, error))
                return false;
            if (applier.m_bNeedsDestination) {
                // `--plan move DEST`: the folder is the next argument.
                applier.m_bNeedsDestination = false;
                if (!nextValue(name + " move", line.plan.strDestination))
                    return false;
                if (line.plan.strDestination.empty()) {
                    error = "option " + name + " move has an empty folder";
                    return false;
                }
            }
        } else if (arg.starts_with('-') && arg.size() > 1 && arg != "--") {
            // A cluster of short options; one that takes a value ends it.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const std::string name = std::string("-") + arg[k];
                const COptionSpec* pSpec = FindShort(arg[k]);
                if (pSpec == nullptr) {
                    error = "unknown option '" + name + "'" +
                            (arg.size() > 2 ? " in '" + arg + "'" : std::string());
                    return false;
                }
                std::string value;
                if (pSpec->bValue) {
                    if (k + 1 < arg.size())
                        value = arg.substr(k + 1);
                    else if (!nextValue(name, value))
                        return false;
                }
                if (!applier.Apply(*pSpec, name, value, error))
                    return false;
                if (pSpec->bValue)
                    break;
            }
        } else if (line.bSaveCatalogue) {
            // --save-catalogue FILE ROOT...: the roots are the arguments that are not options.
            if (arg.empty()) {
                error = "--save-catalogue has an empty root, which names no file or folder";
                return false;
            }
            line.catalogueRoots.push_back(arg);
        } else {
            error = "unexpected argument '" + arg + "' (give each root with -s or -t)";
            return false;
        }
    }
    if (line.bHelp || line.bVersion)
        return true;
    // `--forget-cache` alone empties the cache and does nothing else.
    if (line.bForgetCache && line.sources.empty() && line.targets.empty() && !applier.m_bCriteria &&
        !line.bCheckBackup && !line.bPlan && !line.bSaveCatalogue)
        return true;
    if (line.bSaveCatalogue)
        return CheckCatalogueOptions(line, applier.m_bCriteria, applier.m_strSelectOption,
                                     applier.m_bFormat || line.include.m_bFiltersActive != 0 ||
                                         line.exclude.m_bFiltersActive != 0,
                                     error);
    if (line.sources.empty() || line.targets.empty()) {
        error = "give at least one source (-s) and one target (-t)";
        return false;
    }
    if (line.bCheckBackup)
        return CheckBackupOptions(line, applier.m_bCriteria, applier.m_strSelectOption, error);
    if (!applier.m_bCriteria) {
        error = "give the criteria (-c), e.g. -c name,size";
        return false;
    }
    return CheckPlanOptions(line, applier, error);
}

bool ExamineRoot(const std::string& given, CRootInfo& root, std::string& error) {
    int nError = 0;
    if (given.empty()) {
        // Never the working folder in its place.
        error = DescribeError("cannot use root", "''", ENOENT);
        return false;
    }
    std::string absolute;
    switch (AbsolutePathOf(given, absolute, nError)) {
    case EAbsolutePath::Done:
        break;
    case EAbsolutePath::NoWorkingFolder:
        // Never a guessed folder: "/" in its place would walk the whole machine.
        error = "cannot resolve the working folder: " + ErrorText(nError);
        return false;
    case EAbsolutePath::Unresolved:
        error = DescribeError("cannot use root", given, nError);
        return false;
    }
    CFileStat stat;
    if (!StatPath(absolute, stat, nError)) {
        error = DescribeError("cannot use root", given, nError);
        return false;
    }
    if (stat.kind != EFileKind::Regular && stat.kind != EFileKind::Directory) {
        error = given + " is neither a file nor a folder";
        return false;
    }
    if (!RealPath(absolute, root.strReal, nError)) {
        error = DescribeError("cannot use root", given, nError);
        return false;
    }
    root.strPath = absolute;
    root.id = stat.Id();
    root.bFolder = stat.kind == EFileKind::Directory;
    return true;
}

std::vector<std::string> ReduceRoots(const std::vector<CRootInfo>& roots) {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        bool bCovered = false;
        for (std::size_t j = 0; j < roots.size() && !bCovered; ++j) {
            if (i == j)
                continue;
            if (roots[i].id == roots[j].id)
                bCovered = j < i; // the same root again: kept the first time
            else
                bCovered = roots[j].bFolder && IsInside(roots[i].strReal, roots[j].strReal);
        }
        if (!bCovered)
            result.push_back(roots[i].strPath);
    }
    return result;
}

void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is the closed one.
        const int nNull = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (nNull != fd) {
            if (nNull >= 0)
                close(nNull);
            // Nothing can be reported without a standard error; stopping is the safe choice.
            _exit(2);
        }
    }
}

namespace {

/// What a search left for the output and the exit status, read off the engine.
struct CRunCounts {
    std::int64_t nSourceEntries = 0;
    std::int64_t nTargetEntries = 0;
    std::int64_t nUnmatched = 0;
    std::uint64_t nUnreadableFolders = 0;
    std::uint64_t nUnreadableFiles = 0;

    [[nodiscard]] std::uint64_t Unreadable() const { return nUnreadableFolders + nUnreadableFiles; }
    /// With --unmatched: every source that took part and was decided either has a source
    /// entry or is unmatched.
    [[nodiscard]] std::int64_t SourcesTakingPart() const { return nSourceEntries + nUnmatched; }
};

CRunCounts CountsOf(const CSearchEngine& engine) {
    const CResultStore& store = engine.Store();
    return {store.m_nSourceEntries, store.m_nTargetEntries, store.m_nUnmatchedSources,
            engine.m_nUnreadableFolders, engine.m_nUnreadableFiles};
}

bool FinishOutput(CResultWriter& writer, bool bUnmatched, const CRunCounts& counts) {
    return bUnmatched ? writer.FinishUnmatched(counts.SourcesTakingPart(), counts.Unreadable())
                      : writer.Finish(counts.nSourceEntries, counts.nTargetEntries);
}

/// The summary line of what could not be read, if anything could not.
void PrintUnreadable(const CRunCounts& counts) {
    const std::string text =
        TovText::UnreadableText(counts.nUnreadableFolders, counts.nUnreadableFiles);
    if (!text.empty())
        std::fprintf(stderr, "%s\n", text.c_str());
}

/// With Created among the criteria: for how many files the modification time stood in.
void PrintMissingBirthTimes(const CSearchEngine& engine) {
    const std::uint64_t nSources = engine.m_nSourcesWithoutBirthTime;
    const std::uint64_t nTargets = engine.m_nTargetsWithoutBirthTime;
    if (nSources == 0 && nTargets == 0)
        return;
    PrintError("no birth time for " + TovText::Counted(nSources, "source file", "source files") +
               " and " + TovText::Counted(nTargets, "target file", "target files") +
               " (their file system keeps none): 'created' compared their modification times");
}

/// What a plan leaves that a person should know before a script acts on it.
void PrintPlanNotes(const CPlanWriter& plan) {
    if (plan.SourcesLeftBare() > 0)
        PrintError("warning: the plan deletes every target of " +
                   TovText::Counted(static_cast<unsigned long long>(plan.SourcesLeftBare()),
                                    "source file", "source files") +
                   ", such as the targets of " + plan.FirstSourceLeftBare() +
                   ", and they were not compared by content; --leave-one keeps one of each");
    if (plan.SourcesTakenAway() > 0)
        PrintError("the plan takes away " +
                   TovText::Counted(static_cast<unsigned long long>(plan.SourcesTakenAway()),
                                    "source file", "source files") +
                   " as a target of another source; their own targets are kept");
    if (plan.OtherFileSystem() > 0)
        PrintError("no link planned for " +
                   TovText::Counted(static_cast<unsigned long long>(plan.OtherFileSystem()),
                                    "target", "targets") +
                   " on another file system than its source");
}

/// Prints what the cache of digests has to say (a damaged file set aside, a folder refused,
/// a failure on the way) to standard error when it goes, after whatever the run printed.
class CCacheMessages {
public:
    explicit CCacheMessages(std::shared_ptr<CDigestCache> pCache) : m_pCache(std::move(pCache)) {}
    ~CCacheMessages() { Print(); }
    CCacheMessages(const CCacheMessages&) = delete;
    CCacheMessages& operator=(const CCacheMessages&) = delete;
    void Print() {
        if (m_pCache)
            for (const std::string& message : m_pCache->TakeMessages())
                PrintError(message);
    }

private:
    std::shared_ptr<CDigestCache> m_pCache;
};

/// How long `--forget-cache` waits for the cache to be emptied (another run may hold it).
constexpr std::chrono::milliseconds ForgetWait{30000};

/// Empties the cache of digests; false with a message on standard error when it could not be.
bool ForgetCache() {
    const auto pCache = std::make_shared<CDigestCache>();
    CCacheMessages messages(pCache);
    std::string strError;
    if (pCache->IsOpen() && pCache->Forget(ForgetWait, strError))
        return true;
    messages.Print();
    PrintError("cannot forget the remembered digests in " + pCache->Path() +
               (strError.empty() ? std::string() : ": " + strError));
    return false;
}

/// The front end after the roots are checked: runs the search, writes the results, the summary
/// and the notes, and returns the exit status. Out of memory in the search, the engine's memory
/// goes back first, then the whole records written so far are finished as far as memory
/// allows.
int SearchAndReport(const CCommandLine& line, const CSearchRoots& roots) {
    CResultWriter writer(line.format, STDOUT_FILENO, isatty(STDOUT_FILENO) == 1,
                         line.bUnmatched ? EResultKind::Unmatched : EResultKind::Pairs);
    CCommandLineHost host(CTerminalProgress::WantedOn(stderr, line.bQuiet), line.bUnmatched,
                          writer);
    // With --plan the pairs become steps; the writer then writes nothing.
    std::optional<CPlanWriter> plan;
    if (line.bPlan) {
        plan.emplace(line.plan, STDOUT_FILENO, isatty(STDOUT_FILENO) == 1);
        host.m_pPlan = &*plan;
    }
    // Only a search by content reads files; its cache goes after the engine, and its messages
    // are printed after the run's.
    std::shared_ptr<CDigestCache> pCache;
    if (line.bCache && line.options.m_bContent)
        pCache = std::make_shared<CDigestCache>();
    CCacheMessages cacheMessages(pCache);
    auto pEngine = std::make_unique<CSearchEngine>(host, line.options, line.include, line.exclude);
    CSearchEngine& engine = *pEngine;
    host.m_pEngine = &engine;
    engine.SetDigestCache(pCache);
    // Every pair is written out as it is found; none is kept.
    engine.Store().m_bKeepEntries = false;
    engine.SetWorkerThreads(line.nThreads);
    engine.SetKeepUnmatched(line.bUnmatched);

    bool bOutOfMemory = false;
    bool bFailed = false;
    // The reason of another failure, copied: the exception is gone once it is handled.
    char failure[256] = {};
    try {
        engine.NewSearch(roots);
        // A refused run prints nothing; a failed write is looked at below.
        if (host.m_strRefusal.empty()) {
            if (plan)
                (void)plan->Finish();
            else
                (void)FinishOutput(writer, line.bUnmatched, CountsOf(engine));
        }
    } catch (const std::bad_alloc&) {
        bFailed = bOutOfMemory = true;
    } catch (const std::exception& e) {
        bFailed = true;
        std::snprintf(failure, sizeof failure, "%s", e.what());
    }
    host.ClearProgressLine();
    CRunCounts counts = CountsOf(engine);
    if (bFailed) {
        // The document counts what it holds: the record that failed is counted by the store
        // but not written.
        counts.nSourceEntries = line.bUnmatched ? counts.nSourceEntries : writer.PairSources();
        counts.nTargetEntries = writer.Pairs();
        counts.nUnmatched = writer.UnmatchedCount();
        host.m_pEngine = nullptr;
        pEngine.reset(); // its memory back before the document is finished
        if (plan) {
            // Whole lines only: a plan has no end of a document to finish.
            (void)plan->Flush();
            if (bOutOfMemory)
                PrintOutOfMemory();
            else
                PrintCannotGoOn(failure);
            return ExitTrouble;
        }
        // The whole records first: the end of the document then fits in the room they leave,
        // where a full buffer would have to grow for it.
        (void)writer.Flush();
        try {
            (void)FinishOutput(writer, line.bUnmatched, counts);
        } catch (const std::bad_alloc&) {
            // The records are out; only the end of the document is missing.
        }
        if (bOutOfMemory)
            PrintOutOfMemory();
        else
            PrintCannotGoOn(failure);
        return ExitTrouble;
    }

    if (!host.m_strRefusal.empty()) {
        PrintError(host.m_strRefusal);
        PrintUnreadable(counts);
        if (counts.Unreadable() > 0)
            return ExitIncomplete;
        // An empty source is no proof that every source file is safe.
        return line.bUnmatched && engine.m_nSourceFiles == 0 ? ExitIncomplete : ExitTrouble;
    }
    const bool bFound = plan              ? plan->Steps() > 0
                        : line.bUnmatched ? writer.UnmatchedCount() > 0
                                          : writer.Pairs() > 0;
    const int nWriteError = plan ? plan->Error() : writer.Error();
    if (nWriteError == EPIPE) {
        // The reader has all it wanted (| head): nothing to complain about.
        return counts.Unreadable() > 0 ? ExitIncomplete : bFound ? ExitFound : ExitNone;
    }
    if (nWriteError != 0) {
        PrintError("cannot write the results: " + ErrorText(nWriteError));
        return ExitTrouble;
    }
    // The summary holds no names; its line breaks are meant. It comes once the comparison
    // has begun, with the counts so far.
    if (!host.m_strSummary.empty()) {
        if (line.bUnmatched)
            std::fprintf(
                stderr, "%s\n",
                TovText::UnmatchedText(static_cast<unsigned long long>(counts.nUnmatched)).c_str());
        else
            std::fprintf(stderr, "%s\n", host.m_strSummary.c_str());
    }
    PrintUnreadable(counts);
    PrintMissingBirthTimes(engine);
    if (plan)
        PrintPlanNotes(*plan);
    if (host.m_bInterrupted) {
        PrintError("interrupted; the results are incomplete");
        return ExitInterrupted;
    }
    if (counts.Unreadable() > 0)
        return ExitIncomplete;
    if (plan)
        return bFound ? ExitFound : ExitNone;
    if (line.bUnmatched && counts.SourcesTakingPart() == 0) {
        PrintError("no source file took part (the filters took in none): none was checked");
        return ExitIncomplete;
    }
    if (line.bUnmatched)
        return counts.nUnmatched > 0 ? ExitFound : ExitNone;
    return counts.nTargetEntries > 0 ? ExitFound : ExitNone;
}

int RunCommandLineOrThrow(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CCommandLine line;
    std::string error;
    if (!ParseCommandLine(args, line, error)) {
        PrintError(error);
        std::fputs("Try 'tovfind --help'.\n", stderr);
        return ExitTrouble;
    }
    if (line.bHelp) {
        std::fputs(UsageText(), stdout);
        return std::fflush(stdout) == 0 ? ExitFound : ExitTrouble;
    }
    if (line.bVersion) {
        std::puts("tovfind " TOV_VERSION_STRING);
        return std::fflush(stdout) == 0 ? ExitFound : ExitTrouble;
    }
    if (line.bPlan && !ResolvePlan(line.plan, error)) {
        PrintError(error);
        return ExitTrouble;
    }
    if (line.bForgetCache) {
        if (!ForgetCache())
            return ExitTrouble;
        if (line.sources.empty() && line.targets.empty() && !line.bSaveCatalogue)
            return ExitFound;
    }
    InstallStopSignals();
    if (line.bCheckBackup)
        return CheckBackupAndReport(line, [] { return g_nStopSignal != 0; });
    if (line.bSaveCatalogue) {
        // A catalogue reads every file: what the cache remembers is taken, what is read is
        // remembered.
        std::shared_ptr<CDigestCache> pCache;
        if (line.bCache)
            pCache = std::make_shared<CDigestCache>();
        CCacheMessages cacheMessages(pCache);
        return SaveCatalogueAndReport(line, pCache.get(), [] { return g_nStopSignal != 0; });
    }

    CSearchRoots roots;
    for (auto [pGiven, pRoots] :
         {std::pair{&line.sources, &roots.source}, std::pair{&line.targets, &roots.target}}) {
        std::vector<CRootInfo> infos(pGiven->size());
        // A catalogue is read, not walked: a folder root around it does not cover it.
        std::vector<CRootInfo> catalogues;
        for (std::size_t i = 0; i < pGiven->size(); ++i)
            if (!ExamineRoot((*pGiven)[i], infos[i], error)) {
                PrintError(error);
                return ExitTrouble;
            }
        for (auto it = infos.begin(); it != infos.end();) {
            if (it->bFolder || !CCatalogue::IsCatalogueFile(it->strPath)) {
                ++it;
                continue;
            }
            if (pRoots == &roots.source) {
                PrintError(CCatalogue::SourceRefusal(it->strPath));
                return ExitTrouble;
            }
            if (line.bPlan) {
                PrintError("--plan acts on target files, and " + it->strPath +
                           " is a catalogue: its files are not on a disk to delete, move or "
                           "replace");
                return ExitTrouble;
            }
            catalogues.push_back(std::move(*it));
            it = infos.erase(it);
        }
        *pRoots = ReduceRoots(infos);
        for (const std::string& catalogue : ReduceRoots(catalogues))
            pRoots->push_back(catalogue);
    }
    return SearchAndReport(line, roots);
}

} // namespace

int RunCommandLine(int argc, char** argv) {
    // Out of memory outside the search (the search finishes its output first): nothing has
    // been written, or all of it has.
    try {
        return RunCommandLineOrThrow(argc, argv);
    } catch (const std::bad_alloc&) {
        PrintOutOfMemory();
        return ExitTrouble;
    } catch (const std::exception& e) {
        PrintCannotGoOn(e.what());
        return ExitTrouble;
    }
}
