#pragma once

#include "cli/PlanWriter.h"
#include "cli/ResultWriter.h"
#include "engine/FilterPageState.h"
#include "engine/SearchOptions.h"
#include "platform/FileSystem.h"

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
    /// Print the source files that have no similar target instead of the pairs.
    bool bUnmatched = false;
    bool bHelp = false;
    bool bVersion = false;
    /// Worker threads for content reads; 0 for the machine's choice.
    unsigned nThreads = 0;
    /// `--cache` (the default) / `--no-cache`: a search by content looks files up in the cache
    /// of digests and remembers what it reads; the last of the two given counts.
    bool bCache = true;
    /// `--forget-cache`: empty the cache first. Alone (no roots) it is all that is done.
    bool bForgetCache = false;
    /// `--check-backup`: compare each source file with the target at the same path below the
    /// paired root and print its state, instead of searching by criteria.
    bool bCheckBackup = false;
    /// `--plan`: print the steps of `plan` as JSON lines in place of the pairs. Its rule's
    /// place may still be relative here (`ResolvePlan` makes it absolute), and so may the
    /// destination of a move.
    bool bPlan = false;
    CPlanRequest plan;
    /// `--save-catalogue FILE ROOT...`: write a catalogue of the roots (the arguments that are
    /// not options) to FILE, instead of searching.
    bool bSaveCatalogue = false;
    std::string strCatalogue;
    std::vector<std::string> catalogueRoots;
};

/// Parses the arguments (without the program name). Returns false with a message for a usage
/// error, an empty root among them. Short options may be clustered (`-qj1`, `-qs DIR`); an option
/// that takes a value ends the cluster. A value in the next argument must not start with '-'
/// (except "-" itself), so that a forgotten value is reported rather than the next option taken for
/// it. Roots are taken as given; see `ExamineRoot`.
bool ParseCommandLine(const std::vector<std::string>& args, CCommandLine& line, std::string& error);

/// Fills a filter page from a FILTER argument ("side=target,modified=FROM..TO,size>=N"). Each
/// part may come once; at least one of size and modified must be there. A date without a time
/// means the start of that day for FROM and its last second for TO; FROM must not lie after TO.
bool ParseFilter(const std::string& text, CFilterPageState& page, std::string& error);

/// A root of the command line, looked at on the disk.
struct CRootInfo {
    /// The name the walk and the output use: absolute, with the names as given, so that a root
    /// that is a link keeps its name (".." is resolved against the real folders, since a
    /// textual ".." would go wrong after a link).
    std::string strPath;
    /// Where it really is, every link resolved.
    std::string strReal;
    CFileId id;
    bool bFolder = false;
};

/// Examines a root on the disk. False with a message for an empty root (never the working
/// folder), when the working folder cannot be found for a relative root, when the root cannot be
/// examined, or when it is neither a regular file nor a folder (a FIFO or a device has nothing to
/// compare).
bool ExamineRoot(const std::string& given, CRootInfo& root, std::string& error);

/// The roots of one side as a search walks them, in the order given, without the roots that
/// another root's walk covers: the same file or folder again (by identity; kept the first
/// time), or a root whose real location lies below the real location of a folder root (the
/// walk follows no link, so a link root inside another root is walked on its own).
[[nodiscard]] std::vector<std::string> ReduceRoots(const std::vector<CRootInfo>& roots);

/// Makes the folders of a plan absolute, as the roots are named (`AbsolutePathOf`), and checks
/// them: the rule's place (it need not exist) and a move's destination, which must be an
/// existing folder. False with a message; nothing is changed on the disk.
bool ResolvePlan(CPlanRequest& plan, std::string& error);

/// The text of --help.
[[nodiscard]] const char* UsageText();

/// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where one is closed), so that no
/// file opened later takes the place of standard output or error. Call before anything else.
void OpenStandardDescriptors();

/// The whole front end: parses, checks the roots, runs the search, prints the results and the
/// summary. Returns the exit status: 0 pairs found, 1 none; 2 a usage error (an empty root
/// among them), a bad root, a refused run, output that could not be written, out of memory
/// ("tovfind: out of memory", the output written so far in whole records) or another failure
/// it cannot get past ("tovfind: cannot go on: REASON"); 3 a run that finished, or was
/// refused for an empty set, with folders or files that could not be read (each reported,
/// and counted after the summary); 130 interrupted (SIGINT, SIGTERM, SIGHUP).
/// When the reader of the output has gone (a closed pipe), stops quietly with 0 or 1 by the
/// pairs found so far, 3 after a read error. With `--unmatched` the unmatched sources take the
/// place of the pairs, in the output and in the status: 0 when some source has no similar
/// target, 1 when every one that took part has, 3 also when none took part (an empty source,
/// or filters that took in none), since that checked nothing. With `--plan` the steps take the
/// place of the pairs: 0 when the plan has a step, 1 when it has none; nothing is acted on.
/// `--check-backup` runs `CheckBackupAndReport` in place of the search, with its statuses.
int RunCommandLine(int argc, char** argv);
