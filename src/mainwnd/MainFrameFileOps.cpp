// The frame's commands on the checks of the target list, and its side of deleting and moving
// the checked files: the list and the questions the plain file operations work through.

#include "mainwnd/MainFrame.h"

#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#include "fileops/FileOperations.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "results/FileListModel.h"
#include "selection/SelectFolderDlg.h"
#include "ui/ConfirmDlg.h"
#include "ui/ConfirmReplaceDlg.h"
#include "ui/MessageBox.h"
#include "ui/Profile.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTreeView>

#include <chrono>

namespace {

const QString SettingsSection = QStringLiteral("Settings");
const QString UseTrashEntry = QStringLiteral("UseTrash");

/// How often a file operation repaints the window and its progress bar.
constexpr std::chrono::milliseconds ProgressInterval{50};

QString FromBytes(std::string_view text) {
    return CFileListModel::DisplayText(text);
}

/// The target list as the file operations see it: the model's check marks and rows, and the
/// store that frees the entries once their rows are gone.
class CFrameTargetList final : public ITargetList {
public:
    CFrameTargetList(CFileListModel& model, CResultStore& store) : m_model(model), m_store(store) {}

    [[nodiscard]] std::vector<const CFileEntry*> CheckedEntries() const override {
        return m_model.CheckedEntries();
    }
    void Uncheck(const CFileEntry& entry) override { m_model.UncheckEntry(entry); }
    void UncheckAll() override {
        m_model.FlushCheckChanges();
        m_model.SetAllChecked(false);
    }
    void RemoveEntries(std::span<const CFileEntry* const> entries) override {
        m_model.FlushCheckChanges();
        // The rows go before the store frees their entries.
        m_model.RemoveEntries(entries);
        if (m_model.List() == CFileListModel::EList::Unmatched)
            m_store.RemoveUnmatched(entries);
        else
            m_store.RemoveTargets(entries);
    }

private:
    CFileListModel& m_model;
    CResultStore& m_store;
};

/// The questions and messages of a file operation, as the window's boxes and dialogs.
class CFramePrompt final : public IFilePrompt {
public:
    CFramePrompt(CMainFrame& frame, QProgressBar* pProgress, CFileListModel& model,
                 const std::vector<CDriveInfo>& drives, const CMainFrame::FolderChooser& chooser)
        : m_frame(frame), m_pProgress(pProgress), m_model(model), m_drives(drives),
          m_chooser(chooser) {}

    bool AskYesNo(std::string_view text) override {
        return TovMessageBox::Ask(&m_frame, FromBytes(text));
    }
    EConfirmAnswer Confirm(std::string_view caption, std::string_view message,
                           std::string_view question) override {
        CConfirmDlg dialog(&m_frame);
        dialog.m_strCaption = FromBytes(caption);
        dialog.m_strMessage = FromBytes(message);
        dialog.m_strQuestion = FromBytes(question);
        return dialog.Ask();
    }
    EConfirmAnswer ConfirmReplace(const CReplaceQuestion& question) override {
        CConfirmReplaceDlg dialog(&m_frame);
        dialog.m_strHeader = FromBytes(question.strHeader);
        dialog.m_strFileName = FromBytes(question.strFileName);
        dialog.m_strOldSize = FromBytes(question.strOldSize);
        dialog.m_strOldModified = FromBytes(question.strOldModified);
        dialog.m_strNewSize = FromBytes(question.strNewSize);
        dialog.m_strNewModified = FromBytes(question.strNewModified);
        return dialog.Ask();
    }
    void ShowError(std::string_view text) override {
        TovMessageBox::Show(&m_frame, QMessageBox::Warning, FromBytes(text), QMessageBox::Ok);
    }
    std::optional<std::string> ChooseFolder() override {
        if (m_chooser)
            return m_chooser();
        CSelectFolderDlg dialog(m_drives, &m_frame);
        if (dialog.exec() != QDialog::Accepted || dialog.Path().empty())
            return std::nullopt;
        return dialog.Path();
    }
    void ShowLeftAlone(std::span<const CLeftAlone> files) override {
        QString strDetails;
        for (const CLeftAlone& file : files)
            strDetails += FromBytes(file.strPath) + QStringLiteral(": ") +
                          FromBytes(file.strReason) + QLatin1Char('\n');
        const QString strText =
            QStringLiteral("%1 checked files were left alone, and their checks removed: the disk "
                           "no longer holds what the search found, or acting on them could lose "
                           "the only copy of a file. The details say why for each one.")
                .arg(files.size());
        TovMessageBox::ShowWithDetails(&m_frame, QMessageBox::Information, strText, strDetails);
    }
    void Progress(std::size_t nDone, std::size_t nTotal) override {
        const auto now = std::chrono::steady_clock::now();
        if (nDone < nTotal && now - m_lastPaint < ProgressInterval)
            return;
        m_lastPaint = now;
        if (m_pProgress != nullptr && nTotal > 0)
            m_pProgress->setValue(static_cast<int>(nDone * 1000 / nTotal));
        m_model.FlushCheckChanges();
        // Paint, but take no input: a command from here could free the entries being worked on.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    }

private:
    CMainFrame& m_frame;
    QProgressBar* m_pProgress;
    CFileListModel& m_model;
    const std::vector<CDriveInfo>& m_drives;
    const CMainFrame::FolderChooser& m_chooser;
    std::chrono::steady_clock::time_point m_lastPaint{};
};

/// Sends a file to the desktop's Trash. A name that is not UTF-8 cannot be handed over intact,
/// so it is refused rather than guessed at.
bool MoveToTrash(const std::string& strPath, std::string& strError) {
    const QString strName = QFile::decodeName(QByteArray::fromStdString(strPath));
    if (QFile::encodeName(strName).toStdString() != strPath) {
        strError = "its name is not valid UTF-8, which the Trash cannot take";
        return false;
    }
    // The Trash of the home partition lives in the user's data folder, which a new account may
    // not have yet; Qt makes the Trash folder but not the folders above it.
    const QString strData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!strData.isEmpty() && !QFileInfo::exists(strData) && QDir().mkpath(strData))
        QFile::setPermissions(strData, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
    if (QFile::moveToTrash(strName))
        return true;
    strError = "the desktop's Trash did not take it (no Trash folder could be used for it); "
               "it was not deleted";
    return false;
}

} // namespace

void CMainFrame::CheckAllTargets(bool bChecked) {
    CheckedListModel().SetAllChecked(bChecked);
    UpdateCommandStates();
}

void CMainFrame::ChangeSelectedChecks(bool bChecked) {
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
    CFileListModel& model = CheckedListModel();
    std::vector<int> rows(static_cast<std::size_t>(model.rowCount()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    model.ChangeChecks(rows, CFileListModel::ECheckChange::Invert);
    UpdateCommandStates();
}

void CMainFrame::OnUseTrash() {
    m_bUseTrash = !m_bUseTrash;
    TovProfile::WriteString(SettingsSection, UseTrashEntry,
                            m_bUseTrash ? QStringLiteral("1") : QStringLiteral("0"));
    UpdateCommandStates();
}

void CMainFrame::OnTargetContextMenu(const QPoint& point) {
    using namespace TovCommand;
    // The target list is empty while the files without a match are shown.
    if (m_bShowUnmatched)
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

void CMainFrame::RunFileOperation(EFileOperation operation) {
    CFileListModel& model = CheckedListModel();
    // The actions are disabled then; a shortcut queued before that must not get through.
    if (IsRunning() || m_bFileOperation || model.CheckedCount() == 0)
        return;
    m_bFileOperation = true;
    UpdateCommandStates();
    ShowProgress();
    {
        CFrameTargetList list(model, m_pEngine->Store());
        CFramePrompt prompt(*this, m_pProgress, model, m_arrDrives, m_folderChooser);
        CFileOperations operations(m_pEngine->Store(), list, prompt);
        switch (operation) {
        case EFileOperation::Delete:
            if (m_bUseTrash)
                operations.SetTrash(&MoveToTrash);
            operations.DeleteCheckedFiles();
            break;
        case EFileOperation::Move:
            operations.MoveCheckedFiles();
            break;
        case EFileOperation::CopyUnmatched:
            operations.CopyUnmatchedFiles(m_arrRunSourceRoots);
            break;
        }
        model.FlushCheckChanges();
    }
    HideProgress();
    m_bFileOperation = false;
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
    connect(pSources, &QWidget::customContextMenuRequested, this, &CMainFrame::OnSourceContextMenu);
}
