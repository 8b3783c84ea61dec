#include "ui/OwnerDrawTabCtrl.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTabBar>

#include <algorithm>

namespace {

/// Room above and below the label of every tab, into which the selected tab grows so that it
/// joins the page area above it.
constexpr int TabMargin = 2;

/// The tab bar of the control: it handles the mouse and the keyboard as usual, but paints
/// nothing, so the tabs the control paints beneath it show through.
class CSilentTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int nIndex) const override {
        QSize size = QTabBar::tabSizeHint(nIndex);
        size.setHeight(size.height() + 2 * TabMargin);
        return size;
    }
    void paintEvent(QPaintEvent*) override {}
};

/// Fills the pixels from (left, top) up to but not including (right, bottom).
void Fill(QPainter& painter, int left, int top, int right, int bottom, const QColor& colour) {
    if (right > left && bottom > top)
        painter.fillRect(QRect(left, top, right - left, bottom - top), colour);
}

int Scale(int nChannel, double factor) {
    return static_cast<int>(nChannel * factor);
}

} // namespace

COwnerDrawTabCtrl::COwnerDrawTabCtrl(QWidget* pParent) : QTabWidget(pParent) {
    setTabBar(new CSilentTabBar(this));
    setTabPosition(QTabWidget::South);
    tabBar()->setElideMode(Qt::ElideNone);
    // A change of the selection repaints the tab bar only; the frame line beneath it is ours.
    connect(this, &QTabWidget::currentChanged, this, [this] { update(); });
}

QColor COwnerDrawTabCtrl::Lighten(const QColor& colour, double factor) {
    factor = std::max(factor, 1.0);
    const auto channel = [factor](int n) { return std::min(Scale(n, factor), 255); };
    return QColor(channel(colour.red()), channel(colour.green()), channel(colour.blue()));
}

QColor COwnerDrawTabCtrl::Darken(const QColor& colour, double factor) {
    factor = std::clamp(factor, 0.0, 1.0);
    return QColor(Scale(colour.red(), factor), Scale(colour.green(), factor),
                  Scale(colour.blue(), factor));
}

COwnerDrawTabCtrl::CColours COwnerDrawTabCtrl::Colours() const {
    const QColor face = palette().color(QPalette::Button);
    return {face, Lighten(face, 1.5), Darken(face, 0.75), palette().color(QPalette::Shadow)};
}

void COwnerDrawTabCtrl::paintEvent(QPaintEvent* /*pEvent*/) {
    QPainter painter(this);
    painter.setFont(font());
    const CColours colours = Colours();
    const QRect rcBar = tabBar()->geometry();

    QRect rcFrame = rect();
    if (TabsAtBottom())
        rcFrame.setBottom(rcBar.top() + TabMargin - 1);
    else
        rcFrame.setTop(rcBar.bottom() + 1 - TabMargin);
    DrawFrame(painter, rcFrame, colours);

    const int nCount = count();
    if (nCount == 0)
        return;
    const int nSelected = currentIndex();
    const auto itemRect = [this, &rcBar](int nItem) {
        return tabBar()
            ->tabRect(nItem)
            .translated(rcBar.topLeft())
            .adjusted(0, TabMargin, 0, -TabMargin);
    };
    for (int nItem = nCount - 1; nItem >= 0; --nItem) {
        if (nItem == nSelected)
            continue;
        const CDrawItem item{nItem, itemRect(nItem).adjusted(0, 0, 0, -2), false};
        DrawItem(painter, item);
        DrawItemBorder(painter, item, colours);
    }
    if (nSelected >= 0) {
        const CDrawItem item{nSelected, itemRect(nSelected).adjusted(0, -2, 0, 2), true};
        DrawItem(painter, item);
        DrawItemBorder(painter, item, colours);
    }
}

void COwnerDrawTabCtrl::DrawFrame(QPainter& painter, QRect rcFrame, const CColours& colours) const {
    // Right and bottom are exclusive below, as the pixel arithmetic reads more plainly so.
    const int left = rcFrame.left();
    const int top = rcFrame.top();
    const int right = rcFrame.left() + rcFrame.width();
    const int bottom = rcFrame.top() + rcFrame.height();
    Fill(painter, left, top, right - 1, top + 1, colours.light);
    Fill(painter, left, top, left + 1, bottom - 1, colours.light);
    Fill(painter, right - 1, top, right, bottom, colours.shadow);
    Fill(painter, left, bottom - 1, right, bottom, colours.shadow);
    if (TabsAtBottom())
        Fill(painter, left, bottom - 1, right, bottom, colours.dark);
}

void COwnerDrawTabCtrl::DrawItem(QPainter& painter, const CDrawItem& item) {
    const bool bSelected = item.nItem == currentIndex();
    const QColor face = palette().color(QPalette::Button);
    const QColor label = bSelected ? palette().color(QPalette::WindowText) : Darken(face, 0.5);

    int left = item.rect.left();
    int top = item.rect.top();
    int right = item.rect.left() + item.rect.width();
    int bottom = item.rect.top() + item.rect.height() + (bSelected ? -1 : 2);
    Fill(painter, left, top, right, bottom, face);

    left += 3;
    top += bSelected ? 4 : 3;
    const QString strText = tabText(item.nItem).left(99);
    const QIcon icon = tabIcon(item.nItem);
    if (!icon.isNull()) {
        icon.paint(&painter, QRect(left, top, 16, 16));
        left += 19;
    }
    right -= 3;
    if (right <= left || bottom <= top)
        return;
    const QString strShown =
        painter.fontMetrics().elidedText(strText, Qt::ElideRight, right - left, Qt::TextSingleLine);
    painter.setPen(label);
    // No mnemonic processing: an ampersand in a tab text is shown as it is.
    painter.drawText(QRect(left, top, right - left, bottom - top),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, strShown);
}

void COwnerDrawTabCtrl::DrawItemBorder(QPainter& painter, const CDrawItem& item,
                                       const CColours& colours) const {
    const int left = item.rect.left();
    const int top = item.rect.top();
    const int right = item.rect.left() + item.rect.width();
    const int bottom = item.rect.top() + item.rect.height() + (item.bSelected ? -1 : 1);
    if (item.bSelected) {
        Fill(painter, left, top, left + 1, bottom, colours.light);
        Fill(painter, right - 1, top, right, bottom, colours.dark);
        if (TabsAtBottom())
            Fill(painter, left, bottom, right, bottom + 1, colours.dark);
        else
            Fill(painter, left, top, right, top + 1, colours.light);
    } else {
        Fill(painter, right, top, right + 1, bottom, colours.shadow);
    }
}
