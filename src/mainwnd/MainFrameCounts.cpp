// The counts the window shows: each list's caption carries its number of rows
// (UpdateCaptions), and status pane 1 the checked rows and files while no run uses it.
//
// Both follow signals the models send once per batch, reset or check command, and only set a
// label's text: no row of a list is drawn again for them.

#include "mainwnd/MainFrame.h"

#include "mainwnd/CommandIds.h"
#include "platform/Numbers.h"
#include "results/FileListModel.h"

#include <QAction>

namespace {
/// A count grouped as the lists group sizes.
QString CountText(std::int64_t nCount) {
    return QString::fromStdString(FormatByteCount(static_cast<std::uint64_t>(nCount)));
}

/// "1 row", "3 rows"; the same for "file".
QString Counted(std::int64_t nCount, const char* pszOne, const char* pszMany) {
    return CountText(nCount) + QLatin1Char(' ') +
           QString::fromLatin1(nCount == 1 ? pszOne : pszMany);
}
} // namespace

void CMainFrame::ConnectCounts() {
    for (CFileListModel* pModel :
         {m_pSourceModel.get(), m_pTargetModel.get(), m_pUnmatchedModel.get()}) {
        connect(pModel, &QAbstractItemModel::modelReset, this, &CMainFrame::UpdateCaptions);
        connect(pModel, &QAbstractItemModel::rowsInserted, this, &CMainFrame::UpdateCaptions);
        connect(pModel, &QAbstractItemModel::rowsRemoved, this, &CMainFrame::UpdateCaptions);
    }
    for (CFileListModel* pModel : {m_pTargetModel.get(), m_pUnmatchedModel.get()})
        connect(pModel, &CFileListModel::CheckedCountChanged, this,
                &CMainFrame::UpdateCheckedPane);
    // The switch changes which list the checks are counted in; its handler has run by now.
    connect(Action(TovCommand::ShowUnmatched), &QAction::triggered, this,
            &CMainFrame::UpdateCheckedPane);
    UpdateCaptions();
    UpdateCheckedPane();
}

void CMainFrame::UpdateCheckedPane() {
    // During a run the pane shows what the run is doing; the end of the run brings this back.
    if (IsRunning() || m_pTargetModel == nullptr || m_pUnmatchedModel == nullptr)
        return;
    const CFileListModel& model = CheckedListModel();
    const std::int64_t nRows = model.CheckedCount();
    QString strText;
    if (nRows > 0 && m_bShowUnmatched)
        strText = Counted(nRows, "file checked", "files checked");
    else if (nRows > 0)
        strText = Counted(nRows, "row checked", "rows checked") + QStringLiteral(", ") +
                  Counted(model.CheckedFileCount(), "file", "files");
    SetPaneText(1, strText);
}
