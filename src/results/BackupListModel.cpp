#include "results/BackupListModel.h"

#include "results/FileListModel.h"
#include "results/TextRanks.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

constexpr Qt::Alignment kNumberAlignment = Qt::AlignRight | Qt::AlignVCenter;

/// The place of a state in the order of the State column.
std::uint64_t StateKey(EBackupState eState) {
    return static_cast<std::uint64_t>(eState);
}

} // namespace

CBackupListModel::CBackupListModel(QObject* pParent) : QAbstractTableModel(pParent) {}

void CBackupListModel::Begin(std::shared_ptr<const void> pKeep, const CFileSet* pSources,
                             const CFileSet* pTargets) {
    beginResetModel();
    m_records.clear();
    m_records.shrink_to_fit();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_checkBits.clear();
    m_copiedBits.clear();
    m_counts = {};
    m_nChecked = 0;
    m_nCopied = 0;
    m_bChecksChanged = false;
    m_nSortColumn = -1;
    m_pKeep = std::move(pKeep);
    m_pSources = pSources;
    m_pTargets = pTargets;
    endResetModel();
    emit CheckedCountChanged(0);
}

void CBackupListModel::Clear() {
    Begin(nullptr, nullptr, nullptr);
}

void CBackupListModel::Append(std::span<const CRow> rows) {
    if (rows.empty())
        return;
    const std::size_t nFirst = m_records.size();
    std::size_t nShown = 0;
    for (const CRow& row : rows) {
        ++m_counts[static_cast<std::size_t>(row.eState)];
        nShown += IsShown(row) ? 1 : 0;
    }
    m_records.insert(m_records.end(), rows.begin(), rows.end());
    const std::size_t nWords = (m_records.size() + 63) / 64;
    m_checkBits.resize(nWords, 0);
    m_copiedBits.resize(nWords, 0);
    if (nShown == 0)
        return;
    const int nRow = static_cast<int>(m_rows.size());
    beginInsertRows({}, nRow, nRow + static_cast<int>(nShown) - 1);
    for (std::size_t i = nFirst; i < m_records.size(); ++i)
        if (IsShown(m_records[i]))
            m_rows.push_back(static_cast<std::uint32_t>(i));
    endInsertRows();
    m_nSortColumn = -1;
}

void CBackupListModel::Finish() {
    m_records.shrink_to_fit();
    m_rows.shrink_to_fit();
    m_checkBits.shrink_to_fit();
    m_copiedBits.shrink_to_fit();
}

void CBackupListModel::ShowState(std::optional<EBackupState> state) {
    beginResetModel();
    m_shown = state;
    m_rows.clear();
    for (std::size_t i = 0; i < m_records.size(); ++i)
        if (IsShown(m_records[i]) && !Bit(m_copiedBits, static_cast<std::uint32_t>(i)))
            m_rows.push_back(static_cast<std::uint32_t>(i));
    m_rows.shrink_to_fit();
    m_nSortColumn = -1;
    endResetModel();
}

std::int64_t CBackupListModel::Record(int nRow) const {
    if (nRow < 0 || static_cast<std::size_t>(nRow) >= m_rows.size())
        return -1;
    return m_rows[static_cast<std::size_t>(nRow)];
}

const CFileSet* CBackupListModel::SetOf(const CRow& row, bool bOther) const {
    if (bOther)
        return row.nOther == NoFile ? nullptr : m_pTargets;
    return row.eState == EBackupState::Extra ? m_pTargets : m_pSources;
}

bool CBackupListModel::Entry(std::uint32_t nRecord, bool bOther, CFileEntry& entry) const {
    if (nRecord >= m_records.size())
        return false;
    const CRow& row = m_records[nRecord];
    const CFileSet* pSet = SetOf(row, bOther);
    if (pSet == nullptr)
        return false;
    pSet->FillEntry(FileOf(row, bOther), entry);
    entry.m_nNumber = nRecord;
    entry.m_nSourceNumber = -1;
    return true;
}

bool CBackupListModel::Bit(const std::vector<std::uint64_t>& bits, std::uint32_t n) {
    return n / 64 < bits.size() && (bits[n / 64] >> (n % 64) & 1) != 0;
}

bool CBackupListModel::SetBit(std::vector<std::uint64_t>& bits, std::uint32_t n, bool bOn) {
    if (Bit(bits, n) == bOn)
        return false;
    bits[n / 64] ^= std::uint64_t{1} << (n % 64);
    return true;
}

bool CBackupListModel::IsCheckable(std::uint32_t nRecord) const {
    if (nRecord >= m_records.size() || Bit(m_copiedBits, nRecord))
        return false;
    const EBackupState eState = m_records[nRecord].eState;
    return eState == EBackupState::Missing || eState == EBackupState::Differs;
}

bool CBackupListModel::IsChecked(std::uint32_t nRecord) const {
    return Bit(m_checkBits, nRecord);
}

bool CBackupListModel::SetChecked(std::uint32_t nRecord, bool bChecked) {
    if (!IsCheckable(nRecord))
        return false;
    if (SetBit(m_checkBits, nRecord, bChecked)) {
        m_nChecked += bChecked ? 1 : std::size_t(-1);
        const auto it = std::find(m_rows.begin(), m_rows.end(), nRecord);
        if (it != m_rows.end()) {
            const QModelIndex cell = index(static_cast<int>(it - m_rows.begin()), ColumnName);
            emit dataChanged(cell, cell, {Qt::CheckStateRole});
        }
        emit CheckedCountChanged(static_cast<qint64>(m_nChecked));
    }
    return true;
}

void CBackupListModel::UncheckQuietly(std::uint32_t nRecord) {
    if (SetBit(m_checkBits, nRecord, false)) {
        --m_nChecked;
        m_bChecksChanged = true;
    }
}

void CBackupListModel::FlushCheckChanges() {
    if (!m_bChecksChanged)
        return;
    m_bChecksChanged = false;
    if (!m_rows.empty())
        emit dataChanged(index(0, ColumnName),
                         index(static_cast<int>(m_rows.size()) - 1, ColumnName),
                         {Qt::CheckStateRole});
    emit CheckedCountChanged(static_cast<qint64>(m_nChecked));
}

void CBackupListModel::SetAllShownChecked(bool bChecked) {
    bool bChanged = false;
    for (const std::uint32_t nRecord : m_rows) {
        if (IsCheckable(nRecord) && SetBit(m_checkBits, nRecord, bChecked)) {
            m_nChecked += bChecked ? 1 : std::size_t(-1);
            bChanged = true;
        }
    }
    if (!bChanged)
        return;
    if (!m_rows.empty())
        emit dataChanged(index(0, ColumnName),
                         index(static_cast<int>(m_rows.size()) - 1, ColumnName),
                         {Qt::CheckStateRole});
    emit CheckedCountChanged(static_cast<qint64>(m_nChecked));
}

std::vector<std::uint32_t> CBackupListModel::RecordsToCopy() const {
    std::vector<std::uint32_t> records;
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        const auto nRecord = static_cast<std::uint32_t>(i);
        if (IsCheckable(nRecord) && (m_nChecked == 0 || IsChecked(nRecord)))
            records.push_back(nRecord);
    }
    return records;
}

void CBackupListModel::MarkCopied(std::span<const std::uint32_t> records) {
    bool bChecksChanged = false;
    std::size_t nNew = 0;
    for (const std::uint32_t nRecord : records) {
        if (nRecord >= m_records.size() || !SetBit(m_copiedBits, nRecord, true))
            continue;
        ++nNew;
        if (SetBit(m_checkBits, nRecord, false)) {
            --m_nChecked;
            bChecksChanged = true;
        }
    }
    if (nNew == 0)
        return;
    m_nCopied += nNew;
    // The rows left keep their order, and with it the sort column.
    std::vector<std::uint32_t> kept;
    kept.reserve(m_rows.size());
    for (const std::uint32_t nRecord : m_rows)
        if (!Bit(m_copiedBits, nRecord))
            kept.push_back(nRecord);
    if (kept.size() != m_rows.size()) {
        beginResetModel();
        m_rows = std::move(kept);
        endResetModel();
    }
    if (bChecksChanged)
        emit CheckedCountChanged(static_cast<qint64>(m_nChecked));
}

bool CBackupListModel::IsCopied(std::uint32_t nRecord) const {
    return Bit(m_copiedBits, nRecord);
}

void CBackupListModel::SortByColumn(int nColumn, Qt::SortOrder order) {
    if (nColumn < 0 || nColumn >= kColumnCount)
        return;
    const std::size_t n = m_rows.size();
    std::vector<std::uint64_t> keys(n);
    const auto column = static_cast<EColumn>(nColumn);
    const auto fileOf = [this](std::size_t i, bool bOther) {
        const CRow& row = m_records[m_rows[i]];
        return std::pair{SetOf(row, bOther), FileOf(row, bOther)};
    };
    // Signed seconds to unsigned with the order kept: flip the sign bit; a row without the
    // other side's file comes before every time.
    const auto timeKey = [](std::int64_t time) {
        return (static_cast<std::uint64_t>(time) ^ (std::uint64_t{1} << 63));
    };
    switch (column) {
    case ColumnName:
    case ColumnFolder: {
        std::vector<std::string_view> texts(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto [pSet, nFile] = fileOf(i, false);
            texts[i] = column == ColumnName ? pSet->Name(nFile)
                                            : CFileListModel::FolderTextOf(*pSet, nFile);
        }
        const std::vector<std::uint32_t> ranks =
            column == ColumnName ? RankTexts(texts) : RankRepeatedTexts(texts);
        std::copy(ranks.begin(), ranks.end(), keys.begin());
        break;
    }
    case ColumnSize:
    case ColumnOtherSize:
        for (std::size_t i = 0; i < n; ++i) {
            const auto [pSet, nFile] = fileOf(i, column == ColumnOtherSize);
            // One more than the size, so that a row without the file comes first.
            keys[i] = pSet == nullptr ? 0 : pSet->File(nFile).nSize + 1;
        }
        break;
    case ColumnModified:
    case ColumnOtherModified:
        for (std::size_t i = 0; i < n; ++i) {
            const auto [pSet, nFile] = fileOf(i, column == ColumnOtherModified);
            keys[i] = pSet == nullptr
                          ? 0
                          : std::max<std::uint64_t>(1, timeKey(pSet->File(nFile).timeModified));
        }
        break;
    case ColumnState:
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = StateKey(m_records[m_rows[i]].eState);
        break;
    }
    // Each key with the row's place as the tie-break, so that equal keys keep their order in
    // both directions: descending reads the ascending order of the places counted from the
    // end backwards.
    const bool bDescending = order == Qt::DescendingOrder;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> records(n);
    for (std::size_t i = 0; i < n; ++i)
        records[i] = {keys[i], static_cast<std::uint32_t>(bDescending ? n - 1 - i : i)};
    keys = {};
    std::sort(records.begin(), records.end());
    // sorted[k]: the record that comes k-th; newPlace[old row]: where that row goes.
    std::vector<std::uint32_t> sorted(n);
    std::vector<int> newPlace(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t nOld =
            bDescending ? n - 1 - records[n - 1 - k].second : records[k].second;
        sorted[k] = m_rows[nOld];
        newPlace[nOld] = static_cast<int>(k);
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    m_rows = std::move(sorted);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after.push_back(
            index.isValid() && static_cast<std::size_t>(index.row()) < n
                ? createIndex(newPlace[static_cast<std::size_t>(index.row())], index.column())
                : QModelIndex());
    changePersistentIndexList(before, after);
    m_nSortColumn = nColumn;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::size_t CBackupListModel::MemoryBytes() const {
    return m_records.capacity() * sizeof(CRow) + m_rows.capacity() * sizeof(std::uint32_t) +
           (m_checkBits.capacity() + m_copiedBits.capacity()) * sizeof(std::uint64_t);
}

QString CBackupListModel::StateText(EBackupState eState) {
    switch (eState) {
    case EBackupState::Same:
        return tr("Same");
    case EBackupState::Differs:
        return tr("Differs");
    case EBackupState::Missing:
        return tr("Missing");
    case EBackupState::Extra:
        return tr("Extra");
    }
    return {};
}

bool CBackupListModel::IsCell(const QModelIndex& index) const {
    return index.isValid() && index.model() == this && !index.parent().isValid() &&
           index.row() >= 0 && static_cast<std::size_t>(index.row()) < m_rows.size() &&
           index.column() >= 0 && index.column() < kColumnCount;
}

int CBackupListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CBackupListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CBackupListModel::data(const QModelIndex& index, int nRole) const {
    if (!IsCell(index))
        return {};
    const std::uint32_t nRecord = m_rows[static_cast<std::size_t>(index.row())];
    const CRow& row = m_records[nRecord];
    const CFileSet* pSet = SetOf(row, false);
    if (pSet == nullptr)
        return {};
    const CFileSet* pOther = SetOf(row, true);
    const auto column = static_cast<EColumn>(index.column());
    if (nRole == Qt::DisplayRole) {
        switch (column) {
        case ColumnName:
            return CFileListModel::DisplayText(pSet->Name(row.nFile));
        case ColumnFolder:
            return CFileListModel::DisplayText(CFileListModel::FolderTextOf(*pSet, row.nFile));
        case ColumnSize:
            return CFileListModel::FormatSizeText(pSet->File(row.nFile).nSize);
        case ColumnModified:
            return CFileListModel::TimeText(pSet->File(row.nFile).timeModified);
        case ColumnOtherSize:
            if (pOther == nullptr)
                return {};
            return CFileListModel::FormatSizeText(pOther->File(row.nOther).nSize);
        case ColumnOtherModified:
            if (pOther == nullptr)
                return {};
            return CFileListModel::TimeText(pOther->File(row.nOther).timeModified);
        case ColumnState:
            return StateText(row.eState);
        }
        return {};
    }
    if (nRole == Qt::DecorationRole && column == ColumnName)
        return m_icons.Icon(CFileListModel::DisplayText(pSet->Name(row.nFile)));
    if (nRole == Qt::TextAlignmentRole && (column == ColumnSize || column == ColumnOtherSize))
        return kNumberAlignment.toInt();
    if (nRole == Qt::CheckStateRole && column == ColumnName && IsCheckable(nRecord))
        return IsChecked(nRecord) ? Qt::Checked : Qt::Unchecked;
    if (nRole == RolePathBytes) {
        const std::string path = pSet->Path(row.nFile);
        return QByteArray(path.data(), static_cast<qsizetype>(path.size()));
    }
    if (nRole == RoleState)
        return static_cast<int>(row.eState);
    if (nRole == RoleRecord)
        return QVariant::fromValue<qint64>(nRecord);
    return {};
}

QVariant CBackupListModel::headerData(int nSection, Qt::Orientation orientation, int nRole) const {
    if (orientation != Qt::Horizontal || nSection < 0 || nSection >= kColumnCount)
        return {};
    const auto column = static_cast<EColumn>(nSection);
    if (nRole == Qt::DisplayRole) {
        switch (column) {
        case ColumnName:
            return tr("Name");
        case ColumnFolder:
            return tr("In Folder");
        case ColumnSize:
            return tr("Size");
        case ColumnModified:
            return tr("Modified");
        case ColumnOtherSize:
            return tr("Target Size");
        case ColumnOtherModified:
            return tr("Target Modified");
        case ColumnState:
            return tr("State");
        }
        return {};
    }
    if (nRole == Qt::ToolTipRole && (column == ColumnOtherSize || column == ColumnOtherModified))
        return tr("Of the target file at the same path, for files that are the same or differ");
    if (nRole == Qt::TextAlignmentRole && (column == ColumnSize || column == ColumnOtherSize))
        return kNumberAlignment.toInt();
    return {};
}

Qt::ItemFlags CBackupListModel::flags(const QModelIndex& index) const {
    if (!IsCell(index))
        return Qt::NoItemFlags;
    Qt::ItemFlags itemFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == ColumnName && IsCheckable(m_rows[static_cast<std::size_t>(index.row())]))
        itemFlags |= Qt::ItemIsUserCheckable;
    return itemFlags;
}

bool CBackupListModel::setData(const QModelIndex& index, const QVariant& value, int nRole) {
    if (nRole != Qt::CheckStateRole || index.column() != ColumnName || !IsCell(index))
        return false;
    const std::uint32_t nRecord = m_rows[static_cast<std::size_t>(index.row())];
    if (!IsCheckable(nRecord))
        return false;
    return SetChecked(nRecord, value.toInt() == Qt::Checked);
}
