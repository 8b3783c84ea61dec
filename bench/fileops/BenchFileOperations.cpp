// Times Delete Checked Files and Move Checked Files To Folder over 100,000 checked rows (one
// file system), against `rm` and `mv` of the same files through `xargs`. Every run gets a fresh
// tree: 100 source files, each with 1,000 similar target files spread over folders of 100 (a
// target per row), recorded into a result store as a search would. The commands run with every
// answer Yes and a target list that, like the window's, removes each batch of rows in one pass.
// Delete runs twice, with and without setting each file aside (`g_bDeleteSetsAside`), to tell
// what that step costs a file. Prints the median time of each and the ratio to the system tool.
//
// Then Copy Unmatched Files To Folder over 10,000 checked unmatched source files (folders of
// 100 below one source root), against `cp -a` of the same tree, and against `cp -a` followed by
// `sync` (our copies are on the disk when the command ends); each run copies into a fresh,
// empty destination.
//
// Then Move Checked Files To Folder of a few large files into a folder on another file system
// (`--other`, by default /dev/shm), which copies each file, flushes it and only then deletes the
// original, against `cp` of the same files into a fresh folder there, `cp` followed by `sync`,
// and `mv` (which copies and deletes too). The files are read once before each timing, so that
// the page cache holds them and the figures compare copying, not reading the disk.

#include "engine/ResultStore.h"
#include "fileops/FileOperations.h"
#include "fileops/FileOpsFixture.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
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

/// Pairs every target with source `root`/src/s<i % nSources>, sources in order, as a search
/// records them.
void Record(CResultStore& store, const std::string& root, const std::vector<std::string>& targets,
            std::size_t nSources = SourceFiles) {
    // Found by content, each file below its root with the identities of its folders, as a
    // search records them: the commands open every folder from the root, name by name.
    store.m_bContentCompared = true;
    TovTest::CStoreFeed feed(store);
    for (std::size_t s = 0; s < nSources; ++s) {
        const CFileEntry source = EntryOf(root + "/src/s" + std::to_string(s), root);
        for (std::size_t i = s; i < targets.size(); i += nSources)
            feed.Pair(source, EntryOf(targets[i], root));
    }
}

/// Drops the rows of the given entries and returns their numbers, for the store.
std::vector<std::uint32_t> Forget(std::vector<CFileEntry>& rows,
                                  std::span<const CFileEntry* const> entries) {
    std::vector<std::uint32_t> numbers;
    for (const CFileEntry* pEntry : entries)
        numbers.push_back(static_cast<std::uint32_t>(pEntry->m_nNumber));
    const std::unordered_set<std::uint32_t> doomed(numbers.begin(), numbers.end());
    std::erase_if(rows, [&doomed](const CFileEntry& row) {
        return doomed.count(static_cast<std::uint32_t>(row.m_nNumber)) != 0;
    });
    return numbers;
}

class CAllCheckedList final : public ITargetList {
public:
    explicit CAllCheckedList(CResultStore& store)
        : m_store(store), m_rows(TovTest::EntriesOf(store, EResultList::Target)) {}
    [[nodiscard]] std::vector<CFileEntry> CheckedEntries() const override { return m_rows; }
    void Uncheck(const CFileEntry&) override { ++m_nUnchecked; }
    void UncheckAll() override {}
    void RemoveEntries(std::span<const CFileEntry* const> entries) override {
        m_store.RemoveTargets(Forget(m_rows, entries));
    }
    [[nodiscard]] std::size_t Rows() const { return m_rows.size(); }
    std::size_t m_nUnchecked = 0;

private:
    CResultStore& m_store;
    std::vector<CFileEntry> m_rows;
};

/// The list of unmatched sources with every row checked.
class CAllUnmatchedList final : public ITargetList {
public:
    explicit CAllUnmatchedList(CResultStore& store)
        : m_store(store), m_rows(TovTest::EntriesOf(store, EResultList::Unmatched)) {}
    [[nodiscard]] std::vector<CFileEntry> CheckedEntries() const override { return m_rows; }
    void Uncheck(const CFileEntry&) override {}
    void UncheckAll() override {}
    void RemoveEntries(std::span<const CFileEntry* const> entries) override {
        m_store.RemoveUnmatched(Forget(m_rows, entries));
    }
    [[nodiscard]] std::size_t Rows() const { return m_rows.size(); }

private:
    CResultStore& m_store;
    std::vector<CFileEntry> m_rows;
};

/// A fresh source root `root`/card with `nFiles` files in folders of 100, recorded as unmatched
/// sources in walk order, and no `root`/dest yet.
void MakeCard(const std::string& root, std::size_t nFiles, CResultStore* pStore) {
    fs::remove_all(root);
    std::optional<TovTest::CStoreFeed> feed;
    if (pStore != nullptr)
        feed.emplace(*pStore);
    for (std::size_t i = 0; i < nFiles; ++i) {
        const std::string folder = root + "/card/" + std::to_string(i / FilesPerFolder);
        if (i % FilesPerFolder == 0)
            fs::create_directories(folder);
        const std::string path = folder + "/p" + std::to_string(i);
        WriteFile(path, i);
        if (feed)
            feed->Unmatched(EntryOf(path, root + "/card"));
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
    void ProgressStage(std::string_view) override {}
    std::size_t m_nMessages = 0;

private:
    std::string m_folder;
};

/// Writes the NUL-separated list of `targets` to `listFile`.
void WriteList(const std::vector<std::string>& targets, const std::string& listFile) {
    std::FILE* pList = std::fopen(listFile.c_str(), "wb");
    if (pList == nullptr)
        throw std::runtime_error("cannot write " + listFile);
    for (const std::string& target : targets)
        std::fwrite(target.c_str(), 1, target.size() + 1, pList);
    if (std::fclose(pList) != 0)
        throw std::runtime_error("cannot write " + listFile);
}

/// Runs `command` through the shell with the NUL-separated target list on its input.
double TimeTool(const std::string& command, const std::vector<std::string>& targets,
                const std::string& listFile) {
    WriteList(targets, listFile);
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

/// The runs' own times in the order they ran, "14.1 14.3 15.0", to show how much they spread.
std::string Runs(const std::vector<double>& values) {
    std::string text;
    for (const double value : values) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%.3f", text.empty() ? "" : " ", value);
        text += number;
    }
    return text;
}

constexpr std::size_t MiB = std::size_t{1} << 20;

/// A MiB of seeded noise, the content of the large files (written again and again).
std::vector<char> NoiseBlock() {
    std::vector<char> block(MiB);
    std::uint64_t nState = 0x9e3779b97f4a7c15u;
    for (std::size_t i = 0; i < block.size(); i += sizeof nState) {
        nState ^= nState << 13;
        nState ^= nState >> 7;
        nState ^= nState << 17;
        std::memcpy(block.data() + i, &nState, sizeof nState);
    }
    return block;
}

/// Writes `nBytes` of `block` repeated to a new `path`.
void WriteLargeFile(const std::string& path, std::size_t nBytes, const std::vector<char>& block) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    for (std::size_t nDone = 0; nDone < nBytes;) {
        const std::size_t nWant = std::min(block.size(), nBytes - nDone);
        const ssize_t n = write(fd, block.data(), nWant);
        if (n <= 0) {
            const int nError = n < 0 ? errno : ENOSPC;
            close(fd);
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(nError));
        }
        nDone += static_cast<std::size_t>(n);
    }
    close(fd);
}

/// The tree of the move across file systems under `root`: src/s0 and tgt/f<i>, all of the same
/// `nBytes` bytes, as a search finds one large file and its copies. The source is written only
/// when it is missing (a move leaves it), the targets every time. Returns the target paths.
std::vector<std::string> MakeLargeTree(const std::string& root, std::size_t nFiles,
                                       std::size_t nBytes, const std::vector<char>& block) {
    fs::create_directories(root + "/src");
    fs::create_directories(root + "/tgt");
    std::error_code error;
    if (fs::file_size(root + "/src/s0", error) != nBytes || error)
        WriteLargeFile(root + "/src/s0", nBytes, block);
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < nFiles; ++i) {
        targets.push_back(root + "/tgt/f" + std::to_string(i));
        WriteLargeFile(targets.back(), nBytes, block);
    }
    sync();
    return targets;
}

/// Reads every byte of `paths` once, so that the page cache holds them.
void Warm(const std::vector<std::string>& paths) {
    std::vector<char> buffer(MiB);
    for (const std::string& path : paths) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
        }
        const int nError = errno;
        close(fd);
        if (n < 0)
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(nError));
    }
}

/// An empty `folder`, with nothing left to write back on any disk.
void FreshFolder(const std::string& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    sync();
}

/// The device of `path`, or nullopt when it cannot be looked at.
std::optional<dev_t> DeviceOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_dev;
}

/// The bytes that may still be written below `path`.
std::uint64_t FreeBytes(const std::string& path) {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

/// Why the move across file systems from `base` to `other` cannot be timed, or empty.
std::string WhyNoOtherFileSystem(const std::string& base, const std::string& other,
                                 std::uint64_t nBytes, std::size_t nFiles) {
    const std::optional<dev_t> baseDevice = DeviceOf(base);
    const std::optional<dev_t> otherDevice = DeviceOf(other);
    if (!baseDevice)
        return "the benchmark folder " + base + " cannot be looked at";
    if (!otherDevice || !fs::is_directory(other))
        return other + " is not a folder";
    if (baseDevice == otherDevice)
        return other + " is on the same file system as " + base;
    const std::uint64_t nNeeded = nBytes * nFiles + 64 * MiB;
    if (FreeBytes(other) < nNeeded)
        return other + " has less than " + std::to_string(nNeeded / MiB) + " MiB free";
    if (FreeBytes(base) < nNeeded + nBytes)
        return base + " has less than " + std::to_string((nNeeded + nBytes) / MiB) + " MiB free";
    return {};
}

/// The move of the large files across file systems: our move, `cp` (and `sync` after it) and
/// `mv`, each into a fresh folder `otherDest`, `nRuns` times in turn.
void TimeMoveAcross(const std::string& root, const std::string& otherDest,
                    const std::string& listFile, std::size_t nFiles, std::size_t nBytes,
                    int nRuns) {
    const std::vector<char> block = NoiseBlock();
    fs::remove_all(root);
    std::vector<double> ours, copy, syncedCopy, move;
    for (int nRun = 0; nRun < nRuns; ++nRun) {
        {
            FreshFolder(otherDest);
            const std::vector<std::string> targets = MakeLargeTree(root, nFiles, nBytes, block);
            CResultStore store;
            Record(store, root, targets, 1);
            CAllCheckedList list(store);
            CYesPrompt prompt(otherDest);
            CFileOperations operations(store, list, prompt);
            Warm(targets);
            const auto start = std::chrono::steady_clock::now();
            operations.MoveCheckedFiles();
            ours.push_back(Seconds(start));
            if (list.Rows() != 0 || prompt.m_nMessages != 0)
                throw std::runtime_error(std::to_string(list.Rows()) + " rows left");
            for (std::size_t i = 0; i < nFiles; ++i)
                if (fs::file_size(otherDest + "/f" + std::to_string(i)) != nBytes)
                    throw std::runtime_error("a moved file has not its size");
        }
        const std::vector<std::string> targets = MakeLargeTree(root, nFiles, nBytes, block);
        WriteList(targets, listFile);
        const std::string input = " < '" + listFile + "'";
        FreshFolder(otherDest);
        Warm(targets);
        auto start = std::chrono::steady_clock::now();
        if (std::system(("xargs -0 cp -t '" + otherDest + "' --" + input).c_str()) != 0)
            throw std::runtime_error("failed: cp");
        copy.push_back(Seconds(start));
        // Ours flushes each copy before its original goes; cp leaves it in the page cache.
        sync();
        syncedCopy.push_back(Seconds(start));

        FreshFolder(otherDest);
        Warm(targets);
        start = std::chrono::steady_clock::now();
        if (std::system(("xargs -0 mv -t '" + otherDest + "' --" + input).c_str()) != 0)
            throw std::runtime_error("failed: mv");
        move.push_back(Seconds(start));
    }
    fs::remove_all(otherDest);

    const double nMiB = static_cast<double>(nBytes) * static_cast<double>(nFiles) / MiB;
    std::printf("\n%zu files of %zu MiB moved to another file system (%s), median of %d runs\n",
                nFiles, nBytes / MiB, fs::path(otherDest).parent_path().c_str(), nRuns);
    std::printf("(each file is read once before each timing: the page cache holds them, so this "
                "compares copying, not reading the disk)\n");
    const double our = Median(ours);
    std::printf("move    tovfinder %.3f s (%.0f MiB/s)   [%s]\n", our, nMiB / our,
                Runs(ours).c_str());
    const auto line = [&](const char* name, const std::vector<double>& values) {
        const double tool = Median(values);
        std::printf("        %-17s %.3f s (%.0f MiB/s)   ratio %.2f   [%s]\n", name, tool,
                    nMiB / tool, our / tool, Runs(values).c_str());
    };
    line("xargs cp -t", copy);
    line("xargs cp -t; sync", syncedCopy);
    line("xargs mv -t", move);
    // Each run's own ratio as well: a busy machine slows runs in turn, not one command.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(ours[i] / copy[i]);
    std::printf("our move at %.0f %% of cp's speed, median of each run's own ratio to cp %.2f "
                "(target: at least 80 %%, ratio at most 1.25)\n",
                100.0 * Median(copy) / our, Median(ratios));
    std::printf("(cp leaves the originals in place; mv deletes them, as ours does)\n");
}

} // namespace

int main(int argc, char** argv) {
    std::size_t nFiles = 100'000;
    std::size_t nCopyFiles = 10'000;
    std::size_t nLargeFiles = 8;
    std::size_t nLargeMiB = 256;
    int nRuns = 3;
    std::string base = fs::temp_directory_path().string();
    std::string other;
    bool bUsage = argc % 2 == 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0)
            nFiles = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            nRuns = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--copy-files") == 0)
            nCopyFiles = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--large-files") == 0)
            nLargeFiles = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--large-mib") == 0)
            nLargeMiB = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--folder") == 0)
            base = argv[i + 1];
        else if (std::strcmp(argv[i], "--other") == 0)
            other = argv[i + 1];
        else
            bUsage = true;
    }
    if (bUsage || nFiles == 0 || nCopyFiles == 0 || nRuns <= 0 || nLargeMiB == 0) {
        std::fprintf(stderr,
                     "usage: %s [--files N] [--copy-files N] [--runs N] [--folder DIR]\n"
                     "       [--other DIR] [--large-files N] [--large-mib N]\n"
                     "  --other DIR      where the large files are moved, on another file system\n"
                     "                   than --folder (default /dev/shm)\n"
                     "  --large-files N  how many (default 8; 0 leaves the move out)\n"
                     "  --large-mib N    how large each, in MiB (default 256)\n",
                     argv[0]);
        return 2;
    }
    const std::string tag = "/tov-bench-fileops-" + std::to_string(getpid());
    const std::string root = base + tag;
    const std::string listFile = root + ".list";
    // Only a folder that was asked for is an error when it cannot serve; /dev/shm on the same
    // file system as the benchmark folder simply means there is no other one here.
    const bool bOtherAsked = !other.empty();
    std::error_code baseError;
    fs::create_directories(base, baseError);
    if (!bOtherAsked)
        other = "/dev/shm";
    const std::string whyNoOther =
        nLargeFiles == 0 ? std::string("--large-files 0")
                         : WhyNoOtherFileSystem(base, other, nLargeMiB * MiB, nLargeFiles);
    const std::string otherDest = other + tag + "-dest";
    try {
        // Delete with setting aside, delete without, and move; the system tool for the first
        // and the last.
        enum { Delete, DeleteNotAside, Move, Kinds };
        std::vector<double> ours[Kinds], tools[Kinds];
        for (int nRun = 0; nRun < nRuns; ++nRun) {
            for (const int nKind : {Delete, DeleteNotAside, Move}) {
                {
                    const std::vector<std::string> targets = MakeTree(root, nFiles);
                    CResultStore store;
                    Record(store, root, targets);
                    CAllCheckedList list(store);
                    CYesPrompt prompt(root + "/dest");
                    CFileOperations operations(store, list, prompt);
                    g_bDeleteSetsAside = nKind != DeleteNotAside;
                    const auto start = std::chrono::steady_clock::now();
                    nKind == Move ? operations.MoveCheckedFiles() : operations.DeleteCheckedFiles();
                    ours[nKind].push_back(Seconds(start));
                    g_bDeleteSetsAside = true;
                    if (list.Rows() != 0 || prompt.m_nMessages != 0)
                        throw std::runtime_error(std::to_string(list.Rows()) + " rows left");
                }
                if (nKind == DeleteNotAside)
                    continue;
                const std::vector<std::string> targets = MakeTree(root, nFiles);
                tools[nKind].push_back(TimeTool(nKind == Move
                                                    ? "xargs -0 mv -t '" + root + "/dest' --"
                                                    : std::string("xargs -0 rm -f --"),
                                                targets, listFile));
            }
        }
        std::printf("%zu checked files, median of %d runs, one file system (%s)\n", nFiles, nRuns,
                    base.c_str());
        for (const int nKind : {Delete, Move}) {
            std::printf("%-7s tovfinder %.3f s   %-12s %.3f s   ratio %.2f   [%s | %s]\n",
                        nKind == Move ? "move" : "delete", Median(ours[nKind]),
                        nKind == Move ? "xargs mv -t" : "xargs rm", Median(tools[nKind]),
                        Median(ours[nKind]) / Median(tools[nKind]), Runs(ours[nKind]).c_str(),
                        Runs(tools[nKind]).c_str());
        }
        const double nOn = Median(ours[Delete]);
        const double nOff = Median(ours[DeleteNotAside]);
        std::vector<double> paired;
        for (int nRun = 0; nRun < nRuns; ++nRun)
            paired.push_back(ours[Delete][nRun] - ours[DeleteNotAside][nRun]);
        const double nPerFile = 1e6 / static_cast<double>(nFiles);
        std::printf("delete without setting aside %.3f s (ratio to xargs rm %.2f)   [%s]\n", nOff,
                    nOff / Median(tools[Delete]), Runs(ours[DeleteNotAside]).c_str());
        std::printf("setting aside costs %.3f s, %.1f us a file (median of each run's own "
                    "difference: %.1f us)\n",
                    nOn - nOff, (nOn - nOff) * nPerFile, Median(paired) * nPerFile);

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
        std::printf("\n%-7s tovfinder %.3f s   %-12s %.3f s   ratio %.2f   (%zu unmatched files)"
                    "   [%s | %s]\n",
                    "copy", Median(oursCopy), "cp -a", Median(toolCopy),
                    Median(oursCopy) / Median(toolCopy), nCopyFiles, Runs(oursCopy).c_str(),
                    Runs(toolCopy).c_str());
        std::printf("%-7s tovfinder %.3f s   %-12s %.3f s   ratio %.2f   [%s]\n", "",
                    Median(oursCopy), "cp -a; sync", Median(toolSyncedCopy),
                    Median(oursCopy) / Median(toolSyncedCopy), Runs(toolSyncedCopy).c_str());

        if (whyNoOther.empty())
            TimeMoveAcross(root, otherDest, listFile, nLargeFiles, nLargeMiB * MiB, nRuns);
        else if (bOtherAsked || nLargeFiles == 0)
            std::printf("\nmove across file systems skipped: %s\n", whyNoOther.c_str());
        else
            std::printf("\nmove across file systems skipped: %s (give one with --other DIR)\n",
                        whyNoOther.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_file_operations: %s\n", error.what());
        fs::remove_all(root);
        fs::remove(listFile);
        if (whyNoOther.empty())
            fs::remove_all(otherDest);
        return 1;
    }
    fs::remove_all(root);
    fs::remove(listFile);
    return 0;
}
