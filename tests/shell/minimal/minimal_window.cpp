// The yardstick of the frame-cost benchmark: the smallest Dear ImGui + GLFW + OpenGL 3 program,
// from the same Debian packages as Orlavin, in a window of the size it is given. It redraws
// ten times a second and at every input event, as such a program does, and one window of the
// toolkit fills it with lines of text, one of which changes every frame. With
// ORLAVIN_FRAME_STATS set it appends the same frame lines as Orlavin does:
// "<windows rendered> <microseconds from wake to the end of the swap>".
//
//   minimal_window WIDTH HEIGHT

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

namespace {

volatile std::sig_atomic_t stop = 0;

void on_term(int) {
    stop = 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: minimal_window WIDTH HEIGHT\n", stderr);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    std::signal(SIGTERM, on_term);
    if (glfwInit() == GLFW_FALSE) {
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(width, height, "minimal", nullptr, nullptr);
    if (window == nullptr) {
        return 1;
    }
    glfwSetWindowPos(window, 0, 0);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    std::FILE* stats = nullptr;
    if (const char* path = std::getenv("ORLAVIN_FRAME_STATS"); path != nullptr && *path != 0) {
        stats = std::fopen(path, "a");
    }
    using Clock = std::chrono::steady_clock;
    long frame = 0;
    Clock::time_point next = Clock::now();
    while (stop == 0 && glfwWindowShouldClose(window) == 0) {
        const double left = std::chrono::duration<double>(next - Clock::now()).count();
        if (left > 0) {
            glfwWaitEventsTimeout(left);
        } else {
            glfwPollEvents();
        }
        const Clock::time_point woke = Clock::now();
        if (woke >= next) {
            next = woke + std::chrono::milliseconds(100);
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("minimal", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::Text("frame %ld", ++frame);
        for (int i = 1; i <= 40; ++i) {
            ImGui::Text("[127.0.0.%d] Reply from 127.0.0.%d: bytes=32 time<1ms TTL=64", i, i);
        }
        ImGui::End();
        ImGui::Render();
        int fb_width = 0;
        int fb_height = 0;
        glfwGetFramebufferSize(window, &fb_width, &fb_height);
        glViewport(0, 0, fb_width, fb_height);
        glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (stats != nullptr) {
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - woke).count();
            std::fprintf(stats, "1 %lld\n", static_cast<long long>(micros));
            std::fflush(stats);
        }
    }
    if (stats != nullptr) {
        std::fclose(stats);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
