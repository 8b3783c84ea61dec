#include "app/TovApp.h"

#include "app/AboutDlg.h"
#include "app/StartupTrace.h"
#include "app/TovDoc.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/MainFrame.h"
#include "options/OptionsPage.h"
#include "options/OptionsTabDlg.h"
#include "platform/FileSystem.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "ui/MessageBox.h"

#include <QAction>
#include <QEvent>
#include <QLockFile>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace {
/// The absolute path by which the trees list `given`; false with a message when it names
/// nothing the tree of that side can check.
bool ResolveRoot(const std::string& given, bool bTarget, std::string& strPath, std::string& error) {
    int nError = 0;
    switch (AbsolutePathOf(given, strPath, nError)) {
    case EAbsolutePath::Done:
        break;
    case EAbsolutePath::NoWorkingFolder:
        error = "cannot resolve the working folder for " + given + ": " + ErrorText(nError);
        return false;
    case EAbsolutePath::Unresolved:
        error = DescribeError("cannot open", given, nError);
        return false;
    }
    CFileStat stat;
    if (!StatPath(strPath, stat, nError)) {
        error = DescribeError("cannot open", given, nError);
        return false;
    }
    if (stat.kind != EFileKind::Regular && stat.kind != EFileKind::Directory) {
        error = given + " is neither a file nor a folder";
        return false;
    }
    if (bTarget && stat.kind != EFileKind::Directory) {
        error = given + " is not a folder: the target tree lists folders only";
        return false;
    }
    return true;
}

/// How many windows open at once are told apart by their places; the next ones share the last.
constexpr int MaxWindowSlots = 8;

/// Holds a window's lock file for as long as the window lives.
class CWindowSlot final : public QObject {
public:
    CWindowSlot(std::unique_ptr<QLockFile> pLock, QObject* pWindow)
        : QObject(pWindow), m_pLock(std::move(pLock)) {}

private:
    std::unique_ptr<QLockFile> m_pLock;
};

/// This window's place among the program's windows open at once: 0 for the first, 1 for a
/// second, and so on. Each open window holds a lock file of its number in the user's runtime
/// folder while `pWindow` lives; the lock of a program that died is taken over (by the process
/// it names, never by age: a window stays open for days). 0 when no lock can be made at all.
int TakeWindowSlot(QObject* pWindow) {
    const QString strFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (strFolder.isEmpty())
        return 0;
    for (int nSlot = 0; nSlot < MaxWindowSlots; ++nSlot) {
        auto pLock = std::make_unique<QLockFile>(
            strFolder + QStringLiteral("/tovfinder-window-%1.lock").arg(nSlot));
        pLock->setStaleLockTime(0);
        if (pLock->tryLock(0)) {
            new CWindowSlot(std::move(pLock), pWindow);
            return nSlot;
        }
        if (pLock->error() != QLockFile::LockFailedError)
            return 0;
    }
    return MaxWindowSlots - 1;
}

/// A second window opens a title bar's height below and right of the first (a third below the
/// second), so that it does not hide the first exactly: both have the one stored placement.
/// Only a window that placed itself moves (a stored place, or centred at the first start); the
/// window system places the others itself.
void OffsetFromOtherWindows(CMainFrame& frame) {
    const int nSlot = TakeWindowSlot(&frame);
    // The frame moves itself only to a stored place of a normal window or to the centre of the
    // screen at the first start.
    if (nSlot == 0 || !frame.testAttribute(Qt::WA_Moved))
        return;
    const int nStep = frame.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &frame);
    const QScreen* pScreen = frame.screen();
    const QRect moved(frame.pos() + QPoint(nSlot * nStep, nSlot * nStep), frame.frameSize());
    frame.move(
        pScreen != nullptr
            ? CMainFrame::FitToArea(moved, moved.size(), pScreen->availableGeometry()).topLeft()
            : moved.topLeft());
}

/// The longest the command line's --start, or its message, waits for the window's first paint:
/// a window that no display paints still does what the command line asked.
constexpr int FirstPaintWaitMs = 2000;

/// Calls its work once, when the event loop is back after the first paint of the window it is
/// made for, so that the user sees the whole window before a search holds the thread or a box
/// covers it; at once for a minimized window, which is not painted, and after
/// `FirstPaintWaitMs` at the latest. Owned by the window, and gone with it.
class CAfterFirstPaint final : public QObject {
public:
    CAfterFirstPaint(QWidget& window, std::function<void()> work)
        : QObject(&window), m_work(std::move(work)) {
        window.installEventFilter(this);
        QTimer::singleShot(window.isMinimized() ? 0 : FirstPaintWaitMs, this,
                           &CAfterFirstPaint::Run);
    }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Paint && !m_bPainted) {
            m_bPainted = true;
            // The paint goes on to the children and to the screen within this event.
            QTimer::singleShot(0, this, &CAfterFirstPaint::Run);
        }
        return QObject::eventFilter(pWatched, pEvent);
    }

private:
    void Run() {
        if (!m_work)
            return;
        parent()->removeEventFilter(this);
        const std::function<void()> work = std::move(m_work);
        m_work = nullptr;
        // Deleted once the event loop that called this is back, after the work (a whole
        // search, with its own event processing) has returned.
        deleteLater();
        work();
    }

    std::function<void()> m_work;
    bool m_bPainted = false;
};

/// Checks the paths in the tree of `view`; the first one checked goes into the view's path
/// field, and the tree is scrolled to it, as if the user had typed it there.
void CheckPaths(CTovLeftView& view, const std::vector<std::string>& paths, bool bTarget,
                std::vector<std::string>& problems) {
    CFolderTreeCtrl& tree = view.m_wndTree;
    const char* const pszTree = bTarget ? "target" : "source";
    QTreeWidgetItem* pFirst = nullptr;
    std::string strFirst;
    for (const std::string& given : paths) {
        std::string strPath;
        std::string error;
        if (!ResolveRoot(given, bTarget, strPath, error)) {
            problems.push_back(error);
            continue;
        }
        QTreeWidgetItem* pItem = tree.ExpandToPath(strPath);
        if (pItem == nullptr) {
            problems.push_back(given + " is not listed in the " + pszTree + " tree");
            continue;
        }
        tree.SetCheck(pItem, true);
        if (pFirst == nullptr) {
            pFirst = pItem;
            strFirst = strPath;
        }
    }
    if (pFirst == nullptr)
        return;
    view.m_pPathField->ShowPath(strFirst);
    tree.setCurrentItem(pFirst);
    tree.ScrollToItemWhenShown(pFirst);
}
} // namespace

CTovApp::CTovApp() = default;

CTovApp::~CTovApp() = default;

bool CTovApp::InitInstance(const std::vector<CDriveInfo>& drives, const CWindowCommandLine& line) {
    m_pDoc = std::make_unique<CTovDoc>();
    m_pMainFrame = std::make_unique<CMainFrame>(drives);
    TovStartupTrace::Mark("frame built");
    if (!m_pDoc->OnNewDocument())
        return false;

    CMainFrame* pFrame = m_pMainFrame.get();
    connect(pFrame->Action(TovCommand::AppAbout), &QAction::triggered, this, &CTovApp::OnAppAbout);
    pFrame->OptionsTab().m_pOptionsPage->TickFirstStartCriteria();
    const std::vector<std::string> problems = ApplyCommandLine(*pFrame, line);
    TovStartupTrace::Mark("command line applied");
    OffsetFromOtherWindows(*pFrame);
    TovStartupTrace::WatchWindow(*pFrame);
    pFrame->ShowWithStoredState();
    TovStartupTrace::Mark("frame shown");
    if (!problems.empty() || line.bStart) {
        // After the first paint: the box needs its owner on the screen, and Start runs the whole
        // search inside its call, which would leave the window unpainted until its first batch.
        new CAfterFirstPaint(*pFrame, [pFrame, problems, bStart = line.bStart] {
            if (!problems.empty()) {
                QString strText = QStringLiteral("The command line could not be used in full:");
                for (const std::string& problem : problems)
                    strText += QStringLiteral("\n") + QString::fromUtf8(problem);
                if (bStart)
                    strText += QStringLiteral("\n\nPress Start when the search is as you want it.");
                TovMessageBox::Show(pFrame, QMessageBox::Warning, strText);
                return;
            }
            TovStartupTrace::Mark("search started");
            pFrame->OnStartStop();
            TovStartupTrace::Mark("search returned");
        });
    }
    return true;
}

std::vector<std::string> CTovApp::ApplyCommandLine(CMainFrame& frame,
                                                   const CWindowCommandLine& line) {
    std::vector<std::string> problems = line.errors;
    COptionsPage& page = *frame.OptionsTab().m_pOptionsPage;
    // Criteria given are the criteria of the search: those the page starts with (stored, or
    // Name and Size) would narrow it behind the user's back.
    const bool bCriteriaGiven = line.options.HasCriterion();
    for (int i = 0; i < CSearchOptions::OptionCount; ++i) {
        const auto option = static_cast<CSearchOptions::EOption>(i);
        const bool bOn = line.options.Flag(option) == 1;
        if (bCriteriaGiven && i < CSearchOptions::CriterionCount)
            page.SetFlag(option, bOn);
        else if (option != CSearchOptions::SearchWithinResults && bOn)
            page.SetFlag(option, true);
    }
    CheckPaths(frame.LeftSourceView(), line.sources, false, problems);
    CheckPaths(frame.LeftTargetView(), line.targets, true, problems);
    return problems;
}

void CTovApp::OnAppAbout() {
    CAboutDlg dialog(m_pMainFrame.get());
    dialog.exec();
}
