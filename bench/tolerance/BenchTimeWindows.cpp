// Times the metadata stage of `-c name,size,modified` over sets held in memory: the candidate
// index of the targets, built, then every source's candidates found and each decided by the
// similarity test, as a search does it without the walk and the output. Exact times against a
// tolerance of 2 seconds, hour shifts ignored, and both; in turn, round after round, median and
// range of each and the ratio to the exact stage taken round by round.
//
// The target set is 700,000 files (300,000 sources), as bench/data/peers-1m: copies of the
// sources under their names and sizes, a third of them at the source's time, the others moved
// by 1 or 2 seconds (a FAT card), by an hour or half an hour (a clock of another zone) with a
// second or two more, or by days; and files of names of their own. With `--no-moves` the copies
// keep their source's time or are days off, so that every variant finds the same pairs and the
// figure is the cost of the windows alone.
//
//     cmake --build BUILD --target bench_time_windows
//     BUILD/bench/tolerance/bench_time_windows [--sources N] [--targets N] [--runs N] [--no-moves]

#include "engine/CandidateIndex.h"
#include "engine/Similarity.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct CSets {
    CFileSet sources;
    CFileSet targets;
};

void MakeSets(std::size_t nSources, std::size_t nTargets, bool bMoves, CSets& sets) {
    std::mt19937_64 random(7);
    constexpr std::int64_t Base = 1'700'000'000;
    const std::int64_t moves[] = {0,    0,     0,    0,     1,    -1,    2,        -2,
                                  3600, -3600, 3602, -3598, 1800, -1801, 86400 * 3};
    std::vector<std::uint32_t> folders;
    for (int i = 0; i < 2000; ++i)
        folders.push_back(sets.sources.AddFolder("/src/f" + std::to_string(i)));
    struct CSource {
        std::string name;
        std::uint64_t nSize;
        std::int64_t time;
    };
    std::vector<CSource> made;
    for (std::size_t i = 0; i < nSources; ++i) {
        std::string name = "IMG_";
        name += std::to_string(i);
        name += ".JPG";
        CSource source{std::move(name), 1000 + random() % 100'000,
                       Base + static_cast<std::int64_t>(random() % (86400 * 365))};
        sets.sources.AddFile(folders[i % folders.size()], source.name, source.nSize, source.time,
                             source.time, 1, i + 1, true);
        made.push_back(std::move(source));
    }
    folders.clear();
    for (int i = 0; i < 4000; ++i)
        folders.push_back(sets.targets.AddFolder("/tgt/f" + std::to_string(i)));
    for (std::size_t i = 0; i < nTargets; ++i) {
        const std::uint32_t nFolder = folders[i % folders.size()];
        if (i % 3 == 2) {
            std::string name = "other_";
            name += std::to_string(i);
            name += ".dat";
            const auto time = Base + static_cast<std::int64_t>(random() % (86400 * 365));
            sets.targets.AddFile(nFolder, name, 1000 + random() % 100'000, time, time, 2, i + 1,
                                 true);
            continue;
        }
        const CSource& source = made[random() % made.size()];
        const std::int64_t nMove = moves[random() % std::size(moves)];
        const std::int64_t time = source.time + (bMoves || nMove == 0 ? nMove : 86400 * 3);
        sets.targets.AddFile(nFolder, source.name, source.nSize, time, time, 2, i + 1, true);
    }
}

/// The stage once: the index built, every source's candidates found and tested; the pairs.
std::size_t RunStage(const CSets& sets, const CSearchOptions& options) {
    CCandidateIndex index;
    index.Build(sets.targets, options, [](std::size_t) { return true; });
    std::size_t nPairs = 0;
    for (std::size_t i = 0; i < sets.sources.Count(); ++i) {
        const CFileFacts source = FactsOf(sets.sources, i, options);
        for (const std::uint32_t nTarget : index.Candidates(sets.sources, i))
            nPairs += MatchesCheapCriteria(options, source, FactsOf(sets.targets, nTarget, options))
                          ? 1
                          : 0;
    }
    return nPairs;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t nSources = 300'000;
    std::size_t nTargets = 700'000;
    int nRuns = 9;
    bool bMoves = true;
    for (int i = 1; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--no-moves") == 0) {
            bMoves = false;
            --i;
        } else if (i + 1 == argc) {
            std::fprintf(stderr, "option %s needs a value\n", argv[i]);
            return 2;
        } else if (std::strcmp(argv[i], "--sources") == 0)
            nSources = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--targets") == 0)
            nTargets = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            nRuns = std::max(3, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    CSets sets;
    MakeSets(nSources, nTargets, bMoves, sets);

    struct CVariant {
        const char* label;
        std::int32_t nTolerance;
        bool bShifts;
    };
    const CVariant variants[] = {
        {"exact", 0, false},
        {"tolerance 2", 2, false},
        {"hour shifts", 0, true},
        {"tolerance 2 + hour shifts", 2, true},
    };
    std::vector<std::vector<double>> times(std::size(variants));
    std::vector<std::size_t> pairs(std::size(variants));
    for (int r = 0; r < nRuns + 1; ++r) {
        for (std::size_t k = 0; k < std::size(variants); ++k) {
            // Every other round the other way round, so that none always follows the same one.
            const std::size_t v = r % 2 ? std::size(variants) - 1 - k : k;
            CSearchOptions options;
            options.m_bName = options.m_bSize = options.m_bModified = 1;
            options.m_nTimeTolerance = variants[v].nTolerance;
            options.m_bIgnoreHourShifts = variants[v].bShifts ? 1 : 0;
            const auto start = std::chrono::steady_clock::now();
            pairs[v] = RunStage(sets, options);
            if (r > 0) // the first round warms up
                times[v].push_back(Seconds(start));
        }
    }
    std::printf("index and test of -c name,size,modified: %zu sources, %zu targets%s, median of "
                "%d rounds (range), ratio to exact round by round\n",
                nSources, nTargets, bMoves ? "" : ", copies not moved", nRuns);
    for (std::size_t v = 0; v < std::size(variants); ++v) {
        std::vector<double> ratios;
        for (int r = 0; r < nRuns; ++r)
            ratios.push_back(times[v][r] / times[0][r]);
        std::printf("  %-26s %7.3f s (%.3f-%.3f)  ratio %.2f (%.2f-%.2f)  %zu pairs\n",
                    variants[v].label, Median(times[v]),
                    *std::min_element(times[v].begin(), times[v].end()),
                    *std::max_element(times[v].begin(), times[v].end()), Median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), pairs[v]);
    }
    return 0;
}
