// The commands on the checked rows and on the disk: the checks, the file operations with the
// list, the questions and the progress window they work through and the one report at the end,
// Undo Last Command, Check Targets and Export Results.

#include "mainwnd/FileCommands.h"

#include "engine/CheckRules.h"
#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#include "engine/StoreCheckRows.h"
#include "fileops/FileOperations.h"
#include "fileops/Journal.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/MainFrame.h"
#include "mainwnd/ResultViews.h"
#include "mainwnd/SearchSession.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "options/OptionsPage.h"
#include "options/OptionsTabDlg.h"
#include "platform/FileSystem.h"
#include "results/FilePromptDialogs.h"
#include "results/FileListModel.h"
#include "selection/SelectFolderDlg.h"
#include "ui/CheckTargetsDlg.h"
#include "ui/ConfirmDlg.h"
#include "ui/ConfirmReplaceDlg.h"
#include "ui/MessageBox.h"
#include "ui/Profile.h"
#include "ui/ProgressDlg.h"
#include "ui/WaitCursor.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include "mainwnd/TovRightView.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace {

const QString SettingsSection = QStringLiteral("Settings");
const QString UseTrashEntry = QStringLiteral("UseTrash");

/// How often a file operation repaints the window and its progress window.
constexpr std::chrono::milliseconds ProgressInterval{50};
/// The longest one progress step lets events run before the command goes on, in milliseconds.
constexpr int ProgressPumpBoundMs = 50;

QString FromBytes(std::string_view text) {
    return CFileListModel::DisplayText(text);
}

/// "1 file", "3 files".
QString Files(std::size_t nCount) {
    return nCount == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(nCount);
}

/// The target list as the file operations see it: the model's check marks and rows, and the
/// store that removes results (and tells the lists first). A source whose last pair goes
/// leaves the source list too: it is no longer similar to anything listed.
class CFrameTargetList final : public ITargetList {
public:
    CFrameTargetList(CFileListModel& model, CResultStore& store) : m_model(model), m_store(store) {}

    [[nodiscard]] std::vector<CFileEntry> CheckedEntries() const override {
        return m_model.CheckedEntries();
    }
    void Uncheck(const CFileEntry& entry) override { m_model.UncheckEntry(entry); }
    void UncheckAll() override {
        m_model.FlushCheckChanges();
        m_model.SetAllChecked(false);
    }
    void RemoveEntries(std::span<const CFileEntry* const> entries) override {
        m_model.FlushCheckChanges();
        std::vector<std::uint32_t> numbers;
        numbers.reserve(entries.size());
        for (const CFileEntry* pEntry : entries)
            if (pEntry->m_nNumber >= 0 && pEntry->m_nNumber <= UINT32_MAX)
                numbers.push_back(static_cast<std::uint32_t>(pEntry->m_nNumber));
        if (m_model.List() == CFileListModel::EList::Unmatched)
            m_store.RemoveUnmatched(numbers);
        else
            m_store.RemoveTargets(numbers);
    }

private:
    // Not owned: the search session owns the model and the engine the store.
    CFileListModel& m_model;
    CResultStore& m_store;
};

/// The questions and messages of a file operation, as the window's boxes and dialogs, and its
/// progress in the progress window.
class CFramePrompt final : public IFilePrompt {
public:
    /// `strFailed` completes "3 files could not be …" for the end report ("deleted").
    /// `bStopRequested` is the file commands' flag that the window is to close: the command stops
    /// at its next step then, as after Cancel.
    CFramePrompt(CMainFrame& frame, CProgressDlg& progress, CFileListModel& model,
                 const std::vector<CDriveInfo>& drives, const CFileCommands::FolderChooser& chooser,
                 QString strFailed, const bool& bStopRequested)
        : m_frame(frame), m_progress(progress), m_model(model), m_drives(drives),
          m_chooser(chooser), m_strFailed(std::move(strFailed)), m_bStopRequested(bStopRequested) {}

    bool AskYesNo(std::string_view text) override {
        return TovMessageBox::Ask(Owner(), FromBytes(text));
    }
    EConfirmAnswer Confirm(std::string_view caption, std::string_view message,
                           std::string_view question) override {
        return TovFilePrompt::AskConfirm(Owner(), caption, message, question);
    }
    EConfirmAnswer ConfirmReplace(const CReplaceQuestion& question) override {
        return TovFilePrompt::AskReplace(Owner(), question);
    }
    void ShowError(std::string_view text) override {
        // The command ends with this message: the count has nothing more to tell.
        EndProgress();
        TovMessageBox::Show(&m_frame, QMessageBox::Warning, FromBytes(text), QMessageBox::Ok);
    }
    std::optional<std::string> ChooseFolder() override {
        if (m_chooser)
            return m_chooser();
        CSelectFolderDlg dialog(m_drives, Owner());
        if (dialog.exec() != QDialog::Accepted || dialog.Path().empty())
            return std::nullopt;
        return dialog.Path();
    }
    void ShowLeftAlone(std::span<const CLeftAlone> files) override {
        EndProgress();
        if (files.empty())
            return;
        // One text for the details, however many lines: the box shows it in one text field
        // rather than in a widget a line, so that a hundred thousand lines still open.
        std::size_t nFailed = 0;
        QString strDetails;
        for (const CLeftAlone& file : files) {
            if (file.bFailed) {
                ++nFailed;
                strDetails += QStringLiteral("[failed] ");
            }
            strDetails += FromBytes(file.strPath) + QStringLiteral(": ") +
                          FromBytes(file.strReason) + QLatin1Char('\n');
        }
        const std::size_t nLeft = files.size() - nFailed;
        QString strText;
        if (nLeft > 0 && nFailed > 0)
            strText = QStringLiteral("%1 left alone, %2 could not be %3.")
                          .arg(Files(nLeft), Files(nFailed), m_strFailed);
        else if (nLeft > 0)
            strText = QStringLiteral("%1 left alone.").arg(Files(nLeft));
        else
            strText = QStringLiteral("%1 could not be %2.").arg(Files(nFailed), m_strFailed);
        if (nLeft > 0)
            strText += QStringLiteral(
                "\n\nA file is left alone, and its check removed, when the disk no longer holds "
                "what the search found, or when acting on it could lose the only copy of a file.");
        if (nFailed > 0)
            strText += QStringLiteral("\n\nThe system refused the files marked [failed].");
        strText += QStringLiteral("\n\nThe details say why for each one.");
        TovMessageBox::ShowWithDetails(
            &m_frame, nFailed > 0 ? QMessageBox::Warning : QMessageBox::Information, strText,
            strDetails);
    }
    void ProgressStage(std::string_view text) override { m_progress.SetStage(FromBytes(text)); }
    /// In the status bar's message pane, where it stays until the next message: the report of
    /// the files left alone, if any, came before it.
    void ShowSummary(std::string_view text) override {
        EndProgress();
        m_frame.SetPaneText(0, FromBytes(text));
    }
    bool Progress(std::size_t nDone, std::size_t nTotal) override {
        if (m_bStopRequested)
            m_progress.Cancel();
        const auto now = std::chrono::steady_clock::now();
        if (!m_bEnded && (nDone >= nTotal || now - m_lastPaint >= ProgressInterval)) {
            m_progress.SetProgress(nDone, nTotal);
            // Shown at the first step, after the questions that come before any file; from then
            // on the frame takes no input (the window is modal to it).
            if (!m_progress.isVisible())
                m_progress.show();
            m_model.FlushCheckChanges();
            // Paint, and let the user press Cancel. Commands of the frame are refused while
            // the command runs: one from here could free the entries being worked on.
            QCoreApplication::processEvents(QEventLoop::AllEvents, ProgressPumpBoundMs);
            // From the end of the events, so that the files get most of the time whatever
            // the events took.
            m_lastPaint = std::chrono::steady_clock::now();
            if (m_bStopRequested)
                m_progress.Cancel();
        }
        return !m_progress.IsCancelled();
    }

private:
    /// The owner of a question: the progress window while it shows, so that the question comes
    /// up above it, else the frame.
    [[nodiscard]] QWidget* Owner() const {
        if (m_progress.isVisible())
            return &m_progress;
        return &m_frame;
    }
    /// The report at the end: the progress window goes first and does not come back.
    void EndProgress() {
        m_bEnded = true;
        m_progress.hide();
    }

    CMainFrame& m_frame;
    CProgressDlg& m_progress;
    CFileListModel& m_model;
    const std::vector<CDriveInfo>& m_drives;
    const CFileCommands::FolderChooser& m_chooser;
    QString m_strFailed;
    const bool& m_bStopRequested;
    std::chrono::steady_clock::time_point m_lastPaint{};
    bool m_bEnded = false;
};

/// What the undo did to the files of `command`, said of `nUndone` files: "3 files are back
/// from the Trash."
QString UndoneText(EJournalCommand command, std::size_t nUndone) {
    const QString strFiles = Files(nUndone);
    const bool bOne = nUndone == 1;
    switch (command) {
    case EJournalCommand::Trash:
        return QStringLiteral("%1 %2 back from the Trash.")
            .arg(strFiles, bOne ? QStringLiteral("is") : QStringLiteral("are"));
    case EJournalCommand::Move:
        return QStringLiteral("%1 %2 back where %3.")
            .arg(strFiles, bOne ? QStringLiteral("is") : QStringLiteral("are"),
                 bOne ? QStringLiteral("it was") : QStringLiteral("they were"));
    case EJournalCommand::Link:
        return QStringLiteral("%1 replaced with links %2 %3 own contents again.")
            .arg(strFiles, bOne ? QStringLiteral("has") : QStringLiteral("have"),
                 bOne ? QStringLiteral("its") : QStringLiteral("their"));
    case EJournalCommand::Clone:
        // A clone has the target's own metadata and its bytes: there is nothing to put back.
        return QStringLiteral("%1 replaced with clones %2 as %3 before.")
            .arg(strFiles, bOne ? QStringLiteral("is") : QStringLiteral("are"),
                 bOne ? QStringLiteral("it was") : QStringLiteral("they were"));
    case EJournalCommand::Copy:
        return bOne ? QStringLiteral("1 copy was removed.")
                    : QStringLiteral("%1 copies were removed.").arg(nUndone);
    }
    return QString();
}

/// The name an export is written to, from the file dialog's answer, and in `format` the format
/// it is written in. A name without an ending gets the one of the type chosen in the dialog
/// (which adds none of its own); a name ending in ".csv" or ".json", in any case, is written
/// in that format whatever the type chosen, and any other ending in the type chosen. A dot
/// that starts the name makes a hidden file, not an ending; a name that ends in a dot gets
/// the ending after it. An empty name (a trailing "/"), "." and ".." stay as they are, for
/// the export to refuse as folders.
std::string CompletedExportPath(const CFileCommands::CExportChoice& choice, EExportFormat& format) {
    format = choice.format;
    std::string path = choice.strPath;
    const std::string_view name = NameOf(path);
    if (name.empty() || name == "." || name == "..")
        return path;
    const char* const pszEnding = format == EExportFormat::Json ? "json" : "csv";
    const std::size_t nDot = name.rfind('.');
    if (nDot == std::string_view::npos || nDot == 0)
        return path + "." + pszEnding;
    if (nDot + 1 == name.size())
        return path + pszEnding;
    std::string ending(name.substr(nDot + 1));
    for (char& c : ending)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (ending == "json")
        format = EExportFormat::Json;
    else if (ending == "csv")
        format = EExportFormat::Csv;
    return path;
}
} // namespace

CFileCommands::CFileCommands(CMainFrame& frame) : m_frame(frame) {
    m_bUseTrash = TovProfile::ReadString(SettingsSection, UseTrashEntry, QStringLiteral("1")) !=
                  QStringLiteral("0");
}

bool CFileCommands::MayClose() {
    // A delete, move or copy holds the stack below this call and cannot stop in the middle of
    // a file: on Yes it stops after the current one and the window goes once it has ended; on
    // No both go on.
    if (!m_bBusy)
        return true;
    if (m_bCloseAfterCommand)
        return false;
    // Above the progress window (or a question of the command), not behind it.
    QWidget* pOwner = QApplication::activeModalWidget();
    if (TovMessageBox::Ask(pOwner != nullptr ? pOwner : &m_frame,
                           QStringLiteral("The checked files are still being worked on. Stop "
                                          "after the current file and close the window?")))
        m_bCloseAfterCommand = true;
    return false;
}

void CFileCommands::CheckAll(bool bChecked) {
    // Refused while a delete, move or copy holds the list, like every command below that
    // changes it: a shortcut queued before the command disabled them may still arrive.
    if (!m_frame.Allows(bChecked ? TovCommand::CheckAll : TovCommand::RemoveChecks))
        return;
    m_frame.Views().CheckedListModel().SetAllChecked(bChecked);
    m_frame.UpdateCommandStates();
}

void CFileCommands::ChangeSelectedChecks(bool bChecked) {
    if (!m_frame.Allows(bChecked ? TovCommand::CheckSelected : TovCommand::UncheckSelected))
        return;
    const QItemSelectionModel* pSelection =
        m_frame.Views().CheckedListView().ListView()->selectionModel();
    if (pSelection == nullptr)
        return;
    std::vector<int> rows;
    for (const QItemSelectionRange& range : pSelection->selection())
        for (int nRow = range.top(); nRow <= range.bottom(); ++nRow)
            rows.push_back(nRow);
    m_frame.Views().CheckedListModel().ChangeChecks(
        rows,
        bChecked ? CFileListModel::ECheckChange::Check : CFileListModel::ECheckChange::Uncheck);
    m_frame.UpdateCommandStates();
}

void CFileCommands::OnInvertChecks() {
    if (!m_frame.Allows(TovCommand::InvertChecks))
        return;
    CFileListModel& model = m_frame.Views().CheckedListModel();
    std::vector<int> rows(static_cast<std::size_t>(model.rowCount()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    model.ChangeChecks(rows, CFileListModel::ECheckChange::Invert);
    m_frame.UpdateCommandStates();
}

void CFileCommands::OnUseTrash() {
    // A running delete keeps the choice it started with; the menu would claim otherwise.
    if (!m_frame.Allows(TovCommand::UseTrash))
        return;
    m_bUseTrash = !m_bUseTrash;
    TovProfile::WriteString(SettingsSection, UseTrashEntry,
                            m_bUseTrash ? QStringLiteral("1") : QStringLiteral("0"));
    m_frame.UpdateCommandStates();
}

void CFileCommands::OnDeleteCheckedFiles() {
    RunFileOperation(TovCommand::DeleteChecked, EFileOperation::Delete);
}

void CFileCommands::OnMoveCheckedFiles() {
    RunFileOperation(TovCommand::MoveChecked, EFileOperation::Move);
}

void CFileCommands::OnCopyUnmatchedFiles() {
    RunFileOperation(TovCommand::CopyUnmatched, EFileOperation::CopyUnmatched);
}

void CFileCommands::OnReplaceWithLinks() {
    RunFileOperation(TovCommand::ReplaceWithLinks, EFileOperation::Link);
}

void CFileCommands::OnReplaceWithClones() {
    RunFileOperation(TovCommand::ReplaceWithClones, EFileOperation::Clone);
}

void CFileCommands::RunFileOperation(int nCommand, EFileOperation operation) {
    // The actions are disabled then; a shortcut queued before that must not get through. The
    // table also says which view each command needs: the pairs for all but the copy of the
    // files without a match.
    if (!m_frame.Allows(nCommand))
        return;
    CFileListModel& model = m_frame.Views().CheckedListModel();
    if (model.CheckedCount() == 0)
        return;
    // A catalogue's files are on no disk: when they are all that is checked, the command says
    // so before it asks anything. Mixed with files on a disk, each is left alone with its
    // reason in the end's list.
    if (operation != EFileOperation::CopyUnmatched) {
        const std::vector<std::uint32_t> checked = model.CheckedNumbers();
        const bool bAllCatalogued =
            std::all_of(checked.begin(), checked.end(), [&model](std::uint32_t nNumber) {
                const CResultStore::CFileRef file = model.FileOf(nNumber);
                return file.pSet != nullptr && file.pSet->IsCatalogueFile(file.nFile);
            });
        if (bAllCatalogued) {
            TovMessageBox::Refuse(&m_frame,
                                  QStringLiteral("The checked files lie in a catalogue, not on a "
                                                 "disk: they cannot be deleted, moved or "
                                                 "replaced."));
            return;
        }
    }
    m_bBusy = true;
    m_bCloseAfterCommand = false;
    m_frame.UpdateCommandStates();
    QString strCaption;
    QString strAction;
    QString strFailed;
    switch (operation) {
    case EFileOperation::Delete:
        strCaption = QStringLiteral("Delete Checked Files");
        strAction = m_bUseTrash ? QStringLiteral("Moving the checked files to the Trash")
                                : QStringLiteral("Deleting the checked files");
        strFailed = m_bUseTrash ? QStringLiteral("moved to the Trash") : QStringLiteral("deleted");
        break;
    case EFileOperation::Move:
        strCaption = QStringLiteral("Move Checked Files To Folder");
        strAction = QStringLiteral("Moving the checked files");
        strFailed = QStringLiteral("moved");
        break;
    case EFileOperation::CopyUnmatched:
        strCaption = QStringLiteral("Copy Unmatched Files To Folder");
        strAction = QStringLiteral("Copying the checked files");
        strFailed = QStringLiteral("copied");
        break;
    case EFileOperation::Link:
        strCaption = QStringLiteral("Replace Checked Files With Links");
        strAction = QStringLiteral("Replacing the checked files with links");
        strFailed = QStringLiteral("replaced");
        break;
    case EFileOperation::Clone:
        strCaption = QStringLiteral("Replace Checked Files With Clones");
        strAction = QStringLiteral("Replacing the checked files with clones");
        strFailed = QStringLiteral("replaced");
        break;
    }
    {
        CProgressDlg progress(strCaption, strAction, &m_frame);
        CFrameTargetList list(model, m_frame.Engine().Store());
        CFramePrompt prompt(m_frame, progress, model, m_frame.Drives(), m_folderChooser, strFailed,
                            m_bCloseAfterCommand);
        CFileOperations operations(m_frame.Engine().Store(), list, prompt);
        // What a command did before the memory ran out stays done, and its rows gone; the
        // files it had not reached stay checked.
        try {
            switch (operation) {
            case EFileOperation::Delete:
                operations.SetUseTrash(m_bUseTrash);
                operations.DeleteCheckedFiles();
                break;
            case EFileOperation::Move:
                operations.MoveCheckedFiles();
                break;
            case EFileOperation::CopyUnmatched:
                operations.CopyUnmatchedFiles(m_frame.Session().RunSourceRoots());
                break;
            case EFileOperation::Link:
                operations.ReplaceCheckedWithLinks(ELinkKind::HardLink);
                break;
            case EFileOperation::Clone:
                operations.ReplaceCheckedWithLinks(ELinkKind::Clone);
                break;
            }
        } catch (const std::bad_alloc&) {
            TovMessageBox::Show(&m_frame, QMessageBox::Warning,
                                QStringLiteral("The command stopped: there was not enough memory "
                                               "to go on.\nThe files it had not reached yet are "
                                               "still checked."),
                                QMessageBox::Ok);
        }
        model.FlushCheckChanges();
    }
    m_bBusy = false;
    // The files that went may leave nothing to search within.
    const CResultStore& store = m_frame.Engine().Store();
    m_frame.OptionsTab().m_pOptionsPage->UpdateSearchWithinResults(
        static_cast<long long>(store.LiveCount(EResultList::Source)),
        static_cast<long long>(store.LiveCount(EResultList::Target)));
    m_frame.UpdateCommandStates();
    if (m_bCloseAfterCommand) {
        m_bCloseAfterCommand = false;
        // Queued: this handler may run inside a menu's or a button's signal.
        QMetaObject::invokeMethod(&m_frame, &QWidget::close, Qt::QueuedConnection);
    }
}

void CFileCommands::OnUndoLastCommand() {
    // The action is disabled then; a shortcut queued before that must not get through.
    if (!m_frame.Allows(TovCommand::UndoLastCommand))
        return;
    CUndoReport report;
    std::string strError;
    bool bDone = false;
    {
        const CWaitCursor wait;
        // A command cancelled at its first file did nothing: the one before it is what the
        // user means. The journals are few (ten are kept), and each is taken once.
        for (int nJournal = 0; nJournal <= 10; ++nJournal) {
            bDone = UndoLastCommand(report, strError);
            if (!bDone || report.strJournal.empty() || report.nUndone != 0 ||
                !report.failures.empty())
                break;
        }
    }
    if (!bDone && report.strJournal.empty()) {
        TovMessageBox::Show(
            &m_frame, QMessageBox::Warning,
            QStringLiteral("The last command cannot be undone:\n%1").arg(FromBytes(strError)));
        return;
    }
    if (report.strJournal.empty()) {
        TovMessageBox::Show(&m_frame, QMessageBox::Information,
                            QStringLiteral("There is no command to undo."));
        return;
    }
    QString strText = UndoneText(report.command, report.nUndone);
    if (!bDone)
        strText += QStringLiteral("\n\nThe undo stopped: %1").arg(FromBytes(strError));
    if (report.nUndone > 0)
        // The lists showed the disk before the undo; a search shows it as it is now.
        m_frame.SetPaneText(
            0, QStringLiteral("The files are back; search again to see them in the lists."));
    if (report.failures.empty()) {
        TovMessageBox::Show(&m_frame, bDone ? QMessageBox::Information : QMessageBox::Warning,
                            strText);
        return;
    }
    // One text for the details, however many lines, as the report of a command gives it.
    QString strDetails;
    for (const CUndoFailure& failure : report.failures)
        strDetails += FromBytes(failure.strPath) + QStringLiteral(": ") +
                      FromBytes(failure.strWhy) + QLatin1Char('\n');
    strText += QStringLiteral("\n\n%1 could not be put back; nothing was overwritten. The details "
                              "say why for each one.")
                   .arg(Files(report.failures.size()));
    TovMessageBox::ShowWithDetails(&m_frame, QMessageBox::Warning, strText, strDetails);
}

void CFileCommands::OnCheckTargets() {
    // The action is disabled then; a shortcut queued before that must not get through. A run
    // adds rows under the rule, a file command holds the list, and while the files without a
    // match are shown the target list shows nothing.
    if (!m_frame.Allows(TovCommand::CheckTargets))
        return;
    CFileListModel& model = m_frame.Session().TargetModel();
    if (model.rowCount() == 0)
        return;

    // The rule sees the rows the list shows (Show Related shows one source's), in pair order.
    const std::span<const std::uint32_t> shown = model.Numbers();
    const CStoreCheckRows rows(m_frame.Engine().Store(),
                               std::vector<std::uint32_t>(shown.begin(), shown.end()));
    std::vector<std::uint32_t> checkedNumbers = model.CheckedNumbers();
    std::sort(checkedNumbers.begin(), checkedNumbers.end());
    std::vector<bool> checked(rows.RowCount(), false);
    for (std::size_t nRow = 0; nRow < rows.RowCount(); ++nRow)
        checked[nRow] =
            std::binary_search(checkedNumbers.begin(), checkedNumbers.end(), rows.PairOf(nRow));

    CCheckTargetsDlg dialog(rows, checked, &m_frame);
    dialog.SetFolderChooser(
        [this](QWidget* pParent, const std::string&) -> std::optional<std::string> {
            CSelectFolderDlg chooser(m_frame.Drives(), pParent);
            if (chooser.exec() != QDialog::Accepted || chooser.Path().empty())
                return std::nullopt;
            return chooser.Path();
        });
    // The dialog is modal to the frame: no run, command or refill changes the rows meanwhile.
    if (dialog.exec() != QDialog::Accepted)
        return;

    std::vector<bool> after = checked;
    ApplyRuleResult(dialog.Rule().m_eMode, dialog.Result(), rows.RowCount(), after);
    std::vector<std::uint32_t> toCheck;
    std::vector<std::uint32_t> toUncheck;
    for (std::size_t nRow = 0; nRow < rows.RowCount(); ++nRow) {
        if (after[nRow] == checked[nRow])
            continue;
        (after[nRow] ? toCheck : toUncheck).push_back(rows.PairOf(nRow));
    }
    model.SetNumberChecks(toCheck, toUncheck);
    m_frame.UpdateCommandStates();
}

void CFileCommands::OnExportResults() {
    if (!m_frame.Allows(TovCommand::ExportResults))
        return;
    CExportChoice choice;
    if (m_exportChooser) {
        choice = m_exportChooser();
    } else {
        // The dialog asks nothing about a file that is there: it would ask about the name as
        // typed, and the name written may have its ending added after it.
        QString strFilter;
        const QString strPath = QFileDialog::getSaveFileName(
            &m_frame, QStringLiteral("Export Results"), QDir::homePath(),
            QStringLiteral("CSV files (*.csv);;JSON files (*.json)"), &strFilter,
            QFileDialog::DontConfirmOverwrite);
        choice.strPath = QFile::encodeName(strPath).toStdString();
        choice.format =
            strFilter.startsWith(QLatin1String("JSON")) ? EExportFormat::Json : EExportFormat::Csv;
    }
    if (choice.strPath.empty())
        return;
    EExportFormat format = EExportFormat::Csv;
    const std::string path = CompletedExportPath(choice, format);

    // The question is about the name that will be written. Only a regular file is asked
    // about: anything else there (a link, a folder, a FIFO, a device) is refused by the export
    // itself, with its reason. A file that appears after the question is kept, not replaced.
    EExistingFile existing = EExistingFile::Keep;
    CFileStat stat;
    int nError = 0;
    if (StatAt(AT_FDCWD, path.c_str(), false, stat, nError) && stat.kind == EFileKind::Regular) {
        const QString strQuestion = QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                        .arg(CFileListModel::DisplayText(path));
        if (!TovMessageBox::Ask(&m_frame, strQuestion))
            return;
        existing = EExistingFile::Replace;
    }

    // What the lists show, in their order: the files without a match, or the target rows
    // with their sources.
    std::string strError;
    bool bWritten = false;
    // Every row is a stored result (the store tells the lists before one goes), so the
    // export refuses none; a pair's source is stored as long as the pair is.
    const CResultStore& store = m_frame.Engine().Store();
    const CFileListModel& model = m_frame.Views().ShowsUnmatched()
                                      ? m_frame.Session().UnmatchedModel()
                                      : m_frame.Session().TargetModel();
    std::vector<std::uint32_t> numbers;
    numbers.reserve(static_cast<std::size_t>(model.rowCount()));
    for (int nRow = 0; nRow < model.rowCount(); ++nRow)
        numbers.push_back(static_cast<std::uint32_t>(model.NumberAt(nRow)));
    if (m_frame.Views().ShowsUnmatched())
        // The list lacks the files below source folders that could not be read, too.
        bWritten =
            ExportStoreFilesToFile(path, store, numbers, format, existing, strError,
                                   store.m_bIncomplete || store.m_nUnreadableSourceFolders > 0);
    else
        bWritten = ExportStorePairsToFile(path, store, numbers, format, existing, strError,
                                          store.m_bIncomplete);
    if (bWritten)
        ReportExported(numbers.size(), path);
    if (!bWritten)
        TovMessageBox::Show(
            &m_frame, QMessageBox::Warning,
            CFileListModel::DisplayText("The results could not be exported:\n" + strError),
            QMessageBox::Ok);
}

void CFileCommands::ReportExported(std::size_t nRows, const std::string& strPath) {
    const QString strRows = nRows == 1
                                ? QStringLiteral("1 row")
                                : QStringLiteral("%1 rows").arg(static_cast<qulonglong>(nRows));
    m_frame.SetPaneText(0, strRows + QStringLiteral(" written to ") +
                               CFileListModel::DisplayText(strPath));
}
