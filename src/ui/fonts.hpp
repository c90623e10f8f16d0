#pragma once
// The text styles and the font atlas behind them: the three families fontconfig names, and,
// for characters those lack (Chinese, Arabic, Vietnamese tone marks...), fallback fonts that
// fontconfig finds, merged into the atlas with only the characters that have appeared. GUI
// thread only; the atlas changes between frames, never inside one.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace orlavin::ui {

// The text styles. Every one is baked at its own size, so nothing is scaled when drawn.
enum class FontRole : int {
    Body = 0,      // body and button text, 12 points, proportional
    Monospace = 1, // output text, 12 points
    Heading = 2,   // card titles, 12 points, bold when a bold face was found
    Small = 3,     // status texts, 11 points, proportional
    Tiny = 4,      // counters painted over buttons, 10 points, proportional
};

// The font of a role; the toolkit's own font when the fonts were not set up.
ImFont* font(FontRole role);

// The font files fontconfig names for the three families; a missing one stays empty.
struct FontFiles {
    std::optional<std::filesystem::path> proportional; // "sans-serif"
    std::optional<std::filesystem::path> monospace;    // "monospace"
    std::optional<std::filesystem::path> bold;         // "sans-serif:bold"
};

FontFiles find_font_files();

// Fills `atlas` with every text style from `files`, without fallbacks; a file that cannot be
// read is left out silently and the toolkit's font takes its place. Gives whether the heading
// is bold.
bool install_fonts(ImFontAtlas& atlas, const FontFiles& files, float pixels_per_point);

// Which characters of the Basic Multilingual Plane the atlas has, which ones drawn or typed
// text showed that it lacks, and which ones no installed font has. A character the toolkit
// cannot hold (above U+FFFF) is drawn as U+FFFD, which the atlas has.
class GlyphCoverage {
public:
    // What the atlas starts with counts as present: Latin-1, dashes, quotes, bullets, the
    // ellipsis, the four arrows and U+FFFD, the characters of the program's own texts.
    GlyphCoverage();

    // Notes the characters of `utf8` that are neither in the atlas nor known to be missing.
    // Cheap for text the atlas covers: a pass over the bytes, a table look-up per non-ASCII one.
    void note(std::string_view utf8);
    bool has_pending() const { return !pending_.empty(); }
    // The characters noted since the last call, in the order first seen.
    std::vector<ImWchar> take_pending();

    // After a look-up: the character is in the atlas from its next build, or in no font.
    void mark_present(ImWchar c) { state_[c] = State::Present; }
    void mark_missing(ImWchar c) { state_[c] = State::Missing; }

    bool present(ImWchar c) const { return state_[c] == State::Present; }
    bool missing(ImWchar c) const { return state_[c] == State::Missing; }
    bool pending(ImWchar c) const { return state_[c] == State::Pending; }

private:
    enum class State : std::uint8_t { Unknown, Present, Pending, Missing };
    std::vector<State> state_;
    std::vector<ImWchar> pending_;
};

// The fonts of every text style with the fallback fonts found so far, kept in memory so that
// the atlas can be built again with more characters. The atlas it fills owns one copy of each
// font file it uses; the window shell owns the library.
class FontLibrary {
public:
    FontLibrary(const FontFiles& files, float pixels_per_point);
    ~FontLibrary();
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    // Fills `atlas` with every text style and the fallback characters found so far (the texture
    // is built at its first use). Gives whether the heading is bold.
    bool fill(ImFontAtlas& atlas);

    // Between frames: looks up fonts for the characters noted since the last call and, when a
    // font has any of them, grows the atlas this library filled by them (another atlas is filled
    // anew) and builds it again. True when the atlas changed, so its texture must be uploaded
    // again and the contexts' default font set anew.
    bool add_noted(ImFontAtlas& atlas);

    GlyphCoverage& coverage() { return coverage_; }
    const GlyphCoverage& coverage() const { return coverage_; }
    // Every character looked up so far, found or missing, in the order noted.
    const std::vector<ImWchar>& looked_up() const { return looked_up_; }

    struct Family;

private:
    // Standalone: the atlas owns copies of the fonts and has the fixed ranges (install_fonts).
    bool fill(ImFontAtlas& atlas, bool standalone);
    // Grows the atlas this library filled by the characters and fonts placed since.
    void extend(ImFontAtlas& atlas);
    // The family a text style (an index of the style table) is drawn in.
    std::size_t family_of(int slot) const;
    // Finds the family's font for `c` and adds `c` to that font's characters.
    bool place(Family& family, ImWchar c);
    std::shared_ptr<const std::vector<char>> font_data(const std::string& file);

    float pixels_per_point_;
    bool heading_bold_ = false;
    std::vector<std::unique_ptr<Family>> families_; // proportional, monospace, bold
    std::map<std::string, std::shared_ptr<const std::vector<char>>> files_;
    GlyphCoverage coverage_;
    std::vector<ImWchar> looked_up_;

    // What each entry of the filled atlas's font sources was made from, in the atlas's order.
    struct Source {
        static constexpr int primary = -1; // the family's own font
        static constexpr int toolkit = -2; // the toolkit's font, for a family without a file
        int slot = 0;
        int face = primary; // else an index of the family's fallbacks
    };
    std::vector<Source> sources_;
    const ImFontAtlas* filled_ = nullptr;
    // The font data the filled atlas owns, one copy per file (freed by the atlas).
    std::map<std::string, void*> atlas_copies_;

    friend bool install_fonts(ImFontAtlas&, const FontFiles&, float);
};

// The font library that note_text feeds in the current GUI context (held in its io.UserData);
// null leaves note_text doing nothing, as in tests that draw without the shell.
void use_font_library(FontLibrary* library);
FontLibrary* current_font_library();

// Notes the characters of text about to be drawn or typed that the atlas lacks.
void note_text(std::string_view text);

} // namespace orlavin::ui
