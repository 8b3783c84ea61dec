#include "cli/ProcessLimits.h"

#include "engine/ContentDigests.h"
#include "platform/FileOpen.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace {

/// What the allocator reserves for each arena on a 64-bit system.
constexpr rlim_t ArenaReserve = 64ULL << 20;
/// The address space allowed for each arena under a limit.
constexpr rlim_t AddressSpacePerArena = 4 * ArenaReserve;
/// The stack of a thread made without attributes, under a limit.
constexpr std::size_t LimitedThreadStack = 1 << 20;
/// How long the end waits for threads that are on their way out.
constexpr auto EndWait = std::chrono::milliseconds(250);

/// The threads of the process, from /proc/self/stat; 0 where it cannot be read.
unsigned ThreadsOfProcess() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line))
        return 0;
    // After the command name, which is in parentheses and may hold anything: the state is
    // field 3, the number of threads field 20.
    const std::size_t nName = line.rfind(')');
    if (nName == std::string::npos)
        return 0;
    unsigned nThreads = 0;
    if (std::sscanf(line.c_str() + nName + 1,
                    " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %u",
                    &nThreads) != 1)
        return 0;
    return nThreads;
}

// The seams, set before any thread is made.
bool g_bStopAtRead = false;
unsigned g_nHoldMicroseconds = 0;
unsigned g_nOpenOutOfMemory = 0; // 0: none
std::atomic<bool> g_bStopSent{false};
std::atomic<unsigned> g_nOpens{0};

int SeamOpen(const std::string& path, int& nError) {
    const unsigned nOpen = g_nOpens.fetch_add(1) + 1;
    if (nOpen == g_nOpenOutOfMemory)
        throw std::bad_alloc();
    if (g_bStopAtRead) {
        if (!g_bStopSent.exchange(true))
            kill(getpid(), SIGINT);
        // A spread of times from 0 to the hold, different in each run of the process.
        const unsigned n = nOpen * 2654435761U + static_cast<unsigned>(getpid());
        std::this_thread::sleep_for(std::chrono::microseconds(n % (g_nHoldMicroseconds + 1)));
    }
    return OpenForReading(path, nError);
}

void PrintNote(const std::string& note) {
    std::fprintf(stderr, "tovfind: note: %s\n", note.c_str());
}

} // namespace

void FitToAddressSpace() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    // An arena is made for each thread that allocates while the others hold theirs, up to
    // eight per processor; under a limit a few do, and the threads share them.
    const rlim_t nArenas = std::max<rlim_t>(1, limit.rlim_cur / AddressSpacePerArena);
    const rlim_t nDefault = 8 * std::max(1u, std::thread::hardware_concurrency());
    mallopt(M_ARENA_MAX, static_cast<int>(std::min(nArenas, nDefault)));
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0)
        return;
    std::size_t nStack = 0;
    if (pthread_attr_getstacksize(&attributes, &nStack) == 0 && nStack > LimitedThreadStack &&
        pthread_attr_setstacksize(&attributes, LimitedThreadStack) == 0)
        pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

void ShareOneArena() {
    mallopt(M_ARENA_MAX, 1);
}

void InstallTestSeams() {
    const char* pHold = std::getenv("TOVFIND_TEST_STOP_AT_READ");
    const char* pOutOfMemory = std::getenv("TOVFIND_TEST_OUT_OF_MEMORY_AT_READ");
    if (pHold == nullptr && pOutOfMemory == nullptr)
        return;
    if (pHold != nullptr) {
        g_bStopAtRead = true;
        g_nHoldMicroseconds = static_cast<unsigned>(std::strtoul(pHold, nullptr, 10)) * 1000;
    }
    if (pOutOfMemory != nullptr)
        g_nOpenOutOfMemory = static_cast<unsigned>(std::strtoul(pOutOfMemory, nullptr, 10));
    CContentDigests::SetDefaultOpen(&SeamOpen);
}

int EndProcess(int nStatus) {
    std::fflush(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + EndWait;
    unsigned nThreads = ThreadsOfProcess();
    while (nThreads != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        nThreads = ThreadsOfProcess();
    }
    if (nThreads == 1)
        return nStatus; // alone: the clean-up at exit is safe
    // A worker is still inside a system call (or the threads cannot be counted): nothing at
    // exit may run under it. Everything was written and flushed above.
    _exit(nStatus);
}

int RunWithinProcessLimits(int argc, char** argv, int (*run)(int, char**)) {
    FitToAddressSpace();
    ShareOneArena();
    CContentDigests::SetNoteSink(&PrintNote);
    InstallTestSeams();
    int nStatus = 2;
    try {
        nStatus = run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tovfind: out of memory\n", stderr);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "tovfind: %s\n", error.what());
    }
    return EndProcess(nStatus);
}
