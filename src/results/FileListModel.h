#pragma once

// moc cannot parse the standard library headers that the platform's header brings; it needs
// nothing from it.
#ifndef Q_MOC_RUN
#include "platform/FileSystem.h"
#endif
#include "results/FileIconCache.h"

#include <QAbstractTableModel>
#include <QItemSelection>
#include <QString>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

class CFileEntry;
class CResultStore;

/// The rows of one result list, over the entries of the result store: the source list (one row
/// per source entry) or the target list (one row per similar pair, with a check box). A row is
/// a pointer to a store entry, nothing more; names, folders, sizes and times are formatted when
/// a row is painted, so a million rows cost eight bytes each. Meant for a view with uniform row
/// heights, which asks only for the rows it shows.
///
/// The store owns the entries and must outlive every row: whoever is about to free entries
/// removes their rows first (`RemoveEntries`, `Clear`). Pointers stay valid while the store
/// compacts its arrays, which is why rows are not array indexes.
///
/// New rows are taken in batches: `AddEntry` only notes an entry, `TakeNewRows` shows all noted
/// entries with one insertion, so that a run recording pairs by the hundred thousand costs the
/// views one update per event-processing step, not one per pair.
class CFileListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    /// Which array of the store the list shows: the source entries, the target entries (one per
    /// pair), or the source files that have no similar target. The last two have check boxes.
    enum class EList { Source, Target, Unmatched };

    enum EColumn : int { ColumnName = 0, ColumnFolder = 1, ColumnSize = 2, ColumnModified = 3 };
    static constexpr int kColumnCount = 4;
    /// Column widths in pixels when none are stored, by column.
    static constexpr std::array<int, kColumnCount> kDefaultColumnWidths{160, 220, 100, 140};
    /// From this many rows on (before or after), a sort, a refill (`ShowAll`, `ShowRelated`),
    /// `Clear` and `RemoveEntries` show the wait cursor while they run: at a million rows they
    /// take a noticeable moment.
    static constexpr std::size_t kWaitCursorRows = 100'000;

    enum ERole : int {
        /// `QByteArray`: the exact bytes of the full path, to open the file with (the display
        /// text of a name that is not UTF-8 is not the name).
        RolePathBytes = Qt::UserRole + 1,
        /// `QByteArray`: the exact bytes of the name.
        RoleNameBytes,
        /// `qint64`: the entry's number in its array of the store.
        RoleEntryNumber,
    };

    /// A model for `list` over `store`, empty until entries are added or shown. The store is not
    /// owned and must outlive the model.
    CFileListModel(const CResultStore& store, EList list, QObject* pParent = nullptr);

    [[nodiscard]] EList List() const { return m_list; }
    /// Whether the rows have check boxes (the target and the unmatched list).
    [[nodiscard]] bool HasCheckBoxes() const { return m_list != EList::Source; }

    // QAbstractItemModel
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int nRole) const override;
    [[nodiscard]] QVariant headerData(int nSection, Qt::Orientation orientation,
                                      int nRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    /// Only the check box of a target row can be set (`Qt::CheckStateRole`, column 0).
    bool setData(const QModelIndex& index, const QVariant& value, int nRole) override;
    /// Orders the rows by `nColumn` (see `SortByColumn`).
    void sort(int nColumn, Qt::SortOrder order) override;
    /// Searches the names, whatever column `start` is in: a view's type-ahead asks in the
    /// column of its current cell, and a row is known by its name, not by its folder or size.
    /// The indexes found are in `start`'s column, so that the current cell keeps its column.
    [[nodiscard]] QModelIndexList match(const QModelIndex& start, int nRole, const QVariant& value,
                                        int nHits = 1,
                                        Qt::MatchFlags flags = Qt::MatchFlags(
                                            Qt::MatchStartsWith | Qt::MatchWrap)) const override;

    /// The entry shown in `nRow`, or nullptr outside the rows. Not owned.
    [[nodiscard]] const CFileEntry* Entry(int nRow) const;

    /// Notes an entry the store has just recorded; it becomes a row at the end of the list at
    /// the next `TakeNewRows`. The entry must stay in the store until then, or be removed with
    /// `RemoveEntries` or `Clear`.
    void AddEntry(const CFileEntry* pEntry);
    /// Entries noted and not yet shown.
    [[nodiscard]] std::size_t PendingRowCount() const { return m_arrPending.size(); }
    /// Appends every noted entry as rows, with one insertion. Returns how many rows came.
    std::size_t TakeNewRows();

    /// Removes every row and every noted entry (one reset); check marks go too. To be called
    /// before the store is emptied. The sort column becomes -1; the direction stays.
    void Clear();
    /// Shows every entry of the store's array for this list, in the order of recording (one
    /// reset). Noted entries are among them and are no longer pending. Check marks are cleared,
    /// as the rows are new ones; the sort column becomes -1.
    void ShowAll();
    /// Target list: shows only the targets related to the given source numbers, each source's
    /// targets in the order of recording, the sources in the given order (a number given twice
    /// counts once; numbers without targets add nothing). One reset; as `ShowAll` otherwise.
    void ShowRelated(std::span<const std::int64_t> sourceNumbers);

    /// Removes the rows of the given entries (and any of them still pending), before the store
    /// frees them. A few runs of adjacent rows are removed run by run, so that the views keep
    /// selection and scroll position; many scattered rows cost one reset instead of one shift
    /// of the rows per run. One pass over the rows, whatever the number of entries. Entries
    /// the list does not show are passed over. Returns the number of rows removed.
    std::size_t RemoveEntries(std::span<const CFileEntry* const> entries);

    /// The rows showing the given entries, in increasing order; entries not shown are left out.
    /// One pass over the rows.
    [[nodiscard]] std::vector<int> RowsOf(std::span<const CFileEntry* const> entries) const;
    /// The same rows as a selection of whole rows, adjacent rows joined into one range, for
    /// `QItemSelectionModel::select` in one call.
    [[nodiscard]] QItemSelection SelectionOf(std::span<const CFileEntry* const> entries) const;

    /// Orders the rows by a column: "Name" and "In Folder" in the program's order of names
    /// (case-insensitive, ties by bytes), "Size" and "Modified" as numbers. Rows that compare
    /// equal keep their order, in both directions. Selection and current row follow their
    /// entries. A column outside 0 to 3 (such as -1) changes no row and only records the
    /// direction. The entries stay where they are in the store.
    void SortByColumn(int nColumn, Qt::SortOrder order);
    /// The column of the last sort, -1 when the rows are in no column's order.
    [[nodiscard]] int SortColumn() const { return m_nSortColumn; }
    [[nodiscard]] Qt::SortOrder SortOrder() const { return m_sortOrder; }

    /// Target list: check marks of the rows. Rows of the source list are never checked.
    [[nodiscard]] bool IsChecked(int nRow) const;
    /// Sets one row's check mark; returns false for a row outside the list or a source list.
    bool SetChecked(int nRow, bool bChecked);
    /// Sets or clears the check marks of all rows (one change signal).
    void SetAllChecked(bool bChecked);
    /// How `ChangeChecks` treats each row it is given.
    enum class ECheckChange { Check, Uncheck, Invert };
    /// Checks, unchecks or inverts the given rows (the selected ones, say), with one change
    /// signal for the span they cover. Rows outside the list are passed over.
    void ChangeChecks(std::span<const int> rows, ECheckChange change);
    /// Clears an entry's check without looking for its row; the views hear of it at the next
    /// `FlushCheckChanges`. A command that unchecks thousands of entries one by one costs no
    /// search of the rows per entry that way.
    void UncheckEntry(const CFileEntry& entry);
    /// Tells the views of the checks `UncheckEntry` changed (one signal), if any.
    void FlushCheckChanges();
    /// Number of checked rows.
    [[nodiscard]] std::int64_t CheckedCount() const { return m_nChecked; }
    /// Number of distinct files among the checked rows: a target of several pairs has a row
    /// for each, and two names of one file (hard links) are one file. Kept as the checks
    /// change, so asking costs nothing.
    [[nodiscard]] std::int64_t CheckedFileCount() const {
        return static_cast<std::int64_t>(m_mapCheckedFiles.size());
    }
    /// The entries of the checked rows, in row order (not owned).
    [[nodiscard]] std::vector<const CFileEntry*> CheckedEntries() const;

    /// Memory the model holds for its rows, noted entries and check marks, in bytes.
    [[nodiscard]] std::size_t MemoryBytes() const;

    /// The folder part of a full path: up to, not including, the last "/"; "/" for a file in
    /// the root folder; empty without a "/".
    [[nodiscard]] static std::string_view GetFolderText(std::string_view strPath);
    /// A size with blanks between groups of three digits and " bytes": "65 536 bytes".
    [[nodiscard]] static QString FormatSizeText(std::uint64_t nSize);
    /// A name or path for display: UTF-8 as it is; a byte that is not UTF-8 shows as U+FFFD.
    [[nodiscard]] static QString DisplayText(std::string_view strBytes);

signals:
    /// The number of checked rows changed.
    void CheckedCountChanged(qint64 nChecked);

private:
    /// Whether `index` is a cell of this model's rows.
    [[nodiscard]] bool IsCell(const QModelIndex& index) const;
    /// Replaces all rows with `rows` (one reset); checks cleared, no sort column.
    void ResetRows(std::vector<const CFileEntry*> rows);
    [[nodiscard]] bool IsCheckedEntry(const CFileEntry& entry) const;
    /// Sets the entry's check bit; returns whether it changed.
    bool SetCheckedEntry(const CFileEntry& entry, bool bChecked);
    void ClearChecks();
    /// The new place of every row for a sort: result[k] = the old row that comes k-th.
    [[nodiscard]] std::vector<std::uint32_t> SortedOrder(int nColumn, Qt::SortOrder order) const;

    // not owned: the store owns the entries
    const CResultStore& m_store;
    EList m_list;
    /// Row -> entry (not owned).
    std::vector<const CFileEntry*> m_arrRows;
    /// Entries noted by `AddEntry`, not yet rows (not owned).
    std::vector<const CFileEntry*> m_arrPending;
    /// Target list: one check bit per entry number, so that sorting leaves the marks alone.
    std::vector<std::uint64_t> m_arrCheckBits;
    std::int64_t m_nChecked = 0;
    /// The checked rows per file (device and inode); a file is in it while a row of it is
    /// checked.
    std::unordered_map<CFileId, std::uint32_t, CFileIdHash> m_mapCheckedFiles;
    /// `UncheckEntry` changed checks that the views have not heard of yet.
    bool m_bChecksChanged = false;
    int m_nSortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    /// Filled while rows are painted.
    mutable CFileIconCache m_icons;
};
