#include "app/TovApp.h"

#include "app/AboutDlg.h"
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
#include <QLockFile>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <memory>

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
/// Only a window with a stored place moves; the window system places the others itself.
void OffsetFromOtherWindows(CMainFrame& frame) {
    const int nSlot = TakeWindowSlot(&frame);
    // The frame moves itself only to a stored place of a normal window.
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

void CheckPaths(CFolderTreeCtrl& tree, const std::vector<std::string>& paths, bool bTarget,
                std::vector<std::string>& problems) {
    const char* const pszTree = bTarget ? "target" : "source";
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
    }
}
} // namespace

CTovApp::CTovApp() = default;

CTovApp::~CTovApp() = default;

bool CTovApp::InitInstance(const std::vector<CDriveInfo>& drives, const CWindowCommandLine& line) {
    m_pDoc = std::make_unique<CTovDoc>();
    m_pMainFrame = std::make_unique<CMainFrame>(drives);
    if (!m_pDoc->OnNewDocument())
        return false;

    CMainFrame* pFrame = m_pMainFrame.get();
    connect(pFrame->Action(TovCommand::AppAbout), &QAction::triggered, this, &CTovApp::OnAppAbout);
    pFrame->m_pOptionsTab->m_pOptionsPage->TickFirstStartCriteria();
    const std::vector<std::string> problems = ApplyCommandLine(*pFrame, line);
    OffsetFromOtherWindows(*pFrame);
    pFrame->ShowWithStoredState();
    if (!problems.empty() || line.bStart) {
        // After the show: the box needs its owner on the screen, and Start runs the whole search
        // inside its call.
        QTimer::singleShot(0, pFrame, [pFrame, problems, bStart = line.bStart] {
            if (!problems.empty()) {
                QString strText = QStringLiteral("The command line could not be used in full:");
                for (const std::string& problem : problems)
                    strText += QStringLiteral("\n") + QString::fromUtf8(problem);
                if (bStart)
                    strText += QStringLiteral("\n\nPress Start when the search is as you want it.");
                TovMessageBox::Show(pFrame, QMessageBox::Warning, strText);
                return;
            }
            pFrame->OnStartStop();
        });
    }
    return true;
}

std::vector<std::string> CTovApp::ApplyCommandLine(CMainFrame& frame,
                                                   const CWindowCommandLine& line) {
    std::vector<std::string> problems = line.errors;
    COptionsPage& page = *frame.m_pOptionsTab->m_pOptionsPage;
    // Criteria given are the criteria of the search: those the page starts with (stored, or
    // Name and Size) would narrow it behind the user's back.
    const bool bCriteriaGiven = line.options.HasCriterion();
    for (int i = 0; i < CSearchOptions::OptionCount; ++i) {
        const auto option = static_cast<CSearchOptions::EOption>(i);
        const bool bOn = line.options.Flag(option) == 1;
        if (bCriteriaGiven && i <= CSearchOptions::Content)
            page.SetFlag(option, bOn);
        else if (option != CSearchOptions::SearchWithinResults && bOn)
            page.SetFlag(option, true);
    }
    CheckPaths(frame.m_pLeftSourceView->m_wndTree, line.sources, false, problems);
    CheckPaths(frame.m_pLeftTargetView->m_wndTree, line.targets, true, problems);
    return problems;
}

void CTovApp::OnAppAbout() {
    CAboutDlg dialog(m_pMainFrame.get());
    dialog.exec();
}
