#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

/// The one line of progress that tovfind keeps on standard error while it works: rewritten in
/// place ("\r", the text, cleared to the end of the line), cut to the terminal's width so that
/// it never wraps, at most every `ShowInterval`, and erased before anything else is written
/// there or on a terminal's standard output. It shows only where it was enabled: standard
/// error a terminal and no `-q`; never into a pipe or a file, where it would be noise in a log.
class CTerminalProgress {
public:
    /// The least time between two lines shown (a stage's first line comes at once).
    static constexpr std::chrono::milliseconds ShowInterval{200};

    /// Shows on `pStream` (not owned) when `bEnabled`. Looks once whether standard output is
    /// a terminal (`ClearBeforeOutput`).
    CTerminalProgress(std::FILE* pStream, bool bEnabled);
    /// Erases the line, so that nothing is left behind it.
    ~CTerminalProgress() { Clear(); }
    CTerminalProgress(const CTerminalProgress&) = delete;
    CTerminalProgress& operator=(const CTerminalProgress&) = delete;

    /// Whether it shows anything at all: standard error is a terminal and `-q` was not given.
    [[nodiscard]] static bool WantedOn(std::FILE* pStream, bool bQuiet);
    [[nodiscard]] bool Enabled() const { return m_bEnabled; }

    /// Shows `text` as the line, when `ShowInterval` has passed since the last line shown (even
    /// if it was erased since) or with `bNow`; a text that comes sooner is dropped (the next
    /// tick brings a newer one).
    /// Asks the terminal for its width each time it shows (one `ioctl`, a few times a second).
    void Show(std::string_view text, bool bNow = false);
    /// Erases the line if one is shown, before a message or the summary is written.
    void Clear();
    /// Erases the line before a record goes to standard output, when that is a terminal too;
    /// records into a pipe or a file leave the line alone.
    void ClearBeforeOutput() {
        if (m_bOutputIsTerminal)
            Clear();
    }

    /// `text` as the line shows it: every control character escaped (`EscapeForTerminal`),
    /// cut to fewer than `nColumns` columns (a wide character counts two, a combining one
    /// none), so that the cursor never moves to the next line.
    [[nodiscard]] static std::string Fit(std::string_view text, std::size_t nColumns);

private:
    std::FILE* m_pStream; // not owned
    bool m_bEnabled;
    bool m_bOutputIsTerminal;
    bool m_bShown = false;
    /// The text of the line shown, as fitted.
    std::string m_strShown;
    std::chrono::steady_clock::time_point m_lastShown{};
};
