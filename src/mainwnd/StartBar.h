#pragma once

#include <QPushButton>
#include <QRect>
#include <QWidget>

class COptionsTabDlg;

/// The strip above the status bar from which a search is set up and started: the options tab
/// dialog at its left edge and, just right of it, the square Start/Stop button (control 1006).
/// The bar does no search work; the frame connects the button and drives its text and state.
///
/// The bar keeps its height whatever the window size, and a window narrower than the bar clips
/// it rather than growing, so it reports no minimum width.
class CStartBar : public QWidget {
    Q_OBJECT

public:
    explicit CStartBar(QWidget* pParent = nullptr);

    /// The Start/Stop button; its text is "Start" while no search runs.
    [[nodiscard]] QPushButton* StartButton() const { return m_pStartButton; }

    [[nodiscard]] QSize sizeHint() const override;

    // not owned: a widget child of the bar, living as long as the bar; the frame keeps a copy
    COptionsTabDlg* m_pOptionsDlg;
    /// The tab dialog's rectangle in the bar, and the bar's own rectangle, at creation.
    QRect m_rcOptions;
    QRect m_rcBar;

private:
    // not owned: a widget child
    QPushButton* m_pStartButton;
};
