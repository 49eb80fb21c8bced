// The graphic motion scan: a 30 s graphic at oversample 3 is 900 rendered
// 1920 × 1080 BGRA frames, each reduced to a 96 × 54 luma map, against
// libswscale scaling the same frames to 96 × 54 grey with SWS_BILINEAR.
// Eight distinct frames (a moving gradient and box) are cycled, so the
// 900 scans need no 7 GB of frames.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "agent/tools/tools_graphics_motion.hpp"
#include "ratio_report.hpp"

namespace {

namespace motion = tavik::commands::agent_tools::tools_graphics_motion;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kScanWidth = 96;
constexpr int kScanHeight = 54;
constexpr int kScans = 900;
constexpr int kDistinct = 8;

// Grey pictures (red = green = blue), so Rec. 709 and swscale's weights
// agree on their luma and the two results can be held against each other.
const std::vector<std::vector<std::uint8_t>>& frames() {
    static const auto made = [] {
        std::vector<std::vector<std::uint8_t>> out;
        for (int f = 0; f < kDistinct; ++f) {
            std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const bool box = x >= 200 + f * 60 && x < 600 + f * 60 && y >= 300 && y < 700;
                    const auto grey = std::uint8_t(box ? 240 : 30 + (x + y + f * 17) % 160);
                    std::uint8_t* p = pixels.data() + (std::size_t(y) * kWidth + x) * 4;
                    p[0] = p[1] = p[2] = grey;
                    p[3] = 255;
                }
            }
            out.push_back(std::move(pixels));
        }
        return out;
    }();
    return made;
}

std::vector<std::uint8_t> scanned(int f) {
    return motion::luma_bytes(motion::scan_luma(frames()[std::size_t(f)], kWidth, kHeight, motion::kBgraOrder));
}

std::vector<std::uint8_t> swscaled(SwsContext* context, int f) {
    std::vector<std::uint8_t> grey(std::size_t(kScanWidth) * kScanHeight);
    const std::uint8_t* source[4] = {frames()[std::size_t(f)].data(), nullptr, nullptr, nullptr};
    const int source_stride[4] = {kWidth * 4, 0, 0, 0};
    std::uint8_t* target[4] = {grey.data(), nullptr, nullptr, nullptr};
    const int target_stride[4] = {kScanWidth, 0, 0, 0};
    if (sws_scale(context, source, source_stride, 0, kHeight, target, target_stride) != kScanHeight) return {};
    return grey;
}

SwsContext* grey_scaler() {
    return sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kScanWidth, kScanHeight, AV_PIX_FMT_GRAY8, SWS_BILINEAR,
                          nullptr, nullptr, nullptr);
}

// Both reductions of every distinct frame agree within a few levels on
// average (swscale's grey is limited range; the scan is full range, so the
// comparison maps one onto the other).
bool results_agree() {
    SwsContext* context = grey_scaler();
    if (context == nullptr) return false;
    bool agree = true;
    for (int f = 0; f < kDistinct; ++f) {
        const auto ours = scanned(f);
        const auto theirs = swscaled(context, f);
        if (ours.size() != theirs.size() || ours.empty()) {
            agree = false;
            break;
        }
        double off_full = 0, off_limited = 0;
        for (std::size_t k = 0; k < ours.size(); ++k) {
            off_full += std::abs(double(ours[k]) - theirs[k]);
            off_limited += std::abs(double(ours[k]) * 219 / 255 + 16 - theirs[k]);
        }
        if (std::min(off_full, off_limited) / double(ours.size()) > 4) {
            std::printf("frame %d: mean difference %.2f levels\n", f, std::min(off_full, off_limited) / ours.size());
            agree = false;
        }
    }
    sws_freeContext(context);
    return agree;
}

void BM_scan_luma_900_frames(benchmark::State& state) {
    if (!results_agree()) {
        state.SkipWithError("the scan and swscale disagree");
        return;
    }
    for (auto _ : state) {
        for (int k = 0; k < kScans; ++k) benchmark::DoNotOptimize(scanned(k % kDistinct));
    }
}

void BM_swscale_grey_bilinear_900_frames(benchmark::State& state) {
    SwsContext* context = grey_scaler();
    if (context == nullptr) {
        state.SkipWithError("no swscale context");
        return;
    }
    for (auto _ : state) {
        for (int k = 0; k < kScans; ++k) {
            auto grey = swscaled(context, k % kDistinct);
            if (grey.empty()) {
                state.SkipWithError("sws_scale failed");
                break;
            }
            benchmark::DoNotOptimize(grey);
        }
    }
    sws_freeContext(context);
}

BENCHMARK(BM_scan_luma_900_frames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_swscale_grey_bilinear_900_frames)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    frames();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_scan_luma_900_frames", "BM_swscale_grey_bilinear_900_frames",
          "scan_luma of 900 BGRA 1920 x 1080 frames / swscale to 96 x 54 grey, SWS_BILINEAR", 1.5}});
}
