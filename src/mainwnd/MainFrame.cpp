#include "mainwnd/MainFrame.h"

#include "engine/SearchEngine.h"
#include "mainwnd/FileCommands.h"
#include "mainwnd/HelpWindow.h"
#include "mainwnd/OrvSplitterWnd.h"
#include "mainwnd/ResultViews.h"
#include "mainwnd/SearchSession.h"
#include "mainwnd/StartBar.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "results/FileListModel.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "ui/MessageBox.h"
#include "ui/Profile.h"
#include "ui/Resources.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>

#include <algorithm>

namespace {
const QString PlacementSection = QStringLiteral("MainWinPos");
const QString PlacementEntry = QStringLiteral("Placement");
const QString PlacementDefault =
    QStringLiteral("CW_USEDEFAULT CW_USEDEFAULT CW_USEDEFAULT CW_USEDEFAULT SW_SHOWNORMAL");
constexpr int MinimumWidth = 500;
constexpr int MinimumHeight = 400;
constexpr int ProgressRange = 1000;

/// The run's progress bar, which shows a new position at the run's next yield step rather than
/// at once: QProgressBar paints itself at once, with a flush to the screen, whenever its bar
/// grows by a chunk, which is a hundred times in a run over a wide status bar, and took about a
/// millisecond each (more under a real X server) of the thread the run holds.
class CRunProgressBar final : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

    void SetPending(int nPosition) { m_nPending = nPosition; }
    /// Shows the position given last, if it is not shown yet.
    void ShowPending() {
        if (m_nPending >= 0 && m_nPending != value())
            setValue(m_nPending);
        m_nPending = -1;
    }

private:
    int m_nPending = -1;
};

/// Whether a stored place and client size can be used as they are: the place within
/// `PlacementLimit` of the origin, the size from 1 to it. Asked before any sum of the numbers is
/// made, as a rectangle of them makes one: `UseDefault` is INT_MIN, and a first start has four.
bool IsUsablePlacement(int nX, int nY, int nCX, int nCY) {
    const auto inRange = [](int n, int nLow) {
        return n >= nLow && n <= CMainFrame::PlacementLimit;
    };
    return inRange(nX, -CMainFrame::PlacementLimit) && inRange(nY, -CMainFrame::PlacementLimit) &&
           inRange(nCX, 1) && inRange(nCY, 1);
}
} // namespace

CMainFrame::CMainFrame(const std::vector<CDriveInfo>& drives, QWidget* pParent)
    : QMainWindow(pParent), m_arrDrives(drives) {
    setObjectName(QStringLiteral("mainFrame"));
    EnsureTovResources();
    LoadPlacement();
    // A first size, so that the client area is built at about the width it will have.
    ApplyPlacement();

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();

    auto* pClient = new QWidget(this);
    CreateStartBar(pClient);
    CreateClient(pClient, drives);
    m_pSession = std::make_unique<CSearchSession>(*this);
    m_pViews = std::make_unique<CResultViews>(*this);
    m_pCommands = std::make_unique<CFileCommands>(*this);
    // Status pane 1 tells of a run and of the checks; until then it has nothing to say.
    SetPaneText(1, QString());
    setCentralWidget(pClient);
    // Again, now that the contents tell how small the frame may be, and with the native window
    // made, which tells how much the window frame takes where the window system says so early.
    create();
    ApplyPlacement();

    setWindowTitle(QStringLiteral("Tovfinder"));
    setWindowIcon(QIcon(QStringLiteral(":/res/tovfinder.svg")));
    m_strHelpFile = FindHelpFile(QCoreApplication::applicationFilePath());

    ConnectCommands();
    m_pViews->UpdateCaptions();
    m_pViews->UpdateCheckedPane();
    UpdateCommandStates();
    // A catalogue remembered from the last time that is gone or damaged now was left out of the
    // target tree; the message pane says which, until the next message replaces it.
    QStringList leftOut;
    for (const std::string& message : m_pLeftTargetView->CataloguesLeftOut())
        leftOut << QString::fromUtf8(message);
    if (!leftOut.isEmpty())
        SetPaneText(0, leftOut.join(QStringLiteral(" ")));

    // Until the window system reports otherwise, the placement is what was applied.
    m_nWinX = x();
    m_nWinY = y();
    m_nWinCX = width();
    m_nWinCY = height();
}

CMainFrame::~CMainFrame() {
    disconnect(m_connFocus);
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
    // The models go after the views that showed them, the store after everything.
    m_pCommands.reset();
    m_pViews.reset();
    m_pSession.reset();
}

void CMainFrame::LoadPlacement() {
    const QString strValue =
        TovProfile::ReadString(PlacementSection, PlacementEntry, PlacementDefault);
    const auto values = TovProfile::ParseInts(strValue, 5);
    m_nWinX = m_nWinY = m_nWinCX = m_nWinCY = UseDefault;
    m_nShowCmd = ShowNormal;
    // A value is used whole or not at all: a half-read one (a hand edit, a damaged file) would
    // combine a stored size with a place chosen for another, or the reverse. What is damaged
    // opens the window as at the first start; it is written back as it is then shown.
    const bool bFive =
        strValue.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts).size() == 5 &&
        std::all_of(values.begin(), values.end(),
                    [](const auto& value) { return value.has_value(); });
    if (!bFive)
        return;
    if (!IsUsablePlacement(*values[0], *values[1], *values[2], *values[3]))
        return;
    m_nWinX = *values[0];
    m_nWinY = *values[1];
    m_nWinCX = *values[2];
    m_nWinCY = *values[3];
    m_nShowCmd = *values[4];
}

QRect CMainFrame::FitToArea(const QRect& stored, const QSize& minimum, const QRect& available) {
    const QSize size =
        stored.size().expandedTo(minimum).boundedTo(available.size()).expandedTo(QSize(1, 1));
    const int nX = std::clamp(stored.x(), available.left(),
                              std::max(available.left(), available.right() + 1 - size.width()));
    const int nY = std::clamp(stored.y(), available.top(),
                              std::max(available.top(), available.bottom() + 1 - size.height()));
    return {QPoint(nX, nY), size};
}

void CMainFrame::UpdateMinimumSize(const QSize& available) {
    QSize content = minimumSizeHint().expandedTo(QSize(MinimumWidth, MinimumHeight));
    // The toolbar would fold its last buttons into an extension menu rather than ask for room.
    if (m_pToolBar != nullptr)
        content = content.expandedTo(QSize(m_pToolBar->sizeHint().width(), 0));
    // On a screen too small even for that, the frame still fits and the start bar scrolls, for
    // which it needs the height of its scroll bar more.
    if (m_pStartBar != nullptr && content.width() > available.width())
        content.rheight() += m_pStartBar->ScrollBarHeight();
    setMinimumSize(content.boundedTo(available));
}

void CMainFrame::ApplyPlacement() {
    // Only a window that was shown normally gets its stored place back; a maximized or
    // minimized one gets the system's restored size.
    // The numbers are checked before a rectangle is made of them, which adds them up.
    const bool bStored =
        m_nShowCmd == ShowNormal && IsUsablePlacement(m_nWinX, m_nWinY, m_nWinCX, m_nWinCY);
    const QRect stored = bStored ? QRect(m_nWinX, m_nWinY, m_nWinCX, m_nWinCY) : QRect();
    // The screen the stored window lies on, by its centre; a place on a screen that is no
    // longer attached (an undocked laptop) falls back to the primary screen.
    const QScreen* pScreen = bStored ? QGuiApplication::screenAt(stored.center()) : nullptr;
    if (pScreen == nullptr)
        pScreen = QGuiApplication::primaryScreen();
    const QRect available =
        pScreen != nullptr ? pScreen->availableGeometry() : QRect(0, 0, 800, 600);
    // The stored and fitted places are the window frame's, the sizes the client area's; the
    // frame's share is known only where the window system has told it (otherwise none).
    const QMargins margins =
        windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    const QSize frame(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize client = (available.size() - frame).expandedTo(QSize(1, 1));
    UpdateMinimumSize(client);
    if (bStored) {
        const QRect fitted = FitToArea(QRect(stored.topLeft(), stored.size() + frame),
                                       minimumSize() + frame, available);
        resize(fitted.size() - frame);
        move(fitted.topLeft());
        return;
    }
    // The first start: most of the screen, so that both trees and both lists have room, centred
    // on it. The size is the whole window's, frame included, as far as it is known.
    const QSize outer(available.width() * 85 / 100, available.height() * 85 / 100);
    const QSize size = (outer - frame).expandedTo(minimumSize()).boundedTo(client);
    resize(size);
    move(available.x() + (available.width() - size.width() - frame.width()) / 2,
         available.y() + (available.height() - size.height() - frame.height()) / 2);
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
    if (m_pStatusBar == nullptr || m_pProgress == nullptr)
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
        // Empty, the sunken box would pass for a progress bar that has not begun.
        m_pPaneIndicator->setFrameShape(strText.trimmed().isEmpty() ? QFrame::NoFrame
                                                                    : QFrame::StyledPanel);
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

void CMainFrame::ShowProgress() {
    if (m_pProgress == nullptr) {
        m_pProgress = new CRunProgressBar(m_pStatusBar);
        m_pProgress->setObjectName(QStringLiteral("searchProgress"));
        m_pProgress->setAccessibleName(QStringLiteral("Search progress"));
        m_pProgress->setRange(0, ProgressRange);
        m_pProgress->setTextVisible(false);
    }
    static_cast<CRunProgressBar*>(m_pProgress)->SetPending(-1);
    m_pProgress->setValue(0);
    m_pProgress->show();
    PlaceProgressBar();
}

void CMainFrame::HideProgress() {
    if (m_pProgress != nullptr)
        m_pProgress->hide();
}

void CMainFrame::SetPendingProgress(int nPosition) {
    if (m_pProgress != nullptr)
        static_cast<CRunProgressBar*>(m_pProgress)->SetPending(nPosition);
}

void CMainFrame::ShowPendingProgress() {
    if (m_pProgress != nullptr)
        static_cast<CRunProgressBar*>(m_pProgress)->ShowPending();
}

void CMainFrame::closeEvent(QCloseEvent* pEvent) {
    // A file command, then a run: each holds the stack below this call, and the window can go
    // only after it has returned.
    if (!m_pCommands->MayClose() || !m_pSession->MayClose()) {
        pEvent->ignore();
        return;
    }
    QMainWindow::closeEvent(pEvent);
}

EFrameState CMainFrame::State() const {
    // During construction, before the parts are made, nothing runs.
    if (m_pCommands != nullptr && m_pCommands->IsBusy())
        return EFrameState::FileCommand;
    const bool bUnmatched = m_pViews != nullptr && m_pViews->ShowsUnmatched();
    if (m_pSession != nullptr && m_pSession->IsRunning())
        return bUnmatched ? EFrameState::RunningShowingUnmatched : EFrameState::Running;
    return bUnmatched ? EFrameState::ShowingUnmatched : EFrameState::Idle;
}

bool CMainFrame::Allows(int nCommand) const {
    return TovCommandStates::IsAllowedIn(nCommand, State());
}

void CMainFrame::OnStartStop() {
    m_pSession->OnStartStop();
}

CSearchEngine& CMainFrame::Engine() const {
    return m_pSession->Engine();
}

bool CMainFrame::IsRunning() const {
    return m_pSession != nullptr && m_pSession->IsRunning();
}
