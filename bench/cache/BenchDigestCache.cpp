// The digest cache at the size of a large tree: stores 1,000,000 rows (a first and a whole
// digest each) through the writer and times them until they are committed, then times opening
// the full database again (with its check), lookups of present rows in random order on one
// thread and on several, and lookups of rows that are not there; and prints the database's
// bytes per row. The figures tell what remembering costs a first run (store time per file
// against the time to read it) and what a second run pays per file instead of reading it.
//
//     cmake --build BUILD --target bench_digest_cache
//     BUILD/bench/cache/bench_digest_cache [--rows N] [--threads N] [--folder DIR]
//
// The database is made below DIR (default /tmp) in a folder of its own, removed at the end.

#include "engine/DigestCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/// A file of a tree on one disk: inodes close together, sizes and times of a real tree's range.
CDigestCache::CKey KeyOf(std::uint64_t n) {
    return {"uuid:0b5e6c1a-1111-4222-8333-944455556666", 1000000 + n * 3, 4096 + n * 37 % 9000000,
            1600000000LL + static_cast<std::int64_t>(n) * 37LL,
            0x9E3779B97F4A7C15ULL * (n + 1)};
}

CDigestCache::CDigests DigestsOf(std::uint64_t n) {
    CDigestCache::CDigests digests;
    digests.bFirst = true;
    digests.nFirstBlock = 4096;
    digests.nFirstLength = 16;
    digests.bWhole = true;
    std::mt19937_64 random(n);
    for (std::size_t i = 0; i < 32; i += 8) {
        const std::uint64_t a = random(), b = random();
        std::memcpy(digests.first.data() + i, &a, 8);
        std::memcpy(digests.whole.data() + i, &b, 8);
    }
    return digests;
}

void Check(bool bDone, const char* pszWhat, const std::string& strError) {
    if (!bDone) {
        std::fprintf(stderr, "%s: %s\n", pszWhat, strError.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t nRows = 1'000'000;
    unsigned nThreads = std::max(2U, std::min(8U, std::thread::hardware_concurrency()));
    std::string strFolder = "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rows") == 0)
            nRows = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--threads") == 0)
            nThreads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (std::strcmp(argv[i], "--folder") == 0)
            strFolder = argv[i + 1];
    }
    std::string pattern = strFolder + "/tov-bench-cache-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror(pattern.c_str());
        return 1;
    }
    setenv("XDG_CACHE_HOME", pattern.c_str(), 1);
    // Made before the clock starts: the bench times the cache, not the making of keys.
    std::vector<CDigestCache::CKey> keys, absent;
    std::vector<CDigestCache::CDigests> values;
    keys.reserve(nRows);
    absent.reserve(nRows);
    values.reserve(nRows);
    for (std::uint64_t n = 0; n < nRows; ++n) {
        keys.push_back(KeyOf(n));
        absent.push_back(KeyOf(nRows + n));
        values.push_back(DigestsOf(n));
    }
    std::string strError;
    {
        CDigestCache cache;
        const std::vector<std::string> messages = cache.TakeMessages();
        Check(cache.IsOpen(), "open", messages.empty() ? "" : messages[0]);
        cache.SetSizeLimit(UINT64_MAX);
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t n = 0; n < nRows; ++n)
            cache.Store(keys[n], values[n]);
        const double fHanded = Seconds(start);
        Check(cache.Flush(std::chrono::minutes(10), strError), "flush", strError);
        const double fStored = Seconds(start);
        const std::uint64_t nBytes = cache.BytesUsed();
        std::printf("%-44s %12s %14s\n", "", "seconds", "per second");
        std::printf("%-44s %12.3f %14.0f\n", "stores handed to the writer", fHanded,
                    static_cast<double>(nRows) / fHanded);
        std::printf("%-44s %12.3f %14.0f\n", "stores committed", fStored,
                    static_cast<double>(nRows) / fStored);
        std::printf("%-44s %12llu rows, %.1f bytes a row (%.1f MB)\n", "database",
                    static_cast<unsigned long long>(cache.RowCount()),
                    static_cast<double>(nBytes) / static_cast<double>(nRows),
                    static_cast<double>(nBytes) / 1e6);
    }

    const auto openStart = std::chrono::steady_clock::now();
    CDigestCache cache;
    const double fOpen = Seconds(openStart);
    Check(cache.IsOpen(), "open again", "");
    std::printf("%-44s %12.3f\n", "open with its check", fOpen);

    std::vector<std::uint64_t> order(nRows);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
    CDigestCache::CDigests found;
    std::uint64_t nHits = 0;
    auto start = std::chrono::steady_clock::now();
    for (const std::uint64_t n : order)
        nHits += cache.Lookup(keys[n], 4096, found) ? 1 : 0;
    double fTime = Seconds(start);
    std::printf("%-44s %12.3f %14.0f (%llu hits)\n", "lookups, present, random order, 1 thread",
                fTime, static_cast<double>(nRows) / fTime, static_cast<unsigned long long>(nHits));

    std::atomic<std::uint64_t> nThreadHits{0};
    start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < nThreads; ++t)
        threads.emplace_back([&, t] {
            CDigestCache::CDigests mine;
            std::uint64_t nMine = 0;
            for (std::size_t i = t; i < order.size(); i += nThreads)
                nMine += cache.Lookup(keys[order[i]], 4096, mine) ? 1 : 0;
            nThreadHits += nMine;
        });
    for (std::thread& thread : threads)
        thread.join();
    fTime = Seconds(start);
    char label[64];
    std::snprintf(label, sizeof(label), "lookups, present, random order, %u threads", nThreads);
    std::printf("%-44s %12.3f %14.0f (%llu hits)\n", label, fTime,
                static_cast<double>(nRows) / fTime,
                static_cast<unsigned long long>(nThreadHits.load()));

    nHits = 0;
    start = std::chrono::steady_clock::now();
    for (std::uint64_t n = 0; n < nRows; ++n)
        nHits += cache.Lookup(absent[n], 4096, found) ? 1 : 0;
    fTime = Seconds(start);
    std::printf("%-44s %12.3f %14.0f (%llu hits)\n", "lookups, absent, 1 thread", fTime,
                static_cast<double>(nRows) / fTime, static_cast<unsigned long long>(nHits));

    // As a worker would ask for the files of a folder, which lie close together: in batches
    // of 16 keys in listing order, the batches in random order.
    constexpr std::size_t Batch = 16;
    std::vector<std::uint64_t> batches(nRows / Batch);
    std::iota(batches.begin(), batches.end(), 0);
    std::shuffle(batches.begin(), batches.end(), std::mt19937_64(9));
    std::vector<CDigestCache::CDigests> foundMany(Batch);
    nHits = 0;
    start = std::chrono::steady_clock::now();
    for (const std::uint64_t nBatch : batches)
        nHits += cache.LookupMany(std::span(keys).subspan(nBatch * Batch, Batch), 4096, foundMany);
    fTime = Seconds(start);
    std::printf("%-44s %12.3f %14.0f (%llu hits)\n", "lookups, present, batches of 16, 1 thread",
                fTime, static_cast<double>(batches.size() * Batch) / fTime,
                static_cast<unsigned long long>(nHits));
    nThreadHits = 0;
    threads.clear();
    start = std::chrono::steady_clock::now();
    for (unsigned t = 0; t < nThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<CDigestCache::CDigests> mine(Batch);
            std::uint64_t nMine = 0;
            for (std::size_t i = t; i < batches.size(); i += nThreads)
                nMine += cache.LookupMany(std::span(keys).subspan(batches[i] * Batch, Batch), 4096,
                                          mine);
            nThreadHits += nMine;
        });
    for (std::thread& thread : threads)
        thread.join();
    fTime = Seconds(start);
    std::snprintf(label, sizeof(label), "lookups, present, batches of 16, %u threads", nThreads);
    std::printf("%-44s %12.3f %14.0f (%llu hits)\n", label, fTime,
                static_cast<double>(batches.size() * Batch) / fTime,
                static_cast<unsigned long long>(nThreadHits.load()));

    std::error_code error;
    std::filesystem::remove_all(pattern, error);
    return 0;
}
