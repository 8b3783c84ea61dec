#pragma once

#include <QString>
#include <QWidget>

/// A raised band in the palette's button colours with a one-line caption, as it heads every
/// pane of the main window (and lies behind the drive boxes of the left panes).
///
/// The band is `MeasureComboHeight() - 2` pixels high after construction; a pane that needs
/// another height (the band behind a drive box) sets it with `setFixedHeight`. The caption is
/// drawn vertically centred, `Indent()` pixels in from the left edge (10 by default), or
/// horizontally centred when the indent is -1; a caption too wide for the band is elided.
class CCaptionBand : public QWidget {
    Q_OBJECT

public:
    explicit CCaptionBand(const QString& strCaption, QWidget* pParent = nullptr);

    void SetCaption(const QString& strCaption);
    [[nodiscard]] QString Caption() const { return m_strCaption; }

    /// Pixels between the band's left edge and the caption; -1 centres the caption.
    void SetIndent(int nIndent);
    [[nodiscard]] int Indent() const { return m_nIndent; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QString m_strCaption;
    int m_nIndent = 10;
};

/// The height H of a drop-down-list combo box in the current style and font, measured once on
/// a temporary box and remembered. Caption bands are H - 2 high, the band behind a drive box
/// H + 3. Needs the application object.
[[nodiscard]] int MeasureComboHeight();
