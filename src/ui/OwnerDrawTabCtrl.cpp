#include "ui/OwnerDrawTabCtrl.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTabBar>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>

namespace {

/// Room above and below the label of every tab, into which the selected tab grows so that it
/// joins the page area above it.
constexpr int TabMargin = 2;

/// Labels must read as text, not as disabled text: the usual minimum contrast for body text.
constexpr double MinLabelContrast = 4.5;
/// A one-pixel edge is lost when it is this close in luminance to the face beside it.
constexpr double MinEdgeContrast = 1.3;
/// The focus mark is a control boundary rather than text, so the lower minimum for those holds.
constexpr double MinFocusContrast = 3.0;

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
    // The focus mark is painted by the control beneath, which has to know of the change.
    void focusInEvent(QFocusEvent* pEvent) override {
        QTabBar::focusInEvent(pEvent);
        RepaintOwner();
    }
    void focusOutEvent(QFocusEvent* pEvent) override {
        QTabBar::focusOutEvent(pEvent);
        RepaintOwner();
    }

private:
    void RepaintOwner() {
        if (QWidget* pOwner = parentWidget())
            pOwner->update();
    }
};

/// One tab as a screen reader finds it: a page tab named by its text, selected while it is the
/// current tab, and focused only while the tab bar has the keyboard focus as well. (The
/// interface Qt 6.4 gives a tab bar says the current tab is focused wherever the focus is.)
class CAccessibleTab : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CAccessibleTab(QTabBar* pBar, int nIndex) : m_pBar(pBar), m_nIndex(nIndex) {}

    bool isValid() const override { return m_pBar != nullptr && m_nIndex < m_pBar->count(); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_pBar.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text textType) const override {
        if (!isValid())
            return {};
        // The tab texts have no mnemonics: an ampersand is part of the name.
        if (textType == QAccessible::Name)
            return m_pBar->accessibleTabName(m_nIndex).isEmpty()
                       ? m_pBar->tabText(m_nIndex)
                       : m_pBar->accessibleTabName(m_nIndex);
        if (textType == QAccessible::Description)
            return m_pBar->tabToolTip(m_nIndex);
        if (textType == QAccessible::Help)
            return m_pBar->tabWhatsThis(m_nIndex);
        return {};
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const bool bCurrent = m_nIndex == m_pBar->currentIndex();
        state.disabled = !m_pBar->isEnabled() || !m_pBar->isTabEnabled(m_nIndex);
        state.invisible = !m_pBar->isVisible() || !m_pBar->isTabVisible(m_nIndex);
        state.selectable = true;
        state.selected = bCurrent;
        state.focusable = m_pBar->focusPolicy() != Qt::NoFocus;
        state.focused = bCurrent && m_pBar->hasFocus();
        return state;
    }

    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect rc = m_pBar->tabRect(m_nIndex);
        return QRect(m_pBar->mapToGlobal(rc.topLeft()), rc.size());
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& strAction) override {
        if (strAction == pressAction() && isValid())
            m_pBar->setCurrentIndex(m_nIndex);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTabBar> m_pBar;
    int m_nIndex;
};

/// The tab bar of the control as a screen reader finds it: a page tab list whose children are
/// its tabs. The tabs' interfaces live as long as this one.
class CAccessibleTabBar : public QAccessibleWidget {
public:
    explicit CAccessibleTabBar(QTabBar* pBar) : QAccessibleWidget(pBar, QAccessible::PageTabList) {}
    ~CAccessibleTabBar() override {
        for (const auto& [nIndex, id] : m_mapTabs)
            QAccessible::deleteAccessibleInterface(id);
    }
    CAccessibleTabBar(const CAccessibleTabBar&) = delete;
    CAccessibleTabBar& operator=(const CAccessibleTabBar&) = delete;

    int childCount() const override { return Bar()->count(); }
    QAccessibleInterface* child(int nIndex) const override {
        if (nIndex < 0 || nIndex >= Bar()->count())
            return nullptr;
        if (const auto it = m_mapTabs.find(nIndex); it != m_mapTabs.end())
            return QAccessible::accessibleInterface(it->second);
        auto* pTab = new CAccessibleTab(Bar(), nIndex);
        m_mapTabs[nIndex] = QAccessible::registerAccessibleInterface(pTab);
        return pTab;
    }
    int indexOfChild(const QAccessibleInterface* pChild) const override {
        for (const auto& [nIndex, id] : m_mapTabs)
            if (QAccessible::accessibleInterface(id) == pChild)
                return nIndex;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        return child(Bar()->tabAt(Bar()->mapFromGlobal(QPoint(x, y))));
    }
    // Named by the current tab unless it has a name of its own, as Qt's tab bars are.
    QString text(QAccessible::Text textType) const override {
        const QString strText = QAccessibleWidget::text(textType);
        if (textType != QAccessible::Name || !strText.isEmpty())
            return strText;
        const QAccessibleInterface* pCurrent = child(Bar()->currentIndex());
        return pCurrent != nullptr ? pCurrent->text(QAccessible::Name) : QString();
    }
    QAccessibleInterface* focusChild() const override {
        return Bar()->hasFocus() ? child(Bar()->currentIndex()) : nullptr;
    }

private:
    [[nodiscard]] QTabBar* Bar() const { return static_cast<QTabBar*>(widget()); }

    // The registered interfaces of the tabs asked for so far, by index; Qt owns them once
    // registered, the destructor hands them back.
    mutable std::map<int, QAccessible::Id> m_mapTabs;
};

/// Fills the pixels from (left, top) up to but not including (right, bottom).
void Fill(QPainter& painter, int left, int top, int right, int bottom, const QColor& colour) {
    if (right > left && bottom > top)
        painter.fillRect(QRect(left, top, right - left, bottom - top), colour);
}

int Scale(int nChannel, double factor) {
    return static_cast<int>(nChannel * factor);
}

double LinearChannel(int nChannel) {
    const double value = nChannel / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double RelativeLuminance(const QColor& colour) {
    return 0.2126 * LinearChannel(colour.red()) + 0.7152 * LinearChannel(colour.green()) +
           0.0722 * LinearChannel(colour.blue());
}

/// `from` moved towards `to` by the fraction `t`, channel by channel.
QColor Mix(const QColor& from, const QColor& to, double t) {
    const auto channel = [t](int nFrom, int nTo) {
        return static_cast<int>(std::lround(nFrom + (nTo - nFrom) * t));
    };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

/// The first candidate that stands out from the face by `minContrast`; where none does, the
/// one that stands out most, so that an odd palette still gets the best it offers.
QColor FirstVisible(const QColor& face, std::initializer_list<QColor> candidates,
                    double minContrast) {
    QColor best = *candidates.begin();
    double bestContrast = 0.0;
    for (const QColor& candidate : candidates) {
        const double contrast = COwnerDrawTabCtrl::ContrastRatio(candidate, face);
        if (contrast >= minContrast)
            return candidate;
        if (contrast > bestContrast) {
            best = candidate;
            bestContrast = contrast;
        }
    }
    return best;
}

/// `text` where it reads against the face, else black or white, whichever reads better (one
/// of them always reaches 4.5:1).
QColor ReadableText(const QColor& face, const QColor& text) {
    if (COwnerDrawTabCtrl::ContrastRatio(text, face) >= MinLabelContrast)
        return text;
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    return COwnerDrawTabCtrl::ContrastRatio(black, face) >=
                   COwnerDrawTabCtrl::ContrastRatio(white, face)
               ? black
               : white;
}

} // namespace

namespace {
/// Gives the control's tab bar its own interface. The bar has no meta-object of its own, so it
/// is asked for as a QTabBar; other tab bars keep Qt's.
QAccessibleInterface* SilentTabBarInterface(const QString& strClass, QObject* pObject) {
    if (strClass != QLatin1String("QTabBar"))
        return nullptr;
    auto* pBar = dynamic_cast<CSilentTabBar*>(pObject);
    return pBar != nullptr ? new CAccessibleTabBar(pBar) : nullptr;
}
} // namespace

COwnerDrawTabCtrl::COwnerDrawTabCtrl(QWidget* pParent) : QTabWidget(pParent) {
    // Installed once; a factory installed again is not added twice.
    QAccessible::installFactory(&SilentTabBarInterface);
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

double COwnerDrawTabCtrl::ContrastRatio(const QColor& first, const QColor& second) {
    const double a = RelativeLuminance(first);
    const double b = RelativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor COwnerDrawTabCtrl::LabelColour(const QPalette& palette, bool bSelected) {
    const QColor face = palette.color(QPalette::Button);
    const QColor text = palette.color(QPalette::WindowText);
    const QColor dimmed = Darken(face, 0.5);
    // A disabled control dims every label alike, the selected one too: a selected label in the
    // disabled text colour would look paler than the others, as if only it were disabled.
    if (palette.currentColorGroup() == QPalette::Disabled)
        return dimmed;
    if (bSelected)
        return text;
    // The unselected labels stay as close to the dimmed face as reading allows, so that the
    // selected tab still stands out; they lean towards the text colour where that reads.
    const QColor target = ReadableText(face, text);
    constexpr int Steps = 20;
    for (int nStep = 0; nStep < Steps; ++nStep) {
        const QColor label = Mix(dimmed, target, static_cast<double>(nStep) / Steps);
        if (ContrastRatio(label, face) >= MinLabelContrast)
            return label;
    }
    return target;
}

COwnerDrawTabCtrl::CColours COwnerDrawTabCtrl::Colours() const {
    const QPalette& pal = palette();
    const QColor face = pal.color(QPalette::Button);
    const QColor light = FirstVisible(face,
                                      {Lighten(face, 1.5), pal.color(QPalette::Light),
                                       pal.color(QPalette::Midlight), pal.color(QPalette::Mid)},
                                      MinEdgeContrast);
    const QColor shadow = FirstVisible(face,
                                       {Darken(face, 0.75), pal.color(QPalette::Dark),
                                        pal.color(QPalette::Mid), pal.color(QPalette::Shadow)},
                                       MinEdgeContrast);
    const QColor dark = FirstVisible(
        face, {pal.color(QPalette::Shadow), pal.color(QPalette::Dark), pal.color(QPalette::Mid)},
        MinEdgeContrast);
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor focus =
        ContrastRatio(highlight, face) >= MinFocusContrast ? highlight : LabelColour(pal, true);
    return {face, light, shadow, dark, focus};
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
        if (tabBar()->hasFocus())
            DrawFocusMark(painter, item, colours);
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
    const QColor label = LabelColour(palette(), bSelected);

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

void COwnerDrawTabCtrl::DrawFocusMark(QPainter& painter, const CDrawItem& item,
                                      const CColours& colours) const {
    // A dotted rectangle inside the face, clear of the borders by one pixel. Drawn pixel by
    // pixel so that it looks the same in every style (some draw no focus frame unless the
    // focus came from a key press they saw).
    const int left = item.rect.left() + 2;
    const int top = item.rect.top() + 2;
    const int right = item.rect.left() + item.rect.width() - 2;
    const int bottom = item.rect.top() + item.rect.height() - 3;
    if (right - left < 2 || bottom - top < 2)
        return;
    for (int x = left; x < right; x += 2) {
        Fill(painter, x, top, x + 1, top + 1, colours.focus);
        Fill(painter, x, bottom - 1, x + 1, bottom, colours.focus);
    }
    for (int y = top; y < bottom; y += 2) {
        Fill(painter, left, y, left + 1, y + 1, colours.focus);
        Fill(painter, right - 1, y, right, y + 1, colours.focus);
    }
}
