#include "platform/MemoryInfo.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo) {
    constexpr std::string_view Key = "MemAvailable:";
    std::size_t nAt = 0;
    while (nAt < meminfo.size()) {
        const std::size_t nEnd = std::min(meminfo.find('\n', nAt), meminfo.size());
        std::string_view line = meminfo.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        if (!line.starts_with(Key))
            continue;
        line.remove_prefix(Key.size());
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        std::uint64_t nKiB = 0;
        const auto [pEnd, error] = std::from_chars(line.data(), line.data() + line.size(), nKiB);
        if (error != std::errc() || std::string_view(pEnd, line.data() + line.size()) != " kB" ||
            nKiB > UINT64_MAX / 1024)
            return std::nullopt;
        return nKiB * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> AvailableMemoryBytes() {
    std::ifstream file("/proc/meminfo");
    if (file) {
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        if (const auto nBytes = ParseMemAvailable(text))
            return nBytes;
    }
    const long nPages = sysconf(_SC_AVPHYS_PAGES);
    const long nPageSize = sysconf(_SC_PAGESIZE);
    if (nPages <= 0 || nPageSize <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(nPages) * static_cast<std::uint64_t>(nPageSize);
}
