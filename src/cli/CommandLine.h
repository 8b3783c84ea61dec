#pragma once

#include "cli/ResultWriter.h"
#include "options/FilterPageState.h"
#include "options/SearchOptions.h"

#include <string>
#include <vector>

/// What the arguments of `tovfind` ask for.
struct CCommandLine {
    std::vector<std::string> sources;
    std::vector<std::string> targets;
    CSearchOptions options;
    CFilterPageState include;
    CFilterPageState exclude;
    EOutputFormat format = EOutputFormat::Text;
    bool bQuiet = false;
    bool bHelp = false;
    bool bVersion = false;
    /// Worker threads for content reads; 0 for the machine's choice.
    unsigned nThreads = 0;
};

/// Parses the arguments (without the program name). Returns false with a message for a usage
/// error. Roots are taken as given; see `ReduceRoots`.
bool ParseCommandLine(const std::vector<std::string>& args, CCommandLine& line, std::string& error);

/// Fills a filter page from a FILTER argument ("side=target,modified=FROM..TO,size>=N").
/// A date without a time means the start of that day for FROM and its last second for TO.
bool ParseFilter(const std::string& text, CFilterPageState& page, std::string& error);

/// The roots of one side as a search walks them: absolute, without trailing slashes, and
/// without any root that lies inside (or repeats) another root of the same side, since the
/// outer root's walk covers it. Order is kept otherwise.
[[nodiscard]] std::vector<std::string> ReduceRoots(const std::vector<std::string>& roots);

/// The text of --help.
[[nodiscard]] const char* UsageText();

/// The whole front end: parses, checks the roots, runs the search, prints the results and the
/// summary. Returns the exit status: 0 pairs found, 1 none, 2 usage error, missing root or a
/// refused run.
int RunCommandLine(int argc, char** argv);
