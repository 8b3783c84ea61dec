#pragma once

#ifndef Q_MOC_RUN
#include "engine/FilterSettings.h"
#include "engine/PathPatterns.h"
#include "engine/ResultExport.h"
#endif
#include "results/BackupListModel.h"

#include <QDialog>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QTreeWidget;
struct CBackupRun;

/// The Check Backup window: checks every file below the i-th source root against the file at
/// the same path below the i-th target root (`CBackupCheck`), shows how many are the same,
/// differ, are missing or are extra, lists the files of one state at a time with the other
/// side's size and time, exports the list, and copies the missing and differing files over
/// with the copy of the files without a match (`CFileOperations::CopyUnmatchedFiles`), after
/// which it offers to check again.
///
/// The check runs on a thread of its own; its host gathers the states and hands them to the
/// window in batches a few times a second (a queued call), never one per file, so the window
/// stays live whatever the size of the trees. Stop, and closing the window, ask the check to
/// stop; closing waits for it at most `StopWait`, and a check stuck in the system beyond that
/// is left to end by itself with what it holds (the window no longer hears of it).
///
/// A window of its own, not modal: it keeps its own copies of the roots, patterns and filters,
/// and its own file sets, so the main window may go on with other searches meanwhile.
class CBackupCheckWindow : public QDialog {
    Q_OBJECT

public:
    /// How long closing the window waits for a check to stop.
    static constexpr std::chrono::seconds StopWait{5};
    /// The least time between two batches of states handed to the window.
    static constexpr std::chrono::milliseconds BatchInterval{200};
    /// Read errors kept for the list shown by "Show Errors..." (all are counted).
    static constexpr std::size_t MaxErrorsKept = 10'000;

    /// Opens a new window over `pParent` (which owns it; it deletes itself when closed) for the
    /// given root pairs: absolute paths, the i-th source checked against the i-th target. The
    /// patterns and the filters are copied. With `bStart` the check starts at once when the
    /// counts of roots agree. Returns the window, shown.
    static CBackupCheckWindow* Open(QWidget* pParent, std::vector<std::string> sourceRoots,
                                    std::vector<std::string> targetRoots,
                                    const CPathPatterns& leftOut, const CFilterSettings& include,
                                    const CFilterSettings& exclude, bool bStart = true);

    /// A hidden window; see `Open`.
    CBackupCheckWindow(QWidget* pParent, std::vector<std::string> sourceRoots,
                       std::vector<std::string> targetRoots, const CPathPatterns& leftOut,
                       const CFilterSettings& include, const CFilterSettings& exclude);
    ~CBackupCheckWindow() override;
    CBackupCheckWindow(const CBackupCheckWindow&) = delete;
    CBackupCheckWindow& operator=(const CBackupCheckWindow&) = delete;

    /// Whether the roots pair up (as many sources as targets, at least one of each).
    [[nodiscard]] bool RootsPairUp() const;
    /// Starts a check (the list is emptied first); nothing while one runs, while a copy runs,
    /// or when the roots do not pair up. A root that cannot be examined (a disk not plugged
    /// in) is refused with a message naming it, and nothing starts.
    void Start();
    /// Asks the running check to stop; it keeps what it found, the progress line says the
    /// results are incomplete, and so does an export of them.
    void Stop();
    [[nodiscard]] bool IsRunning() const;
    /// Whether the last check ran to its end (not stopped, not failed).
    [[nodiscard]] bool IsComplete() const { return m_bComplete; }
    /// Read errors of the last check, counted.
    [[nodiscard]] std::uint64_t ErrorCount() const { return m_nErrors; }

    /// Writes the rows the list shows, in their order, to `path` (see `results/BackupExport.h`);
    /// false with the reason.
    bool ExportTo(const std::string& path, EExportFormat format, EExistingFile existing,
                  std::string& strError) const;
    /// Copy Missing and Differing Files: copies the checked rows' files (or, none checked, every
    /// missing and differing file) to the backup, each below the target root of its pair at its
    /// path below its source root, asking before anything is replaced; then offers to check
    /// again.
    void CopyToBackup();

    [[nodiscard]] CBackupListModel& Model() { return m_model; }
    [[nodiscard]] QTableView* ListView() const { return m_pList; }
    [[nodiscard]] QPushButton* StartButton() const { return m_pStart; }
    [[nodiscard]] QPushButton* CopyButton() const { return m_pCopy; }
    [[nodiscard]] QPushButton* ExportButton() const { return m_pExport; }
    [[nodiscard]] QComboBox* StateBox() const { return m_pStateBox; }
    [[nodiscard]] QString SummaryText() const;
    [[nodiscard]] QString ProgressText() const;
    [[nodiscard]] QString RootsMessage() const;

    /// Gives the name the Export button writes to instead of asking with a file dialog
    /// (tests); nullopt cancels.
    using SaveNameChooser = std::function<std::optional<QString>()>;
    void SetSaveNameChooser(SaveNameChooser chooser) { m_saveNameChooser = std::move(chooser); }

    /// Closing: stops a check and waits for it (at most `StopWait`); refused while a copy runs.
    void done(int nResult) override;

protected:
    /// Enter presses the button that has the focus, and nothing else: a dialog would press
    /// its default button (Start, or Stop during a check) for an Enter in the list or the box.
    void keyPressEvent(QKeyEvent* pEvent) override;

signals:
    /// A check ended (ran through, stopped or failed) and its last states are in the list.
    void CheckEnded();

private:
    friend struct CBackupRun;
    /// Takes what the check's host gathered: states, errors, stage and progress.
    void OnRunReported();
    void OnStartStop();
    void OnExport();
    void OnShowErrors();
    void OnStateChosen(int nIndex);
    /// Takes 900 x 600, or the screen's free area where that is smaller, centred on it.
    void FitToScreen();
    /// The enabled state and texts of the buttons, from one state.
    void UpdateCommands();
    void UpdateSummary();
    void FillStateBox();
    /// Stops a running check and waits for it at most `StopWait`; the window hears no more of
    /// it either way.
    void Shutdown();
    /// The first pair whose source root the file was found below (or is), -1 when none.
    [[nodiscard]] int PairOf(const CFileEntry& source) const;

    std::vector<std::string> m_sourceRoots;
    std::vector<std::string> m_targetRoots;
    CPathPatterns m_leftOut;
    CFilterSettings m_include;
    CFilterSettings m_exclude;

    CBackupListModel m_model;
    /// The check running or last run; shared with its thread, which may outlive the window.
    std::shared_ptr<CBackupRun> m_pRun;
    std::thread m_thread;
    bool m_bRunning = false;
    bool m_bCopying = false;
    bool m_bComplete = false;
    std::uint64_t m_nErrors = 0;
    std::vector<std::string> m_errors;

    // Owned by the window through Qt's parent.
    QTreeWidget* m_pRoots;
    QLabel* m_pRootsMessage;
    QPushButton* m_pStart;
    QLabel* m_pSummary;
    QLabel* m_pProgressText;
    QProgressBar* m_pProgress;
    QComboBox* m_pStateBox;
    QTableView* m_pList;
    QPushButton* m_pCheckAll;
    QPushButton* m_pUncheckAll;
    QPushButton* m_pExport;
    QPushButton* m_pCopy;
    QPushButton* m_pErrors;
    QPushButton* m_pClose;
    SaveNameChooser m_saveNameChooser;
};
