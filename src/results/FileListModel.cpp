#include "results/FileListModel.h"

#include "platform/Numbers.h"
#include "results/TextRanks.h"

#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>

#include <algorithm>
#include <climits>
#include <unordered_set>
#include <utility>

namespace {

/// The room for announced results a list keeps between batches.
constexpr std::size_t kKeptPendingRoom = 64 * 1024;

/// Up to this many runs of adjacent rows are removed run by run; past it one reset is cheaper
/// than shifting the rows once per run.
constexpr std::size_t kMaxRunsRemovedOneByOne = 32;

// As an int: the views of Qt 6.4 read an alignment from a model as a number.
constexpr Qt::Alignment kSizeAlignment = Qt::AlignRight | Qt::AlignVCenter;

/// Shows the wait cursor for its lifetime when an operation covers many rows.
class CWaitCursorOver {
public:
    explicit CWaitCursorOver(std::size_t nRows)
        : m_bShown(nRows >= CFileListModel::kWaitCursorRows && qGuiApp != nullptr) {
        if (m_bShown)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~CWaitCursorOver() {
        if (m_bShown)
            QGuiApplication::restoreOverrideCursor();
    }
    CWaitCursorOver(const CWaitCursorOver&) = delete;
    CWaitCursorOver& operator=(const CWaitCursorOver&) = delete;

private:
    const bool m_bShown;
};

std::size_t WordOf(std::uint32_t nNumber) {
    return nNumber / 64;
}

std::uint64_t BitOf(std::uint32_t nNumber) {
    return std::uint64_t{1} << (nNumber % 64);
}

/// The folder of a file as the lists show it: its folder's path without a "/" at its end, "/"
/// for the root folder (the folder part of its full path, `GetFolderText`).
std::string_view FolderOfRecord(const CFileSet& set, std::uint32_t nFile) {
    std::string_view folder = set.Folder(nFile);
    if (folder.empty())
        return "/";
    if (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    return folder;
}

/// How the lists show a time: the user's locale, as the filter pages show their dates and
/// times, with a four-digit year (a two-digit one leaves the century to guess) and the seconds,
/// without the time zone (the lists are read in local time). "25 Dec 2026 14:03:07" in the C
/// locale, "12/25/2026 2:03:07 PM" in the American one.
QString ListTimeFormat(const QLocale& locale) {
    QString strDate = locale.dateFormat(QLocale::ShortFormat);
    if (!strDate.contains(QLatin1String("yyyy")))
        strDate.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    QString strTime;
    bool bQuoted = false;
    for (const QChar c : locale.timeFormat(QLocale::LongFormat)) {
        if (c == QLatin1Char('\''))
            bQuoted = !bQuoted;
        if (bQuoted || c != QLatin1Char('t'))
            strTime += c;
    }
    return strDate + QLatin1Char(' ') + strTime.simplified();
}

QString TimeOfRecord(std::int64_t time) {
    const QLocale locale;
    return locale.toString(QDateTime::fromSecsSinceEpoch(time), ListTimeFormat(locale));
}

} // namespace

std::string_view CFileListModel::FolderTextOf(const CFileSet& set, std::uint32_t nFile) {
    return FolderOfRecord(set, nFile);
}

QString CFileListModel::TimeText(std::int64_t time) {
    return TimeOfRecord(time);
}

CFileListModel::CFileListModel(const CResultStore& store, EList list, QObject* pParent)
    : QAbstractTableModel(pParent), m_store(store), m_list(list) {
    m_store.AddObserver(*this);
}

CFileListModel::~CFileListModel() {
    m_store.RemoveObserver(*this);
}

void CFileListModel::OnResultsAdded(EResultList list, std::uint32_t nFirst, std::uint32_t nEnd) {
    if (list != m_list)
        return;
    // A refill showed what the store held then; of an announcement only what came later is new.
    for (std::uint32_t n = std::max<std::size_t>(nFirst, m_nKnownEnd); n < nEnd; ++n)
        m_arrPending.push_back(n);
    m_nKnownEnd = std::max<std::size_t>(m_nKnownEnd, nEnd);
}

void CFileListModel::OnResultsClearing() {
    Clear();
}

void CFileListModel::OnResultsRemoving(EResultList list, std::span<const std::uint32_t> numbers) {
    if (list == m_list)
        RemoveNumbers(numbers);
}

int CFileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_arrRows.size());
}

int CFileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CFileListModel::data(const QModelIndex& index, int nRole) const {
    if (!IsCell(index))
        return {};
    const std::uint32_t nNumber = m_arrRows[static_cast<std::size_t>(index.row())];
    const CResultStore::CFileRef file = FileOf(nNumber);
    if (file.pSet == nullptr)
        return {};
    const CFileSet& set = *file.pSet;
    const auto column = static_cast<EColumn>(index.column());
    if (nRole == Qt::DisplayRole) {
        switch (column) {
        case ColumnName:
            return DisplayText(set.Name(file.nFile));
        case ColumnFolder:
            return DisplayText(FolderOfRecord(set, file.nFile));
        case ColumnSize:
            return FormatSizeText(set.File(file.nFile).nSize);
        case ColumnModified:
            return TimeOfRecord(set.File(file.nFile).timeModified);
        }
        return {};
    }
    if (nRole == Qt::DecorationRole && column == ColumnName)
        return m_icons.Icon(DisplayText(set.Name(file.nFile)));
    if (nRole == Qt::TextAlignmentRole && column == ColumnSize)
        return kSizeAlignment.toInt();
    if (nRole == Qt::CheckStateRole && column == ColumnName && HasCheckBoxes())
        return IsCheckedNumber(nNumber) ? Qt::Checked : Qt::Unchecked;
    if (nRole == RolePathBytes) {
        const std::string path = set.Path(file.nFile);
        return QByteArray(path.data(), static_cast<qsizetype>(path.size()));
    }
    if (nRole == RoleNameBytes) {
        const std::string_view name = set.Name(file.nFile);
        return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
    }
    if (nRole == RoleEntryNumber)
        return QVariant::fromValue<qint64>(nNumber);
    return {};
}

QVariant CFileListModel::headerData(int nSection, Qt::Orientation orientation, int nRole) const {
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
        }
        return {};
    }
    if (nRole == Qt::TextAlignmentRole && column == ColumnSize)
        return kSizeAlignment.toInt();
    return {};
}

Qt::ItemFlags CFileListModel::flags(const QModelIndex& index) const {
    if (!IsCell(index))
        return Qt::NoItemFlags;
    Qt::ItemFlags itemFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (HasCheckBoxes() && index.column() == ColumnName)
        itemFlags |= Qt::ItemIsUserCheckable;
    return itemFlags;
}

bool CFileListModel::setData(const QModelIndex& index, const QVariant& value, int nRole) {
    if (nRole != Qt::CheckStateRole || index.column() != ColumnName || !IsCell(index))
        return false;
    return SetChecked(index.row(), value.toInt() == Qt::Checked);
}

void CFileListModel::sort(int nColumn, Qt::SortOrder order) {
    SortByColumn(nColumn, order);
}

QModelIndexList CFileListModel::match(const QModelIndex& start, int nRole, const QVariant& value,
                                      int nHits, Qt::MatchFlags flags) const {
    if (!IsCell(start) || start.column() == ColumnName)
        return QAbstractTableModel::match(start, nRole, value, nHits, flags);
    QModelIndexList found =
        QAbstractTableModel::match(index(start.row(), ColumnName), nRole, value, nHits, flags);
    for (QModelIndex& cell : found)
        cell = index(cell.row(), start.column());
    return found;
}

bool CFileListModel::IsCell(const QModelIndex& index) const {
    // Without the warnings of checkIndex(): views and testers ask about invalid indexes.
    return index.isValid() && index.model() == this && index.row() >= 0 &&
           static_cast<std::size_t>(index.row()) < m_arrRows.size() && index.column() >= 0 &&
           index.column() < kColumnCount;
}

std::int64_t CFileListModel::NumberAt(int nRow) const {
    if (nRow < 0 || static_cast<std::size_t>(nRow) >= m_arrRows.size())
        return -1;
    return m_arrRows[static_cast<std::size_t>(nRow)];
}

std::optional<CFileEntry> CFileListModel::Entry(int nRow) const {
    const std::int64_t nNumber = NumberAt(nRow);
    CFileEntry entry;
    if (nNumber < 0 || !m_store.Entry(m_list, static_cast<std::uint32_t>(nNumber), entry))
        return std::nullopt;
    return entry;
}

std::uint64_t CFileListModel::SizeAt(int nRow) const {
    const std::int64_t nNumber = NumberAt(nRow);
    if (nNumber < 0)
        return 0;
    const CResultStore::CFileRef file = FileOf(static_cast<std::uint32_t>(nNumber));
    return file.pSet != nullptr ? file.pSet->File(file.nFile).nSize : 0;
}

std::size_t CFileListModel::TakeNewRows() {
    const std::size_t nNew = m_arrPending.size();
    if (nNew == 0)
        return 0;
    const int nFirst = static_cast<int>(m_arrRows.size());
    beginInsertRows({}, nFirst, nFirst + static_cast<int>(nNew) - 1);
    m_arrRows.insert(m_arrRows.end(), m_arrPending.begin(), m_arrPending.end());
    // A batch is mostly small; one that was not gives its room back.
    if (m_arrPending.capacity() > kKeptPendingRoom)
        std::vector<std::uint32_t>().swap(m_arrPending);
    else
        m_arrPending.clear();
    endInsertRows();
    return nNew;
}

void CFileListModel::Clear() {
    ResetRows({});
    m_nKnownEnd = 0;
    // A finished run's rows may have been many: give their memory back.
    m_arrRows.shrink_to_fit();
    m_arrPending.shrink_to_fit();
    m_arrCheckBits.shrink_to_fit();
}

void CFileListModel::ShowAll() {
    const CWaitCursorOver waitCursor(std::max(m_store.Count(m_list), m_arrRows.size()));
    ResetRows(m_store.LiveNumbers(m_list));
    m_nKnownEnd = m_store.Count(m_list);
}

void CFileListModel::ShowRelated(std::span<const std::int64_t> sourceNumbers) {
    if (m_list != EList::Target)
        return;
    std::vector<std::uint32_t> rows;
    std::unordered_set<std::int64_t> seen;
    for (const std::int64_t nSource : sourceNumbers) {
        if (!seen.insert(nSource).second)
            continue;
        const std::vector<std::uint32_t> related = m_store.RelatedPairs(nSource);
        rows.insert(rows.end(), related.begin(), related.end());
    }
    ResetRows(std::move(rows));
    m_nKnownEnd = m_store.Count(m_list);
}

void CFileListModel::ResetRows(std::vector<std::uint32_t> rows) {
    const CWaitCursorOver waitCursor(std::max(rows.size(), m_arrRows.size()));
    const std::int64_t nCheckedBefore = m_nChecked;
    beginResetModel();
    m_arrRows = std::move(rows);
    m_arrPending.clear();
    ClearChecks();
    m_nSortColumn = -1;
    endResetModel();
    if (m_nChecked != nCheckedBefore)
        emit CheckedCountChanged(m_nChecked);
}

std::size_t CFileListModel::RemoveNumbers(std::span<const std::uint32_t> numbers) {
    if (numbers.empty())
        return 0;
    const CWaitCursorOver waitCursor(m_arrRows.size());
    std::vector<std::uint32_t> doomed(numbers.begin(), numbers.end());
    std::sort(doomed.begin(), doomed.end());
    const auto isDoomed = [&doomed](std::uint32_t n) {
        return std::binary_search(doomed.begin(), doomed.end(), n);
    };
    std::erase_if(m_arrPending, isDoomed);

    // Runs of adjacent rows to remove, as [first, last].
    std::vector<std::pair<int, int>> runs;
    const std::int64_t nCheckedBefore = m_nChecked;
    for (std::size_t i = 0; i < m_arrRows.size(); ++i) {
        if (!isDoomed(m_arrRows[i]))
            continue;
        SetCheckedNumber(m_arrRows[i], false);
        const int nRow = static_cast<int>(i);
        if (!runs.empty() && runs.back().second + 1 == nRow)
            runs.back().second = nRow;
        else
            runs.emplace_back(nRow, nRow);
    }
    std::size_t nRemoved = 0;
    if (runs.size() <= kMaxRunsRemovedOneByOne) {
        // From the bottom up, so that the runs above keep their rows.
        for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
            beginRemoveRows({}, it->first, it->second);
            m_arrRows.erase(m_arrRows.begin() + it->first, m_arrRows.begin() + it->second + 1);
            endRemoveRows();
            nRemoved += static_cast<std::size_t>(it->second - it->first + 1);
        }
    } else {
        beginResetModel();
        nRemoved = std::erase_if(m_arrRows, isDoomed);
        endResetModel();
    }
    if (m_nChecked != nCheckedBefore)
        emit CheckedCountChanged(m_nChecked);
    return nRemoved;
}

std::vector<int> CFileListModel::RowsOf(std::span<const std::uint32_t> numbers) const {
    std::vector<int> rows;
    if (numbers.empty())
        return rows;
    std::vector<std::uint32_t> wanted(numbers.begin(), numbers.end());
    std::sort(wanted.begin(), wanted.end());
    for (std::size_t i = 0; i < m_arrRows.size(); ++i)
        if (std::binary_search(wanted.begin(), wanted.end(), m_arrRows[i]))
            rows.push_back(static_cast<int>(i));
    return rows;
}

QItemSelection CFileListModel::SelectionOf(std::span<const std::uint32_t> numbers) const {
    QItemSelection selection;
    const std::vector<int> rows = RowsOf(numbers);
    std::size_t i = 0;
    while (i < rows.size()) {
        std::size_t nEnd = i + 1;
        while (nEnd < rows.size() && rows[nEnd] == rows[nEnd - 1] + 1)
            ++nEnd;
        selection.select(index(rows[i], 0), index(rows[nEnd - 1], kColumnCount - 1));
        i = nEnd;
    }
    return selection;
}

void CFileListModel::SortByColumn(int nColumn, Qt::SortOrder order) {
    m_sortOrder = order;
    if (nColumn < 0 || nColumn >= kColumnCount) {
        // No column: every row compares equal, so nothing moves.
        m_nSortColumn = -1;
        return;
    }
    m_nSortColumn = nColumn;
    if (m_arrRows.size() < 2)
        return;

    const CWaitCursorOver waitCursor(m_arrRows.size());
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::vector<std::uint32_t> sortedOrder = SortedOrder(nColumn, order);
    std::vector<std::uint32_t> rows(m_arrRows.size());
    std::vector<std::uint32_t> newRowOf(m_arrRows.size());
    for (std::size_t k = 0; k < sortedOrder.size(); ++k) {
        rows[k] = m_arrRows[sortedOrder[k]];
        newRowOf[sortedOrder[k]] = static_cast<std::uint32_t>(k);
    }
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& old : from)
        to.append(
            index(static_cast<int>(newRowOf[static_cast<std::size_t>(old.row())]), old.column()));
    changePersistentIndexList(from, to);
    m_arrRows = std::move(rows);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::vector<std::uint32_t> CFileListModel::SortedOrder(int nColumn, Qt::SortOrder order) const {
    const std::size_t n = m_arrRows.size();
    // One number per row for its key; for names and folders their rank among all of them.
    std::vector<std::uint64_t> keys(n);
    // Every row is a stored result: the store tells the model before one goes.
    const CFileSet* pSet = m_list == EList::Target ? m_store.TargetSet() : m_store.SourceSet();
    const auto fileOf = [this](std::size_t i) { return FileOf(m_arrRows[i]).nFile; };
    const auto column = static_cast<EColumn>(nColumn);
    switch (column) {
    case ColumnName:
    case ColumnFolder: {
        std::vector<std::string_view> texts(n);
        for (std::size_t i = 0; i < n; ++i)
            texts[i] =
                column == ColumnName ? pSet->Name(fileOf(i)) : FolderOfRecord(*pSet, fileOf(i));
        const std::vector<std::uint32_t> ranks =
            column == ColumnName ? RankTexts(texts) : RankRepeatedTexts(texts);
        std::copy(ranks.begin(), ranks.end(), keys.begin());
        break;
    }
    case ColumnSize:
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = pSet->File(fileOf(i)).nSize;
        break;
    case ColumnModified:
        // Signed seconds to unsigned with the order kept: flip the sign bit.
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = static_cast<std::uint64_t>(pSet->File(fileOf(i)).timeModified) ^
                      (std::uint64_t{1} << 63);
        break;
    }

    // Each row's key with its current place as the tie-break, so that equal keys keep their
    // order: for a descending sort the places are counted from the end and the ascending
    // result is read backwards, which reverses the keys and keeps the ties.
    const bool bDescending = order == Qt::DescendingOrder;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> records(n);
    for (std::size_t i = 0; i < n; ++i)
        records[i] = {keys[i], static_cast<std::uint32_t>(bDescending ? n - 1 - i : i)};
    keys = {};
    std::sort(records.begin(), records.end());
    std::vector<std::uint32_t> sortedOrder(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (bDescending)
            sortedOrder[k] = static_cast<std::uint32_t>(n - 1 - records[n - 1 - k].second);
        else
            sortedOrder[k] = records[k].second;
    }
    return sortedOrder;
}

bool CFileListModel::IsChecked(int nRow) const {
    const std::int64_t nNumber = NumberAt(nRow);
    return nNumber >= 0 && IsCheckedNumber(static_cast<std::uint32_t>(nNumber));
}

bool CFileListModel::SetChecked(int nRow, bool bChecked) {
    const std::int64_t nNumber = NumberAt(nRow);
    if (nNumber < 0 || !HasCheckBoxes())
        return false;
    if (SetCheckedNumber(static_cast<std::uint32_t>(nNumber), bChecked)) {
        const QModelIndex cell = index(nRow, ColumnName);
        emit dataChanged(cell, cell, {Qt::CheckStateRole});
        emit CheckedCountChanged(m_nChecked);
    }
    return true;
}

void CFileListModel::SetAllChecked(bool bChecked) {
    if (!HasCheckBoxes() || m_arrRows.empty())
        return;
    const std::int64_t nCheckedBefore = m_nChecked;
    for (const std::uint32_t nNumber : m_arrRows)
        SetCheckedNumber(nNumber, bChecked);
    if (m_nChecked == nCheckedBefore)
        return;
    emit dataChanged(index(0, ColumnName),
                     index(static_cast<int>(m_arrRows.size()) - 1, ColumnName),
                     {Qt::CheckStateRole});
    emit CheckedCountChanged(m_nChecked);
}

void CFileListModel::ChangeChecks(std::span<const int> rows, ECheckChange change) {
    if (!HasCheckBoxes())
        return;
    const std::int64_t nCheckedBefore = m_nChecked;
    int nFirst = INT_MAX;
    int nLast = -1;
    for (const int nRow : rows) {
        const std::int64_t nNumber = NumberAt(nRow);
        if (nNumber < 0)
            continue;
        const auto n = static_cast<std::uint32_t>(nNumber);
        bool bChecked = change == ECheckChange::Check;
        if (change == ECheckChange::Invert)
            bChecked = !IsCheckedNumber(n);
        if (SetCheckedNumber(n, bChecked)) {
            nFirst = std::min(nFirst, nRow);
            nLast = std::max(nLast, nRow);
        }
    }
    if (nLast < 0)
        return;
    emit dataChanged(index(nFirst, ColumnName), index(nLast, ColumnName), {Qt::CheckStateRole});
    if (m_nChecked != nCheckedBefore)
        emit CheckedCountChanged(m_nChecked);
}

void CFileListModel::SetNumberChecks(std::span<const std::uint32_t> checked,
                                     std::span<const std::uint32_t> unchecked) {
    if (!HasCheckBoxes() || m_arrRows.empty() || (checked.empty() && unchecked.empty()))
        return;
    // The given numbers as bits, so that one pass over the rows finds them, in any order.
    const auto bitsOf = [](std::span<const std::uint32_t> numbers) {
        std::vector<std::uint64_t> bits;
        for (const std::uint32_t nNumber : numbers) {
            const std::size_t nWord = WordOf(nNumber);
            if (nWord >= bits.size())
                bits.resize(nWord + 1, 0);
            bits[nWord] |= BitOf(nNumber);
        }
        return bits;
    };
    const std::vector<std::uint64_t> toCheck = bitsOf(checked);
    const std::vector<std::uint64_t> toUncheck = bitsOf(unchecked);
    const auto isIn = [](const std::vector<std::uint64_t>& bits, std::uint32_t nNumber) {
        const std::size_t nWord = WordOf(nNumber);
        return nWord < bits.size() && (bits[nWord] & BitOf(nNumber)) != 0;
    };
    const std::int64_t nCheckedBefore = m_nChecked;
    bool bChanged = false;
    for (const std::uint32_t nNumber : m_arrRows) {
        if (isIn(toCheck, nNumber))
            bChanged = SetCheckedNumber(nNumber, true) || bChanged;
        else if (isIn(toUncheck, nNumber))
            bChanged = SetCheckedNumber(nNumber, false) || bChanged;
    }
    if (!bChanged)
        return;
    emit dataChanged(index(0, ColumnName),
                     index(static_cast<int>(m_arrRows.size()) - 1, ColumnName),
                     {Qt::CheckStateRole});
    if (m_nChecked != nCheckedBefore)
        emit CheckedCountChanged(m_nChecked);
}

void CFileListModel::UncheckNumber(std::uint32_t nNumber) {
    if (HasCheckBoxes() && SetCheckedNumber(nNumber, false))
        m_bChecksChanged = true;
}

void CFileListModel::UncheckEntry(const CFileEntry& entry) {
    if (entry.m_nNumber >= 0 && entry.m_nNumber <= UINT32_MAX)
        UncheckNumber(static_cast<std::uint32_t>(entry.m_nNumber));
}

void CFileListModel::FlushCheckChanges() {
    if (!m_bChecksChanged)
        return;
    m_bChecksChanged = false;
    if (!m_arrRows.empty())
        emit dataChanged(index(0, ColumnName),
                         index(static_cast<int>(m_arrRows.size()) - 1, ColumnName),
                         {Qt::CheckStateRole});
    emit CheckedCountChanged(m_nChecked);
}

std::vector<std::uint32_t> CFileListModel::CheckedNumbers() const {
    std::vector<std::uint32_t> checked;
    if (m_nChecked == 0)
        return checked;
    checked.reserve(static_cast<std::size_t>(m_nChecked));
    for (const std::uint32_t nNumber : m_arrRows)
        if (IsCheckedNumber(nNumber))
            checked.push_back(nNumber);
    return checked;
}

std::vector<CFileEntry> CFileListModel::CheckedEntries() const {
    const std::vector<std::uint32_t> numbers = CheckedNumbers();
    std::vector<CFileEntry> checked(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        m_store.Entry(m_list, numbers[i], checked[i]);
    return checked;
}

bool CFileListModel::IsCheckedNumber(std::uint32_t nNumber) const {
    const std::size_t nWord = WordOf(nNumber);
    return nWord < m_arrCheckBits.size() && (m_arrCheckBits[nWord] & BitOf(nNumber)) != 0;
}

bool CFileListModel::SetCheckedNumber(std::uint32_t nNumber, bool bChecked) {
    if (IsCheckedNumber(nNumber) == bChecked)
        return false;
    // Only a stored result takes a check: its file is counted by its identity.
    const CResultStore::CFileRef file = FileOf(nNumber);
    if (file.pSet == nullptr && bChecked)
        return false;
    const std::size_t nWord = WordOf(nNumber);
    if (nWord >= m_arrCheckBits.size())
        m_arrCheckBits.resize(nWord + 1, 0);
    m_arrCheckBits[nWord] ^= BitOf(nNumber);
    m_nChecked += bChecked ? 1 : -1;
    if (file.pSet == nullptr)
        return true;
    const CFileId id = file.pSet->Id(file.nFile);
    if (bChecked) {
        ++m_mapCheckedFiles[id];
    } else if (const auto it = m_mapCheckedFiles.find(id); it != m_mapCheckedFiles.end()) {
        if (--it->second == 0)
            m_mapCheckedFiles.erase(it);
    }
    return true;
}

void CFileListModel::ClearChecks() {
    std::fill(m_arrCheckBits.begin(), m_arrCheckBits.end(), 0);
    m_nChecked = 0;
    m_mapCheckedFiles.clear();
}

std::size_t CFileListModel::MemoryBytes() const {
    return sizeof(*this) + m_arrRows.capacity() * sizeof(m_arrRows[0]) +
           m_arrPending.capacity() * sizeof(m_arrPending[0]) +
           m_arrCheckBits.capacity() * sizeof(m_arrCheckBits[0]) +
           m_mapCheckedFiles.bucket_count() * sizeof(void*) +
           m_mapCheckedFiles.size() * (sizeof(*m_mapCheckedFiles.begin()) + 2 * sizeof(void*));
}

QString CFileListModel::FormatSizeText(std::uint64_t nSize) {
    return QString::fromStdString(FormatByteCount(nSize)) + QStringLiteral(" bytes");
}

QString CFileListModel::DisplayText(std::string_view strBytes) {
    return QString::fromUtf8(strBytes.data(), static_cast<qsizetype>(strBytes.size()));
}
