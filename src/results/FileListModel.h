#pragma once

// moc cannot parse the standard library headers that the platform's header brings; it needs
// nothing from it.
#ifndef Q_MOC_RUN
#include "engine/FileEntry.h"
#include "engine/ResultObserver.h"
#include "engine/ResultStore.h"
#include "platform/FileSystem.h"
#endif
#include "results/FileIconCache.h"

#include <QAbstractTableModel>
#include <QItemSelection>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

/// The rows of one result list of the result store: the sources (one row per source with
/// similar targets), the pairs (one row per similar pair, with a check box) or the source files
/// without a match (with a check box). A row is the result's number in its list of the store,
/// nothing more; names, folders, sizes and times are read from the store's file sets when a
/// row is painted, so a million rows cost four bytes each. Meant for a view with uniform row
/// heights, which asks only for the rows it shows.
///
/// The model watches the store (`IResultObserver`): the store tells it before results go, and
/// it drops their rows then, so no row ever shows a result the store has dropped, whoever
/// changed the store. The store must outlive the model.
///
/// New rows are taken in batches: the store's announcement only notes the new numbers,
/// `TakeNewRows` shows all noted ones with one insertion, so that a run recording pairs by the
/// hundred thousand costs the views one update per event-processing step, not one per pair.
class CFileListModel : public QAbstractTableModel, private IResultObserver {
    Q_OBJECT

public:
    /// Which list of the store the model shows. The target and unmatched lists have check
    /// boxes.
    using EList = EResultList;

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
        /// `qint64`: the result's number in its list of the store.
        RoleEntryNumber,
    };

    /// A model for `list` over `store`, empty until results are announced or shown. The store is
    /// not owned and must outlive the model; the model watches it until it goes.
    CFileListModel(const CResultStore& store, EList list, QObject* pParent = nullptr);
    ~CFileListModel() override;
    CFileListModel(const CFileListModel&) = delete;
    CFileListModel& operator=(const CFileListModel&) = delete;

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

    /// The number (in the model's list of the store) of the result in `nRow`; -1 outside the
    /// rows.
    [[nodiscard]] std::int64_t NumberAt(int nRow) const;
    /// An entry made from the store for the result in `nRow` (its file's data, its number, a
    /// pair's source number); nullopt outside the rows.
    [[nodiscard]] std::optional<CFileEntry> Entry(int nRow) const;
    /// The size of the file in `nRow` (0 outside the rows), without making an entry.
    [[nodiscard]] std::uint64_t SizeAt(int nRow) const;

    /// Results announced and not yet shown.
    [[nodiscard]] std::size_t PendingRowCount() const { return m_arrPending.size(); }
    /// Appends every announced result as rows, with one insertion. Returns how many rows came.
    std::size_t TakeNewRows();

    /// Removes every row and every announced result (one reset); check marks go too. The sort
    /// column becomes -1; the direction stays. The store calls it (through the observer)
    /// before it empties itself.
    void Clear();
    /// Shows every stored result of the model's list, in the order of recording (one reset).
    /// Announced results are among them and are no longer pending. Check marks are cleared, as
    /// the rows are new ones; the sort column becomes -1.
    void ShowAll();
    /// Target list: shows only the pairs of the given source numbers, each source's pairs in
    /// the order of recording, the sources in the given order (a number given twice counts
    /// once; numbers without pairs add nothing). One reset; as `ShowAll` otherwise.
    void ShowRelated(std::span<const std::int64_t> sourceNumbers);

    /// The rows showing the given numbers, in increasing order; numbers not shown are left out.
    /// One pass over the rows.
    [[nodiscard]] std::vector<int> RowsOf(std::span<const std::uint32_t> numbers) const;
    /// The same rows as a selection of whole rows, adjacent rows joined into one range, for
    /// `QItemSelectionModel::select` in one call.
    [[nodiscard]] QItemSelection SelectionOf(std::span<const std::uint32_t> numbers) const;

    /// Orders the rows by a column: "Name" and "In Folder" in the program's order of names
    /// (case-insensitive, ties by bytes), "Size" and "Modified" as numbers. Rows that compare
    /// equal keep their order, in both directions. Selection and current row follow their
    /// results. A column outside 0 to 3 (such as -1) changes no row and only records the
    /// direction. The results stay where they are in the store.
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
    /// Checks the rows of the results `checked` and unchecks those of `unchecked` (a rule's
    /// outcome, say; numbers in any order, a number in both is checked), with one change
    /// signal over all rows and one `CheckedCountChanged`, as Check All does: a rule that
    /// checks half a million rows costs the views one update. Numbers that no row shows are
    /// passed over, so that no check lies where no row shows it. One pass over the rows.
    void SetNumberChecks(std::span<const std::uint32_t> checked,
                         std::span<const std::uint32_t> unchecked);
    /// Clears the check of result `nNumber` (or of the entry's `m_nNumber`) without looking for
    /// its row; the views hear of it at the next `FlushCheckChanges`. A command that unchecks
    /// thousands of files one by one costs no search of the rows per file that way.
    void UncheckNumber(std::uint32_t nNumber);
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
    /// The result numbers of the rows, in row order (`NumberAt` of every row).
    [[nodiscard]] std::span<const std::uint32_t> Numbers() const { return m_arrRows; }
    /// The numbers of the checked rows, in row order.
    [[nodiscard]] std::vector<std::uint32_t> CheckedNumbers() const;
    /// The file of result `nNumber` (`pSet` null when it is not stored).
    [[nodiscard]] CResultStore::CFileRef FileOf(std::uint32_t nNumber) const {
        return m_store.FileOf(m_list, nNumber);
    }
    /// Entries made from the store for the checked rows, in row order.
    [[nodiscard]] std::vector<CFileEntry> CheckedEntries() const;

    /// Memory the model holds for its rows, announced results and check marks, in bytes.
    [[nodiscard]] std::size_t MemoryBytes() const;

    /// The folder part of a full path: up to, not including, the last "/"; "/" for a file in
    /// the root folder; empty without a "/". The platform's `FolderOf`, under the name the lists
    /// know it by.
    [[nodiscard]] static std::string_view GetFolderText(std::string_view strPath) {
        return FolderOf(strPath);
    }
    /// The folder of file `nFile` of `set` as the lists show it: its folder's path without a
    /// "/" at its end, "/" for the root folder.
    [[nodiscard]] static std::string_view FolderTextOf(const CFileSet& set, std::uint32_t nFile);
    /// A time as the lists show it: the user's locale, with a four-digit year and the seconds,
    /// without the time zone.
    [[nodiscard]] static QString TimeText(std::int64_t time);
    /// A size with blanks between groups of three digits and " bytes": "65 536 bytes".
    [[nodiscard]] static QString FormatSizeText(std::uint64_t nSize);
    /// A name or path for display: UTF-8 as it is; a byte that is not UTF-8 shows as U+FFFD.
    [[nodiscard]] static QString DisplayText(std::string_view strBytes);

signals:
    /// The number of checked rows changed.
    void CheckedCountChanged(qint64 nChecked);

private:
    // IResultObserver: the store's changes, told to the model before results go and after
    // they come.
    void OnResultsAdded(EResultList list, std::uint32_t nFirst, std::uint32_t nEnd) override;
    void OnResultsClearing() override;
    void OnResultsRemoving(EResultList list, std::span<const std::uint32_t> numbers) override;

    /// Removes the rows of the given numbers (and any of them still pending). A few runs of
    /// adjacent rows are removed run by run, so that the views keep selection and scroll
    /// position; many scattered rows cost one reset instead of one shift of the rows per run.
    /// Either way the rows left keep their order, and with it the sort column. One pass over
    /// the rows, whatever the number of results.
    std::size_t RemoveNumbers(std::span<const std::uint32_t> numbers);
    /// Whether `index` is a cell of this model's rows.
    [[nodiscard]] bool IsCell(const QModelIndex& index) const;
    /// Replaces all rows with `rows` (one reset); checks cleared, no sort column.
    void ResetRows(std::vector<std::uint32_t> rows);
    [[nodiscard]] bool IsCheckedNumber(std::uint32_t nNumber) const;
    /// Sets the result's check bit; returns whether it changed.
    bool SetCheckedNumber(std::uint32_t nNumber, bool bChecked);
    void ClearChecks();
    /// The new place of every row for a sort: result[k] = the old row that comes k-th.
    [[nodiscard]] std::vector<std::uint32_t> SortedOrder(int nColumn, Qt::SortOrder order) const;

    // not owned: the store outlives the model
    const CResultStore& m_store;
    EList m_list;
    /// Row -> the result's number in the store's list.
    std::vector<std::uint32_t> m_arrRows;
    /// Numbers announced by the store, not yet rows.
    std::vector<std::uint32_t> m_arrPending;
    /// One past the highest number the rows or the pending numbers took account of: a refill
    /// took account of the whole store.
    std::size_t m_nKnownEnd = 0;
    /// One check bit per result number, so that sorting leaves the marks alone.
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
