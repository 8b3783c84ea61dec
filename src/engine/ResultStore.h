#pragma once

#include "engine/FileEntry.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

/// Where a run leaves its pairs: the source entries, the target entries (one per pair) and the
/// relation from each source entry to its target entries. The store owns every entry; the
/// relation lists and the result lists only point at entries of `m_arrTargets` and
/// `m_arrSources`, so a list must be emptied before, or together with, the store.
class CResultStore {
public:
    /// What `RecordPair` made: the new target entry, and the new source entry or nullptr when
    /// the pair's source already had one.
    struct CRecorded {
        CFileEntry* pSource = nullptr;
        CFileEntry* pTarget = nullptr;
    };

    /// Source entries in the order of recording; entry i has number i.
    std::vector<std::unique_ptr<CFileEntry>> m_arrSources;
    /// Target entries in the order of recording; entry j has number j.
    std::vector<std::unique_ptr<CFileEntry>> m_arrTargets;
    /// Copies made and used by a search within results.
    std::vector<std::unique_ptr<CFileEntry>> m_arrSavedSources;
    std::vector<std::unique_ptr<CFileEntry>> m_arrSavedTargets;
    /// Index: a source number, full width; value: that source's target entries in the order of
    /// recording (not owned: `m_arrTargets` owns them).
    std::vector<std::vector<CFileEntry*>> m_mapRelations;
    /// Entries of the source files that met no similar target, in walk order; entry i has
    /// number i. Only a run asked for them records any (`CSearchEngine::SetKeepUnmatched`).
    std::vector<std::unique_ptr<CFileEntry>> m_arrUnmatched;

    /// Number of the source entry that new target entries are linked to.
    std::int64_t m_nCurrentSource = 0;
    /// Entries recorded by the current run; the next numbers. 64 bits: a run can find more
    /// pairs than a 32-bit count holds (46,341 files against themselves do).
    std::int64_t m_nSourceEntries = 0;
    std::int64_t m_nTargetEntries = 0;
    /// Unmatched sources recorded by the current run; the next number.
    std::int64_t m_nUnmatchedSources = 0;
    /// Whether the pairs of the results were compared by content: only then is a target known
    /// to hold its source's bytes. Set by the run that records them.
    bool m_bContentCompared = false;
    /// Whether the results are incomplete: the user stopped the run that recorded them (or the
    /// run whose results they narrow), so some files were never compared, and a source file
    /// missing from the unmatched entries may simply not have been reached. Set by the engine;
    /// cleared with the results.
    bool m_bIncomplete = false;
    /// The source folders that the run which recorded the results could not read or enter: the
    /// files below them took no part, so the unmatched entries may lack some of them. Set by
    /// the engine when the comparison ends; cleared with the results.
    std::uint64_t m_nUnreadableSourceFolders = 0;
    /// 1 while the source file under examination has no source entry yet.
    std::int32_t m_bNewSource = 0;

    /// Whether recorded entries are kept. A front end that writes every pair out as it is
    /// recorded (the command line) switches this off: the entries handed out by `RecordPair`
    /// are then only valid until the next call, and the arrays and relations stay empty, so
    /// that millions of pairs cost no memory.
    bool m_bKeepEntries = true;

    /// Empties the relations, both result arrays and the unmatched entries, and forgets what
    /// was known about them (`m_bContentCompared`, `m_bIncomplete`,
    /// `m_nUnreadableSourceFolders`). Counters and saved copies stay.
    void ClearResults();

    /// Records an accepted pair from the two entries that describe the files (only read).
    /// With `bNewSource` a source entry is made first and becomes the current source. Numbers
    /// and counters advance whether or not entries are kept.
    CRecorded RecordPair(const CFileEntry& source, const CFileEntry& target, bool bNewSource);

    /// Records a source file that met no similar target, from the entry that describes it (only
    /// read), and returns its entry: numbered in `m_arrUnmatched`, with no source number. When
    /// entries are not kept it is valid until the next call, and the array stays empty; the
    /// counter advances either way.
    const CFileEntry& RecordUnmatched(const CFileEntry& source);

    /// Appends copies of the source entries, then of the target entries, to the saved arrays
    /// (whatever they hold already stays in front), each listed file once: a target of several
    /// pairs is copied once, and an entry whose file (identity and path) is among the saved
    /// ones already is not copied again. A hard link's other names are other files, as a
    /// listing gives them. The sources keep their order; the targets come in an order that
    /// keeps every source's targets in the order they were recorded in (their walk order), so
    /// that narrowing the results by tighter criteria gives the pairs of a new search by
    /// those criteria, in its order. O(pairs), plus a logarithm for the order.
    void SaveResultCopies();

    /// Deletes the saved copies.
    void DiscardResultCopies();

    /// The target entries of a source number, or nullptr when it has none.
    [[nodiscard]] const std::vector<CFileEntry*>* Related(std::int64_t nSourceNumber) const;

    /// Takes a target entry out of `m_arrTargets` and out of its source's relation list and
    /// deletes it; the numbers of the other entries stay. Returns false when it is not stored.
    bool RemoveTarget(const CFileEntry* pTarget);

    /// Takes every given target entry out of `m_arrTargets` and out of its source's relation
    /// list, and deletes them, in one pass: removing k of n entries costs O(n + k), not O(k·n).
    /// The entries must be live entries (of this store or none); a repeated or foreign one is
    /// simply not removed. Returns the number of entries removed.
    std::size_t RemoveTargets(std::span<const CFileEntry* const> targets);

    /// The source entries among those of the given source numbers whose relation lists are
    /// empty (their last targets were removed), each once, in number order. Numbers out of
    /// range and sources already deleted are passed over. The entries stay owned by the store.
    [[nodiscard]] std::vector<const CFileEntry*>
    SourcesWithoutTargets(std::span<const std::int64_t> sourceNumbers) const;

    /// Deletes the given source entries, whose relation lists must be empty: their slots in
    /// `m_arrSources` become null, so that the numbers of the other entries still index it.
    /// A foreign, repeated or still related entry is not removed. Returns the number deleted.
    /// O(k) for k entries.
    std::size_t RemoveSources(std::span<const CFileEntry* const> sources);

    /// Takes every given entry out of `m_arrUnmatched` and deletes it, in one pass (a copied
    /// file leaves the list of files without a match). Returns the number removed.
    std::size_t RemoveUnmatched(std::span<const CFileEntry* const> entries);

private:
    /// The entries handed out when entries are not kept.
    CFileEntry m_passingSource;
    CFileEntry m_passingTarget;
    CFileEntry m_passingUnmatched;
};
