#pragma once

#include "engine/FileEntry.h"
#include "engine/FileSet.h"
#include "engine/ResultObserver.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

/// Where a run leaves its results: the pairs, the sources that have similar targets, and the
/// source files without one, each held as record numbers into the run's two file sets, which
/// the store keeps alive with them (shared with the engine). No path is copied: a pair costs
/// 8 bytes, a source 12, an unmatched file 4; texts are made when a list paints a row or a
/// command asks for an entry (`Entry`).
///
/// Keys: a result's number in its list (`EResultList`) is its index in the store's array,
/// stays its own while it is stored (a removal leaves a gap, nothing moves), and is what the
/// lists keep as rows and check marks. A pair's source number is the relation key: a source's
/// pairs are the consecutive pair numbers recorded with it (`RelatedPairs`). A record number
/// (`CFileRef::nFile`) says which file of which set a result is.
///
/// The store tells its observers (the result lists) before results go and after they come
/// (`IResultObserver`); whoever clears or removes results goes through the store, so a list
/// never shows a result that is gone.
class CResultStore {
public:
    /// Which file of which set a result is.
    struct CFileRef {
        const CFileSet* pSet = nullptr; // not owned: the store shares the set
        std::uint32_t nFile = 0;
    };

    /// The largest number of pairs (or sources, or unmatched files) a store keeps: numbers are
    /// 32 bits wide. A run that would pass it stops as one that passes the budget does.
    static constexpr std::uint32_t MaxResults = UINT32_MAX - 1;
    /// What the window holds per result beyond the store's own bytes, for the budget: its row
    /// in a list (4 bytes), the same again while a batch of new rows waits, its check bit, and
    /// the item a tree view keeps for every row it lays out (about 40, in an array that doubles
    /// as it grows: 60 measured at a million rows).
    static constexpr std::uint64_t ListBytesPerResult = 64;

    CResultStore() = default;
    CResultStore(const CResultStore&) = delete;
    CResultStore& operator=(const CResultStore&) = delete;

    /// Number of the source that new pairs are linked to.
    std::int64_t m_nCurrentSource = 0;
    /// Results recorded by the current run. 64 bits: without kept entries (the command line) a
    /// run can find more pairs than a 32-bit count holds (46,341 files against themselves do).
    std::int64_t m_nSourceEntries = 0;
    std::int64_t m_nTargetEntries = 0;
    /// Unmatched sources recorded by the current run.
    std::int64_t m_nUnmatchedSources = 0;
    /// Whether the pairs of the results were compared by content: only then is a target known
    /// to hold its source's bytes. Set by the run that records them.
    bool m_bContentCompared = false;
    /// Whether the results are incomplete: the user stopped the run that recorded them (or the
    /// run whose results they narrow), or the run stopped at its memory budget, so some files
    /// were never compared, and a source file missing from the unmatched files may simply not
    /// have been reached. Set by the engine; cleared with the results.
    bool m_bIncomplete = false;
    /// The source folders that the run which recorded the results could not read or enter: the
    /// files below them took no part, so the unmatched files may lack some of them. Set by
    /// the engine when the comparison ends; cleared with the results.
    std::uint64_t m_nUnreadableSourceFolders = 0;
    /// 1 while the source file under examination has no source entry yet.
    std::int32_t m_bNewSource = 0;

    /// Whether recorded results are kept. A front end that writes every pair out as it is
    /// recorded (the command line) switches this off: the entries handed out by
    /// `RecordedSource` and the others are then made from the sets in passing, and the arrays
    /// stay empty, so that millions of pairs cost no memory.
    bool m_bKeepEntries = true;
    /// Bytes the kept results may take, the lists' share included (`MemoryBytes` plus
    /// `ListBytesPerResult` per result): a result that would pass it is not recorded. Set by
    /// the engine when a run begins; no limit by default.
    std::uint64_t m_nBudgetBytes = UINT64_MAX;

    /// Registers a list to be told of changes (not owned; it must remove itself before it goes).
    /// Registering changes no result, so a const store takes observers.
    void AddObserver(IResultObserver& observer) const;
    void RemoveObserver(IResultObserver& observer) const;

    /// The sets the results of the next run are records of (shared with the engine); with them
    /// the store keeps them alive. Called by the engine when the comparison begins, with the
    /// store cleared.
    void SetFileSets(std::shared_ptr<const CFileSet> pSources,
                     std::shared_ptr<const CFileSet> pTargets);
    [[nodiscard]] const CFileSet* SourceSet() const { return m_pSourceSet.get(); }
    [[nodiscard]] const CFileSet* TargetSet() const { return m_pTargetSet.get(); }
    /// The same set, shared: for work that may outlive the results (a catalogue written of it).
    [[nodiscard]] std::shared_ptr<const CFileSet> SharedTargetSet() const { return m_pTargetSet; }

    /// Tells the observers (`OnResultsClearing`), then empties all three lists, lets go of the
    /// file sets, and forgets what was known about the results (`m_bContentCompared`,
    /// `m_bIncomplete`, `m_nUnreadableSourceFolders`). Counters and saved copies stay.
    void ClearResults();

    /// Records an accepted pair of source file `nSourceFile` and target file `nTargetFile`
    /// (record numbers of the sets given to `SetFileSets`). With `bNewSource` a source is made
    /// first and becomes the current source; without, the pair is the current source's. A
    /// source's pairs are recorded together, right after it, as a run visits one source at a
    /// time: its relation is the run of pair numbers from its first. Counters advance. False,
    /// with nothing recorded, when the results are kept and the pair (with its new source)
    /// would pass the budget or `MaxResults`. The new results reach the observers at the next
    /// `Announce`.
    bool RecordPair(std::uint32_t nSourceFile, std::uint32_t nTargetFile, bool bNewSource);
    /// Records a source file that met no similar target; false as `RecordPair` is.
    bool RecordUnmatched(std::uint32_t nSourceFile);
    /// The entries of the last recorded pair (the source as of the last new source) and the
    /// last unmatched file, for a front end that takes entries as they come. Each is valid
    /// until the next call of the same function; made from the sets on each call.
    [[nodiscard]] const CFileEntry& RecordedSource();
    [[nodiscard]] const CFileEntry& RecordedTarget();
    [[nodiscard]] const CFileEntry& RecordedUnmatched();
    /// Tells the observers of the results recorded since the last call, one batch per list.
    void Announce();

    /// Numbers in use in a list: one past the highest number, gaps included.
    [[nodiscard]] std::size_t Count(EResultList list) const;
    /// Results stored in a list, the gaps of removed ones not counted.
    [[nodiscard]] std::size_t LiveCount(EResultList list) const;
    /// Whether result `n` of `list` is stored (not removed, not out of range).
    [[nodiscard]] bool IsLive(EResultList list, std::uint32_t n) const;
    /// The file of a live result (`pSet` null for one that is not).
    [[nodiscard]] CFileRef FileOf(EResultList list, std::uint32_t n) const;
    /// The source number of pair `nPair`, or -1 when the pair is not stored.
    [[nodiscard]] std::int64_t SourceOfPair(std::uint32_t nPair) const;
    /// An entry of a live result, made from its set: its file's data, its number, and for a
    /// pair its source number. False, with `entry` untouched, when the result is not stored.
    bool Entry(EResultList list, std::uint32_t n, CFileEntry& entry) const;
    /// The live pairs of a source number, in the order of recording; empty for a source that
    /// has none or is not stored.
    [[nodiscard]] std::vector<std::uint32_t> RelatedPairs(std::int64_t nSourceNumber) const;
    /// The live results of a list, in number order.
    [[nodiscard]] std::vector<std::uint32_t> LiveNumbers(EResultList list) const;

    /// Removes the given pairs and, with them, every source left without a pair, in one pass:
    /// the observers hear of both before anything goes. Numbers repeated, out of range or of
    /// removed pairs are passed over. Returns the number of pairs removed. O(n log n) in the
    /// numbers given, whatever the number stored.
    std::size_t RemoveTargets(std::span<const std::uint32_t> pairs);
    /// Removes the given unmatched files (a copied file leaves the list), the observers told
    /// first. Returns the number removed.
    std::size_t RemoveUnmatched(std::span<const std::uint32_t> numbers);

    /// Saves the files of the results as file sets for a search within them
    /// (`m_pSavedSources`, `m_pSavedTargets`): appended to what they hold (a refused search
    /// within results keeps them, and what they hold stays in front), each listed file once: a
    /// target of several pairs is saved once, and a file (identity and path) among the saved
    /// ones already is not saved again. A hard link's other names are other files, as a
    /// listing gives them. The sources keep their order; the targets come in an order that
    /// keeps every source's targets in the order they were recorded in (their walk order), so
    /// that narrowing the results by tighter criteria gives the pairs of a new search by
    /// those criteria, in its order. O(pairs), plus a logarithm for the order.
    void SaveResultCopies();
    /// Lets go of the saved sets.
    void DiscardResultCopies();
    /// The saved files, null before anything is saved. The engine takes them as the sets of a
    /// search within results.
    std::shared_ptr<CFileSet> m_pSavedSources;
    std::shared_ptr<CFileSet> m_pSavedTargets;

    /// The store's own bytes for its results (arrays of pairs, sources and unmatched files,
    /// the observers' table), the file sets not counted.
    [[nodiscard]] std::size_t MemoryBytes() const;

private:
    /// A source with similar targets: its file, its first pair, and how many of its pairs
    /// are stored (0 once it is removed: its file becomes `Gone`).
    struct CSource {
        std::uint32_t nFile;
        std::uint32_t nFirstPair;
        std::uint32_t nLivePairs;
    };
    /// A pair: its source number and its target's file (`Gone` once it is removed).
    struct CPair {
        std::uint32_t nSource;
        std::uint32_t nTargetFile;
    };
    static constexpr std::uint32_t Gone = UINT32_MAX;

    /// An array in blocks that never move: growing copies nothing and never holds the room
    /// twice, as a doubling array would at a million results.
    template <class T> class CBlockArray {
    public:
        void push_back(const T& value) {
            if ((m_nSize & (BlockSize - 1)) == 0)
                m_blocks.push_back(std::make_unique_for_overwrite<T[]>(BlockSize));
            m_blocks.back()[m_nSize & (BlockSize - 1)] = value;
            ++m_nSize;
        }
        [[nodiscard]] T& operator[](std::size_t i) {
            return m_blocks[i >> BlockBits][i & (BlockSize - 1)];
        }
        [[nodiscard]] const T& operator[](std::size_t i) const {
            return m_blocks[i >> BlockBits][i & (BlockSize - 1)];
        }
        [[nodiscard]] std::size_t size() const { return m_nSize; }
        [[nodiscard]] bool empty() const { return m_nSize == 0; }
        void clear() {
            m_blocks.clear();
            m_blocks.shrink_to_fit();
            m_nSize = 0;
        }
        /// Bytes held, including the table of blocks.
        [[nodiscard]] std::size_t Bytes() const {
            return m_blocks.size() * BlockSize * sizeof(T) +
                   m_blocks.capacity() * sizeof(m_blocks[0]);
        }
        /// Bytes the array would hold with `nSize` elements.
        [[nodiscard]] static std::size_t BytesFor(std::size_t nSize) {
            return (nSize + BlockSize - 1) / BlockSize * BlockSize * sizeof(T);
        }

    private:
        static constexpr unsigned BlockBits = 13;
        static constexpr std::size_t BlockSize = std::size_t{1} << BlockBits;
        std::vector<std::unique_ptr<T[]>> m_blocks;
        std::size_t m_nSize = 0;
    };

    /// Whether `nMore` more results fit the budget.
    [[nodiscard]] bool Fits(std::size_t nMorePairs, std::size_t nMoreSources,
                            std::size_t nMoreUnmatched) const;
    void Tell(EResultList list, std::span<const std::uint32_t> numbers) const;

    std::shared_ptr<const CFileSet> m_pSourceSet;
    std::shared_ptr<const CFileSet> m_pTargetSet;
    CBlockArray<CSource> m_sources;
    CBlockArray<CPair> m_pairs;
    /// Unmatched number -> source file (`Gone` once removed).
    CBlockArray<std::uint32_t> m_unmatched;
    /// Removed results, per list (`LiveCount`).
    std::size_t m_nRemovedSources = 0;
    std::size_t m_nRemovedPairs = 0;
    std::size_t m_nRemovedUnmatched = 0;
    /// Results the observers have heard of, per list.
    std::size_t m_nAnnouncedSources = 0;
    std::size_t m_nAnnouncedPairs = 0;
    std::size_t m_nAnnouncedUnmatched = 0;
    /// The lists told of changes (not owned: each removes itself before it goes).
    mutable std::vector<IResultObserver*> m_observers;

    /// The last recorded results, and the entries made of them for a front end.
    std::uint32_t m_nLastSourceFile = 0;
    std::uint32_t m_nLastTargetFile = 0;
    std::uint32_t m_nLastUnmatchedFile = 0;
    std::int64_t m_nLastPair = -1;
    std::int64_t m_nLastUnmatched = -1;
    CFileEntry m_passingSource;
    CFileEntry m_passingTarget;
    CFileEntry m_passingUnmatched;
};
