#pragma once

#include "engine/PathPatterns.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDigestCache;
class CFileSet;
class QWidget;

/// File > Save Catalogue... and File > Forget Remembered Contents: the questions, the progress
/// window and the closing box around `CCatalogue::Write`/`WriteSet` and `CDigestCache::Forget`.
/// Each answers the user in boxes of its own (`TovMessageBox`, which tests answer through its
/// hook) and leaves nothing half done: a catalogue is written whole or not at all.
namespace TovCatalogueCommands {

/// What Save Catalogue may make a catalogue of.
struct CCatalogueSubjects {
    /// The target set of the last search; null (or empty) when there is none. Co-owned: the
    /// writing thread holds it for as long as it runs, which may outlast the call (see
    /// `StopWait`).
    std::shared_ptr<const CFileSet> pLastTargets;
    /// The checked roots of the target tree (`CFolderTreeCtrl::CheckedRoots`), walked afresh
    /// when the user prefers them or there is no last search; catalogues among them are left
    /// out (a catalogue is made of a disk, not of another catalogue).
    std::vector<std::string> checkedTargets;
    /// What a walk of `checkedTargets` leaves out, as a search does (the Leave Out page).
    CPathPatterns leftOut;
};

/// The path the user chose to save to, as exact bytes (the ending is added after, when it is
/// missing); nullopt when cancelled. `strSuggested` is the name offered ("Backup.tovcat" in
/// the home folder). Tests put their own in the place of the file dialog.
using SavePathChooser =
    std::function<std::optional<std::string>(QWidget* pParent, const QString& strSuggested)>;
/// Installs a chooser instead of the save dialog; an empty one shows the dialog again. Returns
/// the previous one.
SavePathChooser SetSavePathChooser(SavePathChooser chooser);

/// How long Cancel waits for the writing to stop before the window gives up on it: a thread
/// held up in a disk that no longer answers is left to end by itself, owning what it uses.
inline constexpr std::chrono::seconds StopWait{5};
/// How long Forget waits for the cache to empty.
inline constexpr std::chrono::seconds ForgetWait{10};
/// The messages of unreadable files kept for the closing box's details; the rest are counted.
inline constexpr std::size_t MaxErrorsKept = 1000;

/// Save Catalogue...: asks what to catalogue ("Save a catalogue of the 12 345 target files of
/// the last search?", else or on No "... of the checked target folders?"), asks for the file
/// (".tovcat" added), asks before replacing a catalogue (a file there that is no catalogue is
/// never replaced), then writes on a thread of its own behind a modal progress window whose
/// Cancel stops it with nothing written, and ends with a box that says how many files were
/// catalogued, how many could not be read (with their messages as details) and where it was
/// written, or why nothing was. Digests are taken from `pCache` where it knows the file, and
/// what is read is stored in it (null for none; co-owned like the set). Refuses, with a box,
/// when there is nothing to catalogue. True when a catalogue was written.
bool SaveCatalogueInteractive(QWidget* pParent, const CCatalogueSubjects& subjects,
                              std::shared_ptr<CDigestCache> pCache);

/// Forget Remembered Contents: asks "Forget the remembered contents of every file?" (Yes/No),
/// then empties `cache` (waiting at most `ForgetWait`, with the wait cursor) and says that it
/// did, or what went wrong. True when the cache was emptied.
bool ForgetRememberedContentsInteractive(QWidget* pParent, CDigestCache& cache);

} // namespace TovCatalogueCommands
