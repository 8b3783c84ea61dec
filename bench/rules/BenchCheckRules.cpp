// Times "Check Targets" rules over 500,000 target rows (125,000 sources with four targets
// each), held as a result list holds them: folders interned once, names in one block of text,
// records of numbers; the rows give views into them, so evaluating copies no path. Each rule is
// evaluated several times and the median printed, with how many rows it takes.
//
// Then the cost of leaving out by patterns: 1,000,000 folder names tested against the default
// list, and files and folders against the defaults with a few patterns of a user's added.
// With `--walk DIR`, also walks DIR (a real tree, say /usr) without patterns, with the defaults
// and with the defaults and the user's patterns, and prints the median of each walk.
//
//     cmake --build BUILD --target bench_check_rules
//     BUILD/bench/rules/bench_check_rules [--runs N] [--walk DIR]

#include "engine/CheckRules.h"
#include "engine/PathPatterns.h"
#include "engine/SetWalker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSources = 125'000;
constexpr std::size_t kTargetsPerSource = 4;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

/// Rows over records, as the result store keeps its file sets.
class CBenchRows : public ICheckRows {
public:
    CBenchRows() {
        std::mt19937_64 random(1);
        m_folders.reserve(2 * kSources / 50 + 2);
        m_names.reserve(kSources * (1 + kTargetsPerSource) * 24);
        static const char* const extensions[] = {".jpg", ".JPG", ".txt", ".pdf", ".mp3", ""};
        std::size_t nBackups = 0; // the first of the current album's folders in the backups
        for (std::size_t nSource = 0; nSource < kSources; ++nSource) {
            char folder[96];
            char name[64];
            // Albums of 50 files, copied into four backups.
            if (nSource % 50 == 0) {
                std::snprintf(folder, sizeof folder, "/home/user/Pictures/%04zu/Album %05zu",
                              2000 + nSource / 50 % 24, nSource / 50);
                m_folders.emplace_back(folder);
                nBackups = m_backupFolders.size();
                for (std::size_t k = 0; k < kTargetsPerSource; ++k) {
                    std::snprintf(folder, sizeof folder,
                                  "/media/backup/%zu/Pictures/%04zu/Album %05zu", k,
                                  2000 + nSource / 50 % 24, nSource / 50);
                    m_backupFolders.emplace_back(folder);
                }
            }
            std::snprintf(name, sizeof name, "IMG_%07zu%s", nSource, extensions[nSource % 6]);
            const std::int64_t time = 1'600'000'000 + static_cast<std::int64_t>(random() % 100'000);
            const std::uint64_t nSize = 1000 + random() % 5'000'000;
            m_sources.push_back(Add(m_folders.size() - 1, name, 10, time, nSize));
            for (std::size_t k = 0; k < kTargetsPerSource; ++k) {
                // The last backup renamed its copies; a copy is older, newer or of its time.
                if (k == 3)
                    std::snprintf(name, sizeof name, "IMG_%07zu (copy)%s", nSource,
                                  extensions[nSource % 6]);
                const std::int64_t shift = static_cast<std::int64_t>(random() % 3) - 1;
                m_targets.push_back(Add(nBackups + k, name, 15, time + shift * 3600, nSize));
                m_rows.push_back({static_cast<std::uint32_t>(nSource),
                                  static_cast<std::uint32_t>(m_targets.size() - 1)});
            }
        }
    }

    [[nodiscard]] std::size_t RowCount() const override { return m_rows.size(); }
    [[nodiscard]] std::size_t SourceCount() const override { return m_sources.size(); }
    [[nodiscard]] std::size_t TargetCount() const override { return m_targets.size(); }
    void Row(std::size_t nRow, CRuleRow& row) const override {
        const CPairRecord& pair = m_rows[nRow];
        Fill(m_sources[pair.nSource], m_folders, row.source);
        Fill(m_targets[pair.nTarget], m_backupFolders, row.target);
        row.nSourceKey = pair.nSource;
        row.nTargetKey = pair.nTarget;
    }

private:
    struct CRecord {
        std::uint32_t nFolder;
        std::uint32_t nName;
        std::uint16_t nNameLength;
        std::uint16_t nRootLength;
        std::int64_t time;
        std::uint64_t nSize;
    };
    struct CPairRecord {
        std::uint32_t nSource;
        std::uint32_t nTarget;
    };

    CRecord Add(std::size_t nFolder, const char* name, std::uint16_t nRootLength, std::int64_t time,
                std::uint64_t nSize) {
        const auto nAt = static_cast<std::uint32_t>(m_names.size());
        m_names += name;
        return {static_cast<std::uint32_t>(nFolder),
                nAt,
                static_cast<std::uint16_t>(std::strlen(name)),
                nRootLength,
                time,
                nSize};
    }
    void Fill(const CRecord& record, const std::vector<std::string>& folders,
              CRuleFile& file) const {
        file.folder = folders[record.nFolder];
        file.name = std::string_view(m_names).substr(record.nName, record.nNameLength);
        file.nRootLength = record.nRootLength;
        file.timeModified = record.time;
        file.nSize = record.nSize;
    }

    std::vector<std::string> m_folders;
    std::vector<std::string> m_backupFolders;
    std::string m_names;
    std::vector<CRecord> m_sources;
    std::vector<CRecord> m_targets;
    std::vector<CPairRecord> m_rows;
};

void TimeRules(int nRuns) {
    const auto made = std::chrono::steady_clock::now();
    const CBenchRows rows;
    std::printf("%zu rows of %zu sources made in %.3f s\n\n", rows.RowCount(), rows.SourceCount(),
                Seconds(made));

    struct CCase {
        const char* pszLabel;
        std::function<void(CCheckRule&)> set;
    };
    const CCase cases[] = {
        {"no condition (every row)", [](CCheckRule&) {}},
        {"older than its source", [](CCheckRule& r) { r.m_eTime = CCheckRule::ETime::Older; }},
        {"same name, same folder below the root",
         [](CCheckRule& r) {
             r.m_eName = CCheckRule::ERelation::Same;
             r.m_eFolder = CCheckRule::ERelation::Same;
         }},
        {"below a folder",
         [](CCheckRule& r) {
             r.m_ePlace = CCheckRule::EPlace::Below;
             r.m_strPlace = "/media/backup/2";
         }},
        {"path matches **/2003/**/*copy*",
         [](CCheckRule& r) { r.m_strPattern = "**/2003/**/*copy*"; }},
        {"extension .jpg or .pdf, size >= 1 MB",
         [](CCheckRule& r) {
             r.m_arrExtensions = {"jpg", "pdf"};
             r.m_nSizeAtLeast = 1'000'000;
         }},
        {"every row, leave one: newest",
         [](CCheckRule& r) { r.m_eLeaveOne = CCheckRule::ELeaveOne::Newest; }},
        {"every row, leave one: first by name",
         [](CCheckRule& r) { r.m_eLeaveOne = CCheckRule::ELeaveOne::FirstByName; }},
        {"add to checks, leave one: shortest path",
         [](CCheckRule& r) {
             r.m_eMode = CCheckRule::EMode::Add;
             r.m_eLeaveOne = CCheckRule::ELeaveOne::ShortestPath;
         }},
    };
    std::vector<bool> checked(rows.RowCount());
    for (std::size_t i = 0; i < checked.size(); i += 3)
        checked[i] = true;
    std::printf("%-45s %10s %10s %10s\n", "rule", "median s", "rows", "left");
    for (const CCase& c : cases) {
        CCheckRule rule;
        c.set(rule);
        std::vector<double> times;
        CRuleResult result;
        for (int nRun = 0; nRun < nRuns; ++nRun) {
            std::string strError;
            const auto start = std::chrono::steady_clock::now();
            if (!EvaluateRule(rows, rule, checked, result, strError)) {
                std::fprintf(stderr, "%s: %s\n", c.pszLabel, strError.c_str());
                std::exit(1);
            }
            times.push_back(Seconds(start));
        }
        std::printf("%-45s %10.4f %10zu %10zu\n", c.pszLabel, Median(times), result.arrRows.size(),
                    result.nLeft);
    }
}

void TimePatterns(int nRuns) {
    // Names as a large tree holds them; none matches, the usual case.
    std::vector<std::string> names;
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < 1'000'000; ++i) {
        names.push_back("file_" + std::to_string(i) + (i % 3 ? ".c" : ".txt"));
        folders.push_back("usr/share/doc/package-" + std::to_string(i % 5000));
    }
    const CPathPatterns defaults = CPathPatterns::WithDefaults();
    CPathPatterns user = CPathPatterns::WithDefaults();
    std::string strError;
    for (const char* pattern : {"*.tmp", "*~", "**/node_modules/", "build/", ".git/", "*.[oa]"})
        user.Add(pattern, strError);
    struct CCase {
        const char* pszLabel;
        const CPathPatterns* pPatterns;
        bool bFolder;
    };
    const CCase cases[] = {
        {"defaults, 1,000,000 folders", &defaults, true},
        {"defaults + 6 of a user's, 1,000,000 folders", &user, true},
        {"defaults + 6 of a user's, 1,000,000 files", &user, false},
    };
    std::printf("\n%-45s %10s %10s %10s\n", "patterns", "median s", "ns each", "matched");
    for (const CCase& c : cases) {
        std::vector<double> times;
        std::size_t nMatched = 0;
        for (int nRun = 0; nRun < nRuns; ++nRun) {
            nMatched = 0;
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < names.size(); ++i)
                nMatched += c.pPatterns->Matches(folders[i], names[i], c.bFolder) ? 1 : 0;
            times.push_back(Seconds(start));
        }
        const double fMedian = Median(times);
        std::printf("%-45s %10.4f %10.1f %10zu\n", c.pszLabel, fMedian,
                    fMedian * 1e9 / static_cast<double>(names.size()), nMatched);
    }
}

void TimeWalks(const std::string& root, int nRuns) {
    CPathPatterns user = CPathPatterns::WithDefaults();
    std::string strError;
    for (const char* pattern : {"*.tmp", "*~", "**/node_modules/", "build/", ".git/", "*.[oa]"})
        user.Add(pattern, strError);
    struct CCase {
        const char* pszLabel;
        CPathPatterns patterns;
    };
    const CCase cases[] = {
        {"no patterns", CPathPatterns()},
        {"defaults", CPathPatterns::WithDefaults()},
        {"defaults + 6 of a user's", user},
    };
    constexpr std::size_t nCases = std::size(cases);
    std::vector<std::vector<double>> times(nCases);
    std::vector<std::size_t> files(nCases);
    // A round of walks first, so that every timed one finds the folders in the cache; the
    // cases take turns, so that a change of the machine's load falls on all of them.
    for (int nRound = -1; nRound < nRuns; ++nRound) {
        for (std::size_t k = 0; k < nCases; ++k) {
            CSetWalker walker([] { return true; }, [](std::string_view) {});
            walker.SetLeftOut(cases[k].patterns);
            CFileSet set;
            const auto start = std::chrono::steady_clock::now();
            walker.Walk({root}, set);
            if (nRound >= 0)
                times[k].push_back(Seconds(start));
            files[k] = set.Count();
        }
    }
    std::printf("\nwalk of %s\n%-45s %10s %10s %10s\n", root.c_str(), "patterns", "median s",
                "fastest s", "files");
    for (std::size_t k = 0; k < nCases; ++k)
        std::printf("%-45s %10.4f %10.4f %10zu\n", cases[k].pszLabel, Median(times[k]),
                    *std::min_element(times[k].begin(), times[k].end()), files[k]);
}

} // namespace

int main(int argc, char** argv) {
    int nRuns = 7;
    std::string walkRoot;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            nRuns = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--walk" && i + 1 < argc) {
            walkRoot = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_check_rules [--runs N] [--walk DIR]\n");
            return 2;
        }
    }
    TimeRules(nRuns);
    TimePatterns(nRuns);
    if (!walkRoot.empty())
        TimeWalks(walkRoot, nRuns);
    return 0;
}
