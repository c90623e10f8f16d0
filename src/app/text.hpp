#pragma once
// Small text helpers of the desktop.

#include <string_view>

namespace orlavin::app {

// `text` without Unicode white space at either end (UTF-8).
std::string_view trim_space(std::string_view text);

} // namespace orlavin::app
