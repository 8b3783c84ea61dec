#include "mainwnd/MainFrame.h"

#include "mainwnd/HelpWindow.h"
#include "mainwnd/OrvSplitterWnd.h"
#include "ui/MessageBox.h"
#include "ui/Profile.h"
#include "ui/Resources.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QWindow>

#include <algorithm>

namespace {
const QString PlacementSection = QStringLiteral("MainWinPos");
const QString PlacementEntry = QStringLiteral("Placement");
const QString PlacementDefault =
    QStringLiteral("CW_USEDEFAULT CW_USEDEFAULT CW_USEDEFAULT CW_USEDEFAULT SW_SHOWNORMAL");
constexpr int MinimumWidth = 500;
constexpr int MinimumHeight = 400;
} // namespace

CMainFrame::CMainFrame(const std::vector<CDriveInfo>& drives, QWidget* pParent)
    : QMainWindow(pParent) {
    setObjectName(QStringLiteral("mainFrame"));
    EnsureTovResources();
    LoadPlacement();
    setMinimumSize(MinimumWidth, MinimumHeight);
    ApplyPlacement();

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();

    auto* pClient = new QWidget(this);
    CreateStartBar(pClient);
    CreateClient(pClient, drives);
    setCentralWidget(pClient);

    setWindowTitle(QStringLiteral("Tovfinder"));
    setWindowIcon(QIcon(QStringLiteral(":/res/tovfinder.svg")));
    m_strHelpFile = FindHelpFile(QCoreApplication::applicationFilePath());

    ConnectCommands();
    // The states follow the frame without every change having to say so.
    m_timerIdle.setInterval(150);
    connect(&m_timerIdle, &QTimer::timeout, this, &CMainFrame::UpdateCommandStates);
    m_timerIdle.start();
    UpdateCommandStates();

    // Until the window system reports otherwise, the placement is what was applied.
    m_nWinX = x();
    m_nWinY = y();
    m_nWinCX = width();
    m_nWinCY = height();
}

CMainFrame::~CMainFrame() {
    m_timerIdle.stop();
    // The last move may have been reported before the window system settled the frame.
    if (windowHandle() != nullptr)
        TrackPlacement();
    SavePlacement();
    // Deleting the outer splitter writes all three layouts and deletes the nested splitters
    // and the views while the frame's members still exist.
    delete m_pOuterSplitter;
    m_pOuterSplitter = nullptr;
    m_pLeftSplitter = nullptr;
    m_pRightSplitter = nullptr;
    m_pLeftSourceView = nullptr;
    m_pLeftTargetView = nullptr;
    m_pRightSourceView = nullptr;
    m_pRightTargetView = nullptr;
}

void CMainFrame::LoadPlacement() {
    const auto values = TovProfile::ParseInts(
        TovProfile::ReadString(PlacementSection, PlacementEntry, PlacementDefault), 5);
    m_nWinX = values[0].value_or(UseDefault);
    m_nWinY = values[1].value_or(UseDefault);
    m_nWinCX = values[2].value_or(UseDefault);
    m_nWinCY = values[3].value_or(UseDefault);
    m_nShowCmd = values[4].value_or(ShowNormal);
}

void CMainFrame::ApplyPlacement() {
    const QScreen* pScreen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const QRect available =
        pScreen != nullptr ? pScreen->availableGeometry() : QRect(0, 0, 800, 600);
    QSize size(std::max(MinimumWidth, available.width() * 3 / 4),
               std::max(MinimumHeight, available.height() * 3 / 4));
    bool bPosition = false;
    // Only a window that was shown normally gets its stored place back; a maximized or
    // minimized one gets the system's restored size.
    if (m_nShowCmd == ShowNormal) {
        if (m_nWinCX != UseDefault && m_nWinCY != UseDefault)
            size = QSize(m_nWinCX, m_nWinCY);
        bPosition = m_nWinX != UseDefault && m_nWinY != UseDefault;
    }
    resize(size.expandedTo(minimumSize()));
    if (!bPosition)
        return;
    // A place on a screen that is no longer attached would open the window out of sight.
    const QRect placed(QPoint(m_nWinX, m_nWinY), this->size());
    const auto screens = QGuiApplication::screens();
    const bool bVisible = std::any_of(screens.begin(), screens.end(), [&](const QScreen* p) {
        return p->availableGeometry().intersects(placed);
    });
    if (bVisible)
        move(m_nWinX, m_nWinY);
}

void CMainFrame::SavePlacement() const {
    TovProfile::WriteString(
        PlacementSection, PlacementEntry,
        TovProfile::FormatInts({m_nWinX, m_nWinY, m_nWinCX, m_nWinCY, m_nShowCmd}));
}

void CMainFrame::TrackPlacement() {
    const Qt::WindowStates state = windowState();
    if (state & Qt::WindowMinimized)
        m_nShowCmd = ShowMinimized;
    else if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        m_nShowCmd = ShowMaximized;
    else
        m_nShowCmd = ShowNormal;
    m_nWinX = x();
    m_nWinY = y();
    m_nWinCX = width();
    m_nWinCY = height();
}

void CMainFrame::ShowWithStoredState() {
    switch (m_nShowCmd) {
    case ShowMinimized:
        showMinimized();
        break;
    case ShowMaximized:
        showMaximized();
        break;
    default:
        // Any other stored number (a hidden window among them) opens the window normally.
        show();
        break;
    }
}

void CMainFrame::moveEvent(QMoveEvent* pEvent) {
    QMainWindow::moveEvent(pEvent);
    TrackPlacement();
}

void CMainFrame::resizeEvent(QResizeEvent* pEvent) {
    QMainWindow::resizeEvent(pEvent);
    TrackPlacement();
    PlaceProgressBar();
}

void CMainFrame::changeEvent(QEvent* pEvent) {
    QMainWindow::changeEvent(pEvent);
    if (pEvent->type() == QEvent::WindowStateChange)
        TrackPlacement();
}

void CMainFrame::PlaceProgressBar() {
    if (m_pStatusBar == nullptr || !m_bProgressCreated || m_pProgress == nullptr)
        return;
    m_pProgress->setGeometry(MessagePaneRect());
    m_pProgress->raise();
}

void CMainFrame::SetPaneText(int nPane, const QString& strText) {
    if (nPane == 0) {
        m_pStatusBar->clearMessage();
        m_pPaneMessage->setText(strText);
    } else if (nPane == 1) {
        m_pPaneIndicator->setText(strText);
    }
}

QString CMainFrame::PaneText(int nPane) const {
    if (nPane == 0) {
        const QString strPrompt = m_pStatusBar->currentMessage();
        return strPrompt.isEmpty() ? m_pPaneMessage->text() : strPrompt;
    }
    return nPane == 1 ? m_pPaneIndicator->text() : QString();
}

QRect CMainFrame::MessagePaneRect() const {
    return m_pPaneMessage->geometry();
}

void CMainFrame::OnStartStop() {}

void CMainFrame::WinHelp(unsigned nData, unsigned nCommand) {
    ShowHelp(nCommand == HelpContext ? nData : 0);
}

void CMainFrame::ShowHelp(unsigned nContext) {
    if (m_strHelpFile.isEmpty() || !QFileInfo(m_strHelpFile).isFile()) {
        const QString strName =
            m_strHelpFile.isEmpty()
                ? QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                      QStringLiteral(".html")
                : m_strHelpFile;
        TovMessageBox::Show(this, QMessageBox::Warning,
                            QStringLiteral("Cannot find the help file %1.").arg(strName));
        return;
    }
    if (m_pHelpWindow == nullptr)
        m_pHelpWindow = new CHelpWindow(this);
    m_pHelpWindow->ShowTopic(m_strHelpFile, nContext);
    m_pHelpWindow->show();
    m_pHelpWindow->raise();
    m_pHelpWindow->activateWindow();
}
