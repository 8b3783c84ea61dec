#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

class CCaptionBand;

/// What the two right-hand panes have in common: a caption band on top, the result list below
/// it, and at the bottom a read-only status line over a second band, shown only while a search
/// runs (the driver writes the path of the file it examines there).
///
/// The band height B is `MeasureComboHeight() - 2`. Hidden status line: the list fills
/// everything below the caption band. Shown: the list leaves a strip of B at the bottom, where
/// the status line sits 10 pixels in from both sides.
class CTovRightView : public QWidget {
    Q_OBJECT

public:
    /// `nListId` and `nStatusLineId` name the list and the status line for the frame's code
    /// (as object names "list<id>" and "statusLine<id>").
    CTovRightView(const QString& strCaption, int nListId, int nStatusLineId,
                  QWidget* pParent = nullptr);

    /// Shows or hides the status line and lays the view out again.
    void ShowStatusLine(bool bShow);
    [[nodiscard]] bool IsStatusLineShown() const { return m_bShowStatusLine != 0; }

    /// Puts `pList` where the list goes; the view takes it over and deletes what was there.
    void SetListWidget(QWidget* pList);
    /// The widget in the list's place (an empty placeholder until a list is set).
    [[nodiscard]] QWidget* ListWidget() const { return m_pList; }

    [[nodiscard]] int BandHeight() const { return m_nBandHeight; }
    [[nodiscard]] CCaptionBand* CaptionBand() const { return m_pBandCaption; }

    /// The status line; read-only, one line, hidden at creation.
    QLineEdit m_wndStatusLine;

protected:
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    void LayOut();

    int m_bShowStatusLine = 0;
    int m_nBandHeight;
    // not owned: child widgets
    CCaptionBand* m_pBandCaption;
    CCaptionBand* m_pBandBottom;
    QWidget* m_pList;
};
