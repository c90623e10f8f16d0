/*
 * Decodes pictures embedded in the program, uploads the UI ones as GL textures with a single owner
 * each, and hands the window logo out as plain pixels. Uploads made here or reported from
 * elsewhere raise one counter, whose value tells readers that texture contents may have changed.
 */
#include "ui/icons.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <GL/gl.h>

#include "assets/assets.hpp"

namespace orlavin::ui {

namespace {

std::atomic<std::uint64_t> texture_uploads{0};

[[noreturn]] void build_fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "Orlavin: %s: %s\n", what, detail.c_str());
    std::abort();
}

} // namespace

std::uint64_t texture_generation() {
    return texture_uploads.load(std::memory_order_relaxed);
}

void note_texture_upload() {
    texture_uploads.fetch_add(1, std::memory_order_relaxed);
}

Texture::~Texture() {
    // Id 0 stands for no texture: a default-made object, or one whose id a move has taken.
    if (id_ != 0) {
        const GLuint id = id_;
        glDeleteTextures(1, &id);
    }
}

Texture::Texture(Texture&& other) noexcept
    : name_(std::move(other.name_)), id_(std::exchange(other.id_, 0)), width_(other.width_),
      height_(other.height_) {}

Texture& Texture::operator=(Texture&& other) noexcept {
    if (this != &other) {
        // Takes the old texture out of this object, so that it is deleted at the end of this
        // block. Without the self check above, moving an object onto itself would delete its own
        // texture.
        Texture dropped(std::move(*this));
        name_ = std::move(other.name_);
        id_ = std::exchange(other.id_, 0);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

ImTextureID Texture::imgui_id() const {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id_));
}

Texture load_embedded_icon(std::string_view name, std::span<const unsigned char> png) {
    auto image = platform::decode_image(png);
    if (!image) {
        build_fault("embedded UI icon", image.error());
    }
    // The binding found here is put back after the upload, so callers keep the texture they had
    // bound.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // GL's default minifying filter reads mipmaps; with none uploaded, the texture would be
    // incomplete without this setting.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // RGBA rows are always a multiple of 4 bytes (3 pixels take 12), so this alignment adds no
    // padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image->width, image->height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image->rgba.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    note_texture_upload();
    return Texture(std::string(name), id, image->width, image->height);
}

UiIcons load_ui_icons(bool capture_driver_installed) {
    UiIcons icons;
    icons.remote_offline = load_embedded_icon("remote offline", assets::find(remote_offline_png));
    icons.capture_driver = load_embedded_icon(
        "capture driver", assets::find(capture_driver_installed ? capture_driver_present_png
                                                                : capture_driver_missing_png));
    icons.graph_toggle = load_embedded_icon("graph toggle", assets::find(graph_toggle_png));
    icons.capture_driver_installed = capture_driver_installed;
    return icons;
}

Image app_icon() {
    auto image = platform::decode_image(assets::find(app_icon_png));
    if (!image) {
        build_fault("embedded app icon", image.error());
    }
    return std::move(image).value();
}

} // namespace orlavin::ui
