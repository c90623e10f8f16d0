#pragma once
// An X server of the test's own, made the process's display, with GLFW started on it. Each test
// runs in a process of its own, so setting DISPLAY here touches no other test.

#include <cstdlib>
#include <memory>
#include <string>

#include <GLFW/glfw3.h>

#include "support/x_screen.hpp"
#include "support/xvfb.hpp"

namespace orlavin::test {

class OwnDisplay {
public:
    explicit OwnDisplay(const std::string& geometry = "1280x1024x24") {
        if (!have_tool("Xvfb")) {
            why_not_ = "Xvfb is needed (scripts/setup.sh --test installs it)";
            return;
        }
        server_ = std::make_unique<XvfbServer>(geometry);
        if (server_->display().empty()) {
            why_not_ = "Xvfb did not start";
            return;
        }
        setenv("DISPLAY", server_->display().c_str(), 1);
        // GTK started by a test asks neither the desktop's accessibility bus nor its session
        // bus: there is nothing at this address.
        setenv("NO_AT_BRIDGE", "1", 1);
        glfw_ = glfwInit() == GLFW_TRUE;
        if (!glfw_) {
            why_not_ = "GLFW does not start on " + server_->display();
        }
    }
    ~OwnDisplay() {
        if (glfw_) {
            glfwTerminate();
        }
    }
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    // Empty when the display is there and GLFW runs on it.
    const std::string& why_not() const { return why_not_; }
    const std::string& name() const { return server_->display(); }

private:
    std::unique_ptr<XvfbServer> server_;
    bool glfw_ = false;
    std::string why_not_;
};

// The display for a test that starts GTK: GTK ends the process when its display goes away, so
// this one lasts until the process ends, after the GLib loop thread (started later, so stopped
// first) has let go of it.
inline OwnDisplay& display_for_gtk() {
    static OwnDisplay display;
    return display;
}

} // namespace orlavin::test
