#pragma once

// moc, which reads the files of a widget test that include this header, cannot parse the
// standard library headers that the engine's headers bring; it needs nothing from them.
#ifndef Q_MOC_RUN
#include "engine/ResultExport.h"
#endif

#include <QPoint>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class CMainFrame;

/// The commands on the checked rows and on the disk: the check commands, Delete, Move, Copy
/// Unmatched, the link and clone replacements (the plain file operations of `fileops/`, with
/// the window's questions, progress window and one report at the end), Undo Last Command,
/// Check Targets and Export Results, and the "Use the Trash" switch.
///
/// While a file command runs (`IsBusy`) its progress window is modal to the frame and its
/// yield steps let events through; every command that starts a search or changes, sorts or
/// checks the lists is refused then (`CMainFrame::Allows`). A file command itself is refused
/// during a run, whose entries it would remove.
///
/// The dialogs that choose a folder or a file can be replaced, for tests.
class CFileCommands final {
public:
    /// Reads "Use the Trash" from the settings.
    explicit CFileCommands(CMainFrame& frame);
    CFileCommands(const CFileCommands&) = delete;
    CFileCommands& operator=(const CFileCommands&) = delete;

    /// Check All and Remove Checks, Check Selected and Uncheck Selected, Invert Checks: on the
    /// list whose checks the commands change (`CResultViews::CheckedListModel`).
    void CheckAll(bool bChecked);
    void ChangeSelectedChecks(bool bChecked);
    void OnInvertChecks();
    /// "Use the Trash": Delete sends files to the Trash; kept in the settings, on at first
    /// start. A running delete keeps the choice it started with.
    void OnUseTrash();
    [[nodiscard]] bool UsesTrash() const { return m_bUseTrash; }

    /// Delete Checked Files and Move Checked Files To Folder: the checked target files, asking
    /// the questions of each file, with a progress window whose Cancel stops after the current
    /// file; files whose deletion could lose the only copy, and files the system refused, are
    /// listed in one box at the end.
    void OnDeleteCheckedFiles();
    void OnMoveCheckedFiles();
    /// Copy Unmatched Files To Folder: the checked files of the source list while it shows the
    /// source files without a match, into a chosen folder, each with its path below its root.
    void OnCopyUnmatchedFiles();
    /// Replace Checked Files With Links, and With Clones: each checked target becomes a hard
    /// link to its source (or a clone of it) where their bytes are equal, and its rows go;
    /// the status bar's message pane says how many bytes were freed.
    void OnReplaceWithLinks();
    void OnReplaceWithClones();
    /// Replaces the Select the Folder dialog of a move or copy, for tests: the chooser returns
    /// the folder, or nullopt for a cancelled dialog. An empty chooser shows the dialog again.
    using FolderChooser = std::function<std::optional<std::string>()>;
    void SetFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }
    /// True while a delete, move, copy or link replacement runs.
    [[nodiscard]] bool IsBusy() const { return m_bBusy; }
    /// Whether the window may close now. During a file command: asks whether to stop after the
    /// current file; on Yes the command stops and the window closes once it has ended; either
    /// way false.
    [[nodiscard]] bool MayClose();

    /// Undo Last Command: puts back what the last delete to the Trash, move, copy or link
    /// replacement did, as far as the disk still allows, and says what it did and what it could
    /// not do in one box. The lists are left as they are, since they no longer show the disk:
    /// the status bar says to search again.
    void OnUndoLastCommand();
    /// Check Targets: a rule checks, unchecks or adds to the checks of the target rows the list
    /// shows, in one batch. Refused during a run or a file command and while the files without
    /// a match are shown.
    void OnCheckTargets();

    /// Export Results: what the lists show, as a CSV or JSON file chosen in a file dialog.
    void OnExportResults();
    /// What the file dialog of Export Results gave: the name as the user typed or picked it,
    /// before its ending is added (empty for a cancelled dialog), and the type chosen.
    struct CExportChoice {
        std::string strPath;
        EExportFormat format = EExportFormat::Csv;
    };
    /// Replaces the file dialog of Export Results, for tests: the chooser returns what the
    /// dialog would have. Everything after the dialog (the ending, the question about a file
    /// of that name) runs as it does for the dialog's answer.
    using ExportPathChooser = std::function<CExportChoice()>;
    void SetExportPathChooser(ExportPathChooser chooser) { m_exportChooser = std::move(chooser); }
    /// Confirms a finished export in the status bar's message pane: "3 rows written to /x.csv"
    /// (the name's bytes shown as the lists show names). The text stays until the next prompt
    /// or message replaces it.
    void ReportExported(std::size_t nRows, const std::string& strPath);

private:
    /// What a file operation does with the checked files.
    enum class EFileOperation { Delete, Move, CopyUnmatched, Link, Clone };
    /// Runs `operation` on the checked rows if command `nCommand` is allowed now.
    void RunFileOperation(int nCommand, EFileOperation operation);

    // not owned: the frame owns the commands part
    CMainFrame& m_frame;
    /// A file command runs: its progress window is modal to the frame.
    bool m_bBusy = false;
    /// The window was asked to close during a file command and the user agreed to stop it:
    /// the command stops after the current file, and the window closes when it has ended.
    bool m_bCloseAfterCommand = false;
    bool m_bUseTrash = true;
    FolderChooser m_folderChooser;
    ExportPathChooser m_exportChooser;
};
