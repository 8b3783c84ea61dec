#include "platform/Numbers.h"

#include <limits>

std::string FormatByteCount(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string result;
    result.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            result += ' ';
        result += digits[i];
    }
    return result;
}

std::int64_t ParseAtol(std::string_view text) {
    std::size_t i = 0;
    // The blanks isspace() knows in the C locale.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool bNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        bNegative = text[i] == '-';
        ++i;
    }
    // Accumulate the magnitude as unsigned so that INT64_MIN itself is reachable.
    constexpr std::uint64_t nLimitPositive = std::numeric_limits<std::int64_t>::max();
    const std::uint64_t nLimit = bNegative ? nLimitPositive + 1 : nLimitPositive;
    std::uint64_t nValue = 0;
    bool bSaturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto nDigit = static_cast<std::uint64_t>(text[i] - '0');
        if (bSaturated || nValue > (nLimit - nDigit) / 10) {
            bSaturated = true;
            continue;
        }
        nValue = nValue * 10 + nDigit;
    }
    if (bSaturated)
        nValue = nLimit;
    if (bNegative)
        return nValue == nLimitPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(nValue);
    return static_cast<std::int64_t>(nValue);
}
