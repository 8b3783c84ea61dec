// The frame's Undo Last Command: the journal's undo, and the one box that says what it did.

#include "mainwnd/MainFrame.h"

#include "fileops/Journal.h"
#include "results/FileListModel.h"
#include "ui/MessageBox.h"
#include "ui/WaitCursor.h"

#include <QGuiApplication>

namespace {

QString FromBytes(std::string_view text) {
    return CFileListModel::DisplayText(text);
}

/// "1 file", "3 files".
QString Files(std::size_t nCount) {
    return nCount == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(nCount);
}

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

} // namespace

void CMainFrame::OnUndoLastCommand() {
    // The action is disabled then; a shortcut queued before that must not get through.
    if (IsRunning() || m_bFileOperation)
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
            this, QMessageBox::Warning,
            QStringLiteral("The last command cannot be undone:\n%1").arg(FromBytes(strError)));
        return;
    }
    if (report.strJournal.empty()) {
        TovMessageBox::Show(this, QMessageBox::Information,
                            QStringLiteral("There is no command to undo."));
        return;
    }
    QString strText = UndoneText(report.command, report.nUndone);
    if (!bDone)
        strText += QStringLiteral("\n\nThe undo stopped: %1").arg(FromBytes(strError));
    if (report.nUndone > 0)
        // The lists showed the disk before the undo; a search shows it as it is now.
        SetPaneText(0,
                    QStringLiteral("The files are back; search again to see them in the lists."));
    if (report.failures.empty()) {
        TovMessageBox::Show(this, bDone ? QMessageBox::Information : QMessageBox::Warning, strText);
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
    TovMessageBox::ShowWithDetails(this, QMessageBox::Warning, strText, strDetails);
}
