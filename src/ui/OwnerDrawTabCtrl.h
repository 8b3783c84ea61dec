#pragma once

#include <QColor>
#include <QPalette>
#include <QRect>
#include <QTabWidget>

class QPainter;
class QPaintEvent;

/// A tab widget that paints its frame and its tabs itself, in colours derived from the palette
/// when it paints (so a change of the desktop colours shows at the next paint), with the tabs
/// along the bottom edge. The tab bar still takes the clicks and keys; it just draws nothing,
/// and the control draws the tabs beneath it, with a focus mark on the current tab while the
/// tab bar has the keyboard focus (the arrow keys then switch pages). A screen reader finds the
/// tabs as page tabs, the current one focused only while the tab bar has the focus.
///
/// The colours follow the classic derivation from the button face, but where a derived colour
/// would be unreadable or invisible in the palette at hand (a light face lightened is white on
/// near-white, a dark face halved is black on near-black), the palette's own roles stand in.
class COwnerDrawTabCtrl : public QTabWidget {
    Q_OBJECT

public:
    explicit COwnerDrawTabCtrl(QWidget* pParent = nullptr);

    /// Each channel multiplied by `factor` (at least 1.0), truncated, at most 255.
    [[nodiscard]] static QColor Lighten(const QColor& colour, double factor);
    /// Each channel multiplied by `factor` (clamped to 0.0 to 1.0), truncated.
    [[nodiscard]] static QColor Darken(const QColor& colour, double factor);

    /// Contrast ratio of two colours by their relative luminance (WCAG 2), from 1.0 for equal
    /// luminance to 21.0 for black against white.
    [[nodiscard]] static double ContrastRatio(const QColor& first, const QColor& second);
    /// The label colour of a tab in `palette`'s current colour group. The selected tab takes
    /// the window text colour; the others the face darkened by half, moved towards the text
    /// colour (or black or white, where the text colour itself does not read) just far enough
    /// to read at 4.5:1 against the face. In the disabled group the plain darkened face stays,
    /// so that a disabled control still looks disabled.
    [[nodiscard]] static QColor LabelColour(const QPalette& palette, bool bSelected);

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
        QColor focus;
    };
    [[nodiscard]] CColours Colours() const;
    void DrawFrame(QPainter& painter, QRect rcFrame, const CColours& colours) const;
    void DrawItemBorder(QPainter& painter, const CDrawItem& item, const CColours& colours) const;
    void DrawFocusMark(QPainter& painter, const CDrawItem& item, const CColours& colours) const;
    /// The tabs sit along the bottom edge, so the frame ends above them.
    [[nodiscard]] bool TabsAtBottom() const { return tabPosition() == QTabWidget::South; }
};
