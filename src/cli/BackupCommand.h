#pragma once

#include "cli/CommandLine.h"

#include <functional>
#include <string>

/// What `--check-backup` allows of the rest of the command line: as many sources as targets
/// (the i-th of each pair up), and none of the options that belong to a search by criteria or
/// to its pairs (-c, --skip-self, --empty, --unmatched, --plan, the --select options).
/// `bCriteria` tells whether -c was given, `strSelectOption` the first --select option given
/// (empty for none). False with a message.
bool CheckBackupOptions(const CCommandLine& line, bool bCriteria,
                        const std::string& strSelectOption, std::string& error);

/// The front end of `tovfind --check-backup` once the command line is parsed: examines the
/// roots, checks the backup, prints one line (or json object) a file with its state, then the
/// counts on standard error unless `-q`, and returns the exit status: 0 when every source file
/// is the same in the target and the target has nothing extra, 1 otherwise; 2 for a root that
/// cannot be used, output that could not be written or a failure it cannot get past; 3 when
/// folders or files could not be read (each reported) or no source file took part; 130 when
/// `stopRequested` turned true (a signal), with what was found so far printed whole. A closed
/// reader of the output ends it quietly with 0, 1 or 3 by what was found so far.
int CheckBackupAndReport(const CCommandLine& line, const std::function<bool()>& stopRequested);
