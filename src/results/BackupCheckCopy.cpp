// The Check Backup window's copy of the missing and differing files to the backup: one copy of
// the files without a match per pair of roots, into that pair's target folder, through the
// file operations, with the window's questions and progress window.

#include "results/FilePromptDialogs.h"
#include "results/BackupCheckWindow.h"

#include "engine/ResultStore.h"
#include "fileops/FileOperations.h"
#include "platform/FileSystem.h"
#include "platform/Numbers.h"
#include "results/FileListModel.h"
#include "ui/ConfirmDlg.h"
#include "ui/ConfirmReplaceDlg.h"
#include "ui/MessageBox.h"
#include "ui/ProgressDlg.h"

#include <fcntl.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>

namespace {

/// How often the copy repaints the window and its progress window, and the longest one step
/// lets events run.
constexpr std::chrono::milliseconds ProgressInterval{50};
constexpr int ProgressPumpBoundMs = 50;

QString FromBytes(std::string_view text) {
    return CFileListModel::DisplayText(text);
}

/// A path without the "/" at its end ("/" stays).
std::string_view WithoutTrailingSlash(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

/// The root an entry was found below, as its path says (`m_nRootLength`).
std::string_view RootOf(const CFileEntry& entry) {
    return WithoutTrailingSlash(
        std::string_view(entry.m_strPath)
            .substr(0, std::min<std::size_t>(entry.m_nRootLength, entry.m_strPath.size())));
}

/// The files of one pair of roots as the copy sees them: all of them are "checked", a file
/// left alone loses its check in the window, and a copied one leaves the window's list.
class CBackupCopyList final : public ITargetList {
public:
    CBackupCopyList(CBackupListModel& model, std::vector<CFileEntry> entries)
        : m_model(model), m_entries(std::move(entries)) {}

    [[nodiscard]] std::vector<CFileEntry> CheckedEntries() const override { return m_entries; }
    void Uncheck(const CFileEntry& entry) override {
        m_model.UncheckQuietly(static_cast<std::uint32_t>(entry.m_nNumber));
    }
    void UncheckAll() override {
        for (const CFileEntry& entry : m_entries)
            Uncheck(entry);
    }
    void RemoveEntries(std::span<const CFileEntry* const> entries) override {
        m_model.FlushCheckChanges();
        std::vector<std::uint32_t> records;
        records.reserve(entries.size());
        for (const CFileEntry* pEntry : entries)
            records.push_back(static_cast<std::uint32_t>(pEntry->m_nNumber));
        m_model.MarkCopied(records);
        m_nCopied += records.size();
    }

    std::size_t m_nCopied = 0;

private:
    CBackupListModel& m_model; // not owned: the window's
    std::vector<CFileEntry> m_entries;
};

/// The questions and the progress of the copy, in the window's boxes and dialogs. The copy
/// runs once per pair of roots; the prompt spans them all: one progress window, one count of
/// files, one report of the files left alone at the end.
class CBackupCopyPrompt final : public IFilePrompt {
public:
    CBackupCopyPrompt(QWidget& window, CProgressDlg& progress, CBackupListModel& model,
                      std::size_t nTotal)
        : m_window(window), m_progress(progress), m_model(model), m_nTotal(nTotal) {}

    /// The next pair: its `nFiles` files are copied into `strDestination`; `nDoneBefore` files
    /// of the pairs before it were handled.
    void BeginPair(std::string strDestination, std::size_t nFiles, std::size_t nDoneBefore) {
        m_strDestination = std::move(strDestination);
        m_strCountQuestion = "Copy " + std::to_string(nFiles) + " checked files?";
        m_nDoneBefore = nDoneBefore;
    }

    /// Each pair's copy begins with its count ("Copy 3 checked files?"), which the window
    /// asked once for every pair before the copy began; any other question goes to the user.
    bool AskYesNo(std::string_view text) override {
        if (text == m_strCountQuestion) {
            m_strCountQuestion.clear();
            return true;
        }
        return TovMessageBox::Ask(Owner(), FromBytes(text));
    }
    EConfirmAnswer Confirm(std::string_view caption, std::string_view message,
                           std::string_view question) override {
        return TovFilePrompt::AskConfirm(Owner(), caption, message, question);
    }
    EConfirmAnswer ConfirmReplace(const CReplaceQuestion& question) override {
        const EConfirmAnswer answer = TovFilePrompt::AskReplace(Owner(), question);
        if (answer == EConfirmAnswer::Cancel)
            m_bCancelled = true;
        return answer;
    }
    void ShowError(std::string_view text) override {
        m_progress.hide();
        m_bFailed = true;
        TovMessageBox::Show(&m_window, QMessageBox::Warning, FromBytes(text), QMessageBox::Ok);
    }
    std::optional<std::string> ChooseFolder() override { return m_strDestination; }
    void ShowLeftAlone(std::span<const CLeftAlone> files) override {
        m_leftAlone.insert(m_leftAlone.end(), files.begin(), files.end());
    }
    bool Progress(std::size_t nDone, std::size_t nTotal) override {
        (void)nTotal;
        const auto now = std::chrono::steady_clock::now();
        const std::size_t nAll = m_nDoneBefore + nDone;
        if (nAll >= m_nTotal || now - m_lastPaint >= ProgressInterval) {
            m_progress.SetProgress(nAll, m_nTotal);
            if (!m_progress.isVisible())
                m_progress.show();
            m_model.FlushCheckChanges();
            // The copy's one yield: paint, and let the user press Cancel. The window refuses
            // its own commands while the copy runs.
            QCoreApplication::processEvents(QEventLoop::AllEvents, ProgressPumpBoundMs);
            m_lastPaint = std::chrono::steady_clock::now();
        }
        if (m_progress.IsCancelled())
            m_bCancelled = true;
        return !m_bCancelled;
    }
    void ProgressStage(std::string_view text) override { m_progress.SetStage(FromBytes(text)); }

    /// Files left alone or failed, of every pair.
    std::vector<CLeftAlone> m_leftAlone;
    /// The user cancelled (a question or the progress window): no further pair is copied.
    bool m_bCancelled = false;
    /// A pair's copy stopped with a message.
    bool m_bFailed = false;

private:
    [[nodiscard]] QWidget* Owner() const {
        return m_progress.isVisible() ? static_cast<QWidget*>(&m_progress) : &m_window;
    }

    QWidget& m_window;         // not owned
    CProgressDlg& m_progress;  // not owned
    CBackupListModel& m_model; // not owned
    std::size_t m_nTotal;
    std::size_t m_nDoneBefore = 0;
    std::string m_strDestination;
    /// The count question of the pair's copy, answered for the user; empty once asked.
    std::string m_strCountQuestion;
    std::chrono::steady_clock::time_point m_lastPaint{};
};

/// The one report of the files the copy left alone or could not copy.
void ShowLeftAlone(QWidget* pOwner, std::span<const CLeftAlone> files) {
    if (files.empty())
        return;
    std::size_t nFailed = 0;
    QString strDetails;
    for (const CLeftAlone& file : files) {
        if (file.bFailed) {
            ++nFailed;
            strDetails += QStringLiteral("[failed] ");
        }
        strDetails +=
            FromBytes(file.strPath) + QStringLiteral(": ") + FromBytes(file.strReason) + '\n';
    }
    const QString strText =
        QStringLiteral("%1 of the files were not copied (%2 failed). The details say why for "
                       "each one.")
            .arg(files.size())
            .arg(nFailed);
    TovMessageBox::ShowWithDetails(
        pOwner, nFailed > 0 ? QMessageBox::Warning : QMessageBox::Information, strText, strDetails);
}

} // namespace

int CBackupCheckWindow::PairOf(const CFileEntry& source) const {
    const std::string_view path = source.m_strPath;
    const std::string_view root = RootOf(source);
    for (std::size_t p = 0; p < m_sourceRoots.size(); ++p) {
        const std::string_view given = WithoutTrailingSlash(m_sourceRoots[p]);
        // A folder root, or a root that is this one file.
        if (given == root || given == path)
            return static_cast<int>(p);
    }
    return -1;
}

void CBackupCheckWindow::CopyToBackup() {
    if (m_bRunning || m_bCopying || !RootsPairUp())
        return;
    const std::vector<std::uint32_t> records = m_model.RecordsToCopy();
    if (records.empty())
        return;
    // The files of each pair, in report order; a differing file goes where its target is
    // (two pairs may share a source folder), a missing one to the first pair of its folder.
    std::vector<std::vector<CFileEntry>> byPair(m_sourceRoots.size());
    std::vector<CLeftAlone> leftAlone;
    std::size_t nMissing = 0;
    std::size_t nDiffer = 0;
    for (const std::uint32_t nRecord : records) {
        CFileEntry entry;
        if (!m_model.Entry(nRecord, false, entry))
            continue;
        int nPair = PairOf(entry);
        CFileEntry target;
        if (nPair >= 0 && m_model.Entry(nRecord, true, target)) {
            // Of the pairs of this source folder, the one whose target folder holds the target.
            for (std::size_t p = static_cast<std::size_t>(nPair); p < m_sourceRoots.size(); ++p) {
                const std::string_view targetRoot = WithoutTrailingSlash(m_targetRoots[p]);
                if (WithoutTrailingSlash(m_sourceRoots[p]) ==
                        WithoutTrailingSlash(m_sourceRoots[static_cast<std::size_t>(nPair)]) &&
                    (targetRoot == RootOf(target) || targetRoot == target.m_strPath)) {
                    nPair = static_cast<int>(p);
                    break;
                }
            }
        }
        if (nPair < 0) {
            leftAlone.push_back(
                {entry.m_strPath, "it lies below none of the source folders", false});
            continue;
        }
        const bool bDiffers = m_model.RowOf(nRecord).eState == EBackupState::Differs;
        (bDiffers ? nDiffer : nMissing) += 1;
        byPair[static_cast<std::size_t>(nPair)].push_back(std::move(entry));
    }
    const std::size_t nTotal = nMissing + nDiffer;
    if (nTotal == 0) {
        ShowLeftAlone(this, leftAlone);
        return;
    }
    QString strQuestion = tr("Copy %1 files to the backup: %2 missing and %3 differing?")
                              .arg(nTotal)
                              .arg(nMissing)
                              .arg(nDiffer);
    if (nDiffer > 0)
        strQuestion += tr("\n\nA differing file replaces the target file only after you "
                          "are asked about it.");
    if (!TovMessageBox::Ask(this, strQuestion))
        return;

    m_bCopying = true;
    UpdateCommands();
    CProgressDlg progress(tr("Copy to the Backup"), tr("Copying the files to the backup"), this);
    CBackupCopyPrompt prompt(*this, progress, m_model, nTotal);
    prompt.m_leftAlone = std::move(leftAlone);
    // Copies into a pair's folder know nothing of results: the store stays empty.
    const CResultStore store;
    std::size_t nDone = 0;
    std::size_t nCopied = 0;
    for (std::size_t p = 0; p < byPair.size() && !prompt.m_bCancelled && !prompt.m_bFailed; ++p) {
        if (byPair[p].empty())
            continue;
        const std::size_t nFiles = byPair[p].size();
        std::string strDestination(WithoutTrailingSlash(m_targetRoots[p]));
        const std::string_view sourceRoot = WithoutTrailingSlash(m_sourceRoots[p]);
        const bool bFileRoot = byPair[p].size() == 1 && byPair[p].front().m_strPath == sourceRoot;
        CFileStat targetRoot;
        int nError = 0;
        const bool bTargetFolder =
            StatAt(AT_FDCWD, strDestination.c_str(), true, targetRoot, nError) &&
            targetRoot.kind == EFileKind::Directory;
        if (bFileRoot && !bTargetFolder) {
            // A root that is one file, against one file: copied into the folder of its target,
            // under its own name, which must be the target's. Against a folder it goes into
            // the folder, as the check looked for it there.
            if (NameOf(WithoutTrailingSlash(strDestination)) != NameOf(sourceRoot)) {
                prompt.m_leftAlone.push_back(
                    {byPair[p].front().m_strPath,
                     "its target " + strDestination +
                         " has another name; a file is copied under its own name",
                     false});
                nDone += nFiles;
                continue;
            }
            strDestination = std::string(FolderOf(WithoutTrailingSlash(strDestination)));
        }
        prompt.BeginPair(strDestination, nFiles, nDone);
        CBackupCopyList list(m_model, std::move(byPair[p]));
        CFileOperations operations(store, list, prompt);
        const std::string roots[] = {std::string(sourceRoot)};
        operations.CopyUnmatchedFiles(roots);
        nDone += nFiles;
        nCopied += list.m_nCopied;
    }
    progress.hide();
    m_model.FlushCheckChanges();
    ShowLeftAlone(this, prompt.m_leftAlone);
    m_bCopying = false;
    UpdateSummary();
    UpdateCommands();
    if (nCopied > 0 &&
        TovMessageBox::Ask(this, tr("%1 of %2 files were copied to the backup. Check the backup "
                                    "again?")
                                     .arg(nCopied)
                                     .arg(nTotal)))
        Start();
}
