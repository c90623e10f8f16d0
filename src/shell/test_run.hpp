#pragma once
// The hooks by which tests of the real program start a run without clicking and read back
// what the font atlas holds: the ORLAVIN_TEST_RUN and ORLAVIN_TEST_GLYPHS environment
// variables. Nothing else in the program reads them.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"
#include "ui/fonts.hpp"

namespace orlavin::shell {

// ORLAVIN_TEST_RUN="ping 127.0.0.1" starts that run as the Start button would; unset or empty
// does nothing. Not meant for users.
void start_test_run(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx);

// ORLAVIN_TEST_GLYPHS=PATH: the file to which every change of the font atlas writes what it
// holds (see write_glyph_report); unset or empty gives nothing.
std::optional<std::filesystem::path> glyph_report_path();

// One line per character looked up beyond what the atlas starts with: its code point in hex,
// a blank, then one digit per text style in the order of ui::FontRole, 1 where that style's font
// has a glyph for it. Written whole to a new file that then takes the place of `path`.
void write_glyph_report(const std::filesystem::path& path, const ui::FontLibrary& library,
                        const ImFontAtlas& atlas);

} // namespace orlavin::shell
