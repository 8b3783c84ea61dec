#include "mainwnd/OrvSplitterWnd.h"

#include "ui/Profile.h"

#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>

namespace {
// What a pane that was never laid out is stored as.
constexpr int NeverLaidOutSize = 100;

bool IsPaneNumber(int nPane) {
    return nPane == 0 || nPane == 1;
}
} // namespace

COrvSplitterWnd::COrvSplitterWnd(int nIndex, QWidget* pParent)
    : QSplitter(pParent), m_nIndex(nIndex) {
    // Dragging moves the panes live; the clamp needs the moves to go through our handle.
    setOpaqueResize(true);
    setChildrenCollapsible(false);
    connect(this, &QSplitter::splitterMoved, this, &COrvSplitterWnd::OnBarMoved);
}

COrvSplitterWnd::~COrvSplitterWnd() {
    SaveLayout();
}

void COrvSplitterWnd::CreatePanes(bool bSideBySide, QWidget* pView0, QWidget* pView1) {
    m_bSideBySide = bSideBySide ? 1 : 0;
    setOrientation(bSideBySide ? Qt::Horizontal : Qt::Vertical);
    QWidget* views[2] = {pView0, pView1};
    for (int k = 0; k < 2; ++k) {
        m_bPlaceholder[k] = views[k] == nullptr;
        m_pPane[k] = views[k] != nullptr ? views[k] : new QWidget;
        // The splitter enforces the minimums itself; a pane's own size hints must not make the
        // window larger than it may be.
        m_pPane[k]->setMinimumSize(1, 1);
        addWidget(m_pPane[k]);
    }
    // Pane 0 keeps its size when the window grows; pane 1 takes the rest.
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
}

COrvSplitterWnd* COrvSplitterWnd::CreateNested(int nPane, QWidget* pView0, QWidget* pView1,
                                               bool bSideBySide) {
    if (!IsPaneNumber(nPane) || m_pPane[nPane] == nullptr || !m_bPlaceholder[nPane] ||
        m_pChild[nPane] != nullptr)
        return nullptr;
    auto* pChild = new COrvSplitterWnd(m_nIndex + nPane + 1);
    pChild->CreatePanes(bSideBySide, pView0, pView1);
    pChild->setMinimumSize(1, 1);
    QWidget* pPlaceholder = replaceWidget(nPane, pChild);
    delete pPlaceholder;
    m_pPane[nPane] = pChild;
    m_bPlaceholder[nPane] = false;
    m_pChild[nPane] = pChild;
    return pChild;
}

void COrvSplitterWnd::SetMinSize(int nPane, int nSize) {
    if (IsPaneNumber(nPane))
        m_nMinSize[nPane] = nSize;
}

void COrvSplitterWnd::SetIdealSize(int nPane, int nSize) {
    if (IsPaneNumber(nPane))
        m_nIdealSize[nPane] = nSize;
}

void COrvSplitterWnd::SetPaneAlwaysShown(int nPane, bool bAlwaysShown) {
    if (IsPaneNumber(nPane))
        m_bAlwaysShown[nPane] = bAlwaysShown;
}

QString COrvSplitterWnd::EntryName() const {
    return QStringLiteral("View_%1").arg(m_nIndex);
}

void COrvSplitterWnd::LoadLayout() {
    const QString strValue =
        TovProfile::ReadString(m_strSection, EntryName(),
                               TovProfile::FormatInts({-1, m_nIdealSize[0], -1, m_nIdealSize[1]}));
    const auto values = TovProfile::ParseInts(strValue, 4);
    const int nHiddenCol = values[0].value_or(-1);
    if (values[1])
        m_nIdealSize[0] = *values[1];
    const int nHiddenRow = values[2].value_or(-1);
    if (values[3])
        m_nIdealSize[1] = *values[3];

    for (int k = 0; k < 2; ++k) {
        m_nLayoutIdeal[k] = m_nIdealSize[k];
        m_nLayoutMin[k] = m_nMinSize[k];
    }
    // A side-by-side splitter reads only the hidden column, a stacked one only the hidden row.
    int nHidden = m_bSideBySide ? nHiddenCol : nHiddenRow;
    // No command shows a hidden pane again, so a value that hides a pane the user needs would
    // lock it away for good (and be written back on exit).
    if (IsPaneNumber(nHidden) && m_bAlwaysShown[nHidden])
        nHidden = -1;
    if (nHidden >= 0) {
        // The frame loads the nested splitters through the outer one and again directly;
        // toggling a second time would show the pane that the value hides.
        if (HiddenPane() != nHidden)
            TogglePaneHidden(nHidden);
    } else if (nHidden == -1 && !m_bSharesResize) {
        // Panes that share a resize keep the stored proportion; the layout raises pane 0 to its
        // minimum at every size.
        m_nLayoutIdeal[0] = std::max(m_nLayoutIdeal[0], m_nLayoutMin[0]);
    }

    for (COrvSplitterWnd* pChild : m_pChild)
        if (pChild != nullptr)
            pChild->LoadLayout();
    if (m_bLaidOut)
        RecalcLayout();
}

void COrvSplitterWnd::CaptureSizes() {
    for (COrvSplitterWnd* pChild : m_pChild)
        if (pChild != nullptr)
            pChild->CaptureSizes();
    if (HiddenPane() != -1)
        return;
    for (int k = 0; k < 2; ++k) {
        m_nIdealSize[k] = CurrentSize(k);
        m_nMinSize[k] = m_nLayoutMin[k];
    }
}

void COrvSplitterWnd::SaveLayout() {
    CaptureSizes();
    const auto stored = [](int nSize) { return nSize == -1 ? NeverLaidOutSize : nSize; };
    TovProfile::WriteString(m_strSection, EntryName(),
                            TovProfile::FormatInts({m_nHiddenCol, stored(m_nIdealSize[0]),
                                                    m_nHiddenRow, stored(m_nIdealSize[1])}));
    for (COrvSplitterWnd* pChild : m_pChild)
        if (pChild != nullptr)
            pChild->SaveLayout();
}

void COrvSplitterWnd::TogglePaneHidden(int nPane) {
    if (!IsPaneNumber(nPane) || m_pPane[0] == nullptr || m_pPane[1] == nullptr)
        return;
    int& nHidden = m_bSideBySide ? m_nHiddenCol : m_nHiddenRow;
    if (nHidden == -1) {
        CaptureSizes();
        nHidden = nPane;
        QWidget* pFocus = QApplication::focusWidget();
        if (pFocus != nullptr && (pFocus == m_pPane[nPane] || m_pPane[nPane]->isAncestorOf(pFocus)))
            m_pPane[1 - nPane]->setFocus(Qt::OtherFocusReason);
        m_pPane[nPane]->hide();
    } else if (nHidden == nPane) {
        nHidden = -1;
        m_pPane[nPane]->show();
        if (m_bLaidOut)
            RecalcLayout();
    }
}

QWidget* COrvSplitterWnd::Pane(int nPane) const {
    return IsPaneNumber(nPane) ? m_pPane[nPane] : nullptr;
}

COrvSplitterWnd* COrvSplitterWnd::Child(int nPane) const {
    return IsPaneNumber(nPane) ? m_pChild[nPane] : nullptr;
}

int COrvSplitterWnd::MinSize(int nPane) const {
    return IsPaneNumber(nPane) ? m_nMinSize[nPane] : 0;
}

int COrvSplitterWnd::IdealSize(int nPane) const {
    return IsPaneNumber(nPane) ? m_nIdealSize[nPane] : 0;
}

int COrvSplitterWnd::CurrentSize(int nPane) const {
    if (!m_bLaidOut || !IsPaneNumber(nPane) || count() < 2)
        return -1;
    return sizes().value(nPane, -1);
}

int COrvSplitterWnd::Extent() const {
    const QRect rect = contentsRect();
    return m_bSideBySide ? rect.width() : rect.height();
}

void COrvSplitterWnd::RecalcLayout() {
    if (count() < 2)
        return;
    const int nExtent = Extent();
    if (nExtent <= 0)
        return;
    m_bLaidOut = true;
    // With a pane hidden the other one simply fills the splitter.
    if (HiddenPane() != -1)
        return;
    // Pane 0 gives up space so that pane 1 keeps its minimum, but never goes below its own
    // minimum. The ideal size itself stays, so a window that grows again gets its old layout
    // back, and a passing small layout (a window on its way to being maximized) loses nothing.
    const int nSpace = std::max(0, nExtent - handleWidth());
    int nSize0 = m_nLayoutIdeal[0];
    if (m_bSharesResize) {
        // Sizes that say nothing of a proportion (a pane never laid out) share half and half.
        const qint64 nIdeal0 = std::max(0, m_nLayoutIdeal[0]);
        const qint64 nTotal = nIdeal0 + std::max(0, m_nLayoutIdeal[1]);
        nSize0 =
            nTotal > 0 ? static_cast<int>((nSpace * nIdeal0 + nTotal / 2) / nTotal) : nSpace / 2;
    }
    nSize0 = std::min(nSize0, nSpace - m_nLayoutMin[1]);
    nSize0 = std::max(nSize0, m_nLayoutMin[0]);
    nSize0 = std::clamp(nSize0, 0, nSpace);
    setSizes({nSize0, nSpace - nSize0});
}

void COrvSplitterWnd::resizeEvent(QResizeEvent* pEvent) {
    QSplitter::resizeEvent(pEvent);
    RecalcLayout();
}

void COrvSplitterWnd::OnBarMoved(int /*nPos*/, int /*nHandle*/) {
    // The dragged size becomes the size pane 0 keeps from now on, or the dragged sizes the
    // proportion the panes keep.
    if (count() >= 2) {
        m_nLayoutIdeal[0] = sizes().value(0);
        m_nLayoutIdeal[1] = sizes().value(1);
    }
}

int COrvSplitterWnd::ClampBarPosition(int nPos) const {
    const QRect rect = contentsRect();
    const int nStart = m_bSideBySide ? rect.left() : rect.top();
    const int nEnd = nStart + Extent();
    const int nLower = nStart + m_nLayoutMin[0];
    const int nUpper = nEnd - m_nLayoutMin[1] - handleWidth();
    nPos = std::max(nPos, nLower);
    nPos = std::min(nPos, nUpper);
    return nPos;
}

QSize COrvSplitterWnd::minimumSizeHint() const {
    const auto along = [this](const QSize& size) {
        return m_bSideBySide ? size.width() : size.height();
    };
    const auto across = [this](const QSize& size) {
        return m_bSideBySide ? size.height() : size.width();
    };
    int nAlong = 0;
    int nAcross = 0;
    int nShown = 0;
    for (int k = 0; k < 2; ++k) {
        if (m_pPane[k] == nullptr || HiddenPane() == k)
            continue;
        ++nShown;
        // A plain view has a minimum only along the split; a nested splitter brings its own.
        QSize pane = m_bSideBySide ? QSize(m_nLayoutMin[k], 0) : QSize(0, m_nLayoutMin[k]);
        if (m_pChild[k] != nullptr)
            pane = pane.expandedTo(m_pChild[k]->minimumSizeHint());
        nAlong += along(pane);
        nAcross = std::max(nAcross, across(pane));
    }
    if (nShown == 2)
        nAlong += handleWidth();
    const int nFrame = 2 * frameWidth();
    return m_bSideBySide ? QSize(nAlong + nFrame, nAcross + nFrame)
                         : QSize(nAcross + nFrame, nAlong + nFrame);
}

QSplitterHandle* COrvSplitterWnd::createHandle() {
    return new COrvSplitterHandle(orientation(), this);
}

COrvSplitterHandle::COrvSplitterHandle(Qt::Orientation orientation, COrvSplitterWnd* pParent)
    : QSplitterHandle(orientation, pParent) {}

int COrvSplitterHandle::Pick(const QPoint& point) const {
    return orientation() == Qt::Horizontal ? point.x() : point.y();
}

void COrvSplitterHandle::mousePressEvent(QMouseEvent* pEvent) {
    QSplitterHandle::mousePressEvent(pEvent);
    if (pEvent->button() == Qt::LeftButton) {
        m_nMouseOffset = Pick(pEvent->position().toPoint());
        m_bTracking = true;
    }
}

void COrvSplitterHandle::mouseMoveEvent(QMouseEvent* pEvent) {
    if (!m_bTracking || !(pEvent->buttons() & Qt::LeftButton)) {
        QSplitterHandle::mouseMoveEvent(pEvent);
        return;
    }
    auto* pSplitter = static_cast<COrvSplitterWnd*>(splitter());
    const int nPos =
        Pick(pSplitter->mapFromGlobal(pEvent->globalPosition().toPoint())) - m_nMouseOffset;
    moveSplitter(pSplitter->ClampBarPosition(nPos));
}

void COrvSplitterHandle::mouseReleaseEvent(QMouseEvent* pEvent) {
    QSplitterHandle::mouseReleaseEvent(pEvent);
    if (pEvent->button() == Qt::LeftButton)
        m_bTracking = false;
}
