// The view of the source files that have no similar file in the target: the switch that shows
// them in the source list (and nothing in the target list), the source list's context menu, and
// the export of what the lists show.

#include "mainwnd/MainFrame.h"

#include "engine/ResultExport.h"
#include "engine/SearchEngine.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "results/FileListModel.h"
#include "ui/MessageBox.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QTreeView>

#include <string>
#include <vector>

namespace {
const char* const SourceCaption = "Similar files in source";
const char* const TargetCaption = "Similar files in target";
const char* const UnmatchedCaption = "Files in source without a match";
} // namespace

void CMainFrame::OnShowUnmatched() {
    m_bShowUnmatched = !m_bShowUnmatched;
    ApplyResultView();
    UpdateCommandStates();
}

void CMainFrame::ApplyResultView() {
    const CTovRightView::CBulkChange sourceChange(*m_pRightSourceView);
    const CTovRightView::CBulkChange targetChange(*m_pRightTargetView);
    if (m_bShowUnmatched) {
        m_pRightSourceView->SetModel(m_pUnmatchedModel.get());
        m_pRightSourceView->SetCaption(QString::fromLatin1(UnmatchedCaption));
        m_pRightTargetView->SetModel(m_pEmptyModel.get());
    } else {
        m_pRightSourceView->SetModel(m_pSourceModel.get());
        m_pRightSourceView->SetCaption(QString::fromLatin1(SourceCaption));
        m_pRightTargetView->SetModel(m_pTargetModel.get());
    }
    m_pRightTargetView->SetCaption(QString::fromLatin1(TargetCaption));
    if (!IsRunning())
        m_pRightSourceView->EnableSorting(IsSourceSortAllowed());
}

bool CMainFrame::IsSourceSortAllowed() const {
    // The similar files sort after a run that found pairs; the files without a match whenever
    // there are some, even when no file had a match at all.
    if (m_bShowUnmatched)
        return m_pUnmatchedModel->rowCount() > 0;
    return m_bSortablePairs;
}

CFileListModel& CMainFrame::CheckedListModel() const {
    return m_bShowUnmatched ? *m_pUnmatchedModel : *m_pTargetModel;
}

CTovRightView& CMainFrame::CheckedListView() const {
    if (m_bShowUnmatched)
        return *m_pRightSourceView;
    return *m_pRightTargetView;
}

void CMainFrame::OnSourceContextMenu(const QPoint& point) {
    using namespace TovCommand;
    UpdateCommandStates();
    QMenu menu(this);
    menu.addAction(Action(ShowUnmatched));
    if (m_bShowUnmatched) {
        constexpr int Separator = -1;
        const int commands[] = {Separator,    CheckAll,      RemoveChecks,
                                Separator,    CheckSelected, UncheckSelected,
                                InvertChecks, Separator,     CopyUnmatched};
        for (const int nCommand : commands) {
            if (nCommand == Separator)
                menu.addSeparator();
            else
                menu.addAction(Action(nCommand));
        }
    }
    menu.exec(m_pRightSourceView->ListView()->viewport()->mapToGlobal(point));
}

void CMainFrame::OnExportResults() {
    if (IsRunning() || m_bFileOperation)
        return;
    std::string path;
    if (m_exportChooser) {
        path = m_exportChooser();
    } else {
        QString strFilter;
        const QString strPath = QFileDialog::getSaveFileName(
            this, QStringLiteral("Export Results"), QDir::homePath(),
            QStringLiteral("CSV files (*.csv);;JSON files (*.json)"), &strFilter);
        if (!strPath.isEmpty()) {
            // The dialog adds no extension of its own: the chosen type gives it.
            QString strFile = strPath;
            const bool bJson = strFilter.startsWith(QLatin1String("JSON"));
            if (QFileInfo(strFile).suffix().isEmpty())
                strFile += bJson ? QStringLiteral(".json") : QStringLiteral(".csv");
            path = QFile::encodeName(strFile).toStdString();
        }
    }
    if (path.empty())
        return;
    const bool bJson = path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
    const EExportFormat format = bJson ? EExportFormat::Json : EExportFormat::Csv;

    // What the lists show, in their order: the files without a match, or the target rows
    // with their sources.
    std::string strError;
    bool bWritten = false;
    if (m_bShowUnmatched) {
        std::vector<const CFileEntry*> files;
        files.reserve(static_cast<std::size_t>(m_pUnmatchedModel->rowCount()));
        for (int nRow = 0; nRow < m_pUnmatchedModel->rowCount(); ++nRow)
            files.push_back(m_pUnmatchedModel->Entry(nRow));
        bWritten = ExportFilesToFile(path, files, format, strError);
    } else {
        const CResultStore& store = m_pEngine->Store();
        std::vector<CExportPair> pairs;
        pairs.reserve(static_cast<std::size_t>(m_pTargetModel->rowCount()));
        for (int nRow = 0; nRow < m_pTargetModel->rowCount(); ++nRow) {
            const CFileEntry* pTarget = m_pTargetModel->Entry(nRow);
            const auto nSource = static_cast<std::size_t>(pTarget->m_nSourceNumber);
            if (nSource < store.m_arrSources.size())
                pairs.push_back({store.m_arrSources[nSource].get(), pTarget});
        }
        bWritten = ExportPairsToFile(path, pairs, format, strError);
    }
    if (!bWritten)
        TovMessageBox::Show(
            this, QMessageBox::Warning,
            CFileListModel::DisplayText("The results could not be exported:\n" + strError),
            QMessageBox::Ok);
}
