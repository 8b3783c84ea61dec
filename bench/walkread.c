// The floor of a content search between two trees: a parallel walk of both trees followed by a
// parallel read of the candidate bytes, with nothing compared, hashed in full or reported. It is
// what any search that lists every file and reads what it must cannot go below on this machine;
// bench/compare-peers times tovfind against it.
//
//   walkread [-j N] [-w N] [--read staged|whole|none] -s ROOT [-s ROOT ...] -t ROOT [-t ROOT ...]
//
// The walk: threads take folders from one shared stack, list each with getdents64 on a
// descriptor of its own, and statx every entry relative to that descriptor (links are not
// followed, a link, FIFO, socket or device is passed over, as tovfind walks). A root is followed
// when it is a link. A folder is opened by its path once; its files are never opened by path.
//
// The candidates: the non-empty files whose size occurs on the other side.
//
// The read (-j threads, jobs grouped by folder, the folder opened once, the files with openat):
// - staged (the default) reads what tovfind's content stages read: a file of up to 128 KiB in
//   full; a larger one its first and last 4 KiB, and in full only when some file of the other
//   side has the same size and the same first and last 4 KiB (compared by a 64-bit hash of them,
//   which costs next to nothing against the reads);
// - whole reads every candidate in full, as a search that never gives up on a pair early;
// - none stops after the walk and the choice of the candidates.
// Reads go into one 256 KiB buffer per thread, as the search's workers read.
//
// Standard output: one line of counts; standard error: the seconds of each phase. Exit status 0,
// or 2 for a bad command line or a root that cannot be listed; files that cannot be read are
// counted, never fatal.

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { SmallFile = 128 * 1024, EdgeSize = 4096, BufferSize = 256 * 1024, MaxThreads = 64 };
enum { ReadNone, ReadWhole, ReadStaged };

struct CFile {
    uint64_t nSize;
    uint64_t nEdges;        // hash of the first and last 4 KiB (staged, large files only)
    const char* pFolder;    // not owned: the walk's folder paths live until the end
    const char* pName;      // not owned: in the listing thread's name blocks
    uint8_t nSide;          // 1 source, 2 target
    uint8_t bCandidate;
    uint8_t bWhole;         // to be read in full
};

struct CFiles {
    struct CFile* p;
    size_t n, nCap;
    char* pBlock;           // the current block of names
    size_t nBlockLeft;
};

struct CFolder {
    char* pPath;
    uint8_t nSide;
};

static struct {
    pthread_mutex_t lock;
    pthread_cond_t wake;
    struct CFolder* pStack;
    size_t nStack, nCap;
    size_t nBusy;           // folders taken and not yet listed
    int bDone;
} g_walk = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0, 0};

static struct CFiles g_files[MaxThreads];
static atomic_ulong g_nFolders, g_nWalkErrors;

static void* Allocate(size_t n) {
    void* p = malloc(n);
    if (!p) {
        fputs("walkread: out of memory\n", stderr);
        exit(3);
    }
    return p;
}

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void PushLocked(char* pPath, uint8_t nSide) {
    if (g_walk.nStack == g_walk.nCap) {
        g_walk.nCap = g_walk.nCap ? 2 * g_walk.nCap : 1024;
        g_walk.pStack = realloc(g_walk.pStack, g_walk.nCap * sizeof *g_walk.pStack);
        if (!g_walk.pStack) {
            fputs("walkread: out of memory\n", stderr);
            exit(3);
        }
    }
    g_walk.pStack[g_walk.nStack++] = (struct CFolder){pPath, nSide};
}

static const char* KeepName(struct CFiles* pFiles, const char* pName, size_t nLength) {
    if (nLength + 1 > pFiles->nBlockLeft) {
        size_t nBlock = nLength + 1 > 65536 ? nLength + 1 : 65536;
        pFiles->pBlock = Allocate(nBlock);
        pFiles->nBlockLeft = nBlock;
    }
    char* p = pFiles->pBlock;
    memcpy(p, pName, nLength + 1);
    pFiles->pBlock += nLength + 1;
    pFiles->nBlockLeft -= nLength + 1;
    return p;
}

static void AddFile(struct CFiles* pFiles, const char* pFolder, const char* pName, size_t nLength,
                    uint64_t nSize, uint8_t nSide) {
    if (pFiles->n == pFiles->nCap) {
        pFiles->nCap = pFiles->nCap ? 2 * pFiles->nCap : 4096;
        pFiles->p = realloc(pFiles->p, pFiles->nCap * sizeof *pFiles->p);
        if (!pFiles->p) {
            fputs("walkread: out of memory\n", stderr);
            exit(3);
        }
    }
    pFiles->p[pFiles->n++] = (struct CFile){nSize, 0, pFolder, KeepName(pFiles, pName, nLength),
                                            nSide, 0, 0};
}

static char* JoinPath(const char* pFolder, const char* pName, size_t nLength) {
    size_t nFolder = strlen(pFolder);
    int bSlash = nFolder > 0 && pFolder[nFolder - 1] == '/';
    char* p = Allocate(nFolder + !bSlash + nLength + 1);
    memcpy(p, pFolder, nFolder);
    if (!bSlash)
        p[nFolder++] = '/';
    memcpy(p + nFolder, pName, nLength + 1);
    return p;
}

// Lists one folder: files into pFiles, subfolders onto the shared stack (one lock a folder).
static void ListFolder(struct CFiles* pFiles, const struct CFolder* pFolder) {
    int fd = open(pFolder->pPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        atomic_fetch_add(&g_nWalkErrors, 1);
        return;
    }
    atomic_fetch_add(&g_nFolders, 1);
    char buffer[32768];
    char* subfolders[256];
    size_t nSubfolders = 0;
    for (;;) {
        ssize_t nRead = getdents64(fd, buffer, sizeof buffer);
        if (nRead <= 0) {
            if (nRead < 0)
                atomic_fetch_add(&g_nWalkErrors, 1);
            break;
        }
        for (ssize_t nAt = 0; nAt < nRead;) {
            struct dirent64* pEntry = (struct dirent64*)(buffer + nAt);
            nAt += pEntry->d_reclen;
            const char* pName = pEntry->d_name;
            if (pName[0] == '.' && (pName[1] == 0 || (pName[1] == '.' && pName[2] == 0)))
                continue;
            unsigned char nType = pEntry->d_type;
            if (nType != DT_DIR && nType != DT_REG && nType != DT_UNKNOWN)
                continue;
            size_t nLength = strlen(pName);
            if (nType == DT_DIR) {
                if (nSubfolders == sizeof subfolders / sizeof *subfolders) {
                    pthread_mutex_lock(&g_walk.lock);
                    for (size_t i = 0; i < nSubfolders; ++i)
                        PushLocked(subfolders[i], pFolder->nSide);
                    pthread_cond_broadcast(&g_walk.wake);
                    pthread_mutex_unlock(&g_walk.lock);
                    nSubfolders = 0;
                }
                subfolders[nSubfolders++] = JoinPath(pFolder->pPath, pName, nLength);
                continue;
            }
            struct statx stx;
            if (statx(fd, pName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                      STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_INO | STATX_MTIME, &stx) != 0) {
                atomic_fetch_add(&g_nWalkErrors, 1);
                continue;
            }
            if (S_ISDIR(stx.stx_mode)) {
                char* pPath = JoinPath(pFolder->pPath, pName, nLength);
                pthread_mutex_lock(&g_walk.lock);
                PushLocked(pPath, pFolder->nSide);
                pthread_cond_signal(&g_walk.wake);
                pthread_mutex_unlock(&g_walk.lock);
            } else if (S_ISREG(stx.stx_mode)) {
                AddFile(pFiles, pFolder->pPath, pName, nLength, stx.stx_size, pFolder->nSide);
            }
        }
    }
    close(fd);
    pthread_mutex_lock(&g_walk.lock);
    for (size_t i = 0; i < nSubfolders; ++i)
        PushLocked(subfolders[i], pFolder->nSide);
    --g_walk.nBusy;
    if (nSubfolders)
        pthread_cond_broadcast(&g_walk.wake);
    if (g_walk.nBusy == 0 && g_walk.nStack == 0) {
        g_walk.bDone = 1;
        pthread_cond_broadcast(&g_walk.wake);
    }
    pthread_mutex_unlock(&g_walk.lock);
}

static void* Walker(void* pArgument) {
    struct CFiles* pFiles = pArgument;
    for (;;) {
        pthread_mutex_lock(&g_walk.lock);
        while (g_walk.nStack == 0 && !g_walk.bDone)
            pthread_cond_wait(&g_walk.wake, &g_walk.lock);
        if (g_walk.nStack == 0) {
            pthread_mutex_unlock(&g_walk.lock);
            return NULL;
        }
        struct CFolder folder = g_walk.pStack[--g_walk.nStack];
        ++g_walk.nBusy;
        pthread_mutex_unlock(&g_walk.lock);
        ListFolder(pFiles, &folder);
    }
}

// A table of sizes (or size and edge hash) with the sides they occur on: open addressing over a
// power of two at least twice the number of keys.
struct CKey {
    uint64_t nSize, nHash;
    uint8_t nSides;
    uint8_t bUsed;
};
struct CTable {
    struct CKey* p;
    size_t nMask;
};

static uint64_t Mix(uint64_t n) {
    n ^= n >> 33;
    n *= 0xff51afd7ed558ccdULL;
    n ^= n >> 33;
    n *= 0xc4ceb9fe1a85ec53ULL;
    return n ^ (n >> 33);
}

static void TableInit(struct CTable* pTable, size_t nKeys) {
    size_t n = 1024;
    while (n < 2 * nKeys)
        n *= 2;
    pTable->p = calloc(n, sizeof *pTable->p);
    if (!pTable->p) {
        fputs("walkread: out of memory\n", stderr);
        exit(3);
    }
    pTable->nMask = n - 1;
}

static struct CKey* TableFind(struct CTable* pTable, uint64_t nSize, uint64_t nHash) {
    for (size_t i = Mix(nSize ^ Mix(nHash)) & pTable->nMask;; i = (i + 1) & pTable->nMask) {
        struct CKey* pKey = &pTable->p[i];
        if (!pKey->bUsed) {
            *pKey = (struct CKey){nSize, nHash, 0, 1};
            return pKey;
        }
        if (pKey->nSize == nSize && pKey->nHash == nHash)
            return pKey;
    }
}

// The read jobs: runs of candidates of one folder in one thread's listing.
struct CJob {
    struct CFile* pFirst;
    size_t n;
};
static struct CJob* g_pJobs;
static size_t g_nJobs;
static atomic_size_t g_nNextJob;
static atomic_ulong g_nBytesRead, g_nFilesRead, g_nReadErrors;
static int g_bEdges;  // this round reads the edges of the large candidates, else whole files

static int ReadFull(int fd, char* pBuffer, uint64_t nSize, uint64_t* pRead) {
    for (;;) {
        ssize_t n = read(fd, pBuffer, BufferSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            return 0;
        *pRead += (uint64_t)n;
        (void)nSize;
    }
}

static int ReadAt(int fd, char* pBuffer, size_t n, off_t nAt) {
    size_t nDone = 0;
    while (nDone < n) {
        ssize_t nRead = pread(fd, pBuffer + nDone, n - nDone, nAt + (off_t)nDone);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            return -1;
        nDone += (size_t)nRead;
    }
    return 0;
}

static uint64_t HashBytes(const char* p, size_t n) {
    uint64_t nHash = 0x9E3779B97F4A7C15ULL;
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t nWord;
        memcpy(&nWord, p + i, 8);
        nHash = (nHash ^ nWord) * 0x100000001b3ULL;
        nHash ^= nHash >> 29;
    }
    return nHash;
}

static void* Reader(void* pArgument) {
    (void)pArgument;
    char* pBuffer = Allocate(BufferSize);
    uint64_t nBytes = 0, nFiles = 0, nErrors = 0;
    for (;;) {
        size_t nJob = atomic_fetch_add(&g_nNextJob, 1);
        if (nJob >= g_nJobs)
            break;
        const struct CJob* pJob = &g_pJobs[nJob];
        int fdFolder = open(pJob->pFirst->pFolder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0) {
            nErrors += pJob->n;
            continue;
        }
        for (struct CFile* pFile = pJob->pFirst; pFile != pJob->pFirst + pJob->n; ++pFile) {
            int bEdges = g_bEdges && pFile->nSize > SmallFile;
            if (g_bEdges ? !pFile->bCandidate || (!bEdges && !pFile->bWhole) : !pFile->bWhole)
                continue;
            int fd = openat(fdFolder, pFile->pName, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                ++nErrors;
                continue;
            }
            ++nFiles;
            if (bEdges) {
                if (ReadAt(fd, pBuffer, EdgeSize, 0) != 0 ||
                    ReadAt(fd, pBuffer + EdgeSize, EdgeSize, (off_t)(pFile->nSize - EdgeSize)) != 0)
                    ++nErrors;
                else
                    pFile->nEdges = HashBytes(pBuffer, 2 * EdgeSize);
                nBytes += 2 * EdgeSize;
            } else if (ReadFull(fd, pBuffer, pFile->nSize, &nBytes) != 0) {
                ++nErrors;
            }
            close(fd);
        }
        close(fdFolder);
    }
    free(pBuffer);
    atomic_fetch_add(&g_nBytesRead, nBytes);
    atomic_fetch_add(&g_nFilesRead, nFiles);
    atomic_fetch_add(&g_nReadErrors, nErrors);
    return NULL;
}

static void RunThreads(int nThreads, void* (*pRun)(void*), int bOwnFiles) {
    pthread_t threads[MaxThreads];
    for (int i = 0; i < nThreads; ++i)
        if (pthread_create(&threads[i], NULL, pRun, bOwnFiles ? &g_files[i] : NULL) != 0) {
            fputs("walkread: cannot start a thread\n", stderr);
            exit(3);
        }
    for (int i = 0; i < nThreads; ++i)
        pthread_join(threads[i], NULL);
}

// Jobs over the files marked by the round: a run of one folder's files in one listing.
static void MakeJobs(int nWalkers, int bEdges) {
    g_nJobs = 0;
    for (int t = 0; t < nWalkers; ++t) {
        struct CFiles* pFiles = &g_files[t];
        for (size_t i = 0; i < pFiles->n;) {
            struct CFile* pFile = &pFiles->p[i];
            int bTake = bEdges ? pFile->bCandidate && (pFile->nSize > SmallFile || pFile->bWhole)
                               : pFile->bWhole;
            if (!bTake) {
                ++i;
                continue;
            }
            size_t j = i + 1;
            while (j < pFiles->n && pFiles->p[j].pFolder == pFile->pFolder)
                ++j;
            g_pJobs[g_nJobs++] = (struct CJob){pFile, j - i};
            i = j;
        }
    }
    atomic_store(&g_nNextJob, 0);
}

static int Usage(void) {
    fputs("usage: walkread [-j N] [-w N] [--read staged|whole|none] -s ROOT [-s ROOT ...] "
          "-t ROOT [-t ROOT ...]\n"
          "  -j N  reading threads (default: the machine's cores)\n"
          "  -w N  walking threads (default: as -j)\n",
          stderr);
    return 2;
}

int main(int argc, char** argv) {
    long nCores = sysconf(_SC_NPROCESSORS_ONLN);
    int nThreads = nCores > 0 ? (int)(nCores < MaxThreads ? nCores : MaxThreads) : 1;
    int nWalkers = 0, nMode = ReadStaged, nSources = 0, nTargets = 0;
    for (int i = 1; i < argc; ++i) {
        const char* pArg = argv[i];
        const char* pValue = i + 1 < argc ? argv[i + 1] : NULL;
        if (!pValue)
            return Usage();
        ++i;
        if (!strcmp(pArg, "-j") || !strcmp(pArg, "-w")) {
            int n = atoi(pValue);
            if (n < 1 || n > MaxThreads)
                return Usage();
            *(pArg[1] == 'j' ? &nThreads : &nWalkers) = n;
        } else if (!strcmp(pArg, "--read")) {
            if (!strcmp(pValue, "staged"))
                nMode = ReadStaged;
            else if (!strcmp(pValue, "whole"))
                nMode = ReadWhole;
            else if (!strcmp(pValue, "none"))
                nMode = ReadNone;
            else
                return Usage();
        } else if (!strcmp(pArg, "-s") || !strcmp(pArg, "-t")) {
            struct stat st;
            if (stat(pValue, &st) != 0 || !S_ISDIR(st.st_mode)) {
                fprintf(stderr, "walkread: not a folder: %s\n", pValue);
                return 2;
            }
            size_t n = strlen(pValue);
            while (n > 1 && pValue[n - 1] == '/')
                --n;
            char* pPath = Allocate(n + 1);
            memcpy(pPath, pValue, n);
            pPath[n] = 0;
            PushLocked(pPath, pArg[1] == 's' ? 1 : 2);
            ++*(pArg[1] == 's' ? &nSources : &nTargets);
        } else {
            return Usage();
        }
    }
    if (!nSources || !nTargets)
        return Usage();
    if (!nWalkers)
        nWalkers = nThreads;

    double fStart = Now();
    RunThreads(nWalkers, Walker, 1);
    double fWalked = Now();

    size_t nFiles = 0;
    for (int t = 0; t < nWalkers; ++t)
        nFiles += g_files[t].n;
    struct CTable sizes;
    TableInit(&sizes, nFiles);
    for (int t = 0; t < nWalkers; ++t)
        for (size_t i = 0; i < g_files[t].n; ++i)
            if (g_files[t].p[i].nSize)
                TableFind(&sizes, g_files[t].p[i].nSize, 0)->nSides |= g_files[t].p[i].nSide;
    size_t nCandidates = 0, nLarge = 0;
    uint64_t nCandidateBytes = 0;
    for (int t = 0; t < nWalkers; ++t)
        for (size_t i = 0; i < g_files[t].n; ++i) {
            struct CFile* pFile = &g_files[t].p[i];
            if (!pFile->nSize || TableFind(&sizes, pFile->nSize, 0)->nSides != 3)
                continue;
            pFile->bCandidate = 1;
            pFile->bWhole = nMode == ReadWhole || pFile->nSize <= SmallFile;
            nLarge += pFile->nSize > SmallFile;
            ++nCandidates;
            nCandidateBytes += pFile->nSize;
        }
    free(sizes.p);
    g_pJobs = Allocate((nCandidates + 1) * sizeof *g_pJobs);
    double fChosen = Now();

    size_t nLargeWhole = 0;
    if (nMode != ReadNone) {
        // Staged: the small candidates and the edges of the large ones in one round, then the
        // large ones whose size and edges meet the other side. Whole: one round of whole files.
        MakeJobs(nWalkers, nMode == ReadStaged);
        g_bEdges = nMode == ReadStaged;
        RunThreads(nThreads, Reader, 0);
        if (nMode == ReadStaged) {
            struct CTable edges;
            TableInit(&edges, nLarge);
            for (int t = 0; t < nWalkers; ++t)
                for (size_t i = 0; i < g_files[t].n; ++i) {
                    struct CFile* pFile = &g_files[t].p[i];
                    if (pFile->bCandidate && pFile->nSize > SmallFile)
                        TableFind(&edges, pFile->nSize, pFile->nEdges)->nSides |= pFile->nSide;
                }
            for (int t = 0; t < nWalkers; ++t)
                for (size_t i = 0; i < g_files[t].n; ++i) {
                    struct CFile* pFile = &g_files[t].p[i];
                    pFile->bWhole = pFile->bCandidate && pFile->nSize > SmallFile &&
                                    TableFind(&edges, pFile->nSize, pFile->nEdges)->nSides == 3;
                    nLargeWhole += pFile->bWhole;
                }
            free(edges.p);
            MakeJobs(nWalkers, 0);
            g_bEdges = 0;
            RunThreads(nThreads, Reader, 0);
        }
    }
    double fRead = Now();

    printf("walkread: %zu files in %lu folders, %zu candidates (%llu bytes), %zu of them large "
           "(%zu read in full after their edges), %lu opened, %llu bytes read, %lu errors "
           "(read %s, %d walking and %d reading threads)\n",
           nFiles, (unsigned long)atomic_load(&g_nFolders), nCandidates,
           (unsigned long long)nCandidateBytes, nLarge, nLargeWhole,
           (unsigned long)atomic_load(&g_nFilesRead),
           (unsigned long long)atomic_load(&g_nBytesRead),
           (unsigned long)(atomic_load(&g_nWalkErrors) + atomic_load(&g_nReadErrors)),
           nMode == ReadStaged ? "staged" : nMode == ReadWhole ? "whole" : "none", nWalkers,
           nThreads);
    fprintf(stderr, "walkread: walk %.3f s, candidates %.3f s, read %.3f s\n", fWalked - fStart,
            fChosen - fWalked, fRead - fChosen);
    return 0;
}
