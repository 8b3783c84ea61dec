#pragma once

#include <QPushButton>
#include <QRect>
#include <QWidget>

class COptionsTabDlg;
class QScrollArea;

/// The strip above the status bar from which a search is set up and started: the options tab
/// dialog at its left edge and, just right of it, the square Start/Stop button (control 1006).
/// The bar does no search work; the frame connects the button and drives its text and state.
///
/// The bar keeps its height whatever the window size. Its full width is also its minimum, so a
/// frame that sizes itself from its contents shows all of it. Only on a screen too small even
/// for that is the bar made narrower: then the tab dialog scrolls sideways in a view of its own
/// while the Start button stays in sight at the right of that view, and the bar grows by the
/// height of the scroll bar.
class CStartBar : public QWidget {
    Q_OBJECT

public:
    explicit CStartBar(QWidget* pParent = nullptr);

    /// The Start/Stop button; its text is "Start" while no search runs. F5 and the frame's
    /// Start item (`TovCommand::StartStop`) do what it does.
    [[nodiscard]] QPushButton* StartButton() const { return m_pStartButton; }
    /// True while the bar is narrower than its contents and the tab dialog scrolls.
    [[nodiscard]] bool IsScrolling() const;
    /// What the bar grows by while it scrolls: the height of its scroll bar.
    [[nodiscard]] int ScrollBarHeight() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // not owned: a widget child of the bar (inside its scroll view), living as long as the bar;
    // the frame keeps a copy
    COptionsTabDlg* m_pOptionsDlg;
    /// The tab dialog's rectangle in the bar, and the bar's own rectangle, at creation.
    QRect m_rcOptions;
    QRect m_rcBar;

protected:
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    /// Places the tab dialog's view and the button for the bar's current width and sets the
    /// bar's height to match.
    void LayOut();
    /// The height without a scroll bar, and the full width.
    [[nodiscard]] int BaseHeight() const;
    [[nodiscard]] int FullWidth() const;

    // not owned: widget children
    QScrollArea* m_pScroll;
    QPushButton* m_pStartButton;
};
