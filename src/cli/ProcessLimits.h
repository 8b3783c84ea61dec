#pragma once

/// How `tovfind` lives within the limits of its process, and how it ends.
///
/// Address space: under `ulimit -v` every thread costs what it reserves, not what it uses. The
/// C library's allocator gives each thread that allocates an arena of its own, and reserves
/// 64 MiB for each (on 64-bit systems); a thread stack is 8 MiB by default. With the default
/// threads (up to 16 that read files and 8 that list folders) that came to more than 1 GiB
/// before a single file was read. The workers that read files have small stacks of their own
/// (`CContentDigests::WorkerStackSize`); `FitToAddressSpace` caps the arenas and the default
/// stack of the other threads when the address space is limited.
///
/// Ending: a worker stuck in a system call (a network mount that does not answer) may still
/// run when the search is over. The libraries' exit-time clean-up (the hash library's, the
/// C++ run-time's static objects) must not run under it, so `EndProcess` waits a moment for
/// every other thread to end and, where one is still there, ends the process at once after the
/// output is flushed.

/// Under a finite `RLIMIT_AS`: at most one malloc arena per 256 MiB of the limit (at least one),
/// and threads made without attributes (the folder walk's) get 1 MiB stacks instead of the
/// default. Without a limit, changes nothing. Call it before any thread is made.
void FitToAddressSpace();

/// Makes every thread allocate from the one arena of the main thread. The walk's workers
/// allocate little and briefly (a folder's listing and paths) and hand what they make to the
/// main thread, which frees it: with an arena each, every worker's arena keeps the room of its
/// busiest moment, and what the main thread frees goes back to arenas nobody allocates from
/// any more. Call it before any thread is made.
void ShareOneArena();

/// The test seams of the command line, from the environment, on the opens of files to read:
/// - `TOVFIND_TEST_STOP_AT_READ=MS`: the first sends the process SIGINT (the stop of a user
///   pressing Ctrl+C as reading starts), and each is held for up to MS milliseconds, a
///   different time each, as a slow disk would: the stop then meets workers at every point of
///   their way back from the call;
/// - `TOVFIND_TEST_OUT_OF_MEMORY_AT_READ=N`: the N-th (from 1) throws `std::bad_alloc` on its
///   worker, as an allocation there would when memory runs out.
/// Does nothing without the variables.
void InstallTestSeams();

/// Flushes the output and returns `nStatus` when the calling thread is the only one left (it
/// waits up to 250 ms for the others); otherwise ends the process at once with `nStatus`,
/// without the exit-time clean-up that would run under the threads still there.
int EndProcess(int nStatus);

/// The whole life of the process around `run`: fits the process to its address space, makes
/// its threads share one arena, installs the test seams, runs `run(argc, argv)`, and ends it
/// with `EndProcess`. An exception that `run` lets through ends it with a message and status 2:
/// `std::bad_alloc` as "tovfind: out of memory", `std::system_error` (a thread the system
/// refused) with its text.
int RunWithinProcessLimits(int argc, char** argv, int (*run)(int, char**));
