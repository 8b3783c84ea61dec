#include "cli/CommandLine.h"

#include "engine/Messages.h"
#include "engine/SearchEngine.h"
#include "platform/FileSystem.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

volatile std::sig_atomic_t g_bInterruptRequested = 0;

void OnInterruptSignal(int) {
    g_bInterruptRequested = 1;
    // A second Ctrl+C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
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

bool ParseDigits(std::string_view text, int& n) {
    if (text.empty() || text.size() > 4)
        return false;
    n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    return true;
}

/// YYYY-MM-DD[THH:MM[:SS]]; `bEndOfDay` fills a missing time with 23:59:59.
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
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31)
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

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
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

/// The run's surroundings on a terminal: progress on standard error, Ctrl+C as Stop, every
/// question answered Yes, messages kept for the end.
class CCommandLineHost : public ISearchHost {
public:
    CCommandLineHost(bool bProgress, CResultWriter& writer)
        : m_bProgress(bProgress), m_writer(writer) {}

    CSearchEngine* m_pEngine = nullptr; // not owned
    std::string m_strSummary;
    std::string m_strRefusal;

    void SetStatusText(std::string_view text) override {
        if (!text.empty())
            ShowProgressLine(text);
    }
    void SetProgressText(std::string_view text) override { ShowProgressLine(text); }
    void PumpMessages() override {
        // Ctrl+C, or output that can no longer be written: no use searching on.
        if ((g_bInterruptRequested || m_writer.HasFailed()) && m_pEngine)
            m_pEngine->RequestStop();
    }
    void OnSourceRecorded(const CFileEntry& entry) override {
        ClearProgressLine();
        m_writer.Source(entry);
    }
    void OnTargetRecorded(const CFileEntry& entry) override {
        ClearProgressLine();
        m_writer.Target(entry);
    }
    bool AskInterrupt() override { return true; }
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
        std::fprintf(stderr, "tovfind: %.*s\n", static_cast<int>(message.size()), message.data());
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
    void ShowProgressLine(std::string_view text) {
        if (!m_bProgress)
            return;
        // Pairs written so far go out first, in case both streams share the terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "\r\033[K%.*s", static_cast<int>(text.size()), text.data());
        std::fflush(stderr);
        m_bLineShown = true;
    }

    bool m_bProgress;
    bool m_bLineShown = false;
    CResultWriter& m_writer;
};

bool RootExists(const std::string& path, std::string& error) {
    CFileStat stat;
    int nError = 0;
    if (!StatPath(path, stat, nError)) {
        error = DescribeError("cannot use root", path, nError);
        return false;
    }
    return true;
}

std::string AbsoluteRoot(const std::string& path) {
    // Resolve ".." against the real folders (a textual ".." would go wrong after a link);
    // otherwise keep the names as given, so that a root that is a link keeps its name.
    bool bDotDot = false;
    for (const auto part : Split(path, '/'))
        bDotDot = bDotDot || part == "..";
    if (bDotDot) {
        char buffer[PATH_MAX];
        if (realpath(path.c_str(), buffer) != nullptr)
            return buffer;
    }
    std::string absolute;
    int nError = 0;
    (void)NormalisePath(path, absolute, nError);
    return absolute;
}

bool IsInside(const std::string& inner, const std::string& outer) {
    if (inner == outer)
        return true;
    if (outer == "/")
        return true;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

} // namespace

const char* UsageText() {
    return "Usage: tovfind -s PATH [-s PATH ...] -t PATH [-t PATH ...] -c CRITERIA [options]\n"
           "Finds the files of the target set that are similar to files of the source set.\n"
           "\n"
           "  -s, --source PATH     a source root: folder or single file (repeatable, in order)\n"
           "  -t, --target PATH     a target root: folder or single file (repeatable)\n"
           "  -c, --criteria LIST   comma-separated from "
           "name,extension,size,created,modified,content\n"
           "      --skip-self       never pair a file with itself\n"
           "      --include FILTER  take in only the files the filter matches\n"
           "      --exclude FILTER  leave out the files the filter matches\n"
           "                        FILTER is a comma-separated list of: side=both|source|target,\n"
           "                        modified=FROM..TO (local time, YYYY-MM-DD[THH:MM[:SS]]; a\n"
           "                        date alone means the whole day), size=N | size>=N | size<=N\n"
           "  -f, --format FORMAT   text (default), tsv, json\n"
           "  -j, --threads N       worker threads for listing folders and reading contents\n"
           "                        (default: the machine's cores, at most 16)\n"
           "  -q, --quiet           no progress on standard error\n"
           "  -h, --help            this text\n"
           "      --version         the version\n"
           "\n"
           "Exit status: 0 when similar files were found, 1 when none, 2 on an error.\n";
}

bool ParseFilter(const std::string& text, CFilterPageState& page, std::string& error) {
    page.m_bAllFiles = 0;
    page.m_bFiltersActive = 1;
    for (const auto part : Split(text, ',')) {
        if (part.starts_with("side=")) {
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
            const auto range = part.substr(9);
            const std::size_t n = range.find("..");
            if (n == std::string_view::npos ||
                !ParseLocalDateTime(range.substr(0, n), false, page.m_dateFrom, page.m_timeFrom) ||
                !ParseLocalDateTime(range.substr(n + 2), true, page.m_dateTo, page.m_timeTo)) {
                error = "modified needs FROM..TO as YYYY-MM-DD[THH:MM[:SS]]: " + std::string(part);
                return false;
            }
            page.m_bModifiedBetween = 1;
        } else if (part.starts_with("size")) {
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
            page.m_strBytes = rest;
            page.m_bSize = 1;
        } else {
            error = "unknown filter part '" + std::string(part) + "'";
            return false;
        }
    }
    return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, CCommandLine& line,
                      std::string& error) {
    bool bCriteria = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool bHasValue = false;
        if (arg.starts_with("--")) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                bHasValue = true;
            }
        } else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
            value = arg.substr(2);
            arg.resize(2);
            bHasValue = true;
        }
        const auto takeValue = [&]() -> bool {
            if (bHasValue)
                return true;
            if (i + 1 >= args.size()) {
                error = "option " + arg + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        if (arg == "-s" || arg == "--source") {
            if (!takeValue())
                return false;
            line.sources.push_back(value);
        } else if (arg == "-t" || arg == "--target") {
            if (!takeValue())
                return false;
            line.targets.push_back(value);
        } else if (arg == "-c" || arg == "--criteria") {
            if (!takeValue() || !ParseCriteria(value, line.options, error))
                return false;
            bCriteria = true;
        } else if (arg == "--skip-self") {
            line.options.m_bSkipSimilarToItself = 1;
        } else if (arg == "--include") {
            if (!takeValue() || !ParseFilter(value, line.include, error))
                return false;
        } else if (arg == "--exclude") {
            if (!takeValue() || !ParseFilter(value, line.exclude, error))
                return false;
        } else if (arg == "-f" || arg == "--format") {
            if (!takeValue())
                return false;
            if (value == "text")
                line.format = EOutputFormat::Text;
            else if (value == "tsv")
                line.format = EOutputFormat::Tsv;
            else if (value == "json")
                line.format = EOutputFormat::Json;
            else {
                error = "format must be text, tsv or json: " + value;
                return false;
            }
        } else if (arg == "-j" || arg == "--threads") {
            if (!takeValue())
                return false;
            if (!AllDigits(value) || value.size() > 4) {
                error = "threads must be a number: " + value;
                return false;
            }
            line.nThreads = static_cast<unsigned>(std::stoul(value));
        } else if (arg == "-q" || arg == "--quiet") {
            line.bQuiet = true;
        } else if (arg == "-h" || arg == "--help") {
            line.bHelp = true;
        } else if (arg == "--version") {
            line.bVersion = true;
        } else {
            error = "unknown argument '" + args[i] + "'";
            return false;
        }
    }
    if (line.bHelp || line.bVersion)
        return true;
    if (line.sources.empty() || line.targets.empty()) {
        error = "give at least one source (-s) and one target (-t)";
        return false;
    }
    if (!bCriteria) {
        error = "give the criteria (-c), e.g. -c name,size";
        return false;
    }
    return true;
}

std::vector<std::string> ReduceRoots(const std::vector<std::string>& roots) {
    std::vector<std::string> absolute;
    absolute.reserve(roots.size());
    for (const std::string& root : roots)
        absolute.push_back(AbsoluteRoot(root));
    std::vector<std::string> result;
    for (std::size_t i = 0; i < absolute.size(); ++i) {
        bool bCovered = false;
        for (std::size_t j = 0; j < absolute.size() && !bCovered; ++j) {
            if (i == j)
                continue;
            // A repeated root is kept the first time only.
            if (absolute[i] == absolute[j])
                bCovered = j < i;
            else
                bCovered = IsInside(absolute[i], absolute[j]);
        }
        if (!bCovered)
            result.push_back(absolute[i]);
    }
    return result;
}

int RunCommandLine(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CCommandLine line;
    std::string error;
    if (!ParseCommandLine(args, line, error)) {
        std::fprintf(stderr, "tovfind: %s\nTry 'tovfind --help'.\n", error.c_str());
        return 2;
    }
    if (line.bHelp) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (line.bVersion) {
        std::puts("tovfind 2.0");
        return 0;
    }
    for (const auto* roots : {&line.sources, &line.targets})
        for (const std::string& root : *roots)
            if (!RootExists(root, error)) {
                std::fprintf(stderr, "tovfind: %s\n", error.c_str());
                return 2;
            }

    CSearchRoots roots{ReduceRoots(line.sources), ReduceRoots(line.targets)};
    if (!isatty(STDOUT_FILENO))
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
    CResultWriter writer(line.format, stdout);
    CCommandLineHost host(!line.bQuiet && isatty(STDERR_FILENO), writer);
    CSearchEngine engine(host, line.options, line.include, line.exclude);
    host.m_pEngine = &engine;
    // Every pair is written out as it is found; none is kept.
    engine.Store().m_bKeepEntries = false;
    engine.SetWorkerThreads(line.nThreads);

    std::signal(SIGINT, OnInterruptSignal);
    engine.NewSearch(roots);
    std::signal(SIGINT, SIG_DFL);
    host.ClearProgressLine();

    if (!host.m_strRefusal.empty()) {
        std::fprintf(stderr, "tovfind: %s\n", host.m_strRefusal.c_str());
        return 2;
    }
    const CResultStore& store = engine.Store();
    if (!writer.Finish(store.m_nSourceEntries, store.m_nTargetEntries)) {
        std::fprintf(stderr, "tovfind: cannot write the results: %s\n",
                     std::strerror(writer.Error()));
        return 2;
    }
    if (!host.m_strSummary.empty())
        std::fprintf(stderr, "%s\n", host.m_strSummary.c_str());
    return engine.Store().m_nTargetEntries > 0 ? 0 : 1;
}
