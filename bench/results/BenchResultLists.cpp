// Times the result-list models at the sizes the lists must stay fluid at: 1,000,000 source rows
// and 1,000,000 target rows (500,000 target files, each similar to two sources). Fills two file
// sets with made-up files (folders of 100 files, camera-style names with long common
// beginnings, some names with accents and some with bytes that are not UTF-8) and a result store
// with pairs of them, takes the rows in batches as a run would, then sorts by every column in
// both directions, filters by relation and back, removes scattered rows, and releases it all as
// closing the window does. Prints the time of each step, the memory the store and the models
// hold per pair beyond the file sets, and the peak. Pass --view to attach a QTreeView with
// uniform row heights to each model, as the window does, and process its events after each step
// (the times then include the view's work).

#include "engine/FileSet.h"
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
constexpr std::size_t kTargetFiles = 500'000;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// Appends file `nFile` of a made-up tree below `pszRoot` to `set`.
void AddFile(CFileSet& set, std::mt19937_64& random, const char* pszRoot, std::size_t nFile) {
    const std::size_t nFolder = nFile / 100;
    if (nFile % 100 == 0) {
        char folder[128];
        std::snprintf(folder, sizeof folder, "%s/Pictures/%04zu/Album %05zu", pszRoot,
                      2000 + nFolder % 24, nFolder);
        set.AddFolder(folder);
    }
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
    const std::uint64_t nSize = random() % (std::uint64_t{1} << (random() % 40));
    const auto time = 946684800 + static_cast<std::int64_t>(random() % 800'000'000);
    set.AddFile(static_cast<std::uint32_t>(set.FolderCount() - 1), name, nSize, time, time, 1,
                nFile + 1, true);
}

/// The sets and the pairs: source i is similar to target file i / 2, the same picture in the
/// backup. Returns the bytes of the two sets.
void FillStore(CResultStore& store) {
    std::mt19937_64 random(1);
    auto pSources = std::make_shared<CFileSet>();
    auto pTargets = std::make_shared<CFileSet>();
    for (std::size_t i = 0; i < kSources; ++i)
        AddFile(*pSources, random, "/home/ann", i);
    for (std::size_t j = 0; j < kTargetFiles; ++j)
        AddFile(*pTargets, random, "/media/ann/BACKUP", j);
    store.SetFileSets(pSources, pTargets);
    for (std::size_t i = 0; i < kSources; ++i)
        store.RecordPair(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i / 2), true);
}

/// Announces the store's results to the models in batches and takes them in, as the yield
/// steps of a run do.
double TakeInBatches(CResultStore& store, CFileListModel& source, CFileListModel& target,
                     bool bView) {
    const auto start = std::chrono::steady_clock::now();
    // The store announces what it holds at once; the models take it in batch by batch.
    store.Announce();
    while (source.PendingRowCount() > 0 || target.PendingRowCount() > 0) {
        source.TakeNewRows();
        target.TakeNewRows();
        if (bView)
            QApplication::processEvents();
    }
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
    const long nPeakBefore = PeakRssKiB();
    FillStore(store);
    const long nPeakSets = PeakRssKiB();
    std::printf("store: %zu sources, %zu pairs, filled in %.2f s, peak RSS %ld MiB\n",
                store.LiveCount(EResultList::Source), store.LiveCount(EResultList::Target),
                Seconds(start), nPeakSets / 1024);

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

    std::printf("announced and taken in: %.3f s\n", TakeInBatches(store, source, target, bView));
    const std::size_t nPairs = store.LiveCount(EResultList::Target);
    std::printf(
        "memory beyond the file sets: store %.2f, source list %.2f, target list %.2f, "
        "together %.2f bytes per pair (peak RSS before the sets %ld MiB)\n",
        static_cast<double>(store.MemoryBytes()) / nPairs,
        static_cast<double>(source.MemoryBytes()) / nPairs,
        static_cast<double>(target.MemoryBytes()) / nPairs,
        static_cast<double>(store.MemoryBytes() + source.MemoryBytes() + target.MemoryBytes()) /
            nPairs,
        nPeakBefore / 1024);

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
    const std::vector<std::uint32_t> checked = target.CheckedNumbers();
    std::printf("checked rows (%zu): %.4f s\n", checked.size(), Seconds(start));
    start = std::chrono::steady_clock::now();
    const std::size_t nRemoved = store.RemoveTargets(checked);
    if (bView)
        QApplication::processEvents();
    std::printf("remove %zu scattered pairs, the lists told first: %.4f s\n", nRemoved,
                Seconds(start));
    start = std::chrono::steady_clock::now();
    const std::uint32_t one[] = {
        static_cast<std::uint32_t>(target.NumberAt(target.rowCount() / 2))};
    store.RemoveTargets(one);
    if (bView)
        QApplication::processEvents();
    std::printf("remove 1 row: %.4f s\n", Seconds(start));
    if (bView)
        QApplication::processEvents();

    // What closing the window costs: the store tells the lists, then lets go of its results
    // and the sets.
    start = std::chrono::steady_clock::now();
    const int nRowsBefore = source.rowCount() + target.rowCount();
    store.ClearResults();
    if (bView)
        QApplication::processEvents();
    std::printf("release %d rows and the results: %.4f s\n", nRowsBefore, Seconds(start));
    return 0;
}
