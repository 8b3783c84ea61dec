// The frame as the host of a search: the engine it owns, the result lists it fills, the Start/Stop
// button, the progress bar and status panes, the questions and messages of a run, and a close
// of the window while a run goes on.

#include "mainwnd/MainFrame.h"

#include "engine/Messages.h"
#include "engine/SearchEngine.h"
#include "mainwnd/EmptyListHint.h"
#include "mainwnd/StartBar.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "options/ExcludePage.h"
#include "options/IncludePage.h"
#include "options/OptionsPage.h"
#include "options/OptionsTabDlg.h"
#include "platform/Numbers.h"
#include "results/FileListModel.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "ui/MessageBox.h"
#include "ui/OwnerDrawTabCtrl.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {
/// The longest a yield step lets events run before the search goes on, in milliseconds: long
/// enough for a repaint of both lists, short enough that the search keeps most of the time.
constexpr int PumpBoundMs = 50;
constexpr int ProgressRange = 1000;
/// How many times the cost of its last batch the lists wait before they take the next one,
/// and the longest they wait.
constexpr int RowsWaitPerCost = 9;
constexpr std::chrono::milliseconds MaxRowsInterval{1000};

/// The refusals of Start while a tree has nothing checked.
constexpr const char* CheckSourceFirst = "Check a source folder first.";
constexpr const char* CheckTargetFirst = "Check a target folder first.";

QString FromBytes(std::string_view text) {
    return CFileListModel::DisplayText(text);
}

/// The run's progress bar, which shows a new position at the run's next yield step rather than
/// at once: QProgressBar paints itself at once, with a flush to the screen, whenever its bar
/// grows by a chunk, which is a hundred times in a run over a wide status bar, and took about a
/// millisecond each (more under a real X server) of the thread the run holds.
class CRunProgressBar final : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

    void SetPending(int nPosition) { m_nPending = nPosition; }
    /// Shows the position given last, if it is not shown yet.
    void ShowPending() {
        if (m_nPending >= 0 && m_nPending != value())
            setValue(m_nPending);
        m_nPending = -1;
    }

private:
    int m_nPending = -1;
};

/// The counts of the window's texts, grouped as the lists group their sizes.
std::string GroupedNumber(unsigned long long n) {
    return FormatByteCount(n);
}
} // namespace

std::string CMainFrame::GroupedSummary(std::string_view text) const {
    // The engine writes its summary with plain digits, as the command line prints it; the
    // window says the same words with its own digits, and keeps what the engine added.
    const CResultStore& store = m_pEngine->Store();
    const auto nTargets = static_cast<unsigned long long>(store.m_nTargetEntries);
    const auto nSources = static_cast<unsigned long long>(store.m_nSourceEntries);
    const std::string strPlain = TovText::SummaryText(nTargets, nSources);
    if (!text.starts_with(strPlain))
        return std::string(text);
    return TovText::SummaryText(nTargets, nSources, GroupedNumber) +
           std::string(text.substr(strPlain.size()));
}

void CMainFrame::CreateSearch() {
    m_pEngine = std::make_unique<CSearchEngine>(*this, m_pOptionsTab->m_pOptionsPage->m_options,
                                                m_pOptionsTab->m_pIncludePage->m_state,
                                                m_pOptionsTab->m_pExcludePage->m_state);
    m_pSourceModel =
        std::make_unique<CFileListModel>(m_pEngine->Store(), CFileListModel::EList::Source);
    m_pTargetModel =
        std::make_unique<CFileListModel>(m_pEngine->Store(), CFileListModel::EList::Target);
    // The window always keeps the files without a match, so that the view can be switched
    // after a run; it costs a flag per source and four bytes per such file.
    m_pEngine->SetKeepUnmatched(true);
    m_pUnmatchedModel =
        std::make_unique<CFileListModel>(m_pEngine->Store(), CFileListModel::EList::Unmatched);
    m_pEmptyModel = std::make_unique<CFileListModel>(m_emptyStore, CFileListModel::EList::Target);
    m_pRightSourceView->SetModel(m_pSourceModel.get());
    m_pRightTargetView->SetModel(m_pTargetModel.get());
    // Status pane 1 tells of a run and of the checks; until then it has nothing to say.
    SetPaneText(1, QString());
    // Every command that empties the results (Reset among them) empties the files without a
    // match: once it has returned, the captions drop what they said of the old results.
    connect(
        m_pUnmatchedModel.get(), &QAbstractItemModel::modelReset, this,
        [this] { UpdateCaptions(); }, Qt::QueuedConnection);
}

bool CMainFrame::IsRunning() const {
    return m_pEngine != nullptr && !m_pEngine->IsIdle();
}

void CMainFrame::OnStartStop() {
    // The button is disabled while a delete, move or copy runs; a click or a key queued before
    // that must not start a search, which frees the entries the command works on.
    if (m_bFileOperation)
        return;
    if (IsRunning()) {
        // A press on Stop, from inside the run's event processing: the run asks at its next
        // yield step.
        m_pEngine->RequestStop();
        return;
    }
    const CSearchRoots roots{SourceTree().CheckedRoots(), TargetTree().CheckedRoots()};
    // A search within results keeps the roots of the run it narrows.
    if (!m_pOptionsTab->m_pOptionsPage->m_options.m_bSearchWithinResults) {
        // A tree without a check is refused before any search, by name: "No files in the
        // source!" would send the user looking for files in folders never given.
        for (const std::int32_t nSide : {SourceSide, TargetSide}) {
            if (!(nSide == SourceSide ? roots.source : roots.target).empty())
                continue;
            TovMessageBox::Refuse(this, nSide == SourceSide
                                            ? QString::fromLatin1(CheckSourceFirst)
                                            : QString::fromLatin1(CheckTargetFirst));
            FocusTree(nSide);
            return;
        }
        m_arrRunSourceRoots = roots.source;
    }
    try {
        m_pEngine->OnStartStop(roots);
    } catch (const std::bad_alloc&) {
        // The engine ends a run that runs out of memory itself; whatever still gets here
        // must not end the program through the event loop.
        TovMessageBox::Refuse(this, QStringLiteral("There was not enough memory to finish the "
                                                   "search."));
    }
    UpdateCommandStates();
    if (m_bCloseAfterRun) {
        m_bCloseAfterRun = false;
        // Queued: this handler runs inside the Start button's click, which must not outlive
        // the window it belongs to.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void CMainFrame::closeEvent(QCloseEvent* pEvent) {
    // A delete, move or copy holds the stack below this call and cannot stop in the middle of
    // a file: on Yes it stops after the current one and the window goes once it has ended; on
    // No both go on.
    if (m_bFileOperation) {
        pEvent->ignore();
        if (m_bCloseAfterOperation)
            return;
        // Above the progress window (or a question of the command), not behind it.
        QWidget* pOwner = QApplication::activeModalWidget();
        if (TovMessageBox::Ask(pOwner != nullptr ? pOwner : this,
                               QStringLiteral("The checked files are still being worked on. Stop "
                                              "after the current file and close the window?")))
            m_bCloseAfterOperation = true;
        return;
    }
    if (!IsRunning()) {
        QMainWindow::closeEvent(pEvent);
        return;
    }
    // The run holds the stack below this call: the window can go only after it has returned.
    pEvent->ignore();
    if (m_bCloseAfterRun)
        return;
    if (!TovMessageBox::Ask(this, QString::fromUtf8(TovText::InterruptQuestion)))
        return;
    m_bCloseAfterRun = true;
    m_bInterruptConfirmed = true;
    m_pEngine->RequestStop();
}

void CMainFrame::OnRunStarting() {
    // From now on an empty list means nothing found (yet), not nothing asked.
    for (CTovRightView* pView : {static_cast<CTovRightView*>(m_pRightSourceView),
                                 static_cast<CTovRightView*>(m_pRightTargetView)})
        CEmptyListHint::SetWanted(pView->ListView(), false);
    m_bResetEnabled = 0;
    m_bSortablePairs = false;
    m_rowsInterval = {};
    // A run begins with empty lists; the results of the last one stay in the store until the
    // comparison begins (a stop while counting keeps them, to be narrowed).
    m_pSourceModel->Clear();
    m_pTargetModel->Clear();
    m_pUnmatchedModel->Clear();
    m_pRightSourceView->EnableSorting(false);
    m_pRightTargetView->EnableSorting(false);
    SourceTree().EnableInput(false);
    TargetTree().EnableInput(false);
    UpdateCommandStates();
}

void CMainFrame::OnRunStateChanged(bool bRunning) {
    m_pStartBar->StartButton()->setText(bRunning ? QStringLiteral("Stop")
                                                 : QStringLiteral("Start"));
    m_pOptionsTab->EnableOptions(!bRunning);
    UpdateCaptions();
    if (!bRunning) {
        SetPaneText(0, QStringLiteral("Ready"));
        UpdateCheckedPane();
        m_bResetEnabled = 1;
        m_bInterruptConfirmed = false;
        if (m_bFocusNamePending) {
            m_bFocusNamePending = false;
            m_pOptionsTab->m_pOptionsPage->Box(CSearchOptions::Name)
                ->setFocus(Qt::OtherFocusReason);
        }
    }
    UpdateCommandStates();
}

void CMainFrame::OnRunEnded() {
    SourceTree().EnableInput(true);
    TargetTree().EnableInput(true);
}

void CMainFrame::OnNoCriterion() {
    m_pOptionsTab->m_pTabCtrl->setCurrentWidget(m_pOptionsTab->m_pOptionsPage);
    // The options are still disabled here; Name takes the focus when they come back.
    m_bFocusNamePending = true;
}

void CMainFrame::FocusTree(std::int32_t nSide) {
    CFolderTreeCtrl& tree = nSide == TargetSide ? TargetTree() : SourceTree();
    tree.setFocus(Qt::OtherFocusReason);
}

void CMainFrame::OnCompareStarting() {
    ResetRelationMode();
    m_pRightSourceView->ShowStatusLine(true);
    m_pRightTargetView->ShowStatusLine(true);
    m_pRightSourceView->m_wndStatusLine.setAccessibleName(QStringLiteral("Source file compared"));
    m_pRightTargetView->m_wndStatusLine.setAccessibleName(QStringLiteral("Target file compared"));
    ShowProgress();
    UpdateCommandStates();
}

void CMainFrame::OnCompareFinished() {
    // What was recorded after the last event processing.
    TakeNewRows();
    HideProgress();
    SetPaneText(1, QString());
    m_pRightSourceView->ShowStatusLine(false);
    m_pRightTargetView->ShowStatusLine(false);
    m_pRightSourceView->m_wndStatusLine.clear();
    m_pRightTargetView->m_wndStatusLine.clear();
}

void CMainFrame::OnRunCompleted(std::int64_t nSourceEntries, std::int64_t nTargetEntries) {
    (void)nTargetEntries;
    TakeNewRows();
    m_bSortablePairs = nSourceEntries > 0;
    if (m_bSortablePairs)
        m_pRightTargetView->EnableSorting(true);
    m_pRightSourceView->EnableSorting(IsSourceSortAllowed());
    m_pOptionsTab->m_pOptionsPage->UpdateSearchWithinResults(m_pSourceModel->rowCount(),
                                                             m_pTargetModel->rowCount());
    UpdateCommandStates();
}

void CMainFrame::SetStatusText(std::string_view text) {
    SetPaneText(0, FromBytes(text));
}

void CMainFrame::SetProgressText(std::string_view text) {
    SetPaneText(1, FromBytes(text));
}

void CMainFrame::SetProgress(int nPosition) {
    if (m_bProgressCreated && m_pProgress != nullptr)
        static_cast<CRunProgressBar*>(m_pProgress)->SetPending(nPosition);
}

void CMainFrame::SetStatusLines(std::string_view sourcePath, std::string_view targetPath) {
    m_pRightSourceView->m_wndStatusLine.setText(FromBytes(sourcePath));
    m_pRightTargetView->m_wndStatusLine.setText(FromBytes(targetPath));
}

void CMainFrame::TakeNewRows() {
    m_pSourceModel->TakeNewRows();
    m_pTargetModel->TakeNewRows();
    m_pUnmatchedModel->TakeNewRows();
}

void CMainFrame::PumpMessages() {
    // One insertion per list for all rows since the last batch, so that a million pairs cost
    // the views a few hundred updates rather than a million. A view lays out all its rows again
    // after an insertion, which takes milliseconds at a million rows: the batches come at most
    // as often as keeps that below a tenth of the run, so that a run with many pairs is not
    // spent on layouts. Events are processed at every step all the same.
    const auto started = std::chrono::steady_clock::now();
    const bool bTakeRows = started - m_rowsTakenAt >= m_rowsInterval;
    if (bTakeRows)
        TakeNewRows();
    if (m_bProgressCreated && m_pProgress != nullptr)
        static_cast<CRunProgressBar*>(m_pProgress)->ShowPending();
    // The only place where the window processes events of its own accord: the run holds the
    // thread between these steps.
    QCoreApplication::processEvents(QEventLoop::AllEvents, PumpBoundMs);
    if (bTakeRows) {
        m_rowsTakenAt = std::chrono::steady_clock::now();
        // The events may have held a menu or a dialog open: that says nothing of the views.
        m_rowsInterval = std::min<std::chrono::steady_clock::duration>(
            (m_rowsTakenAt - started) * RowsWaitPerCost, MaxRowsInterval);
    }
}

bool CMainFrame::AskInterrupt() {
    if (m_bInterruptConfirmed) {
        // Asked already, when the window was to be closed.
        m_bInterruptConfirmed = false;
        return true;
    }
    return TovMessageBox::Ask(this, QString::fromUtf8(TovText::InterruptQuestion));
}

void CMainFrame::ShowMessage(EMessageKind kind, std::string_view text) {
    switch (kind) {
    case EMessageKind::Stop:
        // A refusal ends the run before it has begun: the button must not offer to stop it
        // while the box is up.
        m_pStartBar->StartButton()->setText(QStringLiteral("Start"));
        TovMessageBox::Refuse(this, FromBytes(text));
        return;
    case EMessageKind::Information: {
        // The window goes as soon as the run has returned; a summary would hold it up.
        if (m_bCloseAfterRun)
            return;
        QString strText = FromBytes(GroupedSummary(text));
        if (const std::string strUnreadable = TovText::UnreadableText(
                m_pEngine->m_nUnreadableFolders, m_pEngine->m_nUnreadableFiles, GroupedNumber);
            !strUnreadable.empty())
            strText += QLatin1Char('\n') + QString::fromStdString(strUnreadable);
        if (m_pEngine->KeepsUnmatched())
            strText +=
                QLatin1Char('\n') + QString::fromStdString(TovText::UnmatchedText(
                                        m_pEngine->Store().m_nUnmatchedSources, GroupedNumber));
        if (m_pEngine->Store().m_bIncomplete)
            strText += QLatin1Char('\n') + QString::fromLatin1(TovText::StoppedIncomplete);
        const std::vector<std::string>& errors = m_pEngine->m_arrReadErrors;
        if (errors.empty()) {
            TovMessageBox::Show(this, QMessageBox::Information, strText);
            return;
        }
        // What could not be read, path and reason, the first ones of a long list.
        QString strDetails;
        const std::uint64_t nErrors =
            m_pEngine->m_nUnreadableFolders + m_pEngine->m_nUnreadableFiles;
        if (nErrors > errors.size())
            strDetails = QStringLiteral("The first %1 of %2 are listed.\n")
                             .arg(QString::fromStdString(GroupedNumber(errors.size())),
                                  QString::fromStdString(GroupedNumber(nErrors)));
        for (const std::string& error : errors)
            strDetails += FromBytes(error) + QLatin1Char('\n');
        strDetails.chop(1);
        TovMessageBox::ShowWithDetails(this, QMessageBox::Information, strText, strDetails);
        return;
    }
    }
}

void CMainFrame::ShowProgress() {
    if (!m_bProgressCreated || m_pProgress == nullptr) {
        m_pProgress = new CRunProgressBar(m_pStatusBar);
        m_pProgress->setObjectName(QStringLiteral("searchProgress"));
        m_pProgress->setAccessibleName(QStringLiteral("Search progress"));
        m_pProgress->setRange(0, ProgressRange);
        m_pProgress->setTextVisible(false);
        m_bProgressCreated = 1;
    }
    static_cast<CRunProgressBar*>(m_pProgress)->SetPending(-1);
    m_pProgress->setValue(0);
    m_pProgress->show();
    PlaceProgressBar();
}

void CMainFrame::HideProgress() {
    if (m_bProgressCreated && m_pProgress != nullptr)
        m_pProgress->hide();
}
