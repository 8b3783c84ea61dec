// Times Delete Checked Files and Move Checked Files To Folder over 100,000 checked rows (one
// file system), against `rm` and `mv` of the same files through `xargs`. Every run gets a fresh
// tree: 100 source files, each with 1,000 similar target files spread over folders of 100 (a
// target per row), recorded into a result store as a search would. The commands run with every
// answer Yes and a target list that, like the window's, removes each batch of rows in one pass.
// Prints the median time of each and the ratio to the system tool.
//
// Then Copy Unmatched Files To Folder over 10,000 checked unmatched source files (folders of
// 100 below one source root), against `cp -a` of the same tree, and against `cp -a` followed by
// `sync` (our copies are on the disk when the command ends); each run copies into a fresh,
// empty destination.

#include "engine/ResultStore.h"
#include "fileops/FileOperations.h"
#include "fileops/FileOpsFixture.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TovTest::EntryOf;

constexpr std::size_t SourceFiles = 100;
constexpr std::size_t FilesPerFolder = 100;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void WriteFile(const std::string& path, std::size_t nSeed) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path);
    char data[32];
    const int n = std::snprintf(data, sizeof data, "content %zu\n", nSeed % SourceFiles);
    if (write(fd, data, static_cast<std::size_t>(n)) != n)
        throw std::runtime_error("cannot write " + path);
    close(fd);
}

/// A fresh tree under `root`: src/ with the sources, tgt/<folder>/<file> with the targets, and
/// an empty dest/. Returns the target paths.
std::vector<std::string> MakeTree(const std::string& root, std::size_t nFiles) {
    fs::remove_all(root);
    fs::create_directories(root + "/src");
    fs::create_directories(root + "/dest");
    for (std::size_t i = 0; i < SourceFiles; ++i)
        WriteFile(root + "/src/s" + std::to_string(i), i);
    std::vector<std::string> targets;
    targets.reserve(nFiles);
    for (std::size_t i = 0; i < nFiles; ++i) {
        const std::string folder = root + "/tgt/" + std::to_string(i / FilesPerFolder);
        if (i % FilesPerFolder == 0)
            fs::create_directories(folder);
        targets.push_back(folder + "/f" + std::to_string(i));
        WriteFile(targets.back(), i);
    }
    sync();
    return targets;
}

/// Pairs every target with source i % 100, sources in order, as a search records them.
void Record(CResultStore& store, const std::string& root, const std::vector<std::string>& targets) {
    // Found by content, each file below its root with the identities of its folders, as a
    // search records them: the commands open every folder from the root, name by name.
    store.m_bContentCompared = true;
    for (std::size_t s = 0; s < SourceFiles; ++s) {
        const CFileEntry source = EntryOf(root + "/src/s" + std::to_string(s), root);
        bool bNew = true;
        for (std::size_t i = s; i < targets.size(); i += SourceFiles) {
            store.RecordPair(source, EntryOf(targets[i], root), bNew);
            bNew = false;
        }
    }
}

class CAllCheckedList final : public ITargetList {
public:
    explicit CAllCheckedList(CResultStore& store) : m_store(store) {
        for (const auto& pTarget : store.m_arrTargets)
            m_rows.push_back(pTarget.get());
    }
    [[nodiscard]] std::vector<const CFileEntry*> CheckedEntries() const override { return m_rows; }
    void Uncheck(const CFileEntry&) override { ++m_nUnchecked; }
    void UncheckAll() override {}
    void RemoveEntries(std::span<const CFileEntry* const> entries) override {
        const std::unordered_set<const CFileEntry*> doomed(entries.begin(), entries.end());
        std::erase_if(m_rows, [&doomed](const CFileEntry* p) { return doomed.count(p) != 0; });
        m_store.RemoveTargets(entries);
    }
    [[nodiscard]] std::size_t Rows() const { return m_rows.size(); }
    std::size_t m_nUnchecked = 0;

private:
    CResultStore& m_store;
    std::vector<const CFileEntry*> m_rows;
};

/// The list of unmatched sources with every row checked.
class CAllUnmatchedList final : public ITargetList {
public:
    explicit CAllUnmatchedList(CResultStore& store) : m_store(store) {
        for (const auto& pEntry : store.m_arrUnmatched)
            m_rows.push_back(pEntry.get());
    }
    [[nodiscard]] std::vector<const CFileEntry*> CheckedEntries() const override { return m_rows; }
    void Uncheck(const CFileEntry&) override {}
    void UncheckAll() override {}
    void RemoveEntries(std::span<const CFileEntry* const> entries) override {
        const std::unordered_set<const CFileEntry*> doomed(entries.begin(), entries.end());
        std::erase_if(m_rows, [&doomed](const CFileEntry* p) { return doomed.count(p) != 0; });
        std::erase_if(m_store.m_arrUnmatched,
                      [&doomed](const auto& p) { return doomed.count(p.get()) != 0; });
    }
    [[nodiscard]] std::size_t Rows() const { return m_rows.size(); }

private:
    CResultStore& m_store;
    std::vector<const CFileEntry*> m_rows;
};

/// A fresh source root `root`/card with `nFiles` files in folders of 100, recorded as unmatched
/// sources in walk order, and no `root`/dest yet.
void MakeCard(const std::string& root, std::size_t nFiles, CResultStore* pStore) {
    fs::remove_all(root);
    for (std::size_t i = 0; i < nFiles; ++i) {
        const std::string folder = root + "/card/" + std::to_string(i / FilesPerFolder);
        if (i % FilesPerFolder == 0)
            fs::create_directories(folder);
        const std::string path = folder + "/p" + std::to_string(i);
        WriteFile(path, i);
        if (pStore != nullptr)
            pStore->RecordUnmatched(EntryOf(path, root + "/card"));
    }
    sync();
}

class CYesPrompt final : public IFilePrompt {
public:
    explicit CYesPrompt(std::string folder) : m_folder(std::move(folder)) {}
    bool AskYesNo(std::string_view) override { return true; }
    EConfirmAnswer Confirm(std::string_view, std::string_view, std::string_view) override {
        return EConfirmAnswer::Yes;
    }
    EConfirmAnswer ConfirmReplace(const CReplaceQuestion&) override { return EConfirmAnswer::Yes; }
    void ShowError(std::string_view text) override {
        if (++m_nMessages <= 3)
            std::fprintf(stderr, "error: %.*s\n", static_cast<int>(text.size()), text.data());
    }
    std::optional<std::string> ChooseFolder() override { return m_folder; }
    void ShowLeftAlone(std::span<const CLeftAlone> files) override {
        m_nMessages += files.size();
        std::fprintf(stderr, "%zu files left alone\n", files.size());
    }
    bool Progress(std::size_t, std::size_t) override { return true; }
    std::size_t m_nMessages = 0;

private:
    std::string m_folder;
};

/// Runs `command` through the shell with the NUL-separated target list on its input.
double TimeTool(const std::string& command, const std::vector<std::string>& targets,
                const std::string& listFile) {
    {
        std::FILE* pList = std::fopen(listFile.c_str(), "wb");
        if (pList == nullptr)
            throw std::runtime_error("cannot write " + listFile);
        for (const std::string& target : targets)
            std::fwrite(target.c_str(), 1, target.size() + 1, pList);
        std::fclose(pList);
    }
    const auto start = std::chrono::steady_clock::now();
    const int nStatus = std::system((command + " < '" + listFile + "'").c_str());
    const double seconds = Seconds(start);
    if (nStatus != 0)
        throw std::runtime_error("failed: " + command);
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::size_t nFiles = 100'000;
    std::size_t nCopyFiles = 10'000;
    int nRuns = 3;
    std::string base = fs::temp_directory_path().string();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0)
            nFiles = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            nRuns = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--copy-files") == 0)
            nCopyFiles = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--folder") == 0)
            base = argv[i + 1];
    }
    if (nFiles == 0 || nCopyFiles == 0 || nRuns <= 0) {
        std::fprintf(stderr, "usage: %s [--files N] [--copy-files N] [--runs N] [--folder DIR]\n",
                     argv[0]);
        return 2;
    }
    const std::string root = base + "/tov-bench-fileops-" + std::to_string(getpid());
    const std::string listFile = root + ".list";
    try {
        std::vector<double> ours[2], tools[2];
        for (int nRun = 0; nRun < nRuns; ++nRun) {
            for (const bool bMove : {false, true}) {
                {
                    const std::vector<std::string> targets = MakeTree(root, nFiles);
                    CResultStore store;
                    Record(store, root, targets);
                    CAllCheckedList list(store);
                    CYesPrompt prompt(root + "/dest");
                    CFileOperations operations(store, list, prompt);
                    const auto start = std::chrono::steady_clock::now();
                    bMove ? operations.MoveCheckedFiles() : operations.DeleteCheckedFiles();
                    ours[bMove].push_back(Seconds(start));
                    if (list.Rows() != 0 || prompt.m_nMessages != 0)
                        throw std::runtime_error(std::to_string(list.Rows()) + " rows left");
                }
                const std::vector<std::string> targets = MakeTree(root, nFiles);
                tools[bMove].push_back(TimeTool(bMove ? "xargs -0 mv -t '" + root + "/dest' --"
                                                      : std::string("xargs -0 rm -f --"),
                                                targets, listFile));
            }
        }
        std::printf("%zu checked files, median of %d runs, one file system (%s)\n", nFiles, nRuns,
                    base.c_str());
        const char* names[2] = {"delete", "move"};
        const char* toolNames[2] = {"xargs rm", "xargs mv -t"};
        for (int k = 0; k < 2; ++k)
            std::printf("%-7s tovfinder %.3f s   %-12s %.3f s   ratio %.2f\n", names[k],
                        Median(ours[k]), toolNames[k], Median(tools[k]),
                        Median(ours[k]) / Median(tools[k]));

        std::vector<double> oursCopy, toolCopy, toolSyncedCopy;
        const std::vector<std::string> roots{root + "/card"};
        for (int nRun = 0; nRun < nRuns; ++nRun) {
            {
                CResultStore store;
                MakeCard(root, nCopyFiles, &store);
                fs::create_directories(root + "/dest");
                sync();
                CAllUnmatchedList list(store);
                CYesPrompt prompt(root + "/dest");
                const auto start = std::chrono::steady_clock::now();
                CFileOperations(store, list, prompt).CopyUnmatchedFiles(roots);
                oursCopy.push_back(Seconds(start));
                if (list.Rows() != 0 || prompt.m_nMessages != 0)
                    throw std::runtime_error(std::to_string(list.Rows()) + " rows left");
            }
            MakeCard(root, nCopyFiles, nullptr);
            fs::create_directories(root + "/dest");
            sync();
            const auto start = std::chrono::steady_clock::now();
            if (std::system(("cp -a '" + root + "/card/.' '" + root + "/dest'").c_str()) != 0)
                throw std::runtime_error("failed: cp -a");
            toolCopy.push_back(Seconds(start));
            // The copy above is in the page cache only; ours is on the disk when it ends.
            sync();
            toolSyncedCopy.push_back(Seconds(start));
        }
        std::printf("%-7s tovfinder %.3f s   %-12s %.3f s   ratio %.2f   (%zu unmatched files)\n",
                    "copy", Median(oursCopy), "cp -a", Median(toolCopy),
                    Median(oursCopy) / Median(toolCopy), nCopyFiles);
        std::printf("%-7s tovfinder %.3f s   %-12s %.3f s   ratio %.2f\n", "", Median(oursCopy),
                    "cp -a; sync", Median(toolSyncedCopy),
                    Median(oursCopy) / Median(toolSyncedCopy));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_file_operations: %s\n", error.what());
        fs::remove_all(root);
        fs::remove(listFile);
        return 1;
    }
    fs::remove_all(root);
    fs::remove(listFile);
    return 0;
}
