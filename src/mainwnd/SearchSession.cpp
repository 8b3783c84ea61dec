// The searches of the window: the engine and its store, the models of the lists, the Start and
// Reset commands, and the engine's host for a run (its texts, progress, questions and messages,
// and the yield step).

#include "mainwnd/SearchSession.h"

#include "engine/DigestCache.h"
#include "engine/Messages.h"
#include "engine/SearchEngine.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/EmptyListHint.h"
#include "mainwnd/MainFrame.h"
#include "mainwnd/ResultViews.h"
#include "mainwnd/StartBar.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "options/ExcludePage.h"
#include "options/IncludePage.h"
#include "options/OptionsPage.h"
#include "options/OptionsTabDlg.h"
#include "platform/Numbers.h"
#include "results/BackupCheckWindow.h"
#include "results/CatalogueCommands.h"
#include "results/FileListModel.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "ui/MessageBox.h"
#include "ui/OwnerDrawTabCtrl.h"
#include "ui/WaitCursor.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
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

/// The counts of the window's texts, grouped as the lists group their sizes.
std::string GroupedNumber(unsigned long long n) {
    return FormatByteCount(n);
}
} // namespace

std::string CSearchSession::GroupedSummary(std::string_view text) const {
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

CSearchSession::CSearchSession(CMainFrame& frame) : m_frame(frame) {
    COptionsTabDlg& options = frame.OptionsTab();
    m_pEngine = std::make_unique<CSearchEngine>(*this, options.m_pOptionsPage->m_options,
                                                options.m_pIncludePage->m_state,
                                                options.m_pExcludePage->m_state);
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
    frame.RightSourceView().SetModel(m_pSourceModel.get());
    frame.RightTargetView().SetModel(m_pTargetModel.get());
}

CSearchSession::~CSearchSession() = default;

bool CSearchSession::IsRunning() const {
    return m_pEngine != nullptr && !m_pEngine->IsIdle();
}

void CSearchSession::OnStartStop() {
    // The button is disabled while a delete, move or copy runs; a click or a key queued before
    // that must not start a search, which frees the entries the command works on.
    if (!m_frame.Allows(TovCommand::StartStop))
        return;
    if (IsRunning()) {
        // A press on Stop, from inside the run's event processing: the run asks at its next
        // yield step.
        m_pEngine->RequestStop();
        return;
    }
    const CSearchRoots roots{m_frame.SourceTree().CheckedRoots(),
                             m_frame.TargetTree().CheckedRoots()};
    // A search within results keeps the roots of the run it narrows.
    if (!m_frame.OptionsTab().m_pOptionsPage->m_options.m_bSearchWithinResults) {
        // A tree without a check is refused before any search, by name: "No files in the
        // source!" would send the user looking for files in folders never given.
        for (const std::int32_t nSide : {SourceSide, TargetSide}) {
            if (!(nSide == SourceSide ? roots.source : roots.target).empty())
                continue;
            TovMessageBox::Refuse(&m_frame, nSide == SourceSide
                                                ? QString::fromLatin1(CheckSourceFirst)
                                                : QString::fromLatin1(CheckTargetFirst));
            FocusTree(nSide);
            return;
        }
        m_arrRunSourceRoots = roots.source;
    }
    // The engine looks up what it would read only while the option is on; turned off, the
    // next run reads every file and remembers nothing.
    const CSearchOptions& options = m_frame.OptionsTab().m_pOptionsPage->m_options;
    m_pEngine->SetDigestCache(options.m_bContent && options.m_bRememberContents
                                  ? RememberedContents()
                                  : nullptr);
    try {
        m_pEngine->OnStartStop(roots);
    } catch (const std::bad_alloc&) {
        // The engine ends a run that runs out of memory itself; whatever still gets here
        // must not end the program through the event loop.
        TovMessageBox::Refuse(&m_frame, QStringLiteral("There was not enough memory to finish the "
                                                       "search."));
    }
    m_frame.UpdateCommandStates();
    ShowCacheMessages();
    if (m_bCloseAfterRun) {
        m_bCloseAfterRun = false;
        // Queued: this handler runs inside the Start button's click, which must not outlive
        // the window it belongs to.
        QMetaObject::invokeMethod(&m_frame, &QWidget::close, Qt::QueuedConnection);
    }
}

void CSearchSession::OnCheckBackup() {
    if (!m_frame.Allows(TovCommand::CheckBackup))
        return;
    COptionsTabDlg& options = m_frame.OptionsTab();
    CFilterSettings include;
    CFilterSettings exclude;
    options.m_pIncludePage->m_state.Snapshot(include);
    options.m_pExcludePage->m_state.Snapshot(exclude);
    CBackupCheckWindow::Open(&m_frame, m_frame.SourceTree().CheckedRoots(),
                             m_frame.TargetTree().CheckedRoots(),
                             options.m_pOptionsPage->m_options.m_leftOut, include, exclude);
}

void CSearchSession::OnSaveCatalogue() {
    if (!m_frame.Allows(TovCommand::SaveCatalogue))
        return;
    const CSearchOptions& options = m_frame.OptionsTab().m_pOptionsPage->m_options;
    TovCatalogueCommands::SaveCatalogueInteractive(
        &m_frame,
        {m_pEngine->Store().SharedTargetSet(), m_frame.TargetTree().CheckedRoots(),
         options.m_leftOut},
        options.m_bRememberContents ? RememberedContents() : nullptr);
}

void CSearchSession::OnForgetContents() {
    if (!m_frame.Allows(TovCommand::ForgetContents))
        return;
    TovCatalogueCommands::ForgetRememberedContentsInteractive(&m_frame, *RememberedContents());
    ShowCacheMessages();
}

std::shared_ptr<CDigestCache> CSearchSession::RememberedContents() {
    if (!m_pCache) {
        const CWaitCursor wait;
        m_pCache = std::make_shared<CDigestCache>();
    }
    return m_pCache;
}

void CSearchSession::ShowCacheMessages() {
    if (!m_pCache)
        return;
    QString strText;
    for (const std::string& message : m_pCache->TakeMessages()) {
        if (!strText.isEmpty())
            strText += QLatin1Char('\n');
        strText += QString::fromUtf8(message);
    }
    if (!strText.isEmpty())
        TovMessageBox::Show(&m_frame, QMessageBox::Warning, strText);
}

bool CSearchSession::MayClose() {
    if (!IsRunning())
        return true;
    // The run holds the stack below this call: the window can go only after it has returned.
    if (m_bCloseAfterRun)
        return false;
    if (!TovMessageBox::Ask(&m_frame, QString::fromUtf8(TovText::InterruptQuestion)))
        return false;
    m_bCloseAfterRun = true;
    m_bInterruptConfirmed = true;
    m_pEngine->RequestStop();
    return false;
}

void CSearchSession::OnReset() {
    // Reset frees the results: never under a run, whose yield step may let the click through,
    // nor under a file command, which holds the entries of the rows.
    if (!m_frame.Allows(TovCommand::Reset))
        return;
    const CWaitCursor wait;
    m_frame.SourceTree().ClearChecks();
    m_frame.TargetTree().ClearChecks();
    // Every list, shown or not (the files without a match may be on view), is emptied before
    // the store frees the results, which it would tell them of in any case; without rows
    // nothing is sorted.
    {
        const CTovRightView::CBulkChange sourceBulk(m_frame.RightSourceView());
        const CTovRightView::CBulkChange targetBulk(m_frame.RightTargetView());
        for (CFileListModel* pModel :
             {m_pSourceModel.get(), m_pTargetModel.get(), m_pUnmatchedModel.get()})
            pModel->Clear();
        m_frame.RightSourceView().EnableSorting(false);
        m_frame.RightTargetView().EnableSorting(false);
    }
    m_bSortablePairs = false;
    m_frame.OptionsTab().Reset();
    m_pEngine->Store().ClearResults();
    m_frame.Views().ResetRelationMode();
    for (CTovRightView* pView : {static_cast<CTovRightView*>(&m_frame.RightSourceView()),
                                 static_cast<CTovRightView*>(&m_frame.RightTargetView())})
        CEmptyListHint::SetWanted(pView->ListView(), true);
    m_frame.UpdateCommandStates();
}

void CSearchSession::OnRunStarting() {
    // From now on an empty list means nothing found (yet), not nothing asked.
    for (CTovRightView* pView : {static_cast<CTovRightView*>(&m_frame.RightSourceView()),
                                 static_cast<CTovRightView*>(&m_frame.RightTargetView())})
        CEmptyListHint::SetWanted(pView->ListView(), false);
    m_bSortablePairs = false;
    m_rowsInterval = {};
    // A run begins with empty lists; the results of the last one stay in the store until the
    // comparison begins (a stop while counting keeps them, to be narrowed).
    m_pSourceModel->Clear();
    m_pTargetModel->Clear();
    m_pUnmatchedModel->Clear();
    m_frame.RightSourceView().EnableSorting(false);
    m_frame.RightTargetView().EnableSorting(false);
    m_frame.SourceTree().EnableInput(false);
    m_frame.TargetTree().EnableInput(false);
    m_frame.UpdateCommandStates();
}

void CSearchSession::OnRunStateChanged(bool bRunning) {
    m_frame.StartBar().StartButton()->setText(bRunning ? QStringLiteral("Stop")
                                                       : QStringLiteral("Start"));
    m_frame.OptionsTab().EnableOptions(!bRunning);
    m_frame.Views().UpdateCaptions();
    if (!bRunning) {
        m_frame.SetPaneText(0, QStringLiteral("Ready"));
        m_frame.Views().UpdateCheckedPane();
        m_bInterruptConfirmed = false;
        if (m_bFocusNamePending) {
            m_bFocusNamePending = false;
            m_frame.OptionsTab()
                .m_pOptionsPage->Box(CSearchOptions::Name)
                ->setFocus(Qt::OtherFocusReason);
        }
    }
    m_frame.UpdateCommandStates();
}

void CSearchSession::OnRunEnded() {
    m_frame.SourceTree().EnableInput(true);
    m_frame.TargetTree().EnableInput(true);
}

void CSearchSession::OnNoCriterion() {
    m_frame.OptionsTab().m_pTabCtrl->setCurrentWidget(m_frame.OptionsTab().m_pOptionsPage);
    // The options are still disabled here; Name takes the focus when they come back.
    m_bFocusNamePending = true;
}

void CSearchSession::FocusTree(std::int32_t nSide) {
    CFolderTreeCtrl& tree = nSide == TargetSide ? m_frame.TargetTree() : m_frame.SourceTree();
    tree.setFocus(Qt::OtherFocusReason);
}

void CSearchSession::OnCompareStarting() {
    m_frame.Views().ResetRelationMode();
    m_frame.RightSourceView().ShowStatusLine(true);
    m_frame.RightTargetView().ShowStatusLine(true);
    m_frame.RightSourceView().m_wndStatusLine.setAccessibleName(
        QStringLiteral("Source file compared"));
    m_frame.RightTargetView().m_wndStatusLine.setAccessibleName(
        QStringLiteral("Target file compared"));
    m_frame.ShowProgress();
    m_frame.UpdateCommandStates();
}

void CSearchSession::OnCompareFinished() {
    // What was recorded after the last event processing.
    TakeNewRows();
    m_frame.HideProgress();
    m_frame.SetPaneText(1, QString());
    m_frame.RightSourceView().ShowStatusLine(false);
    m_frame.RightTargetView().ShowStatusLine(false);
    m_frame.RightSourceView().m_wndStatusLine.clear();
    m_frame.RightTargetView().m_wndStatusLine.clear();
}

void CSearchSession::OnRunCompleted(std::int64_t nSourceEntries, std::int64_t nTargetEntries) {
    (void)nTargetEntries;
    TakeNewRows();
    m_bSortablePairs = nSourceEntries > 0;
    if (m_bSortablePairs)
        m_frame.RightTargetView().EnableSorting(true);
    m_frame.RightSourceView().EnableSorting(m_frame.Views().IsSourceSortAllowed());
    m_frame.OptionsTab().m_pOptionsPage->UpdateSearchWithinResults(m_pSourceModel->rowCount(),
                                                                   m_pTargetModel->rowCount());
    m_frame.UpdateCommandStates();
}

void CSearchSession::SetStatusText(std::string_view text) {
    m_frame.SetPaneText(0, FromBytes(text));
}

void CSearchSession::SetProgressText(std::string_view text) {
    m_frame.SetPaneText(1, FromBytes(text));
}

void CSearchSession::SetProgress(int nPosition) {
    m_frame.SetPendingProgress(nPosition);
}

void CSearchSession::SetStatusLines(std::string_view sourcePath, std::string_view targetPath) {
    m_frame.RightSourceView().m_wndStatusLine.setText(FromBytes(sourcePath));
    m_frame.RightTargetView().m_wndStatusLine.setText(FromBytes(targetPath));
}

void CSearchSession::TakeNewRows() {
    m_pSourceModel->TakeNewRows();
    m_pTargetModel->TakeNewRows();
    m_pUnmatchedModel->TakeNewRows();
}

void CSearchSession::PumpMessages() {
    // One insertion per list for all rows since the last batch, so that a million pairs cost
    // the views a few hundred updates rather than a million. A view lays out all its rows again
    // after an insertion, which takes milliseconds at a million rows: the batches come at most
    // as often as keeps that below a tenth of the run, so that a run with many pairs is not
    // spent on layouts. Events are processed at every step all the same.
    const auto started = std::chrono::steady_clock::now();
    const bool bTakeRows = started - m_rowsTakenAt >= m_rowsInterval;
    if (bTakeRows)
        TakeNewRows();
    m_frame.ShowPendingProgress();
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

bool CSearchSession::AskInterrupt() {
    if (m_bInterruptConfirmed) {
        // Asked already, when the window was to be closed.
        m_bInterruptConfirmed = false;
        return true;
    }
    return TovMessageBox::Ask(&m_frame, QString::fromUtf8(TovText::InterruptQuestion));
}

void CSearchSession::ShowMessage(EMessageKind kind, std::string_view text) {
    switch (kind) {
    case EMessageKind::Stop:
        // A refusal ends the run before it has begun: the button must not offer to stop it
        // while the box is up.
        m_frame.StartBar().StartButton()->setText(QStringLiteral("Start"));
        TovMessageBox::Refuse(&m_frame, FromBytes(text));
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
            TovMessageBox::Show(&m_frame, QMessageBox::Information, strText);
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
        TovMessageBox::ShowWithDetails(&m_frame, QMessageBox::Information, strText, strDetails);
        return;
    }
    }
}
