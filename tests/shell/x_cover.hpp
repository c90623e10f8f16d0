#pragma once
// A window of the test's own over part of the screen for a moment (without Xlib's macros in
// the test files): what it covered is exposed when it goes, as when a menu or another
// program's window closes over a window.

#include <string>

namespace orlavin::test {

// An override-redirect window at (x, y) of width x height on `display`, mapped for 300 ms and
// then destroyed; false when the display cannot be opened.
bool cover_for_a_moment(const std::string& display, int x, int y, int width, int height);

} // namespace orlavin::test
