#include "app/TovApp.h"

#include "app/AboutDlg.h"
#include "app/TovDoc.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/MainFrame.h"
#include "ui/Profile.h"

#include <QAction>
#include <QFileDialog>

namespace {
const QString RecentSection = QStringLiteral("Recent File List");

QString RecentEntry(int nIndex) {
    return QStringLiteral("File%1").arg(nIndex + 1);
}
} // namespace

CTovApp::CTovApp() = default;

CTovApp::~CTovApp() = default;

bool CTovApp::InitInstance(const std::vector<CDriveInfo>& drives) {
    m_pDoc = std::make_unique<CTovDoc>();
    m_pMainFrame = std::make_unique<CMainFrame>(drives);
    if (!m_pDoc->OnNewDocument())
        return false;

    CMainFrame* pFrame = m_pMainFrame.get();
    connect(pFrame->Action(TovCommand::AppAbout), &QAction::triggered, this, &CTovApp::OnAppAbout);
    connect(pFrame->Action(TovCommand::FileNew), &QAction::triggered, this, &CTovApp::OnFileNew);
    connect(pFrame->Action(TovCommand::FileOpen), &QAction::triggered, this, &CTovApp::OnFileOpen);
    pFrame->ShowWithStoredState();
    return true;
}

void CTovApp::OnAppAbout() {
    CAboutDlg dialog(m_pMainFrame.get());
    dialog.exec();
}

void CTovApp::OnFileNew() {
    m_pDoc->OnNewDocument();
}

void CTovApp::OnFileOpen() {
    // The chooser starts in the user's home folder: the working folder of a program started
    // from a desktop menu means nothing to the user.
    const QString strPath =
        QFileDialog::getOpenFileName(m_pMainFrame.get(), QStringLiteral("Open"), QDir::homePath());
    if (!strPath.isEmpty())
        AddToRecentFileList(strPath);
}

QStringList CTovApp::RecentFiles() {
    QStringList files;
    for (int i = 0; i < RecentFileCount; ++i) {
        const QString strPath = TovProfile::ReadString(RecentSection, RecentEntry(i), QString());
        if (!strPath.isEmpty())
            files.append(strPath);
    }
    return files;
}

void CTovApp::AddToRecentFileList(const QString& strPath) {
    QStringList files = RecentFiles();
    files.removeAll(strPath);
    files.prepend(strPath);
    for (int i = 0; i < RecentFileCount && i < files.size(); ++i)
        TovProfile::WriteString(RecentSection, RecentEntry(i), files[i]);
}
