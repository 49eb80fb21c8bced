// The caption raster size of the overlay's captions provider.

#include "html_engine/host_hooks.hpp"

#include <gtest/gtest.h>

namespace tavik::html_engine_host {
namespace {

TEST(CaptionRasterSize, LargeSequencesAreDrawnAtTheAreaOf1080p) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    const std::pair<Size, Size> cases[] = {
        {{3840, 2160}, {1920, 1080}},
        {{1920, 1080}, {1920, 1080}},
        {{1280, 720}, {1280, 720}},
        {{4000, 1000}, {2880, 720}},
        {{20000, 200}, {14400, 144}},
        {{3000000, 1}, {2494153, 1}},  // never below one pixel
    };
    for (const auto& [sequence, raster] : cases) {
        EXPECT_EQ(caption_raster_size(sequence.first, sequence.second), raster) << sequence.first;
    }
}

}  // namespace
}  // namespace tavik::html_engine_host
