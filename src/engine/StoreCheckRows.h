#pragma once

#include "engine/CheckRules.h"
#include "engine/ResultStore.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

/// `ICheckRows` over the target pairs of a result store, for "Check Targets": a row is a live
/// pair, the rows in increasing pair number (so a source's pairs come together). The source key
/// is the pair's source number; the target key is the target's record number in the target
/// set, so that a target found under two sources is one target file. The files of a row are
/// views into the store's file sets (their folder table and names): nothing is copied per row.
///
/// The store is not owned; it must outlive the rows and keep its results while they are used
/// (a removal or a new run would leave a row naming a pair that is gone).
class CStoreCheckRows : public ICheckRows {
public:
    /// Every live pair of the store.
    explicit CStoreCheckRows(const CResultStore& store);
    /// The given pairs (the rows a list shows, say): sorted, numbers given twice counted once,
    /// numbers of pairs that are not stored left out.
    CStoreCheckRows(const CResultStore& store, std::vector<std::uint32_t> pairs);

    [[nodiscard]] std::size_t RowCount() const override { return m_arrPairs.size(); }
    [[nodiscard]] std::size_t SourceCount() const override;
    [[nodiscard]] std::size_t TargetCount() const override;
    void Row(std::size_t nRow, CRuleRow& row) const override;

    /// The pair number of row `nRow` (below `RowCount()`).
    [[nodiscard]] std::uint32_t PairOf(std::size_t nRow) const { return m_arrPairs[nRow]; }
    /// Row -> pair number, ascending.
    [[nodiscard]] std::span<const std::uint32_t> Pairs() const { return m_arrPairs; }

private:
    const CResultStore& m_store; // not owned: the caller's results
    std::vector<std::uint32_t> m_arrPairs;
};
