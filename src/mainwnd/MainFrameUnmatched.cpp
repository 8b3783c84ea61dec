// The view of the source files that have no similar file in the target: the switch that shows
// them in the source list (and nothing in the target list), the source list's context menu, and
// the export of what the lists show.

#include "mainwnd/MainFrame.h"

#include "engine/ResultExport.h"
#include "engine/SearchEngine.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "platform/FileSystem.h"
#include "platform/Numbers.h"
#include "results/FileListModel.h"
#include "ui/MessageBox.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QTreeView>

#include <fcntl.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {
const char* const SourceCaption = "Similar files in source";
const char* const TargetCaption = "Similar files in target";
const char* const UnmatchedCaption = "Files in source without a match";
/// Added to the captions when the results are incomplete, and to the files without a match
/// when source folders could not be read (the files below them are missing from the list).
const char* const IncompleteMark = "incomplete";
const char* const UnreadableSourceMark = "some source folders could not be read";
/// What the empty target list says while the files without a match take the source list.
const char* const UnmatchedTargetHint =
    "The target list is empty while the files without a match are shown.";
const QString UnmatchedHintName = QStringLiteral("unmatchedTargetHint");

/// Paints, in a list without rows, the text its frame gives (while the text is not empty) in
/// place of the list's own hint, which would send the user to Start. It watches the list's
/// viewport after that hint does, so it sees each paint event first, and takes it: an empty
/// list paints nothing but the background, which Qt has filled already.
class CListHintOverride final : public QObject {
public:
    CListHintOverride(QAbstractItemView* pView, std::function<QString()> text)
        : QObject(pView->viewport()), m_pView(pView), m_text(std::move(text)) {
        setObjectName(UnmatchedHintName);
        pView->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        QWidget* pViewport = m_pView->viewport();
        if (pEvent->type() != QEvent::Paint || pWatched != pViewport ||
            m_pView->model() == nullptr || m_pView->model()->rowCount() != 0)
            return QObject::eventFilter(pWatched, pEvent);
        const QString strText = m_text();
        if (strText.isEmpty())
            return QObject::eventFilter(pWatched, pEvent);
        QPainter painter(pViewport);
        painter.setPen(pViewport->palette().color(QPalette::PlaceholderText));
        const int nMargin = pViewport->fontMetrics().height();
        painter.drawText(pViewport->rect().adjusted(nMargin, nMargin, -nMargin, -nMargin),
                         Qt::AlignCenter | Qt::TextWordWrap, strText);
        return true;
    }

private:
    // not owned: the list, whose viewport owns this object
    QAbstractItemView* m_pView;
    std::function<QString()> m_text;
};

/// The name an export is written to, from the file dialog's answer, and in `format` the format
/// it is written in. A name without an ending gets the one of the type chosen in the dialog
/// (which adds none of its own); a name ending in ".csv" or ".json", in any case, is written
/// in that format whatever the type chosen, and any other ending in the type chosen. A dot
/// that starts the name makes a hidden file, not an ending; a name that ends in a dot gets
/// the ending after it. An empty name (a trailing "/"), "." and ".." stay as they are, for
/// the export to refuse as folders.
std::string CompletedExportPath(const CMainFrame::CExportChoice& choice, EExportFormat& format) {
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

void CMainFrame::OnShowUnmatched() {
    m_bShowUnmatched = !m_bShowUnmatched;
    ApplyResultView();
    UpdateCommandStates();
}

QString CMainFrame::EmptyTargetListText() const {
    return m_bShowUnmatched ? QString::fromLatin1(UnmatchedTargetHint) : QString();
}

void CMainFrame::ApplyResultView() {
    const CTovRightView::CBulkChange sourceChange(*m_pRightSourceView);
    const CTovRightView::CBulkChange targetChange(*m_pRightTargetView);
    QTreeView* pTargets = m_pRightTargetView->ListView();
    if (m_bShowUnmatched && pTargets->viewport()->findChild<QObject*>(
                                UnmatchedHintName, Qt::FindDirectChildrenOnly) == nullptr)
        new CListHintOverride(pTargets, [this] { return EmptyTargetListText(); });
    if (m_bShowUnmatched) {
        m_pRightSourceView->SetModel(m_pUnmatchedModel.get());
        m_pRightTargetView->SetModel(m_pEmptyModel.get());
    } else {
        m_pRightSourceView->SetModel(m_pSourceModel.get());
        m_pRightTargetView->SetModel(m_pTargetModel.get());
    }
    UpdateCaptions();
    if (!IsRunning())
        m_pRightSourceView->EnableSorting(IsSourceSortAllowed());
}

void CMainFrame::UpdateCaptions() {
    // A run that goes on is neither: the marks are about results that are there.
    const CResultStore& store = m_pEngine->Store();
    const bool bIdle = !IsRunning();
    const bool bIncomplete = bIdle && store.m_bIncomplete;
    // The rows the list shows come first, grouped as sizes are: "Similar files in target
    // (1 234; incomplete)".
    const auto caption = [](const char* pszCaption, const CTovRightView& view,
                            std::initializer_list<const char*> marks) {
        const int nRows = view.Model() != nullptr ? view.Model()->rowCount() : 0;
        QString strCaption = QString::fromLatin1(pszCaption) + QLatin1String(" (") +
                             QString::fromStdString(FormatByteCount(static_cast<unsigned>(nRows)));
        for (const char* pszMark : marks)
            if (pszMark != nullptr)
                strCaption += QLatin1String("; ") + QString::fromLatin1(pszMark);
        return strCaption + QLatin1Char(')');
    };
    const char* const pszIncomplete = bIncomplete ? IncompleteMark : nullptr;
    if (m_bShowUnmatched)
        m_pRightSourceView->SetCaption(caption(
            UnmatchedCaption, *m_pRightSourceView,
            {pszIncomplete,
             bIdle && store.m_nUnreadableSourceFolders > 0 ? UnreadableSourceMark : nullptr}));
    else
        m_pRightSourceView->SetCaption(
            caption(SourceCaption, *m_pRightSourceView, {pszIncomplete}));
    m_pRightTargetView->SetCaption(caption(TargetCaption, *m_pRightTargetView, {pszIncomplete}));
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
    CExportChoice choice;
    if (m_exportChooser) {
        choice = m_exportChooser();
    } else {
        // The dialog asks nothing about a file that is there: it would ask about the name as
        // typed, and the name written may have its ending added after it.
        QString strFilter;
        const QString strPath =
            QFileDialog::getSaveFileName(this, QStringLiteral("Export Results"), QDir::homePath(),
                                         QStringLiteral("CSV files (*.csv);;JSON files (*.json)"),
                                         &strFilter, QFileDialog::DontConfirmOverwrite);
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
        if (!TovMessageBox::Ask(this, strQuestion))
            return;
        existing = EExistingFile::Replace;
    }

    // What the lists show, in their order: the files without a match, or the target rows
    // with their sources.
    std::string strError;
    bool bWritten = false;
    // Every row is a stored result (the store tells the lists before one goes), so the
    // export refuses none; a pair's source is stored as long as the pair is.
    const CResultStore& store = m_pEngine->Store();
    const CFileListModel& model = m_bShowUnmatched ? *m_pUnmatchedModel : *m_pTargetModel;
    std::vector<std::uint32_t> numbers;
    numbers.reserve(static_cast<std::size_t>(model.rowCount()));
    for (int nRow = 0; nRow < model.rowCount(); ++nRow)
        numbers.push_back(static_cast<std::uint32_t>(model.NumberAt(nRow)));
    if (m_bShowUnmatched)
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
            this, QMessageBox::Warning,
            CFileListModel::DisplayText("The results could not be exported:\n" + strError),
            QMessageBox::Ok);
}
