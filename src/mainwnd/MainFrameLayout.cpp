// The frame's widgets: toolbar, status bar, start bar and the split client area.

#include "mainwnd/MainFrame.h"

#include "mainwnd/CommandIds.h"
#include "mainwnd/OrvSplitterWnd.h"
#include "mainwnd/StartBar.h"
#include "mainwnd/TovRightSourceView.h"
#include "mainwnd/TovRightTargetView.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "ui/CaptionBand.h"

#include <QFrame>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int IndicatorPaneWidth = 200;
constexpr int ToolButtonMinWidth = 50;
constexpr int ToolButtonMaxWidth = 100;
const QSize ToolImageSize(42, 35);
} // namespace

void CMainFrame::CreateToolBar() {
    m_pToolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_pToolBar->setObjectName(QStringLiteral("toolBar"));
    m_pToolBar->setMovable(false);
    m_pToolBar->setFloatable(false);
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_pToolBar->setIconSize(ToolImageSize);
    // The toolbar is always there; its context menu would only offer to hide it for good.
    m_pToolBar->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);

    m_pToolBar->addAction(Action(TovCommand::UpOneLevelSource));
    m_pToolBar->addAction(Action(TovCommand::UpOneLevelTarget));
    m_pToolBar->addSeparator();
    m_pToolBar->addAction(Action(TovCommand::Reset));
    m_pToolBar->addSeparator();
    m_pToolBar->addAction(Action(TovCommand::ViewDropDown));
    m_pToolBar->addSeparator();
    m_pToolBar->addAction(Action(TovCommand::RelationshipDropDown));

    // The two drop-down buttons have no command of their own: a click anywhere on them opens
    // their menu, not only a click on the arrow.
    ToolButton(TovCommand::ViewDropDown)->setMenu(NewViewPopup());
    ToolButton(TovCommand::RelationshipDropDown)->setMenu(NewRelationshipPopup());
    for (const int nCommand : {TovCommand::ViewDropDown, TovCommand::RelationshipDropDown})
        ToolButton(nCommand)->setPopupMode(QToolButton::InstantPopup);

    for (QAction* pAction : m_pToolBar->actions()) {
        if (pAction->isSeparator())
            continue;
        if (QWidget* pButton = m_pToolBar->widgetForAction(pAction)) {
            pButton->setMinimumWidth(ToolButtonMinWidth);
            pButton->setMaximumWidth(ToolButtonMaxWidth);
        }
    }
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
}

QToolButton* CMainFrame::ToolButton(int nCommand) const {
    return qobject_cast<QToolButton*>(m_pToolBar->widgetForAction(Action(nCommand)));
}

void CMainFrame::CreateStatusBar() {
    m_pStatusBar = new QStatusBar(this);
    m_pStatusBar->setObjectName(QStringLiteral("statusBar"));
    m_pPaneMessage = new QLabel(QStringLiteral("Ready"), m_pStatusBar);
    m_pPaneMessage->setObjectName(QStringLiteral("messagePane"));
    m_pPaneIndicator = new QLabel(QStringLiteral(" "), m_pStatusBar);
    m_pPaneIndicator->setObjectName(QStringLiteral("indicatorPane"));
    m_pPaneIndicator->setFixedWidth(IndicatorPaneWidth);
    m_pPaneIndicator->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_pStatusBar->addWidget(m_pPaneMessage, 1);
    m_pStatusBar->addPermanentWidget(m_pPaneIndicator);
    // When a prompt ends, the message pane shows the idle text again.
    connect(m_pStatusBar, &QStatusBar::messageChanged, this, [this](const QString& strMessage) {
        if (strMessage.isEmpty())
            m_pPaneMessage->setText(QStringLiteral("Ready"));
    });
    setStatusBar(m_pStatusBar);
}

void CMainFrame::CreateStartBar(QWidget* pClient) {
    m_pStartBar = new CStartBar(pClient);
    m_pOptionsTab = m_pStartBar->m_pOptionsDlg;
    m_nComboHeight = MeasureComboHeight();

    m_fontStartButton = m_pStartBar->StartButton()->font();
    m_fontStartButton.setPointSize(10);
    m_fontStartButton.setWeight(QFont::Bold);
    m_fontStartButton.setStyleHint(QFont::SansSerif);
    m_pStartBar->StartButton()->setFont(m_fontStartButton);
}

void CMainFrame::CreateClient(QWidget* pClient, const std::vector<CDriveInfo>& drives) {
    const int nClientWidth = width();

    m_pOuterSplitter = new COrvSplitterWnd(0, pClient);
    m_pOuterSplitter->setObjectName(QStringLiteral("outerSplitter"));
    m_pOuterSplitter->CreatePanes(true);
    m_pLeftSourceView = new CTovLeftSourceView(drives);
    m_pLeftTargetView = new CTovLeftTargetView(drives);
    m_pRightSourceView = new CTovRightSourceView;
    m_pRightTargetView = new CTovRightTargetView;
    m_pLeftSplitter =
        m_pOuterSplitter->CreateNested(0, m_pLeftSourceView, m_pLeftTargetView, false);
    m_pRightSplitter =
        m_pOuterSplitter->CreateNested(1, m_pRightSourceView, m_pRightTargetView, false);
    m_pLeftSplitter->setObjectName(QStringLiteral("leftSplitter"));
    m_pRightSplitter->setObjectName(QStringLiteral("rightSplitter"));

    for (COrvSplitterWnd* pSplitter : {m_pOuterSplitter, m_pLeftSplitter, m_pRightSplitter})
        pSplitter->SetSection(QStringLiteral("SplitterPos"));
    m_pOuterSplitter->SetMinSize(0, 200);
    m_pOuterSplitter->SetMinSize(1, 200);
    // At the first start (or when the stored sizes cannot be read) the trees are as wide as a
    // usual path needs; the lists take the rest, the splitter keeping them at their minimum.
    const int nTreeWidth = std::max(200, m_pLeftSourceView->UsualWidth());
    m_pOuterSplitter->SetIdealSize(0, nTreeWidth);
    m_pOuterSplitter->SetIdealSize(1, std::max(200, nClientWidth - nTreeWidth));
    // The two trees, and the two lists, share the height the window gives them; only the width
    // of the trees stays as it is when the window grows.
    m_pLeftSplitter->SetSharesResize(true);
    m_pRightSplitter->SetSharesResize(true);
    // No command shows a hidden pane again, so a stored value never hides one: the trees are
    // where a search is set up (with either hidden Start could never be enabled), the lists are
    // what it is for. The hidden number is read as "none hidden", the stored sizes apply (a
    // stored "-1 150 0 150" gives each tree half the height), and the value written back on
    // exit hides nothing.
    for (COrvSplitterWnd* pSplitter : {m_pOuterSplitter, m_pLeftSplitter, m_pRightSplitter}) {
        pSplitter->SetPaneAlwaysShown(0, true);
        pSplitter->SetPaneAlwaysShown(1, true);
    }
    m_pOuterSplitter->LoadLayout();
    m_pLeftSplitter->LoadLayout();
    m_pRightSplitter->LoadLayout();

    // The start bar sits below the panes, across the whole width, with a line above it.
    auto* pLine = new QFrame(pClient);
    pLine->setFrameShape(QFrame::HLine);
    pLine->setFrameShadow(QFrame::Sunken);
    auto* pLayout = new QVBoxLayout(pClient);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    // The frame sets its own minimum from this layout's, bounded by the screen; the client must
    // then fit into what the frame leaves it rather than insist on its full minimum.
    pLayout->setSizeConstraint(QLayout::SetNoConstraint);
    pLayout->addWidget(m_pOuterSplitter, 1);
    pLayout->addWidget(pLine);
    pLayout->addWidget(m_pStartBar);
}
