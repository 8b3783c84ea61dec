#include "cli/TerminalProgress.h"

#include "cli/ResultWriter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <utf8proc.h>

namespace {
/// The width taken when the terminal does not say.
constexpr std::size_t DefaultColumns = 80;
} // namespace

CTerminalProgress::CTerminalProgress(std::FILE* pStream, bool bEnabled)
    : m_pStream(pStream), m_bEnabled(bEnabled), m_bOutputIsTerminal(isatty(STDOUT_FILENO) == 1) {}

bool CTerminalProgress::WantedOn(std::FILE* pStream, bool bQuiet) {
    return !bQuiet && isatty(fileno(pStream)) == 1;
}

void CTerminalProgress::Show(std::string_view text, bool bNow) {
    if (!m_bEnabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!bNow && now - m_lastShown < ShowInterval)
        return;
    m_lastShown = now;
    winsize size{};
    const std::size_t nColumns = ioctl(fileno(m_pStream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0
                                     ? size.ws_col
                                     : DefaultColumns;
    std::string fitted = Fit(text, nColumns);
    // The same line again would only flicker.
    if (m_bShown && fitted == m_strShown)
        return;
    const std::string line = "\r" + fitted + "\033[K";
    std::fputs(line.c_str(), m_pStream);
    m_strShown = std::move(fitted);
    std::fflush(m_pStream);
    m_bShown = true;
}

void CTerminalProgress::Clear() {
    if (!m_bShown)
        return;
    std::fputs("\r\033[K", m_pStream);
    std::fflush(m_pStream);
    m_bShown = false;
}

std::string CTerminalProgress::Fit(std::string_view text, std::size_t nColumns) {
    std::string escaped = EscapeForTerminal(text);
    // The last column is left free: a terminal that wraps on it would move the line down.
    const std::size_t nRoom = nColumns > 1 ? nColumns - 1 : 0;
    std::size_t nUsed = 0;
    std::size_t nAt = 0;
    while (nAt < escaped.size()) {
        utf8proc_int32_t nCode = 0;
        const auto nLength =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(escaped.data() + nAt),
                             static_cast<utf8proc_ssize_t>(escaped.size() - nAt), &nCode);
        // The escaping leaves valid UTF-8 only; a byte that is not would count one column.
        const std::size_t nBytes = nLength > 0 ? static_cast<std::size_t>(nLength) : 1;
        const int nWidth = nLength > 0 ? utf8proc_charwidth(nCode) : 1;
        const std::size_t nColumnsOf = nWidth > 0 ? static_cast<std::size_t>(nWidth) : 0;
        if (nUsed + nColumnsOf > nRoom)
            break;
        nUsed += nColumnsOf;
        nAt += nBytes;
    }
    escaped.resize(nAt);
    return escaped;
}
