#include "engine/ContentDigests.h"
#include "platform/FileOpen.h"
#include "platform/FileSystem.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

namespace {

using namespace std::chrono_literals;

/// Stands in for a file system that does not answer: opening a path with "hangs" in it waits
/// until the gate opens (at most 30 s, so that a failing test still ends).
struct CGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool bOpen = false;
    int nInside = 0;
    bool bTimedOut = false;
};
CGate g_gate;

int GatedOpen(const std::string& path, int& nError) {
    if (path.find("hangs") != std::string::npos) {
        std::unique_lock lock(g_gate.mutex);
        ++g_gate.nInside;
        g_gate.changed.notify_all();
        if (!g_gate.changed.wait_for(lock, 30s, [] { return g_gate.bOpen; }))
            g_gate.bTimedOut = true;
        --g_gate.nInside;
        g_gate.changed.notify_all();
    }
    return OpenForReading(path, nError);
}

/// Waits until `nInside` workers are held at the gate; false after 10 s.
bool WaitAtGate(int nInside) {
    std::unique_lock lock(g_gate.mutex);
    return g_gate.changed.wait_for(lock, 10s, [nInside] { return g_gate.nInside == nInside; });
}

/// The pool's threads that are still there, handed-over ones included (they name themselves).
std::size_t DigestThreads() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            n += name == "tov-digests";
        }
        closedir(dir);
    }
    return n;
}

/// Lists a file into a set, with its real data and stamp, as a walk does.
void AddListed(CFileSet& set, const std::string& path) {
    CFileStat stat;
    int nError = 0;
    ASSERT_TRUE(StatPath(path, stat, nError)) << path;
    set.AddFile(set.AddFolder(FolderOf(path)), NameOf(path), stat, true);
}

/// Writes other bytes of the same length over a file, in place, as a program that saves over
/// a file does.
void RewriteInPlace(const std::string& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const char c = static_cast<char>(file.get());
    file.seekp(0);
    file.put(static_cast<char>(c ^ 1));
}

/// The file that the read hook rewrites while it is read, once; empty for none.
std::mutex g_rewriteMutex;
std::string g_strRewrite;

void RewriteWhileRead(const std::string& path) {
    const std::lock_guard lock(g_rewriteMutex);
    if (path == g_strRewrite) {
        g_strRewrite.clear();
        RewriteInPlace(path);
    }
}

int OpenThatRunsOutOfMemory(const std::string& path, int& nError) {
    if (path.find("no-memory") != std::string::npos)
        throw std::bad_alloc();
    return OpenForReading(path, nError);
}

/// Waits for the slot's first stage, at most 10 s.
bool WaitForQuick(CContentDigests& digests, CContentDigests::Slot slot) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!digests.IsQuickKnown(slot) && std::chrono::steady_clock::now() < deadline)
        digests.WaitForProgress();
    return digests.IsQuickKnown(slot);
}

} // namespace

TEST(ContentDigests, AWorkerStuckInASystemCallHoldsUpNeitherStopNorTheNextRun) {
    CTempTree tree;
    {
        const std::lock_guard lock(g_gate.mutex);
        g_gate.bOpen = false;
        g_gate.bTimedOut = false;
    }
    auto pSet = std::make_unique<CFileSet>();
    AddListed(*pSet, tree.File("hangs", "first"));
    AddListed(*pSet, tree.File("fine", "second"));
    {
        // One worker: unless stuck ones are replaced, nothing would be read after the first.
        CContentDigests digests(1, &GatedOpen);
        digests.Begin(2);
        digests.RequestQuick(digests.SlotOf(*pSet, 0));
        digests.Kick();
        ASSERT_TRUE(WaitAtGate(1));
        digests.Cancel();
        EXPECT_EQ(g_gate.nInside, 1) << "the stop returned while the worker is still stuck";

        digests.Begin(2);
        const CContentDigests::Slot fine = digests.SlotOf(*pSet, 1);
        digests.RequestQuick(fine);
        EXPECT_TRUE(WaitForQuick(digests, fine)) << "a new worker took the stuck one's place";
        CContentDigests::CFirstDigest digest;
        EXPECT_TRUE(digests.FirstDigest(fine, digest));

        // The pool goes while a second worker is stuck too.
        digests.RequestQuick(digests.SlotOf(*pSet, 0));
        digests.Kick();
        ASSERT_TRUE(WaitAtGate(2));
        EXPECT_EQ(DigestThreads(), 2u) << "the stuck one and its replacement";
        std::vector<CContentDigests::CFailure> failures;
        digests.TakeFailures(failures);
        EXPECT_TRUE(failures.empty());
    }
    EXPECT_EQ(g_gate.nInside, 2) << "the pool went without waiting for its stuck workers";
    pSet.reset(); // the stuck workers copied their paths: the set may go before they return

    {
        const std::lock_guard lock(g_gate.mutex);
        g_gate.bOpen = true;
    }
    g_gate.changed.notify_all();
    ASSERT_TRUE(WaitAtGate(0));
    EXPECT_FALSE(g_gate.bTimedOut);
    // The workers that were handed over end by themselves once their call comes back.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (DigestThreads() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(DigestThreads(), 0u);
}

TEST(ContentDigests, WorkersKeepNoDescriptorThatTheProgramHadOpen) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const CContentDigests digests(4);
    // Give the workers a moment to start (and copy the table) before the writer goes.
    std::this_thread::sleep_for(50ms);
    close(fds[1]);
    pollfd reader{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&reader, 1, 5000), 1) << "the reader never saw the end of the pipe";
    EXPECT_TRUE(reader.revents & POLLHUP);
    close(fds[0]);
}

TEST(ContentDigests, AFileRewrittenInPlaceWithTheSameSizeIsChangedSinceListed) {
    struct CCase {
        const char* name;
        std::uint64_t nSize;
        bool bWhileRead; // else between the listing and the read
    } cases[] = {
        {"small file, rewritten while read", 1000, true},
        {"large file, rewritten while its start and end are read", 3 * CContentDigests::SmallFile,
         true},
        {"rewritten after it was listed", 1000, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempTree tree;
        const std::string path = tree.PatternFile("file", c.nSize, 7);
        // A time long past, so that the rewrite changes it whatever the grain of the clock.
        tree.SetModified("file", 1000000000);
        CFileSet set;
        AddListed(set, path);
        if (!c.bWhileRead)
            RewriteInPlace(path);
        {
            const std::lock_guard lock(g_rewriteMutex);
            g_strRewrite = c.bWhileRead ? path : "";
        }
        CContentDigests digests(1, nullptr, &RewriteWhileRead);
        digests.Begin(1);
        const CContentDigests::Slot slot = digests.SlotOf(set, 0);
        digests.RequestQuick(slot);
        ASSERT_TRUE(WaitForQuick(digests, slot));
        CContentDigests::CFirstDigest digest;
        EXPECT_FALSE(digests.FirstDigest(slot, digest)) << "taken for what it held";
        std::vector<CContentDigests::CFailure> failures;
        digests.TakeFailures(failures);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].nError, CContentDigests::ChangedSinceListed);
        const std::lock_guard lock(g_rewriteMutex);
        EXPECT_TRUE(g_strRewrite.empty()) << "the hook never ran";
    }

    // Left alone, the same file is digested.
    CTempTree tree;
    CFileSet set;
    AddListed(set, tree.PatternFile("file", 1000, 7));
    CContentDigests digests(1, nullptr, &RewriteWhileRead);
    digests.Begin(1);
    const CContentDigests::Slot slot = digests.SlotOf(set, 0);
    digests.RequestQuick(slot);
    ASSERT_TRUE(WaitForQuick(digests, slot));
    CContentDigests::CFirstDigest digest;
    EXPECT_TRUE(digests.FirstDigest(slot, digest));
}

TEST(ContentDigests,
     AFileChangedOrReplacedSinceTheListingIsChangedWhetherLookedAtBeforeTheReadOrNot) {
    // A worker looks at a file before reading it only at the first file of a device it meets;
    // after that the look after the read alone must tell that the bytes read are not the
    // listed file's. Each change is met by a fresh worker and by one that has read a file of
    // the device already, for a small file (read whole) and a large one (its start and end).
    enum ESwap { RewrittenInPlace, Fifo, FifoWithBytes, Folder, SameSizeFile, Link };
    const struct {
        const char* name;
        ESwap swap;
    } swaps[] = {
        {"its own bytes rewritten in place", RewrittenInPlace},    {"a FIFO", Fifo},
        {"a FIFO holding as many bytes", FifoWithBytes},           {"a folder", Folder},
        {"another file of the same size and bytes", SameSizeFile}, {"a link to a copy", Link},
    };
    for (const std::uint64_t nSize : {std::uint64_t{1000}, 3 * CContentDigests::SmallFile}) {
        for (const bool bDeviceKnown : {false, true}) {
            for (const auto& swap : swaps) {
                SCOPED_TRACE(std::string(swap.name) + ", " + std::to_string(nSize) + " bytes" +
                             (bDeviceKnown ? ", device known" : ", first file of the device"));
                CTempTree tree;
                const std::string known = tree.PatternFile("known", 100, 3);
                const std::string path = tree.PatternFile("file", nSize, 7);
                // A time long past, so that a rewrite changes it whatever the grain of the clock.
                tree.SetModified("file", 1000000000);
                CFileSet set;
                AddListed(set, known);
                AddListed(set, path);
                if (swap.swap != RewrittenInPlace)
                    std::remove(path.c_str());
                CFileDescriptor writer;
                switch (swap.swap) {
                case RewrittenInPlace:
                    RewriteInPlace(path);
                    break;
                case Fifo:
                    tree.Fifo("file");
                    break;
                case FifoWithBytes: {
                    tree.Fifo("file");
                    writer = CFileDescriptor(open(path.c_str(), O_RDWR | O_NONBLOCK));
                    ASSERT_TRUE(writer);
                    const std::string bytes(std::min<std::uint64_t>(nSize, 4096), 'x');
                    ASSERT_EQ(write(writer.Get(), bytes.data(), bytes.size()),
                              static_cast<ssize_t>(bytes.size()));
                    break;
                }
                case Folder:
                    tree.Folder("file");
                    break;
                case SameSizeFile:
                    tree.PatternFile("file", nSize, 7);
                    break;
                case Link:
                    tree.PatternFile("copy", nSize, 7);
                    tree.Link("file", tree.Path("copy"));
                    break;
                }
                CContentDigests digests(1);
                digests.Begin(2);
                if (bDeviceKnown) {
                    const CContentDigests::Slot first = digests.SlotOf(set, 0);
                    digests.RequestQuick(first);
                    ASSERT_TRUE(WaitForQuick(digests, first));
                    CContentDigests::CFirstDigest digest;
                    ASSERT_TRUE(digests.FirstDigest(first, digest));
                }
                const CContentDigests::Slot slot = digests.SlotOf(set, 1);
                digests.RequestQuick(slot);
                ASSERT_TRUE(WaitForQuick(digests, slot));
                CContentDigests::CFirstDigest digest;
                EXPECT_FALSE(digests.FirstDigest(slot, digest)) << "taken for the listed file";
                std::vector<CContentDigests::CFailure> failures;
                digests.TakeFailures(failures);
                ASSERT_EQ(failures.size(), 1u);
                EXPECT_EQ(failures[0].nIndex, 1u);
                EXPECT_EQ(failures[0].nError, CContentDigests::ChangedSinceListed);
            }
        }
    }
}

TEST(ContentDigests, AWorkerOutOfMemoryFailsOnTheSearchThreadAndIsReplaced) {
    CTempTree tree;
    CFileSet set;
    AddListed(set, tree.File("no-memory", "first"));
    AddListed(set, tree.File("fine", "second"));
    // One worker: unless the one that ended is replaced, nothing would be read after it.
    CContentDigests digests(1, &OpenThatRunsOutOfMemory);
    digests.Begin(2);
    digests.RequestQuick(digests.SlotOf(set, 0));
    bool bThrown = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!bThrown && std::chrono::steady_clock::now() < deadline) {
        try {
            digests.WaitForProgress();
        } catch (const std::bad_alloc&) {
            bThrown = true;
        }
    }
    EXPECT_TRUE(bThrown) << "the worker's failure never reached the search thread";
    EXPECT_NO_THROW(digests.WaitForProgress()) << "thrown once";

    digests.Begin(2);
    EXPECT_EQ(digests.ThreadCount(), 1u);
    const CContentDigests::Slot fine = digests.SlotOf(set, 1);
    digests.RequestQuick(fine);
    EXPECT_TRUE(WaitForQuick(digests, fine)) << "a new worker took the ended one's place";
    CContentDigests::CFirstDigest digest;
    EXPECT_TRUE(digests.FirstDigest(fine, digest));
}

TEST(ContentDigests, APseudoFileIsLeftOutWithoutItsSizeBeingBelieved) {
    CTempTree tree;
    CFileSet set;
    std::vector<std::string> pseudo;
    // /proc says 0 bytes for files that hold many; /sys says 4096.
    for (const char* path :
         {"/proc/self/status", "/proc/version", "/sys/kernel/mm/transparent_hugepage/enabled"})
        if (access(path, R_OK) == 0)
            pseudo.push_back(path);
    ASSERT_FALSE(pseudo.empty()) << "no /proc";
    for (const auto& path : pseudo)
        AddListed(set, path);
    AddListed(set, tree.File("ordinary"));

    CContentDigests digests(2);
    digests.Begin(set.Count());
    for (std::size_t i = 0; i < set.Count(); ++i) {
        SCOPED_TRACE(set.Path(i));
        EXPECT_EQ(digests.IsPseudoDevice(set.Id(i).nDevice), i < pseudo.size())
            << "by the mount table";
        // Asked for all the same: the worker looks at the file system itself.
        const CContentDigests::Slot slot = digests.SlotOf(set, i);
        digests.RequestQuick(slot);
        ASSERT_TRUE(WaitForQuick(digests, slot));
        CContentDigests::CFirstDigest digest;
        EXPECT_EQ(digests.FirstDigest(slot, digest), i == pseudo.size());
    }
    std::vector<CContentDigests::CFailure> failures;
    digests.TakeFailures(failures);
    ASSERT_EQ(failures.size(), pseudo.size());
    for (const auto& failure : failures)
        EXPECT_EQ(failure.nError, CContentDigests::PseudoFile) << set.Path(failure.nIndex);
}

namespace {

std::chrono::nanoseconds CpuTime(clockid_t clock) {
    timespec time{};
    clock_gettime(clock, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

/// The ids of the pool's threads that are there now.
std::vector<std::string> DigestThreadIds() {
    std::vector<std::string> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "tov-digests")
                ids.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    return ids;
}

std::string LinkTarget(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

} // namespace

TEST(ContentDigests, IdleWorkersAndAWaitingSearchSpendNoProcessorTime) {
    CTempTree tree;
    CFileSet set;
    constexpr int Jobs = 400;
    constexpr int Batch = 8;
    for (int i = 0; i < Jobs; ++i)
        AddListed(set, tree.PatternFile("f" + std::to_string(i), 200, i));
    CContentDigests digests(4);
    digests.Begin(set.Count());

    // Over a second with nothing asked for, the pool costs next to nothing: workers that look
    // for work in a loop would cost a core each.
    std::this_thread::sleep_for(50ms); // the workers have started
    auto process = CpuTime(CLOCK_PROCESS_CPUTIME_ID);
    const auto own = CpuTime(CLOCK_THREAD_CPUTIME_ID);
    std::this_thread::sleep_for(1s);
    const auto idle =
        (CpuTime(CLOCK_PROCESS_CPUTIME_ID) - process) - (CpuTime(CLOCK_THREAD_CPUTIME_ID) - own);
    EXPECT_LT(idle, 50ms) << "idle workers spin";

    // Jobs a few at a time with a pause after each batch, as a search that visits between
    // reads asks for them: the workers and the waiting search thread sleep between batches
    // rather than look for the next jobs in a loop. The bound holds the jobs and the wake-ups
    // (a third of it here) with room for a loaded machine; a spin of a couple of hundred
    // microseconds by each worker that runs dry, or by the search thread, goes past it.
    process = CpuTime(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < Jobs; i += Batch) {
        std::vector<CContentDigests::Slot> slots;
        for (int k = i; k < i + Batch; ++k)
            slots.push_back(digests.SlotOf(set, static_cast<std::size_t>(k)));
        for (const CContentDigests::Slot slot : slots)
            digests.RequestQuick(slot);
        for (const CContentDigests::Slot slot : slots)
            ASSERT_TRUE(WaitForQuick(digests, slot));
        std::this_thread::sleep_for(2ms);
    }
    const auto trickle = CpuTime(CLOCK_PROCESS_CPUTIME_ID) - process;
    EXPECT_LT(trickle, (Jobs / Batch) * 1ms) << "workers or the search thread spin between jobs";
    CContentDigests::CFirstDigest digest;
    EXPECT_TRUE(digests.FirstDigest(digests.SlotOf(set, 0), digest));
}

TEST(ContentDigests, WorkersKeepTheStandardStreams) {
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            GTEST_SKIP() << "the test runs without standard stream " << fd;
    const CContentDigests digests(3);
    // A worker names itself once its own descriptor table is set up.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (DigestThreadIds().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const auto ids = DigestThreadIds();
    ASSERT_GE(ids.size(), 3u);
    for (const std::string& id : ids) {
        for (int fd = 0; fd < 3; ++fd) {
            // The thread's own table, not the process's.
            EXPECT_EQ(LinkTarget("/proc/self/task/" + id + "/fd/" + std::to_string(fd)),
                      LinkTarget("/proc/self/fd/" + std::to_string(fd)))
                << "worker " << id << " closed standard stream " << fd;
        }
    }
}

namespace {

/// For the end of the process while a worker is between a system call and its next block.
CContentDigests* g_pEndDigests = nullptr;
CTempTree* g_pEndTree = nullptr;
CContentDigests::Slot g_endSlot = 0;
std::atomic<bool> g_bAtFirstBlock{false};
std::atomic<bool> g_bEndBegun{false};

/// The worker's read hook: it has read the first block and stays there, as in a slow system
/// call, until the process has begun to end (at most 10 s).
void HoldUntilTheEnd(const std::string&) {
    g_bAtFirstBlock.store(true);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!g_bEndBegun.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

/// Registered before the pool, so it runs after the pool's own handler at `exit`: lets the
/// worker go on, and ends the process with 3 when it then hashes its block and stores a digest.
void LetTheWorkerGoAtTheEnd() {
    g_bEndBegun.store(true);
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    bool bHashed = false;
    while (!bHashed && std::chrono::steady_clock::now() < deadline) {
        bHashed = g_pEndDigests->IsSettled(g_endSlot);
        std::this_thread::sleep_for(1ms);
    }
    delete g_pEndTree; // its files go; the pool stays for the worker, to the end
    if (bHashed)
        _exit(3);
}

[[noreturn]] void EndWhileAWorkerIsBetweenBlocks() {
    std::atexit(&LetTheWorkerGoAtTheEnd);
    // The pool and the set are never freed: the process ends inside, the worker still there.
    g_pEndTree = new CTempTree;
    auto* pSet = new CFileSet;
    AddListed(*pSet, g_pEndTree->PatternFile("file", 1000, 3));
    g_pEndDigests = new CContentDigests(1, nullptr, &HoldUntilTheEnd);
    g_pEndDigests->Begin(1);
    g_endSlot = g_pEndDigests->SlotOf(*pSet, 0);
    g_pEndDigests->RequestQuick(g_endSlot);
    g_pEndDigests->Kick();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!g_bAtFirstBlock.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::exit(g_bAtFirstBlock.load() ? 0 : 4);
}

} // namespace

TEST(ContentDigestsDeathTest, NoWorkerCallsIntoTheHashLibraryOnceTheProcessEnds) {
    // A process of its own, started afresh, so that the order of the handlers at its end is
    // the one this test sets up. 3: a worker hashed after the end began; 4: it never read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndWhileAWorkerIsBetweenBlocks(), ::testing::ExitedWithCode(0), "");
}
