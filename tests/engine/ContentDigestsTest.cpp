#include "engine/ContentDigests.h"
#include "platform/FileOpen.h"
#include "platform/FileSystem.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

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

/// Lists files of a temporary tree into a set, with their real data.
void AddListed(CFileSet& set, const std::string& path) {
    CFileStat stat;
    int nError = 0;
    ASSERT_TRUE(StatPath(path, stat, nError)) << path;
    set.AddFile(set.AddFolder(FolderOf(path)), NameOf(path), stat.size, stat.timeModified,
                stat.timeCreated, stat.device, stat.inode, true);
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
