#pragma once

// moc cannot parse the standard library headers that the engine's headers bring; it needs
// nothing from them.
#ifndef Q_MOC_RUN
#include "engine/BackupCheck.h"
#include "engine/FileEntry.h"
#include "engine/FileSet.h"
#endif
#include "results/FileIconCache.h"

#include <QAbstractTableModel>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

/// The files of a check of a backup, one row per file with its state: the list of the Check
/// Backup window. A row is three numbers, its state, its file's record (a source record for
/// Same, Differs and Missing, a target record for Extra) and the record of the target at its
/// path (for Same and Differs): 12 bytes, plus 4 for its place among the rows shown. Names,
/// folders, sizes and times are read from the check's file sets when a row is painted. Meant
/// for a view with uniform row heights, which asks only for the rows it shows.
///
/// The model holds every row of the check and shows those of one state, or of all
/// (`ShowState`). New rows arrive in batches (`Append`, one insertion per batch). Rows of
/// Missing and Differs files have check boxes: they are what Copy copies.
class CBackupListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum EColumn : int {
        ColumnName = 0,
        ColumnFolder,
        ColumnSize,
        ColumnModified,
        /// The other side's file: the target at the path of a Same or Differs source.
        ColumnOtherSize,
        ColumnOtherModified,
        ColumnState,
    };
    static constexpr int kColumnCount = 7;
    /// Column widths in pixels, by column.
    static constexpr std::array<int, kColumnCount> kDefaultColumnWidths{160, 220, 100, 160,
                                                                        110, 160, 70};

    enum ERole : int {
        /// `QByteArray`: the exact bytes of the full path of the row's file.
        RolePathBytes = Qt::UserRole + 1,
        /// `int`: the row's `EBackupState`.
        RoleState,
        /// `qint64`: the row's record number (see `Record`).
        RoleRecord,
    };

    /// One file of the check, as it was reported.
    struct CRow {
        /// A record of the sources (of the targets for Extra).
        std::uint32_t nFile = 0;
        /// The target at the source's path, for Same and Differs; `NoFile` otherwise.
        std::uint32_t nOther = NoFile;
        EBackupState eState = EBackupState::Same;
    };
    static constexpr std::uint32_t NoFile = UINT32_MAX;

    explicit CBackupListModel(QObject* pParent = nullptr);

    /// Forgets every row and check (one reset) and takes the sets of a new check: the sets
    /// the rows will be records of, kept alive by `pKeep` (the check that owns them) as long
    /// as the model shows them. Either set may be null until the check has listed it.
    void Begin(std::shared_ptr<const void> pKeep, const CFileSet* pSources,
               const CFileSet* pTargets);
    /// Empties the model and lets go of the sets.
    void Clear();
    /// Appends rows of the check, in the order reported; those of the state shown come in
    /// with one insertion, after the rows shown (a sorted list is no longer in its order then:
    /// the sort column becomes -1).
    void Append(std::span<const CRow> rows);

    /// The check has ended: the room its arrays kept for more rows goes back.
    void Finish();

    /// Which rows are shown: one state, or every row (nullopt). One reset; the checks stay,
    /// the sort column becomes -1.
    void ShowState(std::optional<EBackupState> state);
    [[nodiscard]] std::optional<EBackupState> ShownState() const { return m_shown; }
    /// Rows of the check in a state, shown or not, copied ones included.
    [[nodiscard]] std::uint64_t StateCount(EBackupState eState) const {
        return m_counts[static_cast<std::size_t>(eState)];
    }

    /// The record of a row: its place in the check's rows, in the order reported. It stays the
    /// row's whatever is shown or sorted; -1 outside the rows.
    [[nodiscard]] std::int64_t Record(int nRow) const;
    [[nodiscard]] const CRow& RowOf(std::uint32_t nRecord) const { return m_records[nRecord]; }
    [[nodiscard]] std::size_t RecordCount() const { return m_records.size(); }
    /// The records of the rows shown, in their order.
    [[nodiscard]] std::span<const std::uint32_t> ShownRecords() const { return m_rows; }
    /// An entry of a record's file (its `m_nNumber` is the record), or of the other side's
    /// file with `bOther`; false when the record has no such file.
    bool Entry(std::uint32_t nRecord, bool bOther, CFileEntry& entry) const;

    /// Whether a record's row has a check box: its file is missing or differs in the backup,
    /// and it was not copied.
    [[nodiscard]] bool IsCheckable(std::uint32_t nRecord) const;
    [[nodiscard]] bool IsChecked(std::uint32_t nRecord) const;
    /// Sets a record's check; false for one without a check box.
    bool SetChecked(std::uint32_t nRecord, bool bChecked);
    /// Clears a record's check without looking for its row; the views hear of it at the next
    /// `FlushCheckChanges`, so that a copy that unchecks thousands of files one by one costs
    /// no search of the rows per file.
    void UncheckQuietly(std::uint32_t nRecord);
    /// Tells the views of the checks `UncheckQuietly` changed (one signal), if any.
    void FlushCheckChanges();
    /// Checks or unchecks every row shown that has a check box (one change signal).
    void SetAllShownChecked(bool bChecked);
    [[nodiscard]] std::size_t CheckedCount() const { return m_nChecked; }
    /// What Copy copies: the checked records in report order, or, when none is checked, every
    /// Missing and Differs record not yet copied.
    [[nodiscard]] std::vector<std::uint32_t> RecordsToCopy() const;
    /// Missing and Differs records not yet copied, without a look at the rows.
    [[nodiscard]] std::uint64_t CopyableCount() const {
        return StateCount(EBackupState::Missing) + StateCount(EBackupState::Differs) - m_nCopied;
    }
    /// The records were copied to the backup: their rows leave the list (their checks go),
    /// and they are counted as copied. The state counts stay those of the check.
    void MarkCopied(std::span<const std::uint32_t> records);
    [[nodiscard]] bool IsCopied(std::uint32_t nRecord) const;
    [[nodiscard]] std::size_t CopiedCount() const { return m_nCopied; }

    /// Orders the rows shown by a column: "Name" and "In Folder" in the program's order of
    /// names, sizes and times as numbers (a row without the other side's file first), "State"
    /// in the order Same, Differs, Missing, Extra. Equal rows keep their order.
    void SortByColumn(int nColumn, Qt::SortOrder order);
    [[nodiscard]] int SortColumn() const { return m_nSortColumn; }

    /// Memory the model holds for its rows and checks, in bytes.
    [[nodiscard]] std::size_t MemoryBytes() const;

    /// The word a list shows for a state: "Same", "Differs", "Missing", "Extra".
    [[nodiscard]] static QString StateText(EBackupState eState);

    // QAbstractItemModel
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int nRole) const override;
    [[nodiscard]] QVariant headerData(int nSection, Qt::Orientation orientation,
                                      int nRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    /// Only the check box of a Missing or Differs row can be set (`Qt::CheckStateRole`,
    /// column 0).
    bool setData(const QModelIndex& index, const QVariant& value, int nRole) override;
    void sort(int nColumn, Qt::SortOrder order) override { SortByColumn(nColumn, order); }

signals:
    /// The number of checked rows changed.
    void CheckedCountChanged(qint64 nChecked);

private:
    [[nodiscard]] bool IsCell(const QModelIndex& index) const;
    [[nodiscard]] bool IsShown(const CRow& row) const { return !m_shown || row.eState == *m_shown; }
    /// The set and record of a row's own file, or of the other side's with `bOther`; null
    /// set when there is none.
    [[nodiscard]] const CFileSet* SetOf(const CRow& row, bool bOther) const;
    [[nodiscard]] std::uint32_t FileOf(const CRow& row, bool bOther) const {
        return bOther ? row.nOther : row.nFile;
    }
    /// Sets a record's bit in `bits`, returns whether it changed.
    static bool SetBit(std::vector<std::uint64_t>& bits, std::uint32_t n, bool bOn);
    [[nodiscard]] static bool Bit(const std::vector<std::uint64_t>& bits, std::uint32_t n);

    /// Keeps the check, and with it the sets, alive (not read).
    std::shared_ptr<const void> m_pKeep;
    // not owned: `m_pKeep` owns the sets
    const CFileSet* m_pSources = nullptr;
    const CFileSet* m_pTargets = nullptr;
    /// Every row of the check, in report order; a row's index is its record.
    std::vector<CRow> m_records;
    /// Row shown -> record.
    std::vector<std::uint32_t> m_rows;
    std::optional<EBackupState> m_shown = EBackupState::Missing;
    std::array<std::uint64_t, 4> m_counts{};
    /// One bit per record: checked, copied.
    std::vector<std::uint64_t> m_checkBits;
    std::vector<std::uint64_t> m_copiedBits;
    std::size_t m_nChecked = 0;
    std::size_t m_nCopied = 0;
    /// `UncheckQuietly` changed checks the views have not heard of yet.
    bool m_bChecksChanged = false;
    int m_nSortColumn = -1;
    /// Filled while rows are painted.
    mutable CFileIconCache m_icons;
};
