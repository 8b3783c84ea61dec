#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

class CCaptionBand;
class CFileListModel;
class QTreeView;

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
    /// `strSection` is the settings section of the list's column widths.
    CTovRightView(const QString& strCaption, int nListId, int nStatusLineId,
                  const QString& strSection, QWidget* pParent = nullptr);
    /// Stores the column widths of the list, if it has shown a model.
    ~CTovRightView() override;

    /// Shows `pModel` in the list (not owned; it must outlive the view or be replaced first) and
    /// applies the stored column widths, "Width" under the view's section, or the defaults.
    void SetModel(CFileListModel* pModel);
    [[nodiscard]] CFileListModel* Model() const { return m_pModel; }
    /// The result list; the same widget as `ListWidget` once it has been made.
    [[nodiscard]] QTreeView* ListView() const { return m_pListView; }

    /// Column sorting on or off. Turning it either way forgets the sort column; a click on a
    /// header sorts only while it is on.
    void EnableSorting(bool bEnable);
    [[nodiscard]] bool IsSortEnabled() const { return m_bSortEnabled != 0; }

    /// The widths of the four columns now, and what the view stores for them.
    void SaveColumnWidths() const;
    void LoadColumnWidths();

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
    /// A click on a header: the same column again turns the direction, another column sorts
    /// ascending.
    void OnHeaderClicked(int nSection);

    int m_bShowStatusLine = 0;
    int m_nBandHeight;
    // not owned: child widgets
    CCaptionBand* m_pBandCaption;
    CCaptionBand* m_pBandBottom;
    QWidget* m_pList;
    // not owned: a child widget, the same as m_pList
    QTreeView* m_pListView = nullptr;
    // not owned: the frame owns the models
    CFileListModel* m_pModel = nullptr;
    QString m_strSection;
    int m_bSortEnabled = 0;
};
