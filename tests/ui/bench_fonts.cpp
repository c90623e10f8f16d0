// What the fallback fonts cost: building the atlas again when new characters appear (it happens
// between two frames, so it must take about one frame), against the first build at start, and
// the per-frame pass that notes the characters of a full output lane.

#include <string>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/lane_logs.hpp"
#include "ui/fonts.hpp"

namespace {

using namespace orlavin;

// `count` distinct CJK ideographs from `first` on, as UTF-8.
std::string ideographs(unsigned first, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const unsigned c = first + static_cast<unsigned>(i) * 3;
        text += static_cast<char>(0xe0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
    }
    return text;
}

void set_atlas_counters(benchmark::State& state, const ImFontAtlas& atlas) {
    state.counters["atlas_w"] = atlas.TexWidth;
    state.counters["atlas_h"] = atlas.TexHeight;
}

// The atlas at start: five text styles of the characters the program's own texts use.
void BM_FirstAtlasBuild(benchmark::State& state) {
    const ui::FontFiles files = ui::find_font_files();
    ui::FontLibrary library(files, 1.0f);
    for (auto _ : state) {
        ImFontAtlas atlas;
        library.fill(atlas);
        atlas.Build();
        set_atlas_counters(state, atlas);
    }
}
BENCHMARK(BM_FirstAtlasBuild)->Unit(benchmark::kMillisecond);

// Times the rebuild for `added` on a fresh library whose atlas holds `known` already.
void time_rebuild(benchmark::State& state, const std::string& known, const std::string& added) {
    const ui::FontFiles files = ui::find_font_files();
    for (auto _ : state) {
        state.PauseTiming();
        ImFontAtlas atlas;
        {
            ui::FontLibrary library(files, 1.0f);
            library.fill(atlas);
            atlas.Build();
            library.coverage().note(known);
            library.add_noted(atlas);
            state.ResumeTiming();
            library.coverage().note(added);
            library.add_noted(atlas);
            state.PauseTiming();
            set_atlas_counters(state, atlas);
        }
        atlas.Clear();
        state.ResumeTiming();
    }
}

// The first time a script appears: fontconfig's sorted fonts, the fallback font's file read
// and the atlas built again with `range(0)` new ideographs.
void BM_RebuildWithFirstIdeographs(benchmark::State& state) {
    time_rebuild(state, "", ideographs(0x4e00, static_cast<int>(state.range(0))));
}
BENCHMARK(BM_RebuildWithFirstIdeographs)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

// Later: the fonts are known and 300 ideographs are in the atlas; `range(0)` more arrive.
void BM_RebuildWithMoreIdeographs(benchmark::State& state) {
    time_rebuild(state, ideographs(0x4e00, 300),
                 ideographs(0x6000, static_cast<int>(state.range(0))));
}
BENCHMARK(BM_RebuildWithMoreIdeographs)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

// Every frame notes the text it lays out: a full lane of ASCII tool output, and one with
// host names in Chinese on every line, whose characters are all in the atlas already.
void BM_NoteFullLane(benchmark::State& state) {
    const bool chinese = state.range(0) != 0;
    std::string lane;
    while (lane.size() < app::lane_log_limit) {
        lane += "  7    12 ms    11 ms    13 ms  ";
        lane += chinese ? ideographs(0x4e00, 4) + ".cn" : std::string("a-reverse-name.example");
        lane += " [10.1.7.1]\r\n";
    }
    ui::GlyphCoverage coverage;
    coverage.note(lane);
    for (ImWchar c : coverage.take_pending()) {
        coverage.mark_present(c);
    }
    for (auto _ : state) {
        coverage.note(lane);
        benchmark::DoNotOptimize(coverage.has_pending());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(lane.size()));
}
BENCHMARK(BM_NoteFullLane)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
