#pragma once
// Strict Base64 decoding (standard alphabet, padding required), for bytes a browser posts.
// Pure function, any thread.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orlavin::platform {

// The bytes of `text` in the standard Base64 alphabet with its padding: the length is a
// multiple of 4, '=' appears only as the last one or two characters, nothing else (no blank,
// no line break) is allowed, and the bits a last character carries beyond the data are zero,
// so that every byte string has exactly one accepted form.
Result<std::string> decode_base64(std::string_view text);

} // namespace orlavin::platform
