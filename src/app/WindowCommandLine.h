#pragma once

#include "engine/SearchOptions.h"

#include <string>
#include <vector>

/// What the arguments of `tovfinder` ask the window to show:
/// `tovfinder [PATH...] [-s PATH]... [-t PATH]... [-c CRITERIA] [--skip-self] [--start]`.
/// A plain PATH is a source, so that a file manager's "Open with" puts the chosen files and
/// folders into the source tree.
struct CWindowCommandLine {
    std::vector<std::string> sources;
    std::vector<std::string> targets;
    /// The criteria and "Skip similar to itself" to tick. With any criterion ticked here the
    /// other criteria are unticked; without one, and for a switch that is 0, the window's
    /// boxes are left as they are.
    CSearchOptions options;
    bool bStart = false;
    bool bHelp = false;
    /// One line per argument that could not be used; the rest of the line still applies.
    std::vector<std::string> errors;
};

/// Parses the arguments (without the program name and the options Qt took). Never stops at a
/// bad argument: the window opens anyway, so every usable argument is kept and every other one
/// gets its message. A value in the next argument must not start with '-', so that a forgotten
/// value is reported rather than the next option taken for it; after "--" every argument is a
/// source.
[[nodiscard]] CWindowCommandLine ParseWindowCommandLine(const std::vector<std::string>& args);

/// The text of --help.
[[nodiscard]] const char* WindowUsageText();
