#pragma once
// An X server of a test's own: Xvfb picks a free display itself and tells its number once it
// accepts clients (-displayfd), so tests running side by side never share one.

#include <string>

#include <sys/types.h>

namespace orlavin::test {

class XvfbServer {
public:
    // One screen of `geometry` (WIDTHxHEIGHTxDEPTH). Stopped with its owner.
    explicit XvfbServer(const std::string& geometry);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

} // namespace orlavin::test
