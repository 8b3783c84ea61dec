#include "platform/Numbers.h"

#include <gtest/gtest.h>

#include <limits>

struct CByteCountCase {
    std::uint64_t n;
    const char* text;
};

TEST(FormatByteCount, GroupsOfThreeFromTheRight) {
    const CByteCountCase cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1 000"},
        {123456, "123 456"},
        {1234567, "1 234 567"},
        {5000000000ULL, "5 000 000 000"},
        {std::numeric_limits<std::uint64_t>::max(), "18 446 744 073 709 551 615"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatByteCount(c.n), c.text) << c.n;
}

struct CAtolCase {
    const char* text;
    std::int64_t n;
};

TEST(ParseAtol, FollowsTheAtolRule) {
    const CAtolCase cases[] = {
        {"", 0},
        {"abc", 0},
        {"  42", 42},
        {"\t\n+7x", 7},
        {"-15", -15},
        {"12 34", 12},
        {"5000000000", 5000000000LL},
        {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-99999999999999999999999", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"- 5", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseAtol(c.text), c.n) << '"' << c.text << '"';
}
