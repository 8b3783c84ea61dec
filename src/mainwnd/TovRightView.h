#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class CCaptionBand;
class CFileListModel;
class CListItemDelegate;
class QTreeView;

/// What the two right-hand panes have in common: a caption band on top, the result list below
/// it, and at the bottom a read-only status line over a second band, shown only while a search
/// runs (the driver writes the path of the file it examines there).
///
/// The band height B is `MeasureComboHeight() - 2`. Hidden status line: the list fills
/// everything below the caption band. Shown: the list leaves a strip of B at the bottom, where
/// the status line sits 10 pixels in from both sides.
///
/// The list opens the file of its first selected row on a double-click or Enter, and paints
/// the three appearance switches of the frame (grid lines, full-row highlight, selection shown
/// while the list has no focus).
class CTovRightView : public QWidget {
    Q_OBJECT

public:
    /// For the length of a bulk change of the list's rows: redrawing off and the wait cursor;
    /// both come back, and the list is drawn once, when it goes.
    class CBulkChange {
    public:
        explicit CBulkChange(CTovRightView& view);
        ~CBulkChange();
        CBulkChange(const CBulkChange&) = delete;
        CBulkChange& operator=(const CBulkChange&) = delete;

    private:
        CTovRightView& m_view;
        bool m_bWasEnabled;
    };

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

    /// Column sorting on or off. Turning it either way forgets the sort column and removes the
    /// arrow; a click on a header sorts only while it is on.
    void EnableSorting(bool bEnable);
    /// Sorting is on and the gate (if any) lets it through.
    [[nodiscard]] bool IsSortEnabled() const;
    /// A condition that sorting needs besides `EnableSorting`, asked at every sort; the frame
    /// closes it for the target list while that list shows the related rows selected, whoever
    /// turns sorting on meanwhile. Null lets everything through.
    void SetSortGate(std::function<bool()> gate) { m_sortGate = std::move(gate); }
    /// Sorts the rows by `nColumn` in the given direction and puts the arrow on that column;
    /// a column outside 0 to 3 only records the direction and removes the arrow. The last
    /// selected row is scrolled into view. Does nothing at all while sorting is off.
    void SortByColumn(int nColumn, bool bAscending);
    /// The header rule: the sorted column in ascending order turns descending; any other
    /// column, or the sorted one in descending order, sorts ascending.
    void ToggleSortColumn(int nColumn);
    /// Removes the arrow from the header; the rows and the sort state stay.
    void ClearSortMarks();

    /// The lowest selected row, or -1 when no row is selected.
    [[nodiscard]] int FirstSelectedRow() const;
    /// Opens the file of the first selected row (not the row under the mouse) with the
    /// desktop's program for it. Nothing happens without a selected row; a failure to open
    /// is not reported.
    void OpenSelectedFile() const;

    /// The appearance switches: grid lines around the cells, the highlight of a selected row
    /// across all columns (otherwise over the name only), and the selection shown while the
    /// list has no focus (otherwise only the focused list shows its selection).
    void SetGridLines(bool bOn);
    void SetFullRowSelect(bool bOn);
    void SetShowSelAlways(bool bOn);
    [[nodiscard]] bool HasGridLines() const;
    [[nodiscard]] bool IsFullRowSelect() const;
    [[nodiscard]] bool IsShowSelAlways() const;

    /// The widths of the four columns now, and what the view stores for them.
    void SaveColumnWidths() const;
    void LoadColumnWidths();

    /// How a cell of column `nColumn` cuts a text too long for it: "In Folder" in the middle,
    /// the others at the end (with "…").
    [[nodiscard]] Qt::TextElideMode CellElideMode(int nColumn) const;

    /// Shows or hides the status line and lays the view out again.
    void ShowStatusLine(bool bShow);
    [[nodiscard]] bool IsStatusLineShown() const { return m_bShowStatusLine != 0; }

    /// Puts `pList` where the list goes; the view takes it over and deletes what was there.
    void SetListWidget(QWidget* pList);
    /// The widget in the list's place (an empty placeholder until a list is set).
    [[nodiscard]] QWidget* ListWidget() const { return m_pList; }

    [[nodiscard]] int BandHeight() const { return m_nBandHeight; }
    [[nodiscard]] CCaptionBand* CaptionBand() const { return m_pBandCaption; }
    /// Changes the caption above the list, which is also the list's name for a screen reader.
    void SetCaption(const QString& strCaption);

    /// The status line; read-only, one line, hidden at creation.
    QLineEdit m_wndStatusLine;

signals:
    /// The list's current (focused) row became `nRow`; -1 when it has none.
    void currentRowChanged(int nRow);

protected:
    void resizeEvent(QResizeEvent* pEvent) override;
    /// Enter on the list opens the selected file; focus changes repaint the selection.
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void LayOut();
    /// Widens Size, when it is narrower, to show the largest size of rows `nFirst` to `nLast`
    /// whole, if that size is larger than the largest fitted since the rows were last reset; a
    /// column the user narrowed stays so until a larger size comes.
    void FitSizeColumn(int nFirst, int nLast);
    /// A click on a header: `ToggleSortColumn`.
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
    // not owned: a child of the view
    CListItemDelegate* m_pDelegate = nullptr;
    QString m_strSection;
    int m_bSortEnabled = 0;
    /// The largest size that Size was fitted to since the rows were last reset, if any.
    std::uint64_t m_nLargestSize = 0;
    bool m_bSizeFitted = false;
    std::function<bool()> m_sortGate;
};
