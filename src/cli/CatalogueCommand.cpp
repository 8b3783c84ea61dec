#include "cli/CatalogueCommand.h"

#include "engine/Catalogue.h"
#include "engine/Messages.h"

#include <cstdio>
#include <exception>
#include <new>

namespace {

// The exit statuses, as --help gives them for every mode of tovfind.
constexpr int ExitWritten = 0;
constexpr int ExitTrouble = 2;
constexpr int ExitIncomplete = 3;
constexpr int ExitInterrupted = 130;

/// Prints "tovfind: MESSAGE" on standard error, every control character escaped (a message
/// may hold a name).
void PrintError(std::string_view message) {
    const std::string text = "tovfind: " + EscapeForTerminal(message) + "\n";
    std::fputs(text.c_str(), stderr);
}

} // namespace

bool CheckCatalogueOptions(const CCommandLine& line, bool bCriteria,
                           const std::string& strSelectOption, bool bFiltered, std::string& error) {
    const auto refuse = [&error](const std::string& option, const char* why) {
        error = option + " cannot be combined with --save-catalogue: " + why;
        return false;
    };
    const char* const pszNoSearch = "a catalogue keeps every file, and searches nothing";
    if (!line.sources.empty() || !line.targets.empty())
        return refuse(line.sources.empty() ? "-t" : "-s",
                      "give the folders to keep after the file name, without -s or -t");
    if (bCriteria)
        return refuse("-c", pszNoSearch);
    if (line.bCheckBackup)
        return refuse("--check-backup", pszNoSearch);
    if (line.bUnmatched)
        return refuse("--unmatched", pszNoSearch);
    if (line.bPlan)
        return refuse("--plan", pszNoSearch);
    if (!strSelectOption.empty())
        return refuse(strSelectOption, "it chooses the steps of --plan");
    if (line.options.m_bSkipSimilarToItself != 0 || line.options.m_bIncludeEmpty != 0)
        return refuse(line.options.m_bIncludeEmpty != 0 ? "--empty" : "--skip-self", pszNoSearch);
    if (bFiltered)
        return refuse("a filter or -f", "a catalogue keeps every file and prints none");
    if (line.catalogueRoots.empty()) {
        error = "--save-catalogue needs the folders to keep after the file name: "
                "--save-catalogue FILE ROOT...";
        return false;
    }
    return true;
}

int SaveCatalogueAndReport(const CCommandLine& line, CDigestCache* pCache,
                           const std::function<bool()>& stopRequested) {
    std::vector<CRootInfo> infos(line.catalogueRoots.size());
    std::string error;
    for (std::size_t i = 0; i < infos.size(); ++i)
        if (!ExamineRoot(line.catalogueRoots[i], infos[i], error)) {
            PrintError(error);
            return ExitTrouble;
        }
    CCatalogueWriteSettings settings;
    settings.leftOut = line.options.m_leftOut;
    settings.pCache = pCache;
    settings.nThreads = line.nThreads;
    settings.onError = [](std::string_view message) { PrintError(message); };
    bool bInterrupted = false;
    settings.goOn = [&] {
        bInterrupted = bInterrupted || stopRequested();
        return !bInterrupted;
    };
    CCatalogueWriteResult result;
    try {
        if (!CCatalogue::Write(line.strCatalogue, ReduceRoots(infos), settings, result, error)) {
            if (result.bStopped) {
                PrintError("interrupted; no catalogue was written");
                return ExitInterrupted;
            }
            PrintError(error);
            return ExitTrouble;
        }
    } catch (const std::bad_alloc&) {
        std::fputs("tovfind: out of memory\n", stderr);
        return ExitTrouble;
    } catch (const std::exception& e) {
        PrintError(std::string("cannot go on: ") + e.what());
        return ExitTrouble;
    }
    if (!line.bQuiet) {
        std::string text = "kept " + TovText::Counted(result.nFiles, "file", "files") + " in " +
                           line.strCatalogue + " (" + std::to_string(result.nRead) + " read";
        if (pCache != nullptr)
            text += ", " + std::to_string(result.nFromCache) + " from the remembered contents";
        text += ")";
        std::fprintf(stderr, "%s\n", EscapeForTerminal(text).c_str());
    }
    const std::string unreadable =
        TovText::UnreadableText(result.nUnreadableFolders, result.nUnreadableFiles);
    if (!unreadable.empty())
        std::fprintf(stderr, "%s\n", unreadable.c_str());
    return result.nUnreadableFolders + result.nUnreadableFiles > 0 ? ExitIncomplete : ExitWritten;
}
