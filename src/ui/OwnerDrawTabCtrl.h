#pragma once

#include <QColor>
#include <QRect>
#include <QTabWidget>

class QPainter;
class QPaintEvent;

/// A tab widget that paints its frame and its tabs itself, in colours derived from the palette
/// when it paints (so a change of the desktop colours shows at the next paint), with the tabs
/// along the bottom edge. The tab bar still takes the clicks and keys; it just draws nothing,
/// and the control draws the tabs beneath it.
class COwnerDrawTabCtrl : public QTabWidget {
    Q_OBJECT

public:
    explicit COwnerDrawTabCtrl(QWidget* pParent = nullptr);

    /// Each channel multiplied by `factor` (at least 1.0), truncated, at most 255.
    [[nodiscard]] static QColor Lighten(const QColor& colour, double factor);
    /// Each channel multiplied by `factor` (clamped to 0.0 to 1.0), truncated.
    [[nodiscard]] static QColor Darken(const QColor& colour, double factor);

protected:
    /// One tab to draw: its index, its rectangle in the control's coordinates (right and
    /// bottom as in `QRect`), and whether it is drawn as the selected tab.
    struct CDrawItem {
        int nItem = 0;
        QRect rect;
        bool bSelected = false;
    };

    void paintEvent(QPaintEvent* pEvent) override;
    /// Paints one tab's face and label. The border is drawn afterwards by the control.
    virtual void DrawItem(QPainter& painter, const CDrawItem& item);

private:
    struct CColours {
        QColor face;
        QColor light;
        QColor shadow;
        QColor dark;
    };
    [[nodiscard]] CColours Colours() const;
    void DrawFrame(QPainter& painter, QRect rcFrame, const CColours& colours) const;
    void DrawItemBorder(QPainter& painter, const CDrawItem& item, const CColours& colours) const;
    /// The tabs sit along the bottom edge, so the frame ends above them.
    [[nodiscard]] bool TabsAtBottom() const { return tabPosition() == QTabWidget::South; }
};
