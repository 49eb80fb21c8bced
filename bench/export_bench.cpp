// One export item rendered through the item render against melt on the same
// graph's MLT XML: a generated 1080p30 sequence (two tracks, the upper one
// fading in and out over the lower one) to H.264 and to ProRes, with the
// same consumer properties; and the loudness pass of a normalised export
// against ffmpeg's ebur128 over the same programme. Ratios of wall time.
// TAVIK_EXPORT_BENCH_SECONDS shortens the sequence (default 60).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "mlt_bench_support.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/export/render_item.hpp"
#include "mlt_engine/export_loudness.hpp"
#include "ratio_report.hpp"
#include "tavik-mlt/timeline/export/consumer.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace {

namespace tl = tavik::mlt::timeline;
namespace ex = tavik::mlt_engine::export_;

std::uint32_t seconds() {
    const char* text = std::getenv("TAVIK_EXPORT_BENCH_SECONDS");
    const int value = text != nullptr ? std::atoi(text) : 60;
    return value > 0 ? static_cast<std::uint32_t>(value) : 60;
}

std::string make_source(const std::string& name, const std::string& video) {
    const auto file = (tavik_bench::mlt_work_dir() / name).string();
    // The length is the input's -t: mandelbrot has no duration option.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -t " + std::to_string(seconds()) + " -i \"" +
                                video + "=size=1920x1080:rate=30\" -f lavfi -i \"sine=frequency=440:sample_rate=48000:duration=" +
                                std::to_string(seconds()) + "\" -shortest -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p "
                                "-c:a pcm_s16le '" + file + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make %s\n", name.c_str());
    return file;
}

tl::TimelineSpec sequence() {
    static const std::string lower = make_source("lower.mov", "testsrc2");
    static const std::string upper = make_source("upper.mov", "mandelbrot");
    const std::uint32_t frames = seconds() * 30;
    tl::TimelineSpec spec;
    spec.profile = tavik_bench::profile_1080p();
    spec.profile.frame_rate_num = 30;
    spec.explicit_duration = frames;
    const auto clip = [&](const std::string& path) {
        tl::ClipSpec c;
        c.source = tl::clip_source::MediaFile{path};
        c.duration = frames;
        tl::VideoTransformSpec transform;
        transform.source_width = 1920;
        transform.source_height = 1080;
        c.transform = transform;
        return c;
    };
    tl::TrackSpec bottom;
    bottom.clips.push_back(clip(lower));
    tl::TrackSpec top;
    top.kind = tl::TrackKind::VideoOnly;
    tl::ClipSpec faded = clip(upper);
    const std::uint32_t q = frames / 4;
    faded.opacity_curve = tl::AutomationCurve{{{0, 0.0, 1}, {q, 1.0, 1}, {2 * q, 0.0, 1}, {3 * q, 1.0, 1}, {frames - 1, 0.0, 1}}};
    top.clips.push_back(faded);
    spec.tracks = {bottom, top};
    return spec;
}

ex::MltExportPlan plan_for(tavik::types::export_::VideoCodec codec) {
    tavik::types::export_::ExportSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.fps = 30;
    settings.video_codec = codec;
    settings.crf = 23;
    settings.audio_bitrate_kbps = 192;
    ex::MltExportPlan plan;
    plan.spec = sequence();
    auto options = ex::export_options(settings, plan.spec);
    if (!options) std::abort();
    plan.options = std::move(*options);
    return plan;
}

void render_item(benchmark::State& state, tavik::types::export_::VideoCodec codec, const char* file) {
    const auto output = tavik_bench::mlt_work_dir() / file;
    auto diagnostics = std::make_shared<tavik::mlt_engine::MltDiagnostics>();
    auto runtime = std::shared_ptr<const tavik::mlt::MltRuntime>(&tavik_bench::mlt_runtime(), [](auto*) {});
    for (auto _ : state) {
        ex::RenderItemInputs inputs{runtime, diagnostics, std::make_shared<std::atomic<bool>>(false),
                                    plan_for(codec), output, nullptr};
        auto result = ex::render_item_task(std::move(inputs));
        if (!result.outcome) state.SkipWithError(result.outcome.error().message().c_str());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(seconds() * 30) * state.iterations(),
                                               benchmark::Counter::kIsRate);
}

// The properties the item render gives its consumer, as melt's consumer
// arguments: collected through the export's own consumer configuration, so
// the two sides cannot drift apart.
class MeltArguments final : public tl::ConsumerSink {
public:
    std::expected<void, tavik::mlt::MltError> set(std::string_view name, std::string_view text) override {
        std::string quoted;
        for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line_ += " '" + std::string(name) + "=" + quoted + "'";
        return {};
    }
    std::expected<void, tavik::mlt::MltError> set_int(std::string_view name, std::int32_t value) override {
        return set(name, std::to_string(value));
    }
    const std::string& line() const { return line_; }

private:
    std::string line_;
};

// melt on the graph's XML dump with the options the consumer is given.
void melt_reference(benchmark::State& state, tavik::types::export_::VideoCodec codec, const char* file) {
    const auto xml = tavik_bench::mlt_work_dir() / (std::string(file) + ".mlt");
    MeltArguments arguments;
    {
        const ex::MltExportPlan plan = plan_for(codec);
        auto compiled = tl::CompiledTimeline::compile_for_export(tavik_bench::mlt_runtime(), plan.spec, std::nullopt);
        if (!compiled || !compiled->write_mlt_xml(xml) || !tl::configure_consumer(*compiled, arguments, plan.options)) {
            state.SkipWithError("could not dump the graph");
            return;
        }
    }
    // With sanitizers, melt loads our module only with the runtime preloaded.
    const std::string command = TAVIK_PEER_ENV "melt -silent '" + xml.string() + "' -consumer avformat:'" +
                                (tavik_bench::mlt_work_dir() / file).string() + "'" + arguments.line() +
                                " > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("melt failed");
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(seconds() * 30) * state.iterations(),
                                               benchmark::Counter::kIsRate);
}

void BM_item_render_h264(benchmark::State& state) {
    render_item(state, tavik::types::export_::VideoCodec::H264, "item.mp4");
}
void BM_melt_h264(benchmark::State& state) {
    melt_reference(state, tavik::types::export_::VideoCodec::H264, "melt.mp4");
}
void BM_item_render_prores(benchmark::State& state) {
    render_item(state, tavik::types::export_::VideoCodec::ProRes, "item.mov");
}
void BM_melt_prores(benchmark::State& state) {
    melt_reference(state, tavik::types::export_::VideoCodec::ProRes, "melt.mov");
}

void BM_loudness_pass(benchmark::State& state) {
    const auto spec = plan_for(tavik::types::export_::VideoCodec::H264).spec;
    for (auto _ : state) {
        auto measured = tavik::mlt_engine::export_loudness::measure(tavik_bench::mlt_runtime(), spec,
                                                                   {0, spec.explicit_duration.value_or(0)}, nullptr,
                                                                   nullptr, std::nullopt);
        if (!measured) state.SkipWithError(measured.error().message().c_str());
        benchmark::DoNotOptimize(measured);
    }
}

// The programme's only sound is the lower clip's mono track, which the mix
// delivers as 48 kHz stereo float: ffmpeg measures that same audio.
void BM_ffmpeg_ebur128(benchmark::State& state) {
    sequence();
    const std::string command = "ffmpeg -nostdin -hide_banner -nostats -loglevel error -i '" +
                                (tavik_bench::mlt_work_dir() / "lower.mov").string() +
                                "' -map 0:a:0 -af aformat=sample_fmts=flt:sample_rates=48000:channel_layouts=stereo,"
                                "ebur128=peak=true -f null - > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
}

BENCHMARK(BM_item_render_h264)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_melt_h264)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_item_render_prores)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_melt_prores)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_loudness_pass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ffmpeg_ebur128)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    sequence();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_item_render_h264", "BM_melt_h264", "item render / melt, H.264 (time ratio = inverse fps ratio)"},
         {"BM_item_render_prores", "BM_melt_prores", "item render / melt, ProRes"},
         {"BM_loudness_pass", "BM_ffmpeg_ebur128", "loudness pass / ffmpeg ebur128", 1.5}});
}
