#pragma once

#include <QLineEdit>
#include <QString>
#include <QTableView>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class CCaptionBand;
class CFileListModel;
class CListItemDelegate;
class QHeaderView;

/// The list of a result pane: a flat table of one row height, without row headers. A table
/// rather than a tree view because a tree view keeps a record of 40 bytes for every row it
/// lays out, 56 MB for the 1.4 million rows of a large search, where the table's row header
/// keeps 8 bytes a row. Tab leaves the list, as it leaves any other control, rather than moving
/// from cell to cell; the row height follows the font and the style.
class CResultListView : public QTableView {
public:
    explicit CResultListView(QWidget* pParent = nullptr);
    /// The column headers.
    [[nodiscard]] QHeaderView* header() const { return horizontalHeader(); }
    /// The height every row has: an item's with its icon and one line of the font.
    [[nodiscard]] int RowHeight() const;

protected:
    void changeEvent(QEvent* pEvent) override;

private:
    void FitRowHeight();
};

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
    [[nodiscard]] CResultListView* ListView() const { return m_pListView; }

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

    /// The column widths: "Width" under the view's section holds the widths the columns have
    /// of their own (the defaults, or as the user dragged them), and "WidthSet" which of them the
    /// user set. The share of a wide list's spare width that Name and In Folder show is never
    /// stored. Both touch the profile only.
    void SaveColumnWidths() const;
    void LoadColumnWidths();
    /// The widths of the columns without the spare width of the list, as `SaveColumnWidths`
    /// stores them.
    [[nodiscard]] std::array<int, 4> ColumnWidths() const { return m_anWidths; }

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
    /// Measures the time texts of a few of the rows `nFirst` to `nLast`, so that Modified shows
    /// its times whole unless the user set its width; what it shows more is not stored.
    void FitTimeColumn(int nFirst, int nLast);
    /// A click on a header: `ToggleSortColumn`.
    void OnHeaderClicked(int nSection);
    /// Puts the arrow on the model's sort column in its direction, or removes it when the rows
    /// are in no column's order; after a sort, a change of model and every reset of its rows.
    void ShowModelSortMarks();
    /// Shows the columns at their own widths, and gives the width of the list that they leave
    /// to Name and In Folder in proportion to their defaults; a column the user set, or one
    /// left of a column the user is setting, keeps the width it has.
    void FitColumns();
    /// A column changed its width not by `FitColumns`: the user dragged its edge.
    void OnSectionResized(int nSection, int nNewSize);

    int m_bShowStatusLine = 0;
    int m_nBandHeight;
    // not owned: child widgets
    CCaptionBand* m_pBandCaption;
    CCaptionBand* m_pBandBottom;
    QWidget* m_pList;
    // not owned: a child widget, the same as m_pList
    CResultListView* m_pListView = nullptr;
    // not owned: the search session owns the models
    CFileListModel* m_pModel = nullptr;
    // not owned: a child of the view
    CListItemDelegate* m_pDelegate = nullptr;
    QString m_strSection;
    int m_bSortEnabled = 0;
    /// The largest size that Size was fitted to since the rows were last reset, if any.
    std::uint64_t m_nLargestSize = 0;
    bool m_bSizeFitted = false;
    std::function<bool()> m_sortGate;
    /// The columns' own widths, without the spare width of the list: what is stored.
    std::array<int, 4> m_anWidths{};
    /// Bit per column: its width is the user's (stored). Such a column gets no spare width.
    unsigned m_nSetByUser = 0;
    /// Bit per column: it keeps the width it shows until the list's width changes, as a column
    /// left of one the user dragged does, so that the dragged edge follows the mouse. Not
    /// stored.
    unsigned m_nHeld = 0;
    /// The width the time texts of Modified need, measured since the rows were last reset.
    int m_nTimeWidth = 0;
    /// The view itself is changing widths; the header's reports of it are not the user's.
    bool m_bFitting = false;
};
