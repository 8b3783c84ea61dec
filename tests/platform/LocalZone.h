#pragma once

#include "support/Environment.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace TovTest {

/// Puts the process in the time zone `zone` (a name of the time-zone database, or a POSIX
/// rule such as "UTC0") while the object lives, and back in the one it had after, with
/// `tzset` both times so that `localtime_r` sees the change.
class CLocalZone {
public:
    explicit CLocalZone(const std::string& zone) : m_environment({{"TZ", zone}}) { tzset(); }

    /// False when `zone` names a zone whose file the database on this machine lacks (package
    /// tzdata): the C library would then quietly use UTC. A POSIX rule ("UTC0",
    /// "CET-1CEST,M3.5.0,M10.5.0/3") needs no file; it is told by its digits.
    [[nodiscard]] static bool IsAvailable(const std::string& zone) {
        for (const char c : zone)
            if (std::isdigit(static_cast<unsigned char>(c)))
                return true;
        const char* pszFolder = std::getenv("TZDIR");
        const std::filesystem::path folder = pszFolder ? pszFolder : "/usr/share/zoneinfo";
        std::error_code error;
        return std::filesystem::is_regular_file(folder / zone, error);
    }

private:
    /// Declared first so that it goes last: after `m_environment` has put the old `TZ` back.
    struct CResetOnExit {
        CResetOnExit() = default;
        CResetOnExit(const CResetOnExit&) = delete;
        CResetOnExit& operator=(const CResetOnExit&) = delete;
        ~CResetOnExit() { tzset(); }
    } m_resetOnExit;
    CEnvironment m_environment;
};

} // namespace TovTest
