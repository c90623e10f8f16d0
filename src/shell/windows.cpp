#include "shell/windows.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "platform/gtk/glib_loop.hpp"
#include "platform/gtk/selection.hpp"
#include "shell/draw_record.hpp"
#include "shell/test_run.hpp"
#include "shell/x11_window.hpp"
#include "ui/fonts.hpp"
#include "ui/icons.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace orlavin::shell {

// A window with the GUI context its input goes to and the scale its frames are drawn at.
struct DesktopWindows::Slot {
    GLFWwindow* window = nullptr;
    ImGuiContext* context = nullptr;
    float ui_scale = 1.0f; // pixels per point
    bool wants_text_input = false;
    double caret_change = 0.5; // seconds until the caret of its field shows or hides next
    DrawRecord shown;          // what its last render put on screen
    // Under Mesa's software renderer the window is never swapped: its back buffer keeps the
    // picture, a frame renders only the part that changed and shows that part alone.
    bool present_parts = false;
    // Keys pressed since the last frame began, and releases of such keys held back until a
    // frame has seen the press: the toolkit reads key states, not events, so a press and its
    // release between two frames (xdotool's 12 ms, a fast typist) would otherwise be lost.
    std::vector<int> unseen_presses;
    struct Release {
        int key;
        int scancode;
        int mods;
    };
    std::vector<Release> held_releases;
    bool released_after_frame = false;
};

namespace {

using Slot = DesktopWindows::Slot;

constexpr const char* glsl_version = "#version 130";

// Makes the context of the window an event came from current while imgui's GLFW backend takes
// the event, then puts back the one that was current.
class RoutedTo {
public:
    explicit RoutedTo(GLFWwindow* window) : previous_(ImGui::GetCurrentContext()) {
        if (auto* slot = static_cast<Slot*>(glfwGetWindowUserPointer(window))) {
            ImGui::SetCurrentContext(slot->context);
            routed_ = true;
        }
    }
    ~RoutedTo() { ImGui::SetCurrentContext(previous_); }
    RoutedTo(const RoutedTo&) = delete;
    RoutedTo& operator=(const RoutedTo&) = delete;
    explicit operator bool() const { return routed_; }

private:
    ImGuiContext* previous_;
    bool routed_ = false;
};

void on_focus(GLFWwindow* window, int focused) {
    if (RoutedTo routed{window}) {
        ImGui_ImplGlfw_WindowFocusCallback(window, focused);
    }
}
void on_cursor_enter(GLFWwindow* window, int entered) {
    if (RoutedTo routed{window}) {
        ImGui_ImplGlfw_CursorEnterCallback(window, entered);
    }
}
void on_mouse_button(GLFWwindow* window, int button, int action, int mods) {
    if (RoutedTo routed{window}) {
        ImGui_ImplGlfw_MouseButtonCallback(window, button, action, mods);
    }
}
void on_scroll(GLFWwindow* window, double x, double y) {
    if (RoutedTo routed{window}) {
        ImGui_ImplGlfw_ScrollCallback(window, x, y);
    }
}
void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    auto* slot = static_cast<Slot*>(glfwGetWindowUserPointer(window));
    if (slot != nullptr) {
        std::vector<int>& unseen = slot->unseen_presses;
        if (action == GLFW_PRESS && std::find(unseen.begin(), unseen.end(), key) == unseen.end()) {
            unseen.push_back(key);
        } else if (action == GLFW_RELEASE &&
                   std::find(unseen.begin(), unseen.end(), key) != unseen.end()) {
            slot->held_releases.push_back({key, scancode, mods});
            return;
        }
    }
    if (RoutedTo routed{window}) {
        ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
    }
}

// The window's pixels are gone or of another size: its next frame renders even if it draws
// what the last one drew.
void on_lost_pixels(GLFWwindow* window) {
    if (auto* slot = static_cast<Slot*>(glfwGetWindowUserPointer(window))) {
        slot->shown.forget();
    }
}
void on_refresh(GLFWwindow* window) {
    on_lost_pixels(window);
}
void on_framebuffer_size(GLFWwindow* window, int, int) {
    on_lost_pixels(window);
}
void on_char(GLFWwindow* window, unsigned int c) {
    if (RoutedTo routed{window}) {
        ImGui_ImplGlfw_CharCallback(window, c);
    }
}

// Ctrl+C in a field or an output view: the same incremental clipboard as "Copy Output".
void set_imgui_clipboard(void* user_data, const char* text) {
    if (!platform::offer_selection_text(platform::glib_loop(), platform::Selection::Clipboard,
                                        text)) {
        glfwSetClipboardString(static_cast<GLFWwindow*>(user_data), text);
    }
}

void route_callbacks(Slot& slot) {
    glfwSetWindowUserPointer(slot.window, &slot);
    glfwSetWindowFocusCallback(slot.window, on_focus);
    glfwSetCursorEnterCallback(slot.window, on_cursor_enter);
    glfwSetMouseButtonCallback(slot.window, on_mouse_button);
    glfwSetScrollCallback(slot.window, on_scroll);
    glfwSetKeyCallback(slot.window, on_key);
    glfwSetCharCallback(slot.window, on_char);
    glfwSetWindowRefreshCallback(slot.window, on_refresh);
    glfwSetFramebufferSizeCallback(slot.window, on_framebuffer_size);
}

std::optional<MonitorMetrics> measure(GLFWmonitor* monitor) {
    if (monitor == nullptr) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &width, &height);
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    float scale_x = 1;
    float scale_y = 1;
    glfwGetMonitorContentScale(monitor, &scale_x, &scale_y);
    MonitorMetrics metrics;
    metrics.work_left = static_cast<float>(x);
    metrics.work_top = static_cast<float>(y);
    metrics.work_right = static_cast<float>(x + width);
    metrics.work_bottom = static_cast<float>(y + height);
    metrics.scale = scale_x > 0 ? scale_x : 1;
    // The window manager's frame is only known once a window exists: 0 before that.
    return metrics;
}

int pixels(float points, float scale) {
    return static_cast<int>(std::lround(points * scale));
}

// Fits a created (still hidden) window to the monitor: size, minimum size and centred
// position. The window manager's frame, where it tells it, takes part; GLFW positions the
// content, so the frame's left and top are added to the outer position.
WindowFit fit_window(GLFWwindow* window, std::optional<MonitorMetrics> monitor,
                     std::array<float, 2> inner, std::array<float, 2> minimum,
                     std::optional<float> fixed_zoom) {
    int frame_left = 0;
    int frame_top = 0;
    int frame_right = 0;
    int frame_bottom = 0;
    glfwGetWindowFrameSize(window, &frame_left, &frame_top, &frame_right, &frame_bottom);
    if (monitor) {
        monitor->frame_width = static_cast<float>(frame_left + frame_right);
        monitor->frame_height = static_cast<float>(frame_top + frame_bottom);
    }
    const WindowFit fit = fit_to_monitor(monitor, inner, minimum, fixed_zoom);
    // Sizes are in points at the fixed zoom, or in logical pixels without one.
    const float scale = (monitor ? monitor->scale : 1.0f) * fixed_zoom.value_or(1.0f);
    glfwSetWindowSize(window, pixels(fit.inner[0], scale), pixels(fit.inner[1], scale));
    glfwSetWindowSizeLimits(window, pixels(fit.minimum[0], scale), pixels(fit.minimum[1], scale),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (fit.position) {
        glfwSetWindowPos(window, pixels((*fit.position)[0], scale) + frame_left,
                         pixels((*fit.position)[1], scale) + frame_top);
    }
    return fit;
}

// A hidden window with an OpenGL 3.0 context, sharing `share`'s objects when given.
GLFWwindow* make_window(std::array<float, 2> inner, float scale, const std::string& title,
                        GLFWwindow* share) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    return glfwCreateWindow(pixels(inner[0], scale), pixels(inner[1], scale), title.c_str(),
                            nullptr, share);
}

void set_icon(GLFWwindow* window) {
    if (ui::Image icon = ui::app_icon(); icon.width > 0) {
        GLFWimage image{icon.width, icon.height, icon.rgba.data()};
        glfwSetWindowIcon(window, 1, &image);
    }
}

// The toolkit lays out in points: the display is the window's size divided by the UI scale,
// the framebuffer scale grows by it, and the mouse (read in pixels) shrinks by it.
// The toolkit's caret is shown for the first 0.8 s of every 1.2 s of its blink clock (it
// starts over at each key): the next frame that changes it is due at the next edge.
double next_caret_change(const ImGuiContext& g) {
    constexpr double period = 1.2;
    constexpr double shown = 0.8;
    const double clock = g.InputTextState.CursorAnim;
    if (!g.IO.ConfigInputTextCursorBlink || clock <= 0.0) {
        return shown;
    }
    const double phase = std::fmod(clock, period);
    // A little past the edge, so that the frame sees the caret already changed.
    return (phase < shown ? shown - phase : period - phase) + 0.005;
}

void scale_frame(ImGuiIO& io, float ui_scale) {
    if (ui_scale == 1.0f || ui_scale <= 0.0f) {
        return;
    }
    io.DisplaySize.x /= ui_scale;
    io.DisplaySize.y /= ui_scale;
    io.DisplayFramebufferScale.x *= ui_scale;
    io.DisplayFramebufferScale.y *= ui_scale;
    if (io.MousePos.x > -FLT_MAX && io.MousePos.y > -FLT_MAX) {
        io.MousePos.x /= ui_scale;
        io.MousePos.y /= ui_scale;
    }
}

// A rectangle of framebuffer pixels, (x, y) its top-left corner.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The framebuffer pixels the changed parts cover, with a margin for the rasteriser's
// rounding; the whole framebuffer when the parts are most of it or many, or when the pixel
// scale is not a whole number (clip rectangles then fall between pixels, and a render in parts
// could leave seams).
std::vector<PixelRect> parts_to_render(const ImDrawData& data, const std::vector<DrawRect>& rects,
                                       int width, int height) {
    const std::vector<PixelRect> whole{{0, 0, width, height}};
    const ImVec2 scale = data.FramebufferScale;
    constexpr std::size_t most_parts = 4;
    if (scale.x != std::floor(scale.x) || scale.y != std::floor(scale.y) || scale.x < 1 ||
        scale.y < 1 || rects.size() > most_parts) {
        return whole;
    }
    constexpr int margin = 2;
    const auto pixel = [](float at, float origin, float by, bool up) {
        const float value = (at - origin) * by;
        return static_cast<int>(up ? std::ceil(value) : std::floor(value));
    };
    std::vector<PixelRect> parts;
    long area = 0;
    for (const DrawRect& rect : rects) {
        const int x0 = std::max(pixel(rect.x0, data.DisplayPos.x, scale.x, false) - margin, 0);
        const int y0 = std::max(pixel(rect.y0, data.DisplayPos.y, scale.y, false) - margin, 0);
        const int x1 = std::min(pixel(rect.x1, data.DisplayPos.x, scale.x, true) + margin, width);
        const int y1 = std::min(pixel(rect.y1, data.DisplayPos.y, scale.y, true) + margin, height);
        if (x1 > x0 && y1 > y0) {
            parts.push_back({x0, y0, x1 - x0, y1 - y0});
            area += static_cast<long>(x1 - x0) * (y1 - y0);
        }
    }
    if (parts.empty() || area * 2 > static_cast<long>(width) * height) {
        return whole;
    }
    return parts;
}

// Renders the draw data inside `part` only, over what the back buffer holds; `clips` are the
// commands' own clip rectangles, in order.
void render_part(ImDrawData& data, const std::vector<ImVec4>& clips, const PixelRect& part,
                 int height) {
    const ImVec2 scale = data.FramebufferScale;
    const ImVec4 bounds(data.DisplayPos.x + static_cast<float>(part.x) / scale.x,
                        data.DisplayPos.y + static_cast<float>(part.y) / scale.y,
                        data.DisplayPos.x + static_cast<float>(part.x + part.width) / scale.x,
                        data.DisplayPos.y + static_cast<float>(part.y + part.height) / scale.y);
    std::size_t next = 0;
    for (int i = 0; i < data.CmdListsCount; ++i) {
        for (ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
            const ImVec4& own = clips[next++];
            cmd.ClipRect = ImVec4(std::max(own.x, bounds.x), std::max(own.y, bounds.y),
                                  std::min(own.z, bounds.z), std::min(own.w, bounds.w));
        }
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(part.x, height - part.y - part.height, part.width, part.height);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    glDisable(GL_SCISSOR_TEST);
}

// Whether the current context is Mesa's software renderer, whose back buffer is an image in
// this process: rendering and showing a part of it costs that part, not the window.
bool software_renderer() {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer == nullptr) {
        return false;
    }
    const std::string name(renderer);
    return name.starts_with("llvmpipe") || name.starts_with("softpipe");
}

// Releases held back during the frame that saw their presses reach the toolkit now, so that
// the next frame sees them.
void release_held_keys(Slot& slot) {
    slot.unseen_presses.clear();
    if (slot.held_releases.empty()) {
        return;
    }
    for (const Slot::Release& release : slot.held_releases) {
        ImGui_ImplGlfw_KeyCallback(slot.window, release.key, release.scancode, GLFW_RELEASE,
                                   release.mods);
    }
    slot.held_releases.clear();
    slot.released_after_frame = true;
}

bool draw_in(Slot& slot, const std::function<void()>& draw) {
    ImGui::SetCurrentContext(slot.context);
    glfwMakeContextCurrent(slot.window);
    ImGuiIO& io = ImGui::GetIO();
    // The backend uploads the font atlas in this frame when it has no texture for it (first
    // frame, atlas rebuilt): the windows must not keep pictures drawn with the old one.
    if (io.Fonts->TexID == ImTextureID{}) {
        ui::note_texture_upload();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    scale_frame(io, slot.ui_scale);
    ui::continue_tabbing_from_focus();
    ImGui::NewFrame();
    draw();
    slot.wants_text_input = io.WantTextInput;
    slot.caret_change = next_caret_change(*ImGui::GetCurrentContext());
    ImGui::Render();
    release_held_keys(slot);
    // A frame that met characters the atlas lacks would show them as the fallback glyph: the
    // next frame, right after the atlas is built again, shows them instead, and the screen
    // keeps the recorded picture until then.
    const ui::FontLibrary* fonts = ui::current_font_library();
    if (fonts != nullptr && fonts->coverage().has_pending()) {
        return false;
    }
    // A window hidden to the tray or minimised still runs its frames but shows nothing; a swap
    // on an unmapped window may wait for a refresh that never comes.
    if (glfwGetWindowAttrib(slot.window, GLFW_VISIBLE) == 0 ||
        glfwGetWindowAttrib(slot.window, GLFW_ICONIFIED) != 0) {
        slot.shown.forget();
        return false;
    }
    ImDrawData& data = *ImGui::GetDrawData();
    const DrawChange change = slot.shown.change_from_last(data, ui::texture_generation());
    // The picture on screen is still right: no render, no swap.
    if (change.kind == DrawChange::Kind::None) {
        return false;
    }
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(slot.window, &width, &height);
    glViewport(0, 0, width, height);
    // The clear is the panels' fill: the full-window panels draw no background of their own,
    // which would cover every pixel a second time.
    constexpr std::uint32_t fill = ui::colours::panel;
    glClearColor(static_cast<float>((fill >> 16) & 0xff) / 255.0f,
                 static_cast<float>((fill >> 8) & 0xff) / 255.0f,
                 static_cast<float>(fill & 0xff) / 255.0f, 1.0f);
    if (!slot.present_parts) {
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        glfwSwapBuffers(slot.window);
        return true;
    }
    const std::vector<PixelRect> parts = change.kind == DrawChange::Kind::Part
                                             ? parts_to_render(data, change.parts, width, height)
                                             : std::vector<PixelRect>{{0, 0, width, height}};
    // The renderer's scissor for every command is its clip rectangle, so clipping them all to
    // a part keeps the render inside it; the clear is scissored to the same pixels. Each part
    // is cleared and drawn whole, so parts that overlap come out as a single render would.
    std::vector<ImVec4> clips;
    for (int i = 0; i < data.CmdListsCount; ++i) {
        for (const ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
            clips.push_back(cmd.ClipRect);
        }
    }
    for (const PixelRect& part : parts) {
        render_part(data, clips, part, height);
    }
    for (const PixelRect& part : parts) {
        present_part(slot.window, part.x, height - part.y - part.height, part.width, part.height);
    }
    return true;
}

void configure_io(ImGuiIO& io) {
    io.IniFilename = nullptr; // no window geometry or UI memory between runs
    io.LogFilename = nullptr;
    // Tab and Shift+Tab through the controls, Space and Enter on the focused one.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

} // namespace

std::optional<MonitorMetrics> monitor_of(GLFWwindow* window) {
    if (window != nullptr) {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        glfwGetWindowPos(window, &x, &y);
        glfwGetWindowSize(window, &width, &height);
        const int centre_x = x + width / 2;
        const int centre_y = y + height / 2;
        // The monitor holding the centre, else the one nearest to it (distance 0 = holding).
        GLFWmonitor* nearest = nullptr;
        long best = 0;
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        for (int i = 0; i < count; ++i) {
            int left = 0;
            int top = 0;
            glfwGetMonitorPos(monitors[i], &left, &top);
            const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
            if (mode == nullptr) {
                continue;
            }
            const long dx = std::max({left - centre_x, 0, centre_x - (left + mode->width - 1)});
            const long dy = std::max({top - centre_y, 0, centre_y - (top + mode->height - 1)});
            const long distance = dx * dx + dy * dy;
            if (nearest == nullptr || distance < best) {
                nearest = monitors[i];
                best = distance;
            }
        }
        if (nearest != nullptr) {
            return measure(nearest);
        }
    }
    return measure(glfwGetPrimaryMonitor());
}

DesktopWindows::DesktopWindows() = default;

std::unique_ptr<DesktopWindows> DesktopWindows::create(const std::string& title,
                                                       std::array<float, 2> inner,
                                                       std::array<float, 2> minimum) {
    const std::optional<MonitorMetrics> monitor = monitor_of(nullptr);
    const float scale = monitor ? monitor->scale : 1.0f;
    // A first fit sizes the window; fit_window refines it once the frame is known.
    const WindowFit first = fit_to_monitor(monitor, inner, minimum, std::nullopt);
    GLFWwindow* window = make_window(first.inner, scale, title, nullptr);
    if (window == nullptr) {
        return nullptr;
    }
    std::unique_ptr<DesktopWindows> windows(new DesktopWindows());
    const WindowFit fit = fit_window(window, monitor, inner, minimum, std::nullopt);
    windows->monitor_scale_ = scale;
    windows->zoom_ = fit.zoom;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    windows->main_ = std::make_unique<Slot>();
    Slot& slot = *windows->main_;
    slot.window = window;
    // The UI zoom: the monitor's scale and the fit's zoom together. Fonts are baked for it, and
    // every frame maps the window's pixels to points by it (see scale_frame).
    slot.ui_scale = scale * fit.zoom;
    IMGUI_CHECKVERSION();
    slot.context = ImGui::CreateContext();
    ImGui::SetCurrentContext(slot.context);
    configure_io(ImGui::GetIO());
    windows->fonts_ = std::make_unique<ui::FontLibrary>(ui::find_font_files(), slot.ui_scale);
    ui::setup_fonts_and_theme(*windows->fonts_, slot.ui_scale);
    windows->glyph_report_ = glyph_report_path();
    set_icon(window);
    route_callbacks(slot);
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui::GetIO().SetClipboardTextFn = set_imgui_clipboard;
    ImGui_ImplOpenGL3_Init(glsl_version);
    slot.present_parts = software_renderer() && can_present_parts(window);
    return windows;
}

DesktopWindows::~DesktopWindows() {
    destroy_second();
    ImGui::SetCurrentContext(main_->context);
    glfwMakeContextCurrent(main_->window);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(main_->context);
    glfwDestroyWindow(main_->window);
}

GLFWwindow* DesktopWindows::main_window() const {
    return main_->window;
}

ImGuiContext* DesktopWindows::main_context() const {
    return main_->context;
}

float DesktopWindows::monitor_scale() const {
    return monitor_scale_;
}

float DesktopWindows::zoom() const {
    return zoom_;
}

void DesktopWindows::show_main() {
    glfwShowWindow(main_->window);
}

bool DesktopWindows::open_second(const app::SecondWindowOptions& options) {
    if (second_ && (!closing_second_ || in_second_frame_)) {
        // Closed and opened again within its own frame: it simply stays.
        closing_second_ = false;
        glfwSetWindowTitle(second_->window, options.title.c_str());
        glfwShowWindow(second_->window);
        glfwFocusWindow(second_->window);
        return true;
    }
    destroy_second();

    const std::optional<MonitorMetrics> monitor = monitor_of(main_->window);
    const float scale = (monitor ? monitor->scale : 1.0f) * zoom_;
    GLFWwindow* window = make_window(options.inner, scale, options.title, main_->window);
    if (window == nullptr) {
        glfwMakeContextCurrent(main_->window);
        return false;
    }
    fit_window(window, monitor, options.inner, options.minimum, zoom_);
    set_icon(window);
    if (options.dark_title_bar) {
        set_dark_title_bar(window);
    }

    auto slot = std::make_unique<Slot>();
    slot->window = window;
    slot->ui_scale = scale;
    ImGui::SetCurrentContext(main_->context);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const ImTextureID font_texture = atlas->TexID;
    slot->context = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(slot->context);
    configure_io(ImGui::GetIO());
    ui::share_fonts_and_theme(main_->ui_scale);
    ui::use_font_library(fonts_.get());
    route_callbacks(*slot);

    glfwMakeContextCurrent(window);
    // Vertical sync stays with the main window, so two swaps never wait for two refreshes.
    glfwSwapInterval(0);
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui::GetIO().SetClipboardTextFn = set_imgui_clipboard;
    ImGui_ImplOpenGL3_Init(glsl_version);
    // The backend makes its shaders and buffers now and uploads its own copy of the font
    // texture, which goes again at once: both contexts draw with the main one's, and closing
    // this window must not delete the texture the main window draws with.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    atlas->SetTexID(font_texture);
    slot->present_parts = software_renderer() && can_present_parts(window);

    ImGui::SetCurrentContext(main_->context);
    glfwMakeContextCurrent(main_->window);
    second_ = std::move(slot);
    closing_second_ = false;
    glfwShowWindow(window);
    return true;
}

void DesktopWindows::close_second() {
    if (!second_) {
        return;
    }
    if (in_second_frame_) {
        closing_second_ = true;
    } else {
        destroy_second();
    }
}

void DesktopWindows::destroy_second() {
    if (!second_) {
        return;
    }
    ImGui::SetCurrentContext(second_->context);
    glfwMakeContextCurrent(second_->window);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(second_->context);
    glfwDestroyWindow(second_->window);
    second_.reset();
    closing_second_ = false;
    ImGui::SetCurrentContext(main_->context);
    glfwMakeContextCurrent(main_->window);
}

bool DesktopWindows::second_open() const {
    return second_ && !closing_second_;
}

bool DesktopWindows::second_close_requested() const {
    return second_open() && glfwWindowShouldClose(second_->window) != 0;
}

GLFWwindow* DesktopWindows::second_window() const {
    return second_ ? second_->window : nullptr;
}

ImGuiContext* DesktopWindows::second_context() const {
    return second_ ? second_->context : nullptr;
}

bool DesktopWindows::main_frame(const std::function<void()>& draw) {
    refresh_fonts();
    return draw_in(*main_, draw);
}

// Between frames of both windows, as the toolkit allows no change to the atlas inside one. The
// second window draws with the main one's texture (shared GL objects), so one upload serves both.
void DesktopWindows::refresh_fonts() {
    if (!glyphs_waiting()) {
        return;
    }
    ImGui::SetCurrentContext(main_->context);
    glfwMakeContextCurrent(main_->window);
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (!fonts_->add_noted(atlas)) {
        return;
    }
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    // Glyphs may move in the new texture, which can come back under the old id.
    ui::note_texture_upload();
    // An atlas filled anew has new font objects: the old default font may be gone.
    for (Slot* slot : {main_.get(), second_.get()}) {
        if (slot != nullptr) {
            slot->context->IO.FontDefault = atlas.Fonts[static_cast<int>(ui::FontRole::Body)];
        }
    }
    // The second window's context reads the texture next; make the upload visible to it.
    glFlush();
    if (glyph_report_) {
        write_glyph_report(*glyph_report_, *fonts_, atlas);
    }
}

bool DesktopWindows::glyphs_waiting() const {
    return fonts_ && fonts_->coverage().has_pending();
}

bool DesktopWindows::second_frame(const std::function<void()>& draw) {
    bool rendered = false;
    if (second_ && !closing_second_) {
        in_second_frame_ = true;
        rendered = draw_in(*second_, draw);
        in_second_frame_ = false;
        ImGui::SetCurrentContext(main_->context);
        glfwMakeContextCurrent(main_->window);
    }
    if (closing_second_) {
        destroy_second();
    }
    return rendered;
}

bool DesktopWindows::take_released_keys() {
    bool released = false;
    for (Slot* slot : {main_.get(), second_.get()}) {
        if (slot != nullptr) {
            released = released || slot->released_after_frame;
            slot->released_after_frame = false;
        }
    }
    return released;
}

std::chrono::nanoseconds DesktopWindows::refresh_interval() const {
    // The monitor of a full-screen window, else the primary one; 60 Hz when it tells no rate.
    int rate = 0;
    GLFWmonitor* monitor = glfwGetWindowMonitor(main_->window);
    if (monitor == nullptr) {
        monitor = glfwGetPrimaryMonitor();
    }
    if (monitor != nullptr) {
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
            rate = mode->refreshRate;
        }
    }
    if (rate <= 0) {
        rate = 60;
    }
    return std::chrono::nanoseconds(1'000'000'000 / rate);
}

std::chrono::milliseconds DesktopWindows::caret_change() const {
    double seconds = 1.2;
    for (const Slot* slot : {main_.get(), second_.get()}) {
        if (slot != nullptr && slot->wants_text_input) {
            seconds = std::min(seconds, slot->caret_change);
        }
    }
    return std::chrono::milliseconds(static_cast<long>(std::ceil(seconds * 1000.0)));
}

bool DesktopWindows::wants_text_input() const {
    return main_->wants_text_input || (second_ && second_->wants_text_input);
}

} // namespace orlavin::shell
