#pragma once

#include "cli/CommandLine.h"
#include "engine/DigestCache.h"

#include <functional>
#include <string>

/// What `--save-catalogue` allows of the rest of the command line: at least one root, and none
/// of the options of a search or a check (-s, -t, -c, --check-backup, --plan, --unmatched, the
/// filters, -f, the --select options); the leave-out patterns, -j and -q apply. `bCriteria` tells
/// whether -c was given, `strSelectOption` the first --select option (empty for none), `bFiltered`
/// whether a filter or -f was. False with a message.
bool CheckCatalogueOptions(const CCommandLine& line, bool bCriteria,
                           const std::string& strSelectOption, bool bFiltered, std::string& error);

/// The front end of `tovfind --save-catalogue FILE ROOT...` once the command line is parsed:
/// examines the roots, writes the catalogue (`CCatalogue::Write`, the cache given when there is
/// one), names each file or folder that could not be read on standard error, then the counts
/// unless `-q`, and returns the exit status: 0 written; 2 for a root that cannot be used, a
/// catalogue that cannot be written (a file of that name that is no catalogue among the
/// reasons), a failure it cannot get past; 3 written, but some files (kept without a digest) or
/// folders could not be read; 130 when `stopRequested` turned true (a signal), with nothing
/// written.
int SaveCatalogueAndReport(const CCommandLine& line, CDigestCache* pCache,
                           const std::function<bool()>& stopRequested);
