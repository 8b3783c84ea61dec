// Times the result-list models at the sizes the lists must stay fluid at: 1,000,000 source rows
// and 500,000 target rows. Fills a result store with made-up entries (folders of 100 files,
// camera-style names with long common beginnings, some names with accents and some with bytes
// that are not UTF-8), takes the rows in batches as a run would, then sorts by every column in
// both directions, filters by relation and back, removes scattered rows, and releases it all as
// closing the window does (the rows, then the store's entries). Prints the time of
// each step and the memory the models hold per row. Pass --view to attach a QTreeView with
// uniform row heights to each model, as the window does, and process its events after each step
// (the times then include the view's work).

#include "engine/FileEntry.h"
#include "engine/ResultStore.h"
#include "results/FileListModel.h"

#include <QApplication>
#include <QTreeView>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSources = 1'000'000;
constexpr std::size_t kTargets = 500'000;
constexpr std::size_t kBatch = 4'000;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::unique_ptr<CFileEntry> MakeEntry(std::mt19937_64& random, const char* pszRoot,
                                      std::size_t nFile, std::int64_t nNumber) {
    auto pEntry = std::make_unique<CFileEntry>();
    const std::size_t nFolder = nFile / 100;
    char folder[128];
    std::snprintf(folder, sizeof folder, "%s/Pictures/%04zu/Album %05zu", pszRoot,
                  2000 + nFolder % 24, nFolder);
    char name[128];
    switch (nFile % 10) {
    case 0:
        std::snprintf(name, sizeof name,
                      "\xc3\x84rger \xc3\xbc"
                      "ber Stra\xc3\x9f"
                      "e %zu.txt",
                      nFile);
        break;
    case 1:
        std::snprintf(name, sizeof name, "caf\xe9 %zu.doc", nFile); // not UTF-8
        break;
    case 2:
        std::snprintf(name, sizeof name, "Screenshot from 2023-05-%02zu %06zu.png", nFile % 28,
                      nFile);
        break;
    default:
        std::snprintf(name, sizeof name, "%s_%07zu.%s", nFile % 2 ? "IMG" : "img",
                      (nFile * 7919) % 10'000'000, nFile % 3 ? "JPG" : "jpg");
        break;
    }
    pEntry->m_strName = name;
    pEntry->m_strPath = std::string(folder) + "/" + name;
    pEntry->m_nSize = random() % (std::uint64_t{1} << (random() % 40));
    pEntry->m_timeModified = 946684800 + static_cast<std::int64_t>(random() % 800'000'000);
    pEntry->m_nNumber = pEntry->m_nRow = nNumber;
    return pEntry;
}

void FillStore(CResultStore& store) {
    std::mt19937_64 random(1);
    store.m_arrSources.reserve(kSources);
    for (std::size_t i = 0; i < kSources; ++i)
        store.m_arrSources.push_back(
            MakeEntry(random, "/home/ann", i, static_cast<std::int64_t>(i)));
    store.m_arrTargets.reserve(kTargets);
    store.m_mapRelations.resize(kSources);
    for (std::size_t j = 0; j < kTargets; ++j) {
        // Targets of every other source: the same picture in the backup.
        auto pTarget = MakeEntry(random, "/media/ann/BACKUP", 2 * j, static_cast<std::int64_t>(j));
        pTarget->m_nSourceNumber = static_cast<std::int64_t>(2 * j);
        store.m_mapRelations[2 * j].push_back(pTarget.get());
        store.m_arrTargets.push_back(std::move(pTarget));
    }
    store.m_nSourceEntries = static_cast<std::int64_t>(kSources);
    store.m_nTargetEntries = static_cast<std::int64_t>(kTargets);
}

/// Takes the store's entries into the model in batches, as the yield steps of a run do.
double TakeInBatches(CFileListModel& model, const std::vector<std::unique_ptr<CFileEntry>>& entries,
                     bool bView) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        model.AddEntry(entries[i].get());
        if ((i + 1) % kBatch == 0) {
            model.TakeNewRows();
            if (bView)
                QApplication::processEvents();
        }
    }
    model.TakeNewRows();
    if (bView)
        QApplication::processEvents();
    return Seconds(start);
}

void SortEveryColumn(CFileListModel& model, const char* pszList, bool bView) {
    const char* columns[] = {"Name", "In Folder", "Size", "Modified"};
    for (int nColumn = 0; nColumn < CFileListModel::kColumnCount; ++nColumn) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            const auto start = std::chrono::steady_clock::now();
            model.sort(nColumn, order);
            if (bView)
                QApplication::processEvents();
            std::printf("  sort %-6s by %-9s %-10s %7.3f s\n", pszList, columns[nColumn],
                        order == Qt::AscendingOrder ? "ascending" : "descending", Seconds(start));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool bView = argc > 1 && std::strcmp(argv[1], "--view") == 0;

    CResultStore store;
    auto start = std::chrono::steady_clock::now();
    FillStore(store);
    std::printf("store: %zu sources, %zu targets, filled in %.2f s, peak RSS %ld MiB\n",
                store.m_arrSources.size(), store.m_arrTargets.size(), Seconds(start),
                PeakRssKiB() / 1024);

    CFileListModel source(store, CFileListModel::EList::Source);
    CFileListModel target(store, CFileListModel::EList::Target);
    QTreeView sourceView;
    QTreeView targetView;
    if (bView) {
        for (QTreeView* pView : {&sourceView, &targetView}) {
            pView->setUniformRowHeights(true);
            pView->setRootIsDecorated(false);
            pView->resize(800, 600);
        }
        sourceView.setModel(&source);
        targetView.setModel(&target);
        sourceView.show();
        targetView.show();
        QApplication::processEvents();
    }

    std::printf("batches of %zu rows: source %.3f s, target %.3f s\n", kBatch,
                TakeInBatches(source, store.m_arrSources, bView),
                TakeInBatches(target, store.m_arrTargets, bView));
    const std::size_t nRows = kSources + kTargets;
    std::printf("model memory: source %.2f bytes/row, target %.2f bytes/row, together %.2f "
                "bytes per row of the store\n",
                static_cast<double>(source.MemoryBytes()) / kSources,
                static_cast<double>(target.MemoryBytes()) / kTargets,
                static_cast<double>(source.MemoryBytes() + target.MemoryBytes()) / nRows);

    const long nPeakBeforeSorts = PeakRssKiB();
    SortEveryColumn(source, "source", bView);
    SortEveryColumn(target, "target", bView);
    std::printf("peak RSS %ld MiB before the sorts, %ld MiB after (the keys live only during a "
                "sort)\n",
                nPeakBeforeSorts / 1024, PeakRssKiB() / 1024);

    target.SetAllChecked(true);
    start = std::chrono::steady_clock::now();
    const std::vector<std::int64_t> related = {0, 2, 4, 999'998};
    target.ShowRelated(related);
    if (bView)
        QApplication::processEvents();
    std::printf("Show Related (%d rows): %.4f s\n", target.rowCount(), Seconds(start));
    start = std::chrono::steady_clock::now();
    target.ShowAll();
    if (bView)
        QApplication::processEvents();
    std::printf("Show All (%d rows): %.4f s\n", target.rowCount(), Seconds(start));

    target.sort(CFileListModel::ColumnName, Qt::AscendingOrder);
    for (int i = 0; i < target.rowCount(); i += 10)
        target.SetChecked(i, true);
    start = std::chrono::steady_clock::now();
    const std::vector<const CFileEntry*> checked = target.CheckedEntries();
    std::printf("checked entries (%zu): %.4f s\n", checked.size(), Seconds(start));
    start = std::chrono::steady_clock::now();
    const std::size_t nRemoved = target.RemoveEntries(checked);
    if (bView)
        QApplication::processEvents();
    const double dModel = Seconds(start);
    start = std::chrono::steady_clock::now();
    const std::size_t nFreed = store.RemoveTargets(checked);
    std::printf("remove %zu scattered rows: model %.4f s, then the store frees %zu: %.4f s\n",
                nRemoved, dModel, nFreed, Seconds(start));
    start = std::chrono::steady_clock::now();
    const std::vector<const CFileEntry*> one = {target.Entry(target.rowCount() / 2)};
    target.RemoveEntries(one);
    if (bView)
        QApplication::processEvents();
    std::printf("remove 1 row: %.4f s\n", Seconds(start));
    if (bView)
        QApplication::processEvents();

    // What closing the window costs: the rows go first, then the store frees its entries.
    start = std::chrono::steady_clock::now();
    const int nRowsBefore = source.rowCount() + target.rowCount();
    source.Clear();
    target.Clear();
    if (bView)
        QApplication::processEvents();
    const double dClear = Seconds(start);
    start = std::chrono::steady_clock::now();
    const std::size_t nEntries = store.m_arrSources.size() + store.m_arrTargets.size();
    store.ClearResults();
    std::printf("release %d rows: models %.4f s, then the store frees %zu entries: %.4f s\n",
                nRowsBefore, dClear, nEntries, Seconds(start));
    return 0;
}
