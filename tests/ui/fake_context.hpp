/*
 * Repaint requests and copied text land in public fields that a test can read afterwards, while
 * the calls that move, show, hide, focus or close a window do nothing. It reports that drawing is
 * possible and that nobody asked to close.
 */
#pragma once
// A window shell without a window, for drawing tests: it records what the drawing asks for.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "windows/gui_context.hpp"

namespace orlavin::test {

class FakeContext : public windows::GuiContext {
public:
    void request_repaint() override { ++repaints; }
    void request_repaint_after(std::chrono::milliseconds delay) override { repaint_after = delay; }
    const std::vector<std::string>& arguments() const override { return arguments_; }
    bool close_requested() const override { return false; }
    void cancel_close() override {}
    void close_window() override {}
    std::optional<std::array<float, 2>> window_position() const override { return {}; }
    void set_window_position(std::array<float, 2>) override {}
    void hide_window() override {}
    void show_window() override {}
    void focus_window() override {}
    void set_clipboard_text(const std::string& text) override { clipboard = text; }
    bool can_draw() const override { return true; }

    int repaints = 0;
    // Holds the latest delay only, as each request overwrites the one before; empty until the
    // first request.
    std::optional<std::chrono::milliseconds> repaint_after;
    // Empty means nothing was copied, which differs from an empty string that was copied.
    std::optional<std::string> clipboard;

private:
    std::vector<std::string> arguments_;
};

} // namespace orlavin::test
