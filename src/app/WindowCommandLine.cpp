#include "app/WindowCommandLine.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

constexpr std::array<std::pair<std::string_view, CSearchOptions::EOption>, 7> CriterionWords{{
    {"name", CSearchOptions::Name},
    {"extension", CSearchOptions::Extension},
    {"size", CSearchOptions::Size},
    {"created", CSearchOptions::Created},
    {"modified", CSearchOptions::Modified},
    {"content", CSearchOptions::Content},
    {"path", CSearchOptions::Path},
}};

/// Ticks the criteria of a comma-separated list; an unknown or empty word is reported and the
/// known ones still count.
void ParseCriteria(std::string_view text, CWindowCommandLine& line) {
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nComma = text.find(',', nStart);
        const std::string_view word = text.substr(
            nStart, nComma == std::string_view::npos ? std::string_view::npos : nComma - nStart);
        bool bKnown = false;
        for (const auto& [known, option] : CriterionWords) {
            if (word == known) {
                line.options.Flag(option) = 1;
                bKnown = true;
            }
        }
        if (!bKnown)
            line.errors.push_back("unknown criterion '" + std::string(word) +
                                  "' (choose from name, extension, size, created, modified, "
                                  "content, path)");
        if (nComma == std::string_view::npos)
            return;
        nStart = nComma + 1;
    }
}

enum class EValueOption { Source, Target, Criteria };

void ApplyValue(EValueOption option, const std::string& value, CWindowCommandLine& line) {
    switch (option) {
    case EValueOption::Source:
        line.sources.push_back(value);
        return;
    case EValueOption::Target:
        line.targets.push_back(value);
        return;
    case EValueOption::Criteria:
        ParseCriteria(value, line);
        return;
    }
}

/// The option that takes a value, by its short or long name.
bool FindValueOption(std::string_view name, EValueOption& option) {
    if (name == "-s" || name == "--source")
        option = EValueOption::Source;
    else if (name == "-t" || name == "--target")
        option = EValueOption::Target;
    else if (name == "-c" || name == "--criteria")
        option = EValueOption::Criteria;
    else
        return false;
    return true;
}

} // namespace

CWindowCommandLine ParseWindowCommandLine(const std::vector<std::string>& args) {
    CWindowCommandLine line;
    bool bOnlyPaths = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (bOnlyPaths || arg == "-" || !arg.starts_with('-')) {
            if (arg.empty())
                line.errors.push_back("an empty path names no file or folder");
            else
                line.sources.push_back(arg);
            continue;
        }
        if (arg == "--") {
            bOnlyPaths = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            line.bHelp = true;
            continue;
        }
        if (arg == "--start") {
            line.bStart = true;
            continue;
        }
        if (arg == "--skip-self") {
            line.options.m_bSkipSimilarToItself = 1;
            continue;
        }
        // --name=VALUE, -sVALUE, or the value in the next argument.
        const bool bLong = arg.starts_with("--");
        const std::size_t nEquals = bLong ? arg.find('=') : std::string::npos;
        const std::string name =
            bLong ? arg.substr(0, nEquals) : arg.substr(0, std::min<std::size_t>(arg.size(), 2));
        EValueOption option{};
        if (!FindValueOption(name, option)) {
            const bool bSwitch = name == "--start" || name == "--skip-self" || name == "--help";
            line.errors.push_back(bSwitch ? "option " + name + " takes no value"
                                          : "unknown option '" + name + "'");
            continue;
        }
        std::string value;
        if (bLong && nEquals != std::string::npos)
            value = arg.substr(nEquals + 1);
        else if (!bLong && arg.size() > 2)
            value = arg.substr(2);
        else if (i + 1 < args.size() && (!args[i + 1].starts_with('-') || args[i + 1] == "-"))
            value = args[++i];
        if (value.empty()) {
            line.errors.push_back("option " + name + " needs a value");
            continue;
        }
        ApplyValue(option, value, line);
    }
    return line;
}

const char* WindowUsageText() {
    return "Usage: tovfinder [PATH...] [-s PATH]... [-t PATH]... [-c CRITERIA] [--skip-self]\n"
           "                 [--start]\n"
           "Opens the window with the given files and folders checked in its trees.\n"
           "\n"
           "  PATH                  a source: folder or single file\n"
           "  -s, --source PATH     a source: folder or single file (repeatable)\n"
           "  -t, --target PATH     a target folder (repeatable)\n"
           "  -c, --criteria LIST   comma-separated from name, extension, size, created,\n"
           "                        modified, content, path: the criteria of the search\n"
           "      --skip-self       tick \"Skip similar to itself\"\n"
           "      --start           start the search once the window is shown\n"
           "  -h, --help            this text\n"
           "\n"
           "A path that cannot be found, or an unknown criterion, is reported in a message\n"
           "box and checks or ticks nothing; the rest still applies, but --start then waits\n"
           "for the user. After -- every argument is a source, also one that starts with -.\n";
}
