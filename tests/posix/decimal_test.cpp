// Numbers written by programs for programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "posix/decimal.h"

namespace kovira {
namespace {

// What this shows: digits only, the whole text, within the type; nothing else is a number.
TEST(Decimal, DigitsOnlyWithinTheType) {
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"0", 0},           {"7", 7},         {"007", 7},        {"2147483647", 2147483647},
        {"2147483648", {}}, {"", {}},         {"-1", {}},        {"+1", {}},
        {" 1", {}},         {"1 ", {}},       {"1x", {}},        {"0x10", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDecimal<int>(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(parseDecimal<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parseDecimal<std::uint64_t>("18446744073709551616"), std::nullopt);
}

}  // namespace
}  // namespace kovira
