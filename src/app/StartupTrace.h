#pragma once

class QWidget;

/// Where the window's start-up spends its time: with the environment variable
/// TOVFINDER_TRACE_STARTUP set (to anything but "" or "0"), each stage of the start-up, the
/// first paint of the main window and every message box shown (a --start run's summary among
/// them) is written to standard error as it happens, one line each:
///
///     tovfinder: startup   41.2 ms  (monotonic 1234.567890 s)  frame built
///
/// The milliseconds count from `main`; the monotonic clock (CLOCK_MONOTONIC, which every process
/// of the machine shares) lets a benchmark count from the moment it started the program. Off,
/// it costs one look at the environment.
namespace TovStartupTrace {

/// Whether the trace is on; decided on the first call.
[[nodiscard]] bool Enabled();

/// Writes one line for `pszStage` when the trace is on. The first call, made at the top of
/// `main`, is the zero of the milliseconds.
void Mark(const char* pszStage);

/// When the trace is on, watches the application for the first paint of `window` ("first
/// paint begins", and "first paint done" once the event loop is back, after the window's
/// contents have gone to the screen) and for every message box shown ("message box: " and its
/// text, its lines joined by " / "). `window` must outlive the application's event processing.
void WatchWindow(QWidget& window);

} // namespace TovStartupTrace
