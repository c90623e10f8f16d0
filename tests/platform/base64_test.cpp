/*
 * Pins decode_base64 to one accepted spelling for each byte string, with tables of inputs and the
 * exact result or error text. Any change to an error's wording or to the order of the checks shows
 * up here.
 */
#include <gtest/gtest.h>

#include "platform/base64.hpp"

using namespace orlavin::platform;

TEST(Base64, DecodesTheStandardAlphabetWithPadding) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    // "+/+/" is 62, 63, 62, 63, whose 24 bits regroup to fb ff bf. The last row gives its length
    // because a plain literal would end at the zero byte.
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAE=", std::string("\x00\x01", 2)},
    };
    for (const Case& c : cases) {
        Result<std::string> decoded = decode_base64(c.text);
        ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error();
        EXPECT_EQ(*decoded, c.bytes) << c.text;
    }
}

TEST(Base64, RefusesEverythingButTheOneCanonicalForm) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The length is checked first: the nine characters with a newline report the length, not
    // offset 4. Offsets count bytes from 0. In "Zh==" the h is 33, binary 100001; only its top two
    // bits belong to the byte, so the low four must be zero, as in "Zg==".
    const Case cases[] = {
        {"Zg", "Invalid Base64: the length is not a multiple of 4."},
        {"Zm9vY", "Invalid Base64: the length is not a multiple of 4."},
        {"Zg=", "Invalid Base64: the length is not a multiple of 4."},
        {"Z===", "Invalid Base64: unexpected character at offset 1."},
        {"====", "Invalid Base64: unexpected character at offset 0."},
        {"Zg==Zg==", "Invalid Base64: unexpected character at offset 2."},
        {"Zm 9", "Invalid Base64: unexpected character at offset 2."},
        {"Zm9v\nYmFy", "Invalid Base64: the length is not a multiple of 4."},
        {"Zm9-", "Invalid Base64: unexpected character at offset 3."}, // URL alphabet
        {"Zm9_", "Invalid Base64: unexpected character at offset 3."},
        {"Zh==", "Invalid Base64: the last character before the padding has extra bits set."},
        {"Zm9=", "Invalid Base64: the last character before the padding has extra bits set."},
        {"Zm\xC3\xA9", "Invalid Base64: unexpected character at offset 2."},
    };
    for (const Case& c : cases) {
        Result<std::string> decoded = decode_base64(c.text);
        ASSERT_FALSE(decoded.ok()) << c.text;
        EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
}
