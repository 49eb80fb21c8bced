// A playback tick that finds its 1080p frame in the shared memory cache and
// paints it on the Program monitor (the software presentation, over a fake
// window host), against libavcodec decoding the same 1080p picture from an
// all-intra file and converting it to BGRA. A cached frame must cost far
// less than decoding it, and far less than a 16 ms tick.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/render_playback_frame.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "libav_keyframe.hpp"
#include "preview/metal_preview_state.hpp"
#include "ratio_report.hpp"
#include "src/commands/metal_preview/program/playback/cache/cache_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/preview/fake_view_host.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace {

namespace fs = std::filesystem;
namespace program = tavik::commands::metal_preview::program;
namespace pc = tavik::commands::metal_preview::program::playback::cache;
using Frame = tavik::mlt::timeline::BgraFrame;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint32_t kFrames = 24;

const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "tavik-display-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

std::string intra_clip() {
    const auto file = (scratch() / "intra_1080p24.mp4").string();
    if (fs::exists(file)) return file;
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=24:"
                                "duration=1 -c:v libx264 -preset veryfast -g 1 -pix_fmt yuv420p '" +
                                file + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make %s\n", file.c_str());
    return file;
}

std::shared_ptr<const Frame> picture(std::uint32_t index) {
    Frame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.stride = kWidth * 4;
    frame.frame = index;
    frame.bytes.buffer().assign(std::size_t{kWidth} * kHeight * 4, static_cast<std::uint8_t>(index * 9));
    return std::make_shared<const Frame>(std::move(frame));
}

// One window whose Program monitor is 1080p, with a playback cache of the
// published start and kFrames frames in the window's memory tier.
//
// Playback keeps only the last few presented frames in memory: an older one
// leaves it once newer ones are shown, and render-ahead brings it back
// before the playhead comes round again. The rig stands in for render-ahead
// with `store_frame()`, outside the timed tick, from the second lap on.
struct DisplayRig {
    tavik::ipc::testing::FakeApp app;
    std::shared_ptr<tavik::state::ProjectSessions> sessions =
        std::make_shared<tavik::state::ProjectSessions>(tavik::state::app::testing::make_main_state());
    std::shared_ptr<pc::PlaybackFrameCacheSlot> slot = std::make_shared<pc::PlaybackFrameCacheSlot>();
    std::unique_ptr<pc::PlaybackFrameCache> cache;
    tavik::preview::testing::RenderFixture monitor{kWidth, kHeight};
    std::vector<tavik::mlt_engine::MltFrameCacheKey> keys;
    std::vector<std::shared_ptr<const Frame>> pictures;

    DisplayRig() {
        tavik::state::manage_project_sessions(app.managed(), sessions);
        app.managed().manage(slot);
        const auto token = slot->issue_start_token();
        (void)slot->exchange_published_token(token);
        auto& state = sessions->main()->state();
        (void)state.cache.bump_sequence_version();
        cache = pc::testing::make_cache(pc::testing::CacheSpec{.token = token,
                                                               .revision = state.cache.sequence_version(),
                                                               .epoch = state.cache.generation(),
                                                               .builder = builder()});
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            auto probed = cache->probe_frame(f, pc::playback_frame_time(cache->frame_grid(), f));
            if (!probed) std::abort();
            keys.push_back(probed->key);
            pictures.push_back(picture(f));
            store_frame(f);
        }
    }

    // Frame `f` into the window's memory tier.
    void store_frame(std::uint32_t f) {
        auto& state = sessions->main()->state();
        if (!state.cache.store_mlt_frame_memory_if_epoch(cache->cache_epoch(), cache->revision(), keys.at(f),
                                                          pictures.at(f))) {
            std::abort();
        }
    }

    static tavik::preview::descriptor::DescriptorBuilder builder() {
        return [](const tavik::types::Sequence& sequence, std::span<const tavik::types::Sequence>,
                  std::span<const tavik::types::MediaItem>, std::uint64_t edit_version, std::uint32_t,
                  double seconds, bool)
                   -> std::expected<tavik::preview::descriptor::FrameDescriptor,
                                    tavik::preview::descriptor::BuildError> {
            tavik::preview::descriptor::FrameDescriptor d;
            d.sequence_id = sequence.id;
            d.time_ticks = static_cast<std::int64_t>(seconds * 120000);
            d.edit_version = edit_version;
            return d;
        };
    }
};

void cached_display_1080p(benchmark::State& state) {
    DisplayRig rig;
    auto& scheduler = rig.monitor.state->scheduler();
    std::uint32_t f = 0;
    for (auto _ : state) {
        const std::uint32_t shown = f % kFrames;
        if (f++ >= kFrames) {
            state.PauseTiming();
            rig.store_frame(shown);
            state.ResumeTiming();
        }
        program::PlaybackFrameArgs args;
        args.revision = rig.cache->revision();
        args.position = pc::playback_frame_time(rig.cache->frame_grid(), shown);
        args.mode_epoch = scheduler.mode_epoch.load();
        args.surface_generation = scheduler.surface_epoch.load();
        auto outcome = program::render_playback_frame(rig.app, *rig.monitor.state, *rig.cache,
                                                      pc::testing::kSequenceId, args);
        if (!outcome || outcome->kind != program::playback::PlaybackFrameOutcome::Kind::Painted) {
            const std::string why = outcome ? "outcome " + std::to_string(static_cast<int>(outcome->kind))
                                            : outcome.error().to_string();
            state.SkipWithError(("the cached frame was not painted: " + why).c_str());
            break;
        }
        benchmark::DoNotOptimize(outcome);
    }
    tavik::commands::mlt_frame::presented::clear_presented_program_frame();
}

void libav_decode_1080p(benchmark::State& state) {
    tavik::bench::PlainDecoder plain;
    if (!plain.open(intra_clip().c_str())) {
        state.SkipWithError("cannot open the clip");
        return;
    }
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
    std::uint32_t f = 0;
    for (auto _ : state) {
        const auto ms = static_cast<std::uint32_t>((f++ % kFrames) * 1000 / 24);
        if (!plain.picture_at(ms, kWidth, kHeight, pixels.data())) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

BENCHMARK(cached_display_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(libav_decode_1080p)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    intra_clip();
    const int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"cached_display_1080p", "libav_decode_1080p", "cached playback display / libavcodec 1080p decode", 0}});
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return status;
}
