// The exact-decode fast path of a Program scrub on a 1080p30 H.264 file
// with B-frames and a one-second group of pictures: eligibility of the
// descriptor layer, the time mapping through the (known) presentation-time
// index, the decode on the scrub decoder's lock through the blocking pool
// and the frame conversion, against plain libavcodec seeking to and
// decoding the same frame and converting it to BGRA with the same scaler.
// The asked times move across groups, so every ask seeks; the decoder's
// frame cache is emptied before each ask so that every ask decodes.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "preview/monitors/program/scrub_fast.hpp"
#include "libav_keyframe.hpp"
#include "tavik-mlt/thumbnail_timestamps.hpp"
#include "mlt_engine/thumbnail_timestamps_index.hpp"
#include "ratio_report.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/clip/item.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

namespace fast = tavik::commands::metal_preview::program::scrub_fast;
namespace descriptor = tavik::preview::descriptor;

constexpr double kRate = 30;
constexpr int kFrames = 270;
// Late in their group: most of a second decoded after each seek.
constexpr double kTimes[] = {4.9, 1.5, 7.7, 3.2, 0.8, 6.6, 2.4, 5.9};

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        auto made = std::filesystem::temp_directory_path() / ("tavik-exact-scrub-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        std::atexit([] { std::filesystem::remove_all(work_dir()); });
        return made;
    }();
    return dir;
}

const std::string& clip() {
    static const std::string path = [] {
        const auto file = (work_dir() / "bframes_1080p30.mp4").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                    "testsrc2=size=1920x1080:rate=30:duration=9 -c:v libx264 -preset veryfast "
                                    "-bf 3 -g 30 -keyint_min 30 -sc_threshold 0 -pix_fmt yuv420p '" +
                                    file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return file;
    }();
    return path;
}

// The file's frames every 1/30 s from 0, known to the index store as a scan
// would leave them, and its origin at 0: the fast path maps without waiting.
struct KnownIndex : tavik::mlt_engine::PacketScanner {
    tavik::mlt_engine::Scan scan(const std::filesystem::path&, tavik::mlt_engine::ScanBudget) const override {
        std::vector<std::uint32_t> ms;
        for (int k = 0; k < kFrames; ++k) ms.push_back(static_cast<std::uint32_t>(std::llround(k * 1000.0 / kRate)));
        return tavik::mlt_engine::Scan::indexed(std::make_shared<const tavik::mlt_engine::PresentationTimeIndex>(
            *tavik::mlt_engine::PresentationTimeIndex::from_milliseconds(std::move(ms))));
    }
};

void know_index() {
    static const bool known = [] {
        tavik::mlt_engine::ProbeScheduler::process().await_index(std::make_shared<KnownIndex>(), clip(), 0,
                                                                 tavik::mlt_engine::ScanBudget::Program);
        fast::store_av_origin(clip(), 0);
        return true;
    }();
    (void)known;
}

// One sequence showing the clip from 0 at its own rate.
struct Scene {
    Scene() {
        tavik::types::MediaItem item;
        item.id = tavik::utils::Uuid::v4();
        item.file_path = clip();
        item.media_info.fps = kRate;
        item.media_info.width = 1920;
        item.media_info.height = 1080;
        media.push_back(item);

        tavik::types::Sequence sequence;
        sequence.id = tavik::utils::Uuid::v4();
        sequence.width = 1920;
        sequence.height = 1080;
        sequence.fps = kRate;
        tavik::types::Track track;
        track.id = tavik::utils::Uuid::v4();
        track.track_type = tavik::types::TrackType::Video;
        tavik::types::clip::Clip c;
        c.id = tavik::utils::Uuid::v4();
        const tavik::utils::Uuid clip_id = c.id;
        c.media_ref = item.id;
        c.track_id = track.id;
        c.timeline_in = {0, 1};
        c.timeline_out = {9, 1};
        c.source_out = {9, 1};
        track.clips.push_back(std::move(c));
        sequence.tracks.push_back(std::move(track));
        sequences.push_back(std::move(sequence));

        descriptor::MediaLayerSpec layer;
        layer.clip_id = clip_id;
        layer.media_ref = item.id;
        layers.push_back(layer);
    }

    fast::ScrubInputView at(double time) {
        std::get<descriptor::MediaLayerSpec>(layers[0]).source_time =
            tavik::types::Time{std::llround(time * 1000), 1000};
        return fast::ScrubInputView{layers, 0, sequences[0].id, sequences, media, time};
    }

    std::vector<tavik::types::Sequence> sequences;
    std::vector<tavik::types::MediaItem> media;
    std::vector<descriptor::DescriptorLayer> layers;
};

void BM_exact_decode_fast_path(benchmark::State& state) {
    know_index();
    Scene scene;
    auto decoder = std::make_shared<tavik::runtime::BlockingLocked<tavik::preview::AvDecoder>>(
        std::in_place, "bench scrub decoder", tavik::preview::new_shared_frame_cache(), false);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::size_t next = 0;
    for (auto _ : state) {
        decoder->lock()->frame_cache()->clear();
        std::optional<fast::DecodeRequest> request =
            fast::decode_request(scene.at(kTimes[next++ % std::size(kTimes)]), false);
        if (!request || !fast::map_decode_time_cached(*request)) {
            state.SkipWithError("the fast path does not apply");
            break;
        }
        auto decoded = tavik::runtime::block_on(fast::decode_on(decoder, *request, cancel));
        if (!decoded) {
            state.SkipWithError(decoded.error().c_str());
            break;
        }
        auto frame = std::make_shared<tavik::mlt::timeline::BgraFrame>(fast::bgra_from_decoded(std::move(*decoded), *request));
        benchmark::DoNotOptimize(frame->bytes.bytes().data());
    }
}

// The reference: seek back to the key frame, decode up to the frame shown
// at the same (mapped) time, convert it with the same scaler.
void BM_libavcodec_seek_decode(benchmark::State& state) {
    tavik::bench::PlainDecoder plain;
    if (!plain.open(clip().c_str())) {
        state.SkipWithError("open failed");
        return;
    }
    const int width = plain.codec->width;
    const int height = plain.codec->height;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    std::size_t next = 0;
    for (auto _ : state) {
        const double mapped = kTimes[next++ % std::size(kTimes)] + 0.25 / kRate;
        const auto time_ms = static_cast<std::uint32_t>(std::lround(mapped * 1000));
        if (!plain.exact_picture_at(time_ms, width, height, pixels.data(), SWS_BICUBIC)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

BENCHMARK(BM_exact_decode_fast_path)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libavcodec_seek_decode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    clip();
    std::printf("FFmpeg %s\n", av_version_info());
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_exact_decode_fast_path", "BM_libavcodec_seek_decode",
          "exact-decode fast path / libavcodec seek and decode of the same frame", 1.2}});
}
