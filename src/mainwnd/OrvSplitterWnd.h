#pragma once

#include <QSplitter>
#include <QSplitterHandle>
#include <QString>

/// A splitter of exactly two panes, side by side or stacked, that remembers its pane sizes in
/// the settings under `m_strSection`/"View_<index>" as "hidden column, size of pane 0, hidden
/// row, size of pane 1". It keeps each pane at or above its minimum size while the window
/// shrinks (pane 0 gives way first, never below its own minimum) and while the user drags the
/// bar, and hides a pane when the stored value names it. When the splitter changes size, pane 0
/// keeps its size and pane 1 takes the difference, or, with `SetSharesResize`, the two panes
/// keep the proportion of their sizes. Either pane may hold a nested splitter,
/// whose index is this one's plus the pane number plus one.
///
/// The minimum sizes are the splitter's own rule, not the panes' widget minimums. The splitter
/// reports them (with the nested splitters' and the bar) as its minimum size hint, so that the
/// frame can size itself from them; a window held smaller still squeezes the panes instead of
/// growing.
class COrvSplitterWnd : public QSplitter {
    Q_OBJECT

public:
    explicit COrvSplitterWnd(int nIndex, QWidget* pParent = nullptr);
    /// Saves the layout (`SaveLayout`), then the panes go with the widget.
    ~COrvSplitterWnd() override;

    /// Sets the direction and puts the views into panes 0 and 1 (the splitter takes them over as
    /// children). A null view leaves an empty pane that `CreateNested` can fill.
    void CreatePanes(bool bSideBySide, QWidget* pView0 = nullptr, QWidget* pView1 = nullptr);

    /// Puts a new splitter with the two views into pane `nPane`. Null when the pane number is
    /// not 0 or 1 or the pane already holds a view or a splitter. The child is owned by this
    /// splitter as a widget child.
    COrvSplitterWnd* CreateNested(int nPane, QWidget* pView0, QWidget* pView1, bool bSideBySide);

    void SetSection(const QString& strSection) { m_strSection = strSection; }
    /// Pane numbers other than 0 and 1 are ignored.
    void SetMinSize(int nPane, int nSize);
    /// The size a pane gets when nothing is stored (150 unless set) or the stored size cannot
    /// be read.
    void SetIdealSize(int nPane, int nSize);
    /// On: a change of the splitter's size is shared by the panes in the proportion of their
    /// ideal sizes (or of the sizes the user dragged to); off (the default): pane 0 keeps its
    /// size. The minimums apply either way.
    void SetSharesResize(bool bShares) { m_bSharesResize = bShares; }
    /// A pane that must always be there (one the user cannot work without): a stored value that
    /// names it as hidden is read as "none hidden", and the stored sizes apply.
    void SetPaneAlwaysShown(int nPane, bool bAlwaysShown);

    /// Reads the stored value (default "-1 <ideal 0> -1 <ideal 1>") into the ideal sizes and hides
    /// the pane it names, then loads the nested splitters. A size that cannot be read keeps the
    /// value set before; a hidden index that cannot be read means none. Loading twice hides a pane
    /// once. Reads the settings.
    void LoadLayout();
    /// Captures the current sizes and writes the value, a pane never laid out as 100, then saves
    /// the nested splitters. Writes the settings.
    void SaveLayout();
    /// Takes the current pane sizes and minimums as the ideal sizes and minimums, nested splitters
    /// first; a pane never laid out gives -1; nothing is taken while a pane is hidden.
    void CaptureSizes();
    /// Hides pane `nPane` when none is hidden, shows it again when it is the hidden one.
    void TogglePaneHidden(int nPane);

    /// The view or nested splitter of pane `nPane` (also when hidden); null for other numbers.
    [[nodiscard]] QWidget* Pane(int nPane) const;
    /// The nested splitter of pane `nPane`, or null.
    [[nodiscard]] COrvSplitterWnd* Child(int nPane) const;
    [[nodiscard]] bool IsSideBySide() const { return m_bSideBySide != 0; }
    /// The hidden pane in this splitter's direction, -1 none.
    [[nodiscard]] int HiddenPane() const { return m_bSideBySide ? m_nHiddenCol : m_nHiddenRow; }
    [[nodiscard]] int MinSize(int nPane) const;
    [[nodiscard]] int IdealSize(int nPane) const;
    /// The laid-out size of pane `nPane` along the split, -1 before the first layout.
    [[nodiscard]] int CurrentSize(int nPane) const;
    [[nodiscard]] QString EntryName() const;

    /// Where the bar may go when the user drags it to `nPos` (the bar's leading edge in the
    /// splitter's coordinates): no nearer the start than pane 0's minimum, no nearer the end
    /// than pane 1's minimum; the second limit wins when both cannot be met.
    [[nodiscard]] int ClampBarPosition(int nPos) const;

    /// Along the split: both panes' minimums (a nested splitter's own hint where larger) and the
    /// bar; across: the larger of the two panes' hints. A hidden pane counts for nothing.
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    friend class COrvSplitterHandle;

    /// Lays the two panes out from the live ideal size of pane 0 (pane 1 takes the rest), or
    /// from the proportion of the two live ideal sizes when the panes share a resize. Once
    /// laid out, pane 0 gives up space so that pane 1 keeps its minimum, never going below its
    /// own minimum.
    void RecalcLayout();
    [[nodiscard]] int Extent() const;
    [[nodiscard]] bool IsLaidOut() const { return m_bLaidOut; }
    void OnBarMoved(int nPos, int nHandle);

    QString m_strSection = QStringLiteral("OrvSplitter");
    int m_nHiddenCol = -1;
    int m_nHiddenRow = -1;
    int m_nMinSize[2] = {100, 100};
    int m_nIdealSize[2] = {150, 150};
    int m_nIndex;
    // not owned: the nested splitters are widget children of this one
    COrvSplitterWnd* m_pChild[2] = {nullptr, nullptr};
    int m_bSideBySide = 1;
    bool m_bAlwaysShown[2] = {false, false};
    bool m_bSharesResize = false;

    // The live layout's sizes, taken from the two above by LoadLayout and changed by dragging
    // and shrinking; only pane 0's ideal size decides the layout, unless the panes share a
    // resize.
    int m_nLayoutIdeal[2] = {150, 150};
    int m_nLayoutMin[2] = {100, 100};
    bool m_bLaidOut = false;
    // not owned: the panes are widget children
    QWidget* m_pPane[2] = {nullptr, nullptr};
    bool m_bPlaceholder[2] = {false, false};
};

/// The bar of a `COrvSplitterWnd`: dragging it moves through `ClampBarPosition`.
class COrvSplitterHandle : public QSplitterHandle {
    Q_OBJECT

public:
    COrvSplitterHandle(Qt::Orientation orientation, COrvSplitterWnd* pParent);

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;

private:
    [[nodiscard]] int Pick(const QPoint& point) const;

    int m_nMouseOffset = 0;
    bool m_bTracking = false;
};
