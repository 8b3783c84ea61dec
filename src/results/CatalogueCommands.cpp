#include "results/CatalogueCommands.h"

#include "engine/Catalogue.h"
#include "engine/DigestCache.h"
#include "engine/FileSet.h"
#include "platform/FileSystem.h"
#include "platform/Numbers.h"
#include "results/FileListModel.h"
#include "ui/MessageBox.h"
#include "ui/ProgressDlg.h"
#include "ui/WaitCursor.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace TovCatalogueCommands {

namespace {

QString FromBytes(std::string_view text) {
    return CFileListModel::DisplayText(text);
}

QString Files(std::uint64_t n) {
    return QString::fromStdString(FormatByteCount(n)) +
           (n == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

SavePathChooser& Chooser() {
    static SavePathChooser s_chooser;
    return s_chooser;
}

/// How often the window looks at the writing thread.
constexpr std::chrono::milliseconds PollInterval{50};
/// Folders named in a question; the rest are counted.
constexpr std::size_t MaxFoldersNamed = 5;

/// One writing of a catalogue and what it reports, shared by the window and the thread that
/// writes: the thread holds it until it returns, so that a thread the window gave up on
/// touches nothing freed.
struct CCatalogueJob {
    std::string strPath;
    /// Written when set; else `roots` are walked.
    std::shared_ptr<const CFileSet> pSet;
    std::vector<std::string> roots;
    CPathPatterns leftOut;
    std::shared_ptr<CDigestCache> pCache;
    std::atomic<bool> bStop{false};

    std::mutex mutex;
    // Guarded by `mutex`:
    bool bEnded = false;
    bool bWritten = false;
    std::string strError;
    CCatalogueWriteResult result;
    std::uint64_t nErrors = 0;
    std::vector<std::string> errors;

    static void Main(const std::shared_ptr<CCatalogueJob>& pJob) {
        CCatalogueJob& job = *pJob;
        CCatalogueWriteSettings settings;
        settings.leftOut = job.leftOut;
        settings.pCache = job.pCache.get();
        settings.onError = [&job](std::string_view message) {
            const std::lock_guard lock(job.mutex);
            ++job.nErrors;
            if (job.errors.size() < MaxErrorsKept)
                job.errors.emplace_back(message);
        };
        settings.goOn = [&job] { return !job.bStop.load(); };
        CCatalogueWriteResult result;
        std::string strError;
        bool bWritten = false;
        try {
            bWritten =
                job.pSet ? CCatalogue::WriteSet(job.strPath, *job.pSet, settings, result, strError)
                         : CCatalogue::Write(job.strPath, job.roots, settings, result, strError);
        } catch (const std::bad_alloc&) {
            strError = "there was not enough memory to write " + job.strPath;
        } catch (const std::exception& e) {
            strError = "cannot write catalogue " + job.strPath + ": " + e.what();
        }
        const std::lock_guard lock(job.mutex);
        job.bWritten = bWritten;
        job.result = result;
        job.strError = std::move(strError);
        job.bEnded = true;
    }
};

/// The name offered in the save dialog: the last name of the first folder, in the home folder.
QString SuggestedPath(const std::vector<std::string>& roots) {
    QString strName = QStringLiteral("targets");
    if (!roots.empty()) {
        const std::string& root = roots.front();
        const std::size_t nSlash = root.rfind('/');
        const std::string name = nSlash == std::string::npos ? root : root.substr(nSlash + 1);
        if (!name.empty())
            strName = QFile::decodeName(QByteArray::fromStdString(name));
    }
    return QDir::home().filePath(strName + QString::fromLatin1(CCatalogue::Extension));
}

std::optional<std::string> ChoosePath(QWidget* pParent, const QString& strSuggested) {
    if (Chooser())
        return Chooser()(pParent, strSuggested);
    // The dialog asks nothing about a file that is there: the name written may have its
    // ending added after it, and that name is asked about.
    const QString strPath = QFileDialog::getSaveFileName(
        pParent, QStringLiteral("Save Catalogue"), strSuggested,
        QStringLiteral("Catalogues (*.tovcat)"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (strPath.isEmpty())
        return std::nullopt;
    return QFile::encodeName(strPath).toStdString();
}

QString FolderList(const std::vector<std::string>& roots) {
    QString strList;
    for (std::size_t i = 0; i < roots.size() && i < MaxFoldersNamed; ++i)
        strList += QStringLiteral("\n") + FromBytes(roots[i]);
    if (roots.size() > MaxFoldersNamed)
        strList += QStringLiteral("\nand %1 more").arg(roots.size() - MaxFoldersNamed);
    return strList;
}

/// What the closing box says of a catalogue written.
QString WrittenText(const std::string& path, const CCatalogueWriteResult& result) {
    QString strText = QStringLiteral("A catalogue of %1 was written to\n%2.")
                          .arg(Files(result.nFiles), FromBytes(path));
    if (result.nUnreadableFiles != 0)
        strText +=
            QStringLiteral("\n\n%1 could not be read: the catalogue holds %2 without "
                           "content, and a search by content matches no file with %2.")
                .arg(Files(result.nUnreadableFiles),
                     result.nUnreadableFiles == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    if (result.nUnreadableFolders != 0)
        strText += QStringLiteral("\n%1 could not be listed: %2 not in the catalogue.")
                       .arg(result.nUnreadableFolders == 1
                                ? QStringLiteral("1 folder")
                                : QStringLiteral("%1 folders").arg(result.nUnreadableFolders),
                            result.nUnreadableFolders == 1 ? QStringLiteral("its files are")
                                                           : QStringLiteral("their files are"));
    return strText;
}

} // namespace

SavePathChooser SetSavePathChooser(SavePathChooser chooser) {
    return std::exchange(Chooser(), std::move(chooser));
}

bool SaveCatalogueInteractive(QWidget* pParent, const CCatalogueSubjects& subjects,
                              std::shared_ptr<CDigestCache> pCache) {
    // What to catalogue: the last search's targets as they were listed, or the checked folders
    // as the disk holds them now.
    std::vector<std::string> walked;
    std::vector<std::string> catalogues;
    CCatalogue::SplitRoots(subjects.checkedTargets, walked, catalogues);
    std::shared_ptr<const CFileSet> pSet;
    if (subjects.pLastTargets && subjects.pLastTargets->Count() > 0) {
        if (TovMessageBox::Ask(
                pParent,
                QStringLiteral("Save a catalogue of the %1 target %2 of the last "
                               "search?")
                    .arg(QString::fromStdString(FormatByteCount(subjects.pLastTargets->Count())),
                         subjects.pLastTargets->Count() == 1 ? QStringLiteral("file")
                                                             : QStringLiteral("files"))))
            pSet = subjects.pLastTargets;
        else if (walked.empty())
            return false;
    }
    if (!pSet) {
        if (walked.empty()) {
            TovMessageBox::Refuse(
                pParent, catalogues.empty()
                             ? QStringLiteral("There is nothing to make a catalogue of: check "
                                              "the target folders first, or run a search.")
                             : QStringLiteral("A catalogue is made of folders on a disk: the "
                                              "checked targets are catalogues already."));
            return false;
        }
        const QString strQuestion =
            QStringLiteral("Save a catalogue of the checked target %1%2?%3")
                .arg(walked.size() == 1 ? QStringLiteral("folder") : QStringLiteral("folders"),
                     subjects.pLastTargets && subjects.pLastTargets->Count() > 0
                         ? QStringLiteral(" instead")
                         : QString(),
                     FolderList(walked)) +
            (catalogues.empty() ? QString()
                                : QStringLiteral("\n\nThe checked catalogues are left out."));
        if (!TovMessageBox::Ask(pParent, strQuestion))
            return false;
    }

    std::optional<std::string> path = ChoosePath(pParent, SuggestedPath(walked));
    if (!path || path->empty())
        return false;
    if (!path->ends_with(CCatalogue::Extension))
        *path += CCatalogue::Extension;
    // Only a catalogue is asked about: anything else there is refused by the writing itself,
    // before it reads a file, with its reason.
    if (CCatalogue::IsCatalogueFile(*path) &&
        !TovMessageBox::Ask(
            pParent,
            QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(FromBytes(*path))))
        return false;

    auto pJob = std::make_shared<CCatalogueJob>();
    pJob->strPath = *path;
    pJob->pSet = pSet;
    pJob->roots = walked;
    pJob->leftOut = subjects.leftOut;
    pJob->pCache = std::move(pCache);

    CProgressDlg progress(QStringLiteral("Save Catalogue"),
                          QStringLiteral("Writing the catalogue %1").arg(FromBytes(*path)),
                          pParent);
    // How far it is cannot be told: the bar runs, and the count line says what is written.
    if (auto* pBar = progress.findChild<QProgressBar*>(QStringLiteral("progressBar")))
        pBar->setRange(0, 0);
    auto* pCount = progress.findChild<QLabel*>(QStringLiteral("progressCount"));
    const QString strWhat =
        pSet ? QStringLiteral("The %1 of the last search").arg(Files(pSet->Count()))
             : QStringLiteral("The files of %1")
                   .arg(walked.size() == 1 ? FromBytes(walked.front())
                                           : QStringLiteral("%1 folders").arg(walked.size()));
    if (pCount != nullptr)
        pCount->setText(strWhat);

    std::thread thread;
    try {
        thread = std::thread(&CCatalogueJob::Main, pJob);
    } catch (const std::system_error& e) {
        TovMessageBox::Show(
            pParent, QMessageBox::Warning,
            QStringLiteral("The catalogue cannot be written: %1").arg(FromBytes(e.what())));
        return false;
    }

    bool bGaveUp = false;
    std::chrono::steady_clock::time_point stopAsked{};
    QTimer poll(&progress);
    poll.setInterval(PollInterval);
    QObject::connect(&poll, &QTimer::timeout, &progress, [&] {
        std::uint64_t nErrors = 0;
        bool bEnded = false;
        {
            const std::lock_guard lock(pJob->mutex);
            bEnded = pJob->bEnded;
            nErrors = pJob->nErrors;
        }
        if (bEnded) {
            progress.done(QDialog::Accepted);
            return;
        }
        if (progress.IsCancelled() && !pJob->bStop.load()) {
            pJob->bStop = true;
            stopAsked = std::chrono::steady_clock::now();
        }
        if (pJob->bStop.load() && std::chrono::steady_clock::now() - stopAsked >= StopWait) {
            bGaveUp = true;
            progress.done(QDialog::Rejected);
            return;
        }
        if (pCount != nullptr && nErrors != 0)
            pCount->setText(strWhat +
                            QStringLiteral(" (%1 could not be read)").arg(Files(nErrors)));
    });
    poll.start();
    // The window's own loop, like any modal dialog's; it ends when the thread has ended (or
    // was given up on after Cancel), never before.
    progress.exec();
    poll.stop();
    progress.hide();

    if (bGaveUp) {
        thread.detach();
        TovMessageBox::Show(pParent, QMessageBox::Warning,
                            QStringLiteral("Writing the catalogue did not stop within %1 "
                                           "seconds (a disk does not answer). It ends by "
                                           "itself; no catalogue is saved.")
                                .arg(StopWait.count()));
        return false;
    }
    thread.join();
    const std::lock_guard lock(pJob->mutex);
    if (!pJob->bWritten) {
        if (pJob->result.bStopped || (pJob->bStop.load() && pJob->strError.empty())) {
            TovMessageBox::Show(pParent, QMessageBox::Information,
                                QStringLiteral("Writing the catalogue was stopped; no catalogue "
                                               "was saved."));
            return false;
        }
        TovMessageBox::Show(
            pParent, QMessageBox::Warning,
            QStringLiteral("The catalogue was not written:\n%1").arg(FromBytes(pJob->strError)));
        return false;
    }
    const QString strText = WrittenText(*path, pJob->result);
    if (pJob->errors.empty()) {
        TovMessageBox::Show(pParent, QMessageBox::Information, strText);
    } else {
        QString strDetails;
        for (const std::string& error : pJob->errors)
            strDetails += FromBytes(error) + QLatin1Char('\n');
        if (pJob->nErrors > pJob->errors.size())
            strDetails += QStringLiteral("and %1 more\n").arg(pJob->nErrors - pJob->errors.size());
        TovMessageBox::ShowWithDetails(pParent, QMessageBox::Warning, strText, strDetails);
    }
    return true;
}

bool ForgetRememberedContentsInteractive(QWidget* pParent, CDigestCache& cache) {
    if (!TovMessageBox::Ask(pParent, QStringLiteral("Forget the remembered contents of every "
                                                    "file?\n\nThe next search by content reads "
                                                    "every file again.")))
        return false;
    std::string strError;
    bool bForgotten = false;
    {
        const CWaitCursor waitCursor;
        bForgotten = cache.Forget(ForgetWait, strError);
    }
    if (!bForgotten) {
        TovMessageBox::Show(pParent, QMessageBox::Warning,
                            QStringLiteral("The remembered contents could not be forgotten:\n%1")
                                .arg(FromBytes(strError)));
        return false;
    }
    TovMessageBox::Show(pParent, QMessageBox::Information,
                        QStringLiteral("The remembered contents of every file were forgotten."));
    return true;
}

} // namespace TovCatalogueCommands
