#include "cli/CommandLine.h"

#include "engine/Messages.h"
#include "engine/SearchEngine.h"
#include "platform/TovVersion.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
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
        else {
            error = "unknown criterion '" + std::string(word) +
                    "' (choose from name, extension, size, created, modified, content)";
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
    Include,
    Exclude,
    ExcludePath,
    NoDefaultExcludes,
    Format,
    Threads,
    Quiet,
    Unmatched,
    Help,
    Version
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
    {0, "empty", false, EOption::Empty},
    {0, "exclude-path", true, EOption::ExcludePath},
    {0, "no-default-excludes", false, EOption::NoDefaultExcludes},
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
        case EOption::Format:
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
        case EOption::Help:
            m_line.bHelp = true;
            return true;
        case EOption::Version:
            m_line.bVersion = true;
            return true;
        }
        return false;
    }

private:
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
};

/// The run's surroundings on a terminal: progress on standard error, a stop signal as Stop,
/// every question answered Yes, messages kept for the end. It writes the pairs, or with
/// `bUnmatched` the sources without a similar target in their place.
class CCommandLineHost : public ISearchHost {
public:
    CCommandLineHost(bool bProgress, bool bUnmatched, CResultWriter& writer)
        : m_bProgress(bProgress), m_bUnmatched(bUnmatched), m_writer(writer) {}

    CSearchEngine* m_pEngine = nullptr; // not owned
    std::string m_strSummary;
    std::string m_strRefusal;
    /// The run stopped for a signal before it was done: its results are incomplete.
    bool m_bInterrupted = false;

    void SetStatusText(std::string_view text) override {
        if (!text.empty())
            ShowProgressLine(text);
    }
    void SetProgressText(std::string_view text) override { ShowProgressLine(text); }
    void PumpMessages() override {
        // A signal, or output that can no longer be written: no use searching on.
        if ((g_nStopSignal != 0 || m_writer.HasFailed()) && m_pEngine)
            m_pEngine->RequestStop();
    }
    void OnSourceRecorded(const CFileEntry& entry) override {
        if (m_bUnmatched)
            return;
        ClearProgressLine();
        m_writer.Source(entry);
    }
    void OnTargetRecorded(const CFileEntry& entry) override {
        if (m_bUnmatched)
            return;
        ClearProgressLine();
        m_writer.Target(entry);
        StopIfWriteFailed();
    }
    void OnSourceUnmatched(const CFileEntry& entry) override {
        ClearProgressLine();
        m_writer.Unmatched(entry);
        StopIfWriteFailed();
    }
    bool AskInterrupt() override {
        if (!m_writer.HasFailed())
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

    void ClearProgressLine() {
        if (m_bLineShown) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            m_bLineShown = false;
        }
    }

private:
    /// A closed reader: stop at the next yield step, not after the next pump.
    void StopIfWriteFailed() {
        if (m_writer.HasFailed() && m_pEngine)
            m_pEngine->RequestStop();
    }
    void ShowProgressLine(std::string_view text) {
        if (!m_bProgress)
            return;
        const std::string line = "\r\033[K" + EscapeForTerminal(text);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        m_bLineShown = true;
    }

    bool m_bProgress;
    bool m_bUnmatched;
    bool m_bLineShown = false;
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
           "Finds the files of the target set that are similar to files of the source set.\n"
           "\n"
           "  -s, --source PATH     a source root: folder or single file (repeatable, in\n"
           "                        this order)\n"
           "  -t, --target PATH     a target root: folder or single file (repeatable)\n"
           "  -c, --criteria LIST   comma-separated from name, extension, size, created,\n"
           "                        modified, content\n"
           "      --skip-self       never pair a file with itself\n"
           "      --empty           with content: take in empty files too (left out\n"
           "                        otherwise: they hold no content to lose or keep)\n"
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
        } else {
            error = "unexpected argument '" + arg + "' (give each root with -s or -t)";
            return false;
        }
    }
    if (line.bHelp || line.bVersion)
        return true;
    if (line.sources.empty() || line.targets.empty()) {
        error = "give at least one source (-s) and one target (-t)";
        return false;
    }
    if (!applier.m_bCriteria) {
        error = "give the criteria (-c), e.g. -c name,size";
        return false;
    }
    return true;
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

/// The front end after the roots are checked: runs the search, writes the results, the summary
/// and the notes, and returns the exit status. Out of memory in the search, the engine's memory
/// goes back first, then the whole records written so far are finished as far as memory
/// allows.
int SearchAndReport(const CCommandLine& line, const CSearchRoots& roots) {
    CResultWriter writer(line.format, STDOUT_FILENO, isatty(STDOUT_FILENO) == 1,
                         line.bUnmatched ? EResultKind::Unmatched : EResultKind::Pairs);
    CCommandLineHost host(!line.bQuiet && isatty(STDERR_FILENO) == 1, line.bUnmatched, writer);
    auto pEngine = std::make_unique<CSearchEngine>(host, line.options, line.include, line.exclude);
    CSearchEngine& engine = *pEngine;
    host.m_pEngine = &engine;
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
        if (host.m_strRefusal.empty())
            (void)FinishOutput(writer, line.bUnmatched, CountsOf(engine));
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
    const bool bFound = line.bUnmatched ? writer.UnmatchedCount() > 0 : writer.Pairs() > 0;
    if (writer.Error() == EPIPE) {
        // The reader has all it wanted (| head): nothing to complain about.
        return counts.Unreadable() > 0 ? ExitIncomplete : bFound ? ExitFound : ExitNone;
    }
    if (writer.HasFailed()) {
        PrintError("cannot write the results: " + ErrorText(writer.Error()));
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
    if (host.m_bInterrupted) {
        PrintError("interrupted; the results are incomplete");
        return ExitInterrupted;
    }
    if (counts.Unreadable() > 0)
        return ExitIncomplete;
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
    InstallStopSignals();

    CSearchRoots roots;
    for (auto [pGiven, pRoots] :
         {std::pair{&line.sources, &roots.source}, std::pair{&line.targets, &roots.target}}) {
        std::vector<CRootInfo> infos(pGiven->size());
        for (std::size_t i = 0; i < pGiven->size(); ++i)
            if (!ExamineRoot((*pGiven)[i], infos[i], error)) {
                PrintError(error);
                return ExitTrouble;
            }
        *pRoots = ReduceRoots(infos);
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
