#include "shell/test_run.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "app/run_control.hpp"

namespace orlavin::shell {

void start_test_run(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    const char* request = std::getenv("ORLAVIN_TEST_RUN");
    if (request == nullptr || *request == '\0') {
        return;
    }
    const std::string text(request);
    const std::size_t blank = text.find(' ');
    const std::optional<run::Operation> operation = run::operation_from_word(text.substr(0, blank));
    if (!operation) {
        std::fprintf(stderr, "ORLAVIN_TEST_RUN: unknown operation in \"%s\"\n", request);
        return;
    }
    if (blank != std::string::npos) {
        app.destinations_text = text.substr(blank + 1);
    }
    if (platform::Status started = app::start_run(app, *operation, ctx); !started.ok()) {
        app.main_status = started.error();
        std::fprintf(stderr, "ORLAVIN_TEST_RUN: %s\n", started.error().c_str());
    }
}

std::optional<std::filesystem::path> glyph_report_path() {
    const char* path = std::getenv("ORLAVIN_TEST_GLYPHS");
    if (path == nullptr || *path == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(path);
}

void write_glyph_report(const std::filesystem::path& path, const ui::FontLibrary& library,
                        const ImFontAtlas& atlas) {
    std::string text;
    char code[16];
    for (ImWchar c : library.looked_up()) {
        std::snprintf(code, sizeof code, "%04x ", static_cast<unsigned>(c));
        text += code;
        for (const ImFont* font : atlas.Fonts) {
            text += font->FindGlyphNoFallback(c) != nullptr ? '1' : '0';
        }
        text += '\n';
    }
    // A reader polling the file sees the old report or the new one, never half of one.
    std::filesystem::path scratch = path;
    scratch += ".new";
    {
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code error;
    std::filesystem::rename(scratch, path, error);
}

} // namespace orlavin::shell
