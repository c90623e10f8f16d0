#pragma once
// The test's own connection to its X server, to see and close the program's window as a window
// manager would. Kept apart because Xlib's headers define macros (None, Bool) that clash with
// GoogleTest's names.

#include <string>

namespace orlavin::test {

class XPeer {
public:
    explicit XPeer(const std::string& display);
    ~XPeer();
    XPeer(const XPeer&) = delete;
    XPeer& operator=(const XPeer&) = delete;
    bool ok() const { return display_ != nullptr; }

    // The top-level window titled `title`, or 0.
    unsigned long find(const std::string& title);
    // Whether the window is mapped and viewable.
    bool mapped(unsigned long window);
    // What a window manager sends when the user clicks the window's close button.
    void ask_to_close(unsigned long window);

private:
    void* display_;
};

} // namespace orlavin::test
