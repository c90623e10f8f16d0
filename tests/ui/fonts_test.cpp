/*
 * Follows a character from the text it is seen in to a glyph in the font atlas. GlyphCoverage
 * collects characters the atlas lacks, and FontLibrary::add_noted looks the pending ones up, marks
 * those no font has as missing and reports whether the atlas has to be built again. The later
 * tests do this with the fonts installed on the machine and skip when those are not enough. The
 * last one lets the main window's own drawing note the characters.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/desktop_app.hpp"
#include "imgui_harness.hpp"
#include "scripted_dialogs.hpp"
#include "support/test_context.hpp"
#include "ui/fonts.hpp"
#include "ui/main_window.hpp"
#include "ui/theme.hpp"

namespace {

using namespace orlavin::ui;
using orlavin::test::ImGuiHarness;

// Taking the list also empties it, so a second call with the same text shows whether the
// characters would be asked for twice.
std::vector<ImWchar> pending_of(GlyphCoverage& coverage, const std::string& text) {
    coverage.note(text);
    return coverage.take_pending();
}

TEST(GlyphCoverage, NotesEachCharacterTheAtlasLacksOnce) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<ImWchar> pending;
    };
    const std::vector<Case> cases{
        {"ASCII", "example.com, 10.0.0.1:443\r\n\t", {}},
        {"what the program's own texts use", "bücher × · — … → \xEF\xBF\xBD", {}},
        {"Greek and Cyrillic", "ελλ пр", {0x03b5, 0x03bb, 0x043f, 0x0440}},
        {"Chinese, in the order seen, each once",
         "例子.中国 例子",
         {0x4f8b, 0x5b50, 0x4e2d, 0x56fd}},
        {"Vietnamese", "thư-viện.vn", {0x01b0, 0x1ec7}},
        {"Arabic", "مثال", {0x0645, 0x062b, 0x0627, 0x0644}},
        // The toolkit holds no character above U+FFFD: it draws U+FFFD, which the atlas has.
        {"beyond the Basic Multilingual Plane", "\xF0\x9F\x98\x80", {}},
        {"invalid and cut-off UTF-8 (drawn as U+FFFD)", "a\xff\xfe b\xe4\xbe", {}},
    };
    for (const Case& c : cases) {
        GlyphCoverage coverage;
        EXPECT_EQ(pending_of(coverage, c.text), c.pending) << c.what;
        EXPECT_FALSE(coverage.has_pending()) << c.what;
        // Nothing has been marked present or missing at this point, so having been handed out once
        // must be enough to keep a character off the list.
        EXPECT_TRUE(pending_of(coverage, c.text).empty())
            << c.what << ": still waiting for its look-up, not noted again";
    }
}

TEST(GlyphCoverage, ACharacterNoFontHasIsRememberedAsMissing) {
    GlyphCoverage coverage;
    ASSERT_EQ(pending_of(coverage, "例"), std::vector<ImWchar>{0x4f8b});
    coverage.mark_missing(0x4f8b);
    EXPECT_TRUE(coverage.missing(0x4f8b));
    EXPECT_TRUE(pending_of(coverage, "例例").empty()) << "no look-up, no rebuild, every frame";
    // A character marked missing can still become present later, and it must stay off the pending
    // list then too.
    coverage.mark_present(0x4f8b);
    EXPECT_TRUE(coverage.present(0x4f8b));
    EXPECT_TRUE(pending_of(coverage, "例").empty());
}

// The fonts fontconfig offers here, or why a test cannot use them.
std::string missing_fonts(const FontFiles& files) {
    if (!files.proportional || !files.monospace) {
        return "fontconfig names no sans-serif or monospace font here";
    }
    // A throwaway library and atlas try one Chinese character, U+4F8B, so the real test starts
    // with an untouched coverage. The result of add_noted is not needed, because the coverage
    // tells whether the look-up failed.
    FontLibrary probe(files, 1.0f);
    ImFontAtlas atlas;
    probe.fill(atlas);
    probe.coverage().note("例");
    probe.add_noted(atlas);
    if (probe.coverage().missing(0x4f8b)) {
        return "no installed font has Chinese characters (scripts/setup.sh installs "
               "fonts-wqy-microhei)";
    }
    return {};
}

const std::string names = "thư-viện.vn ελληνικά.gr пример.рф مثال.مصر 例子.中国";

// Whether the styles of fields, output and status texts have a glyph for every character of
// `text`.
void expect_drawn(const ImFontAtlas& atlas, const std::string& text) {
    for (const char* p = text.data(); p < text.data() + text.size();) {
        unsigned c = 0;
        // The call returns how many bytes the character took, so `p` moves by whole characters,
        // and the end pointer keeps it from reading past the text.
        p += ImTextCharFromUtf8(&c, p, text.data() + text.size());
        for (FontRole role : {FontRole::Body, FontRole::Monospace, FontRole::Small}) {
            // FindGlyph would return the fallback glyph for an absent character and hide the gap;
            // this variant returns null. The role's number is used as the index into the atlas's
            // fonts, so the two orders must agree.
            EXPECT_NE(
                atlas.Fonts[static_cast<int>(role)]->FindGlyphNoFallback(static_cast<ImWchar>(c)),
                nullptr)
                << "U+" << std::hex << c << " in style " << static_cast<int>(role);
        }
    }
}

TEST(FontLibrary, FallbackFontsGiveTheNotedCharactersAndNothingIsLookedUpTwice) {
    const FontFiles files = find_font_files();
    if (const std::string why = missing_fonts(files); !why.empty()) {
        GTEST_SKIP() << why;
    }
    FontLibrary library(files, 1.0f);
    ImFontAtlas atlas;
    library.fill(atlas);
    ASSERT_TRUE(atlas.Build());
    // Taken before any character is noted, as the measure for the growth check below.
    const int first_height = atlas.TexHeight;
    EXPECT_EQ(atlas.Fonts[0]->FindGlyphNoFallback(0x4f8b), nullptr) << "not before it is seen";

    // U+FDD0 is a noncharacter: no font has it.
    library.coverage().note(names + " \xEF\xB7\x90");
    // One character without a font does not spoil the batch: the others are added and the result
    // is still true.
    ASSERT_TRUE(library.add_noted(atlas)) << "the atlas is built again";
    expect_drawn(atlas, names);
    EXPECT_TRUE(library.coverage().missing(0xfdd0));
    for (FontRole role : {FontRole::Heading, FontRole::Tiny}) {
        EXPECT_EQ(atlas.Fonts[static_cast<int>(role)]->FindGlyphNoFallback(0x4f8b), nullptr)
            << "the styles of the program's own titles and counters stay small";
    }
    EXPECT_LE(atlas.TexHeight, first_height * 2) << "only the seen characters were added";

    // Seen again, in any text: no look-up and no rebuild.
    library.coverage().note(names + " \xEF\xB7\x90 \xEF\xB7\x90");
    // The names are present by now and U+FDD0 is known to be missing, so neither kind is pending
    // again.
    EXPECT_FALSE(library.coverage().has_pending());
    EXPECT_FALSE(library.add_noted(atlas));
    // Only characters no font has: remembered, no rebuild.
    library.coverage().note("\xEF\xB7\x91");
    // False here does not mean that nothing was looked up: U+FDD1 was pending, and the next line
    // finds it marked as missing.
    EXPECT_FALSE(library.add_noted(atlas));
    EXPECT_TRUE(library.coverage().missing(0xfdd1));

    // A later character joins the ones found before.
    library.coverage().note("\xE6\xB5\x8B"); // U+6D4B
    ASSERT_TRUE(library.add_noted(atlas));
    // Checks the old names as well as the new character, since a rebuild that added only the
    // latest one would lose them.
    expect_drawn(atlas, names + "\xE6\xB5\x8B");
}

TEST(FontLibrary, TheOutputLanesAndTheFieldsFeedTheLibrary) {
    const FontFiles files = find_font_files();
    if (const std::string why = missing_fonts(files); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // The harness must come first, as it creates the context whose atlas is used below. It has
    // already set up fonts of its own; the set-up is repeated with this test's library so that its
    // coverage can be inspected.
    ImGuiHarness ui;
    FontLibrary library(files, 1.0f);
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    setup_fonts_and_theme(library, 1.0f);
    ASSERT_TRUE(atlas.Build());

    orlavin::app::DesktopApp app;
    // Hop names from DNS, in the two trace panes; a typed port list.
    app.lane_logs[1] = "  3    12 ms  例子.中国 [10.1.2.3]\n";
    app.lane_logs[2] = "  4    13 ms  مثال.مصر [10.1.2.4]\n";
    app.destinations_text = "thư-viện.vn";
    auto ctx = std::make_shared<orlavin::test::TestContext>();
    ctx->drawable = true;
    orlavin::test::ScriptedDialogs dialogs;
    const auto frame = [&] {
        ImGui::NewFrame();
        draw_main_window(app, ctx, dialogs);
        ImGui::Render();
    };
    frame();
    // The test never calls note() here, so anything pending was noted while the window was drawn.
    ASSERT_TRUE(library.coverage().has_pending());
    ASSERT_TRUE(library.add_noted(atlas));
    // NewFrame starts with io.FontDefault when it is set, so it has to point to the current Body
    // font before the next frame.
    ImGui::GetIO().FontDefault = font(FontRole::Body);
    expect_drawn(atlas, "例子中国مثالمصرưệ");
    frame();
    EXPECT_FALSE(library.coverage().has_pending()) << "the next frame finds them all";
}

} // namespace
