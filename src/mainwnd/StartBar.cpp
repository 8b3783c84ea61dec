#include "mainwnd/StartBar.h"

#include "options/OptionsTabDlg.h"

#include <QFontMetrics>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {
// The bar's proportions are kept in dialog units (a quarter of the average character width
// across, an eighth of the font height down) so that they follow the font like the rest.
struct CDialogUnits {
    int nX;
    int nY;
};

CDialogUnits DialogUnitsOf(const QWidget& widget) {
    const QFontMetrics metrics(widget.font());
    return {std::max(1, metrics.averageCharWidth()), std::max(1, metrics.height())};
}

int AcrossUnits(const CDialogUnits& units, int nUnits) {
    return nUnits * units.nX / 4;
}
int DownUnits(const CDialogUnits& units, int nUnits) {
    return nUnits * units.nY / 8;
}

constexpr int ButtonGapUnits = 5;
constexpr int ButtonTopUnits = 10;
constexpr int ButtonSideUnits = 45;
constexpr int BarHeightUnits = 76;
} // namespace

CStartBar::CStartBar(QWidget* pParent)
    : QWidget(pParent), m_pOptionsDlg(new COptionsTabDlg(this)), m_pScroll(new QScrollArea(this)),
      m_pStartButton(new QPushButton(QStringLiteral("Start"), this)) {
    setObjectName(QStringLiteral("startBar"));
    m_pStartButton->setObjectName(QStringLiteral("startButton1006"));
    // F5 belongs to the frame's Start item, which works wherever the focus is; the tip (which a
    // screen reader gives as the button's description) names the key.
    m_pStartButton->setToolTip(QStringLiteral("Starts or stops the search (F5)"));

    const QSize optionsSize = m_pOptionsDlg->sizeHint().expandedTo(m_pOptionsDlg->minimumSize());
    m_rcOptions = QRect(QPoint(0, 0), optionsSize);
    m_pOptionsDlg->setGeometry(m_rcOptions);

    // The view shows the whole tab dialog whenever the bar has its full width; it scrolls only
    // on a screen too small for the bar.
    m_pScroll->setObjectName(QStringLiteral("startBarOptionsView"));
    m_pScroll->setFrameShape(QFrame::NoFrame);
    // A holder, not a control: Tab goes to the fields inside it.
    m_pScroll->setFocusPolicy(Qt::NoFocus);
    m_pScroll->setWidgetResizable(false);
    m_pScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pScroll->setWidget(m_pOptionsDlg);
    m_pOptionsDlg->show();
    m_pStartButton->raise();

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    resize(FullWidth(), BaseHeight());
    LayOut();
    m_rcBar = QRect(0, 0, FullWidth(), height());
}

int CStartBar::FullWidth() const {
    const CDialogUnits units = DialogUnitsOf(*this);
    return m_rcOptions.width() + 2 * AcrossUnits(units, ButtonGapUnits) +
           AcrossUnits(units, ButtonSideUnits);
}

int CStartBar::BaseHeight() const {
    const CDialogUnits units = DialogUnitsOf(*this);
    return std::max({DownUnits(units, BarHeightUnits), m_rcOptions.height(),
                     DownUnits(units, ButtonTopUnits) + AcrossUnits(units, ButtonSideUnits) +
                         DownUnits(units, ButtonGapUnits)});
}

bool CStartBar::IsScrolling() const {
    return width() < FullWidth();
}

int CStartBar::ScrollBarHeight() const {
    return m_pScroll->horizontalScrollBar()->sizeHint().height();
}

void CStartBar::LayOut() {
    const CDialogUnits units = DialogUnitsOf(*this);
    const int nGap = AcrossUnits(units, ButtonGapUnits);
    const int nSide = AcrossUnits(units, ButtonSideUnits);
    const bool bScroll = IsScrolling();
    // The button keeps its place right of the view; what the bar lacks is taken from the view.
    const int nViewWidth = bScroll ? std::max(0, width() - 2 * nGap - nSide) : m_rcOptions.width();
    const int nScrollBar = bScroll ? ScrollBarHeight() : 0;
    m_pScroll->setGeometry(0, 0, nViewWidth, m_rcOptions.height() + nScrollBar);
    m_pStartButton->setGeometry(nViewWidth + nGap, DownUnits(units, ButtonTopUnits), nSide, nSide);
    const int nHeight = std::max(BaseHeight(), m_rcOptions.height() + nScrollBar);
    if (minimumHeight() != nHeight || maximumHeight() != nHeight)
        setFixedHeight(nHeight);
}

void CStartBar::resizeEvent(QResizeEvent* pEvent) {
    QWidget::resizeEvent(pEvent);
    LayOut();
}

QSize CStartBar::sizeHint() const {
    return {FullWidth(), BaseHeight()};
}

QSize CStartBar::minimumSizeHint() const {
    // The frame's minimum comes from its contents: the whole bar. A frame held smaller by its
    // screen squeezes the bar below this, and the tab dialog then scrolls.
    return sizeHint();
}
