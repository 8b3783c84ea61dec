#include "platform/MemoryInfo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// The budget of a run is a share of what /proc/meminfo says is available: read it exactly, and
// take nothing for a line that is not what the kernel writes.
TEST(MemoryInfo, ReadsMemAvailableInBytes) {
    const struct {
        const char* name;
        std::string text;
        std::optional<std::uint64_t> nBytes;
    } cases[] = {
        {"as the kernel writes it",
         "MemTotal:       16314712 kB\nMemFree:         1036400 kB\nMemAvailable:    9031220 kB\n"
         "Buffers:          402612 kB\n",
         9031220ULL * 1024},
        {"the last line, without its end", "MemFree: 1 kB\nMemAvailable: 12 kB", 12ULL * 1024},
        {"an old kernel without the line", "MemTotal: 100 kB\nMemFree: 50 kB\n", std::nullopt},
        {"a similar name is not it", "XMemAvailable: 5 kB\n", std::nullopt},
        {"no unit", "MemAvailable: 5\n", std::nullopt},
        {"not a number", "MemAvailable: lots kB\n", std::nullopt},
        {"too large for bytes", "MemAvailable: 99999999999999999999 kB\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseMemAvailable(c.text), c.nBytes);
    }
    // This machine has some memory available, whichever way it is read.
    const std::optional<std::uint64_t> nAvailable = AvailableMemoryBytes();
    ASSERT_TRUE(nAvailable.has_value());
    EXPECT_GT(*nAvailable, 0u);
}
