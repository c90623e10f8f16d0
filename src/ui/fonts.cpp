#include "ui/fonts.hpp"

#include <array>
#include <cstring>
#include <fstream>

#include <fontconfig/fontconfig.h>
#include <imgui_internal.h>

namespace orlavin::ui {

namespace {

enum FamilyIndex : std::size_t { proportional = 0, monospace = 1, bold = 2 };

struct FontSlot {
    FontRole role;
    float size;
    // Card titles and counters over buttons show the program's own texts only: their styles
    // get no fallback characters.
    bool fallbacks;
};

// In the order of FontRole: the atlas index of a role is its value.
constexpr std::array<FontSlot, 5> font_slots{{
    {FontRole::Body, 12.0f, true},
    {FontRole::Monospace, 12.0f, true},
    {FontRole::Heading, 12.0f, false},
    {FontRole::Small, 11.0f, true},
    {FontRole::Tiny, 10.0f, false},
}};

// Latin, Greek, Cyrillic, punctuation (dashes, ellipsis), arrows, box drawing, shapes and
// check marks, and the replacement character: what tool output and our own labels use. The
// fixed set of an atlas without a library (tests that draw without the shell).
constexpr ImWchar glyph_ranges[] = {
    0x0020, 0x024f, 0x0370, 0x03ff, 0x0400, 0x04ff, 0x2000, 0x206f, 0x20a0, 0x20cf, 0x2100, 0x214f,
    0x2190, 0x21ff, 0x2200, 0x22ff, 0x2500, 0x25ff, 0x2700, 0x27bf, 0xfffd, 0xfffd, 0,
};

// What a library's atlas starts with: Latin-1, dashes, quotes, bullets and the ellipsis, the four
// arrows and the replacement character, which the program's own texts and most tool output use.
// Every other character is added when it first appears, so the atlas holds (and each rebuild
// rasterises) only what is shown.
constexpr ImWchar eager_ranges[] = {
    0x0020, 0x00ff, 0x2010, 0x2027, 0x2190, 0x2193, 0xfffd, 0xfffd, 0,
};

// A TrueType/OpenType font or collection, by its first four bytes.
bool looks_like_font(const std::vector<char>& data) {
    if (data.size() < 12) {
        return false;
    }
    static constexpr std::array<std::array<char, 4>, 4> magics{{
        {'\x00', '\x01', '\x00', '\x00'},
        {'O', 'T', 'T', 'O'},
        {'t', 'r', 'u', 'e'},
        {'t', 't', 'c', 'f'},
    }};
    for (const auto& magic : magics) {
        if (std::memcmp(data.data(), magic.data(), 4) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<char> read_font(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        return {};
    }
    std::ifstream in(*path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    // In one read: fallback fonts for CJK are several megabytes.
    const std::streamoff size = in.tellg();
    if (size <= 0) {
        return {};
    }
    std::vector<char> data(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(data.data(), size) || !looks_like_font(data)) {
        return {};
    }
    return data;
}

FcPattern* family_pattern(FcConfig* config, const char* name) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
    if (pattern != nullptr) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
    }
    return pattern;
}

std::optional<std::filesystem::path> match_font(FcConfig* config, const char* name) {
    FcPattern* pattern = family_pattern(config, name);
    if (pattern == nullptr) {
        return std::nullopt;
    }
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    std::optional<std::filesystem::path> path;
    FcChar8* file = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        path = std::filesystem::path(reinterpret_cast<const char*>(file));
    }
    if (match != nullptr) {
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
}

// Outline fonts the atlas's rasteriser reads: TrueType and CFF outlines, no colour bitmaps.
bool usable_format(FcPattern* font) {
    FcChar8* format = nullptr;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) {
        return false;
    }
    const std::string_view name(reinterpret_cast<const char*>(format));
    if (name != "TrueType" && name != "CFF") {
        return false;
    }
    FcBool scalable = FcFalse;
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) {
        return false;
    }
    FcBool colour = FcFalse;
    return !(FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour);
}

// One font file (or one face of a collection) and the characters taken from it.
struct Face {
    std::string file;
    int index = 0;
    std::shared_ptr<const std::vector<char>> data;
    std::vector<ImWchar> chars;
    ImVector<ImWchar> ranges; // built from `chars` (and the eager ranges for a primary font)
};

// A font fontconfig offers for a family, in its order of preference.
struct Candidate {
    std::string file;
    int index = 0;
    FcCharSet* charset = nullptr; // owned by the sorted set
    bool unreadable = false;
};

void build_ranges(Face& face, bool with_base) {
    ImFontGlyphRangesBuilder builder;
    if (with_base) {
        builder.AddRanges(eager_ranges);
    }
    for (ImWchar c : face.chars) {
        builder.AddChar(c);
    }
    face.ranges.clear();
    builder.BuildRanges(&face.ranges);
}

// The atlas frees the font data it owns when it is cleared or destroyed. One copy of a font file
// serves every style drawn from it (a CJK collection is megabytes): the first source made from
// it owns the copy, the others point into it. `copies` holds the atlas's copies by file.
void add_face(ImFontAtlas& atlas, const Face& face, const ImWchar* ranges, float pixels, bool merge,
              std::map<std::string, void*>& copies, ImFont* destination = nullptr) {
    ImFontConfig config;
    config.SizePixels = pixels;
    config.MergeMode = merge;
    config.DstFont = destination;
    config.FontNo = face.index;
    if (merge) {
        // Fallback glyphs (ideographs above all) are the costly ones to rasterise, and each new
        // character means building the atlas again between two frames: one sample per pixel,
        // on whole pixels, keeps that about a frame long.
        config.OversampleH = 1;
        config.PixelSnapH = true;
    }
    const int size = static_cast<int>(face.data->size());
    auto [copy, first] = copies.try_emplace(face.file, nullptr);
    if (first) {
        copy->second = ImGui::MemAlloc(face.data->size());
        std::memcpy(copy->second, face.data->data(), face.data->size());
    }
    // Owned when handed over, or the atlas would make a copy of its own.
    config.FontDataOwnedByAtlas = true;
    atlas.AddFontFromMemoryTTF(copy->second, size, pixels, &config, ranges);
    atlas.ConfigData.back().FontDataOwnedByAtlas = first;
}

} // namespace

struct FontLibrary::Family {
    const char* pattern = "";
    Face primary; // data empty when the family's file could not be read
    std::vector<Face> fallbacks;
    bool sorted = false;
    FcFontSet* set = nullptr;
    std::vector<Candidate> candidates;

    ~Family() {
        if (set != nullptr) {
            FcFontSetDestroy(set);
        }
    }

    // fontconfig's fonts for the family, best first, read at the first character that needs one.
    std::vector<Candidate>& sorted_candidates() {
        if (sorted) {
            return candidates;
        }
        sorted = true;
        if (!FcInit()) {
            return candidates;
        }
        FcConfig* config = FcConfigGetCurrent();
        FcPattern* want = family_pattern(config, pattern);
        if (want == nullptr) {
            return candidates;
        }
        FcResult result = FcResultNoMatch;
        // Untrimmed: a font fontconfig would trim (no coverage beyond earlier ones) may still be
        // the first one the rasteriser can read for a character.
        set = FcFontSort(config, want, FcFalse, nullptr, &result);
        FcPatternDestroy(want);
        if (set == nullptr) {
            return candidates;
        }
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* font = set->fonts[i];
            FcChar8* file = nullptr;
            FcCharSet* charset = nullptr;
            if (!usable_format(font) ||
                FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
                FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) {
                continue;
            }
            int index = 0;
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            candidates.push_back({reinterpret_cast<const char*>(file), index, charset});
        }
        return candidates;
    }
};

ImFont* font(FontRole role) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const int index = static_cast<int>(role);
    if (atlas->Fonts.Size < static_cast<int>(font_slots.size())) {
        return ImGui::GetFont();
    }
    return atlas->Fonts[index];
}

FontFiles find_font_files() {
    FontFiles files;
    if (!FcInit()) {
        return files;
    }
    FcConfig* config = FcConfigGetCurrent();
    files.proportional = match_font(config, "sans-serif");
    files.monospace = match_font(config, "monospace");
    files.bold = match_font(config, "sans-serif:bold");
    return files;
}

bool install_fonts(ImFontAtlas& atlas, const FontFiles& files, float pixels_per_point) {
    FontLibrary library(files, pixels_per_point);
    return library.fill(atlas, true);
}

GlyphCoverage::GlyphCoverage() : state_(0x10000, State::Unknown) {
    for (const ImWchar* range = eager_ranges; range[0] != 0; range += 2) {
        for (unsigned c = range[0]; c <= range[1]; ++c) {
            state_[c] = State::Present;
        }
    }
    for (unsigned c = 0; c < 0x80; ++c) {
        state_[c] = State::Present;
    }
}

void GlyphCoverage::note(std::string_view utf8) {
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        unsigned int c = 0;
        // Decoded as the toolkit decodes what it draws; invalid bytes give U+FFFD.
        p += ImTextCharFromUtf8(&c, p, end);
        if (c <= 0xffff && state_[c] == State::Unknown) {
            state_[c] = State::Pending;
            pending_.push_back(static_cast<ImWchar>(c));
        }
    }
}

std::vector<ImWchar> GlyphCoverage::take_pending() {
    std::vector<ImWchar> taken;
    taken.swap(pending_);
    return taken;
}

FontLibrary::FontLibrary(const FontFiles& files, float pixels_per_point)
    : pixels_per_point_(pixels_per_point > 0.0f ? pixels_per_point : 1.0f) {
    const std::array<std::pair<const char*, const std::optional<std::filesystem::path>*>, 3>
        sources{{
            {"sans-serif", &files.proportional},
            {"monospace", &files.monospace},
            {"sans-serif:bold", &files.bold},
        }};
    for (const auto& [pattern, file] : sources) {
        auto family = std::make_unique<Family>();
        family->pattern = pattern;
        family->primary.data = std::make_shared<const std::vector<char>>(read_font(*file));
        if (!family->primary.data->empty()) {
            family->primary.file = file->value().string();
            files_[family->primary.file] = family->primary.data;
        }
        build_ranges(family->primary, true);
        families_.push_back(std::move(family));
    }
    heading_bold_ = !families_[bold]->primary.data->empty();
}

FontLibrary::~FontLibrary() = default;

bool FontLibrary::fill(ImFontAtlas& atlas) {
    return fill(atlas, false);
}

std::size_t FontLibrary::family_of(int slot) const {
    const FontRole role = font_slots[static_cast<std::size_t>(slot)].role;
    if (role == FontRole::Monospace) {
        return monospace;
    }
    return role == FontRole::Heading && heading_bold_ ? bold : proportional;
}

bool FontLibrary::fill(ImFontAtlas& atlas, bool standalone) {
    atlas.Clear();
    sources_.clear();
    atlas_copies_.clear();
    filled_ = standalone ? nullptr : &atlas;
    for (int s = 0; s < static_cast<int>(font_slots.size()); ++s) {
        const FontSlot& slot = font_slots[static_cast<std::size_t>(s)];
        const std::size_t index = family_of(s);
        const Family& family = *families_[index];
        const float pixels = slot.size * pixels_per_point_;
        if (family.primary.data->empty()) {
            ImFontConfig config;
            config.SizePixels = pixels;
            atlas.AddFontDefault(&config);
            sources_.push_back({s, Source::toolkit});
        } else {
            // Without the library the atlas keeps the fixed set (the ranges are read when it
            // builds, so they must outlive the library).
            add_face(atlas, family.primary, standalone ? glyph_ranges : family.primary.ranges.Data,
                     pixels, false, atlas_copies_);
            sources_.push_back({s, Source::primary});
        }
        if (!slot.fallbacks) {
            continue;
        }
        for (std::size_t f = 0; f < family.fallbacks.size(); ++f) {
            add_face(atlas, family.fallbacks[f], family.fallbacks[f].ranges.Data, pixels, true,
                     atlas_copies_);
            sources_.push_back({s, static_cast<int>(f)});
        }
    }
    return heading_bold_;
}

// The atlas keeps its fonts and their data; each source is pointed at its grown character list
// and a fallback font found since joins the styles that take fallbacks. Filling the atlas anew
// would hand it a fresh copy of every font file, megabytes for a CJK collection, per style.
void FontLibrary::extend(ImFontAtlas& atlas) {
    std::vector<std::size_t> merged(font_slots.size(), 0);
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const Source& source = sources_[i];
        if (source.face == Source::toolkit) {
            continue;
        }
        const Family& family = *families_[family_of(source.slot)];
        const Face& face = source.face == Source::primary
                               ? family.primary
                               : family.fallbacks[static_cast<std::size_t>(source.face)];
        atlas.ConfigData[static_cast<int>(i)].GlyphRanges = face.ranges.Data;
        if (source.face >= 0) {
            ++merged[static_cast<std::size_t>(source.slot)];
        }
    }
    for (int s = 0; s < static_cast<int>(font_slots.size()); ++s) {
        const FontSlot& slot = font_slots[static_cast<std::size_t>(s)];
        if (!slot.fallbacks) {
            continue;
        }
        const Family& family = *families_[family_of(s)];
        for (std::size_t f = merged[static_cast<std::size_t>(s)]; f < family.fallbacks.size();
             ++f) {
            add_face(atlas, family.fallbacks[f], family.fallbacks[f].ranges.Data,
                     slot.size * pixels_per_point_, true, atlas_copies_, atlas.Fonts[s]);
            sources_.push_back({s, static_cast<int>(f)});
        }
    }
}

std::shared_ptr<const std::vector<char>> FontLibrary::font_data(const std::string& file) {
    auto known = files_.find(file);
    if (known != files_.end()) {
        return known->second;
    }
    auto data = std::make_shared<const std::vector<char>>(read_font(std::filesystem::path(file)));
    files_[file] = data;
    return data;
}

bool FontLibrary::place(Family& family, ImWchar c) {
    for (Candidate& candidate : family.sorted_candidates()) {
        if (candidate.unreadable || !FcCharSetHasChar(candidate.charset, c)) {
            continue;
        }
        if (candidate.file == family.primary.file && candidate.index == 0) {
            family.primary.chars.push_back(c);
            return true;
        }
        Face* face = nullptr;
        for (Face& known : family.fallbacks) {
            if (known.file == candidate.file && known.index == candidate.index) {
                face = &known;
            }
        }
        if (face == nullptr) {
            std::shared_ptr<const std::vector<char>> data = font_data(candidate.file);
            if (data->empty()) {
                candidate.unreadable = true;
                continue;
            }
            face = &family.fallbacks.emplace_back();
            face->file = candidate.file;
            face->index = candidate.index;
            face->data = std::move(data);
        }
        face->chars.push_back(c);
        return true;
    }
    return false;
}

bool FontLibrary::add_noted(ImFontAtlas& atlas) {
    if (!coverage_.has_pending()) {
        return false;
    }
    bool found = false;
    for (ImWchar c : coverage_.take_pending()) {
        looked_up_.push_back(c);
        bool placed = false;
        for (std::size_t index : {proportional, monospace}) {
            placed = place(*families_[index], c) || placed;
        }
        if (placed) {
            coverage_.mark_present(c);
            found = true;
        } else {
            coverage_.mark_missing(c);
        }
    }
    if (!found) {
        return false;
    }
    for (const auto& family : families_) {
        build_ranges(family->primary, true);
        for (Face& face : family->fallbacks) {
            build_ranges(face, false);
        }
    }
    if (filled_ == &atlas && atlas.ConfigData.Size == static_cast<int>(sources_.size())) {
        extend(atlas);
    } else {
        fill(atlas, false);
    }
    atlas.Build();
    return true;
}

void use_font_library(FontLibrary* library) {
    ImGui::GetIO().UserData = library;
}

FontLibrary* current_font_library() {
    if (ImGui::GetCurrentContext() == nullptr) {
        return nullptr;
    }
    return static_cast<FontLibrary*>(ImGui::GetIO().UserData);
}

void note_text(std::string_view text) {
    if (FontLibrary* library = current_font_library()) {
        library->coverage().note(text);
    }
}

} // namespace orlavin::ui
