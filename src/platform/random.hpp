#pragma once
// The system's random source (getrandom), for values that must not be guessed.

#include <cstdint>
#include <span>

namespace orlavin::platform {

// Fills `bytes` from the system's random source; blocks only until the source is seeded.
void random_bytes(std::span<std::uint8_t> bytes);

} // namespace orlavin::platform
