#pragma once
// Icons compiled into the program: GL textures for the UI icons, and the window
// icon in the form GLFW takes. Textures are made and freed on the GUI thread (GL context current).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "platform/image.hpp"
#include "platform/result.hpp"

namespace orlavin::ui {

// 8-bit RGBA pixels, rows top to bottom: the platform layer decodes them.
using Image = platform::Image;

// A GL texture; deleted with its owner.
class Texture {
public:
    Texture() = default;
    Texture(std::string name, unsigned id, int width, int height)
        : name_(std::move(name)), id_(id), width_(width), height_(height) {}
    ~Texture();
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    ImTextureID imgui_id() const;
    const std::string& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::string name_;
    unsigned id_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// Counts texture uploads since the start (icons, the font atlas): a window that skips frames
// whose draw data is unchanged renders again when it moved, since a new texture may reuse
// the id of a deleted one with other pixels. Any thread may read it; GUI thread uploads.
std::uint64_t texture_generation();
// Called by every upload of texture pixels outside load_embedded_icon (the font atlas).
void note_texture_upload();

// Decodes embedded PNG bytes and uploads them as a texture: linear filtering both ways, edges
// clamped, no mipmaps. A decode failure is a build fault and ends the program.
Texture load_embedded_icon(std::string_view name, std::span<const unsigned char> png);

// The status-bar and footer icons, and the capture-driver answer the driver icon shows.
struct UiIcons {
    Texture remote_offline;
    Texture capture_driver;
    Texture graph_toggle;
    bool capture_driver_installed = false;
};

// Loads the three icons, the driver picture by `capture_driver_installed` (asked once by the
// caller), in the order remote offline, capture driver, graph toggle.
UiIcons load_ui_icons(bool capture_driver_installed);

// The application logo decoded for the window shell, anew at every call; a decode failure ends
// the program.
Image app_icon();

// Embedded paths of the pictures.
inline constexpr std::string_view remote_offline_png = "icons/remote_offline.png";
inline constexpr std::string_view capture_driver_present_png = "icons/capture_driver_present.png";
inline constexpr std::string_view capture_driver_missing_png = "icons/capture_driver_missing.png";
inline constexpr std::string_view graph_toggle_png = "icons/graph_toggle.png";
inline constexpr std::string_view app_icon_png = "icons/orlavin.png";

} // namespace orlavin::ui
