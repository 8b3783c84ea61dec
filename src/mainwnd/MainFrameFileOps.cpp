// The frame's commands on the checks of the target list, and its side of deleting, moving and
// copying the checked files: the list, the questions and the progress window the plain file
// operations work through, and the one report at the end.

#include "mainwnd/MainFrame.h"

#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#include "fileops/FileOperations.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "options/OptionsPage.h"
#include "options/OptionsTabDlg.h"
#include "results/FileListModel.h"
#include "selection/SelectFolderDlg.h"
#include "ui/ConfirmDlg.h"
#include "ui/ConfirmReplaceDlg.h"
#include "ui/MessageBox.h"
#include "ui/Profile.h"
#include "ui/ProgressDlg.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTreeView>

#include <algorithm>
#include <chrono>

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
    // Not owned: the frame owns the model and the engine the store.
    CFileListModel& m_model;
    CResultStore& m_store;
};

/// The questions and messages of a file operation, as the window's boxes and dialogs, and its
/// progress in the progress window.
class CFramePrompt final : public IFilePrompt {
public:
    /// `strFailed` completes "3 files could not be …" for the end report ("deleted").
    /// `bStopRequested` is the frame's flag that the window is to close: the command stops at
    /// its next step then, as after Cancel.
    CFramePrompt(CMainFrame& frame, CProgressDlg& progress, CFileListModel& model,
                 const std::vector<CDriveInfo>& drives, const CMainFrame::FolderChooser& chooser,
                 QString strFailed, const bool& bStopRequested)
        : m_frame(frame), m_progress(progress), m_model(model), m_drives(drives),
          m_chooser(chooser), m_strFailed(std::move(strFailed)), m_bStopRequested(bStopRequested) {}

    bool AskYesNo(std::string_view text) override {
        return TovMessageBox::Ask(Owner(), FromBytes(text));
    }
    EConfirmAnswer Confirm(std::string_view caption, std::string_view message,
                           std::string_view question) override {
        CConfirmDlg dialog(Owner());
        dialog.m_strCaption = FromBytes(caption);
        dialog.m_strMessage = FromBytes(message);
        dialog.m_strQuestion = FromBytes(question);
        return dialog.Ask();
    }
    EConfirmAnswer ConfirmReplace(const CReplaceQuestion& question) override {
        CConfirmReplaceDlg dialog(Owner());
        dialog.m_strHeader = FromBytes(question.strHeader);
        dialog.m_strFileName = FromBytes(question.strFileName);
        dialog.m_strOldSize = FromBytes(question.strOldSize);
        dialog.m_strOldModified = FromBytes(question.strOldModified);
        dialog.m_strNewSize = FromBytes(question.strNewSize);
        dialog.m_strNewModified = FromBytes(question.strNewModified);
        return dialog.Ask();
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
    const CMainFrame::FolderChooser& m_chooser;
    QString m_strFailed;
    const bool& m_bStopRequested;
    std::chrono::steady_clock::time_point m_lastPaint{};
    bool m_bEnded = false;
};

} // namespace

void CMainFrame::CheckAllTargets(bool bChecked) {
    // Refused while a delete, move or copy holds the list, like every command below that
    // changes it: a shortcut queued before the command disabled them may still arrive.
    if (m_bFileOperation)
        return;
    CheckedListModel().SetAllChecked(bChecked);
    UpdateCommandStates();
}

void CMainFrame::ChangeSelectedChecks(bool bChecked) {
    if (m_bFileOperation)
        return;
    const QItemSelectionModel* pSelection = CheckedListView().ListView()->selectionModel();
    if (pSelection == nullptr)
        return;
    std::vector<int> rows;
    for (const QItemSelectionRange& range : pSelection->selection())
        for (int nRow = range.top(); nRow <= range.bottom(); ++nRow)
            rows.push_back(nRow);
    CheckedListModel().ChangeChecks(rows, bChecked ? CFileListModel::ECheckChange::Check
                                                   : CFileListModel::ECheckChange::Uncheck);
    UpdateCommandStates();
}

void CMainFrame::OnInvertChecks() {
    if (m_bFileOperation)
        return;
    CFileListModel& model = CheckedListModel();
    std::vector<int> rows(static_cast<std::size_t>(model.rowCount()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    model.ChangeChecks(rows, CFileListModel::ECheckChange::Invert);
    UpdateCommandStates();
}

void CMainFrame::OnUseTrash() {
    // A running delete keeps the choice it started with; the menu would claim otherwise.
    if (m_bFileOperation)
        return;
    m_bUseTrash = !m_bUseTrash;
    TovProfile::WriteString(SettingsSection, UseTrashEntry,
                            m_bUseTrash ? QStringLiteral("1") : QStringLiteral("0"));
    UpdateCommandStates();
}

void CMainFrame::OnTargetContextMenu(const QPoint& point) {
    using namespace TovCommand;
    // The target list is empty while the files without a match are shown.
    if (m_bShowUnmatched || m_bFileOperation)
        return;
    UpdateCommandStates();
    QMenu menu(this);
    constexpr int Separator = -1;
    const int commands[] = {CheckAll,      RemoveChecks,    Separator,
                            CheckSelected, UncheckSelected, InvertChecks,
                            Separator,     DeleteChecked,   MoveChecked};
    for (const int nCommand : commands) {
        if (nCommand == Separator)
            menu.addSeparator();
        else
            menu.addAction(Action(nCommand));
    }
    menu.exec(m_pRightTargetView->ListView()->viewport()->mapToGlobal(point));
}

void CMainFrame::OnDeleteCheckedFiles() {
    if (!m_bShowUnmatched)
        RunFileOperation(EFileOperation::Delete);
}

void CMainFrame::OnMoveCheckedFiles() {
    if (!m_bShowUnmatched)
        RunFileOperation(EFileOperation::Move);
}

void CMainFrame::OnCopyUnmatchedFiles() {
    if (m_bShowUnmatched)
        RunFileOperation(EFileOperation::CopyUnmatched);
}

void CMainFrame::OnReplaceWithLinks() {
    if (!m_bShowUnmatched)
        RunFileOperation(EFileOperation::Link);
}

void CMainFrame::OnReplaceWithClones() {
    if (!m_bShowUnmatched)
        RunFileOperation(EFileOperation::Clone);
}

void CMainFrame::RunFileOperation(EFileOperation operation) {
    CFileListModel& model = CheckedListModel();
    // The actions are disabled then; a shortcut queued before that must not get through.
    if (IsRunning() || m_bFileOperation || model.CheckedCount() == 0)
        return;
    m_bFileOperation = true;
    m_bCloseAfterOperation = false;
    UpdateCommandStates();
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
        CProgressDlg progress(strCaption, strAction, this);
        CFrameTargetList list(model, m_pEngine->Store());
        CFramePrompt prompt(*this, progress, model, m_arrDrives, m_folderChooser, strFailed,
                            m_bCloseAfterOperation);
        CFileOperations operations(m_pEngine->Store(), list, prompt);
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
                operations.CopyUnmatchedFiles(m_arrRunSourceRoots);
                break;
            case EFileOperation::Link:
                operations.ReplaceCheckedWithLinks(ELinkKind::HardLink);
                break;
            case EFileOperation::Clone:
                operations.ReplaceCheckedWithLinks(ELinkKind::Clone);
                break;
            }
        } catch (const std::bad_alloc&) {
            TovMessageBox::Show(this, QMessageBox::Warning,
                                QStringLiteral("The command stopped: there was not enough memory "
                                               "to go on.\nThe files it had not reached yet are "
                                               "still checked."),
                                QMessageBox::Ok);
        }
        model.FlushCheckChanges();
    }
    m_bFileOperation = false;
    // The files that went may leave nothing to search within.
    const CResultStore& store = m_pEngine->Store();
    m_pOptionsTab->m_pOptionsPage->UpdateSearchWithinResults(
        static_cast<long long>(store.LiveCount(EResultList::Source)),
        static_cast<long long>(store.LiveCount(EResultList::Target)));
    UpdateCommandStates();
    if (m_bCloseAfterOperation) {
        m_bCloseAfterOperation = false;
        // Queued: this handler may run inside a menu's or a button's signal.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void CMainFrame::LoadFileOperationSettings() {
    m_bUseTrash = TovProfile::ReadString(SettingsSection, UseTrashEntry, QStringLiteral("1")) !=
                  QStringLiteral("0");
    for (CFileListModel* pModel : {m_pTargetModel.get(), m_pUnmatchedModel.get()})
        connect(pModel, &CFileListModel::CheckedCountChanged, this,
                [this] { UpdateCommandStates(); });
    QTreeView* pTargets = m_pRightTargetView->ListView();
    pTargets->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pTargets, &QWidget::customContextMenuRequested, this, &CMainFrame::OnTargetContextMenu);
    QTreeView* pSources = m_pRightSourceView->ListView();
    pSources->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pSources, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        if (!m_bFileOperation)
            OnSourceContextMenu(point);
    });
}
