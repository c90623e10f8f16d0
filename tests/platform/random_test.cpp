#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/random.hpp"

using namespace orlavin::platform;

TEST(HexLower, TwoLowerCaseDigitsPerByte) {
    EXPECT_EQ(hex_lower(std::vector<std::uint8_t>{}), "");
    EXPECT_EQ(hex_lower(std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff, 0x5c}), "000fa0ff5c");
}

TEST(RandomHex, LengthAlphabetAndNoRepeats) {
    std::set<std::string> seen;
    for (std::size_t n : {0u, 1u, 16u, 32u}) {
        Result<std::string> text = random_hex(n);
        ASSERT_TRUE(text.ok());
        ASSERT_EQ(text->size(), 2 * n);
        EXPECT_EQ(text->find_first_not_of("0123456789abcdef"), std::string::npos) << *text;
    }
    for (int i = 0; i < 100; ++i) {
        seen.insert(random_hex(32).value());
    }
    EXPECT_EQ(seen.size(), 100u);
}
