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
#include <QTimer>

#include <cerrno>
#include <cstdlib>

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
    const std::vector<std::string> problems = ApplyCommandLine(*pFrame, line);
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
    for (int i = 0; i < CSearchOptions::OptionCount; ++i) {
        const auto option = static_cast<CSearchOptions::EOption>(i);
        if (option != CSearchOptions::SearchWithinResults && line.options.Flag(option) == 1)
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
