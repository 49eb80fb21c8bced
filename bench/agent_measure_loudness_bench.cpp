// measure_loudness over 60 s of program (six sox clips on an audio lane,
// one at half volume, one of them digital silence) against ffmpeg's ebur128
// filter reading melt's render of the same graph, written as MLT XML. Both
// must read the same integrated loudness (within 0.1 LU) before a ratio is
// printed.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "agent/tools/program_levels.hpp"
#include "mlt_bench_support.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "platform/app_handle.hpp"
#include "ratio_report.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/project.hpp"

namespace {

using nlohmann::json;
using namespace tavik;

class QuietApp : public platform::AppHandle {
public:
    bool emit_to(std::string_view, std::string_view, const json&) override { return true; }
    void emit_all(std::string_view, const json&) override {}
    void run_on_main(std::function<void()> work) override { work(); }
};

std::optional<std::string> output_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

utils::Uuid id_of(int n) {
    utils::Uuid::Bytes b{};
    b[6] = 0x40;
    b[8] = 0x80;
    b[15] = static_cast<std::uint8_t>(n);
    return utils::Uuid(b);
}

struct Program {
    types::ProjectState project;
    std::string xml;  // melt's input
};

types::MediaItem sox_item(int n, const std::string& synth) {
    const auto file = (tavik_bench::mlt_work_dir() / ("clip" + std::to_string(n) + ".wav")).string();
    const std::string command = "sox -n -r 48000 -c 2 -b 16 '" + file + "' " + synth;
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "sox could not make %s\n", file.c_str());
    types::MediaItem media;
    media.id = id_of(100 + n);
    media.file_path = file;
    media.file_name = "clip" + std::to_string(n) + ".wav";
    media.media_info.duration = 10.0;
    media.media_info.has_audio = true;
    media.media_info.sample_rate = 48000;
    media.media_info.channels = 2;
    return media;
}

const Program& program() {
    static const Program made = [] {
        Program p;
        const char* synths[] = {"synth 10 sine 997 gain -12", "synth 10 pinknoise gain -9", "trim 0 10",
                                "synth 10 sine 220 sine 3300 gain -6", "synth 10 brownnoise gain -10",
                                "synth 10 sine 440 tremolo 3 60 gain -8"};
        types::Sequence sequence;
        sequence.id = id_of(1);
        sequence.name = "Program";
        sequence.width = 320;
        sequence.height = 180;
        sequence.fps = 25;
        sequence.sample_rate = 48000;
        types::Track lane;
        lane.id = id_of(2);
        lane.name = "A1";
        lane.track_type = types::TrackType::Audio;
        for (int n = 0; n < 6; ++n) {
            p.project.media_items.push_back(sox_item(n, synths[n]));
            types::clip::Clip clip;
            clip.id = id_of(10 + n);
            clip.media_ref = p.project.media_items.back().id;
            clip.track_id = lane.id;
            clip.timeline_in = types::Time::from_rational(10 * n, 1);
            clip.timeline_out = types::Time::from_rational(10 * n + 10, 1);
            clip.source_out = types::Time::from_rational(10, 1);
            clip.speed = types::Static<double>{1.0};
            clip.opacity = types::Static<double>{1.0};
            clip.audio_volume = types::Static<double>{n == 1 ? 0.5 : 1.0};
            lane.clips.emplace_back(std::move(clip));
        }
        sequence.tracks = {lane};
        p.project.sequences = {sequence};
        p.project.active_sequence_id = sequence.id;

        auto spec = mlt_engine::compiler::build_timeline_spec_with_registry(
            {sequence, p.project.sequences, p.project.media_items, nullptr, {}});
        if (!spec) {
            std::fprintf(stderr, "%s\n", spec.error().message().c_str());
            std::abort();
        }
        spec->audio_sample_rate = 48000;
        auto graph = mlt::timeline::CompiledTimeline::compile(tavik_bench::mlt_runtime(), *spec);
        p.xml = (tavik_bench::mlt_work_dir() / "program.mlt").string();
        if (!graph || !graph->write_mlt_xml(p.xml)) {
            std::fprintf(stderr, "the program graph could not be written\n");
            std::abort();
        }
        return p;
    }();
    return made;
}

struct Tool {
    QuietApp app;
    std::shared_ptr<state::app::AppState> state;
    Tool() {
        app.managed().manage(std::make_shared<mlt::MltRuntime>(tavik_bench::mlt_runtime()));
        state = state::app::AppState::create(program().project, 10);
    }
};

Tool& tool() {
    static Tool* const made = new Tool();
    return *made;
}

std::optional<double> tool_integrated() {
    auto measuring = commands::agent_tools::program_levels::measure_loudness({}, &tool().app, tool().state, {});
    auto measured = runtime::block_on(std::move(measuring));
    if (!measured) {
        std::fprintf(stderr, "measure_loudness: %s\n", measured.error().to_string().c_str());
        return std::nullopt;
    }
    const json result = json::parse(*measured);
    if (!result["integrated_lufs"].is_number()) return std::nullopt;
    return result["integrated_lufs"].get<double>();
}

// melt plays the graph into a WAV stream that ffmpeg's ebur128 reads.
std::string reference_command() {
    return std::string(TAVIK_PEER_ENV) + "melt -quiet '" + program().xml +
           "' -consumer avformat:pipe:1 f=wav vn=1 acodec=pcm_f32le frequency=48000 channels=2 real_time=0 "
           "2>/dev/null | ffmpeg -nostdin -hide_banner -nostats -f wav -i pipe:0 -af ebur128=peak=true -f null - "
           "2>&1";
}

std::optional<double> reference_integrated() {
    const auto out = output_of(reference_command());
    if (!out) return std::nullopt;
    const auto summary = out->rfind("Summary:");
    if (summary == std::string::npos) return std::nullopt;
    std::smatch m;
    const std::string tail = out->substr(summary);
    if (!std::regex_search(tail, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) return std::nullopt;
    return std::strtod(m[1].str().c_str(), nullptr);
}

bool same_reading() {
    static const bool same = [] {
        const auto ours = tool_integrated();
        const auto theirs = reference_integrated();
        if (!ours || !theirs) {
            std::fprintf(stderr, "a side gave no integrated loudness\n");
            return false;
        }
        std::printf("integrated loudness: measure_loudness %.1f LUFS, ffmpeg over melt %.1f LUFS\n", *ours, *theirs);
        return std::abs(*ours - *theirs) <= 0.1;
    }();
    return same;
}

void BM_measure_loudness(benchmark::State& state) {
    if (!same_reading()) {
        state.SkipWithError("the two sides read different loudness");
        return;
    }
    for (auto _ : state) {
        const auto read = tool_integrated();
        if (!read) state.SkipWithError("measure_loudness failed");
        benchmark::DoNotOptimize(read);
    }
}

void BM_ffmpeg_ebur128_over_melt(benchmark::State& state) {
    if (!same_reading()) {
        state.SkipWithError("the two sides read different loudness");
        return;
    }
    for (auto _ : state) {
        const auto read = reference_integrated();
        if (!read) state.SkipWithError("melt or ffmpeg failed");
        benchmark::DoNotOptimize(read);
    }
}

BENCHMARK(BM_measure_loudness)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ffmpeg_ebur128_over_melt)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    program();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_measure_loudness", "BM_ffmpeg_ebur128_over_melt", "measure_loudness / ffmpeg ebur128 over melt", 1.5}});
}
