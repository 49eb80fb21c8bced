// The raster scale of pages from the size the program picture is shown at.
#include "html_engine/raster.hpp"

#include <gtest/gtest.h>

namespace tavik::html_engine_host {
namespace {

TEST(RasterTarget, ScalesInEighthsFromTheShownSize) {
    struct Case {
        const char* what;
        const char* raster_scale;
        const char* min_size;
        std::optional<PixelSize> target;
        PixelSize page;
        double scale;
    };
    const Case cases[] = {
        {"nothing shown yet", nullptr, nullptr, std::nullopt, {1920, 1080}, 1.0},
        {"nothing shown yet, with an override", "0.5", nullptr, std::nullopt, {1920, 1080}, 1.0},
        {"half size", nullptr, nullptr, PixelSize{960, 540}, {1920, 1080}, 0.5},
        {"rounded up to an eighth", nullptr, nullptr, PixelSize{1000, 540}, {1920, 1080}, 0.625},
        {"larger than the page", nullptr, nullptr, PixelSize{3840, 2160}, {1920, 1080}, 1.0},
        {"tiny", nullptr, nullptr, PixelSize{10, 10}, {1920, 1080}, 0.25},
        {"a page of no size", nullptr, nullptr, PixelSize{960, 540}, {0, 0}, 1.0},
        {"the override as it is", "0.3", nullptr, PixelSize{960, 540}, {1920, 1080}, 0.3},
        {"an override that is no number", "half", nullptr, PixelSize{960, 540}, {1920, 1080}, 0.5},
        {"an override the engine cannot use", "0", nullptr, PixelSize{960, 540}, {1920, 1080}, 0.5},
        {"a not-finite override", "nan", nullptr, PixelSize{960, 540}, {1920, 1080}, 0.5},
        {"a minimum size", nullptr, "1920x1080", PixelSize{960, 540}, {1920, 1080}, 1.0},
        {"a minimum with a plus", nullptr, "+1440x+10", PixelSize{960, 540}, {1920, 1080}, 0.75},
        {"a malformed minimum", nullptr, "1920X1080", PixelSize{960, 540}, {1920, 1080}, 0.5},
        {"a minimum too large for 32 bits", nullptr, "4294967296x1", PixelSize{960, 540}, {1920, 1080}, 0.5},
    };
    for (const Case& c : cases) {
        RasterTarget target(RasterSettings::from(c.raster_scale, c.min_size));
        if (c.target) target.show(c.target->first, c.target->second, std::nullopt);
        EXPECT_DOUBLE_EQ(target.scale(c.page.first, c.page.second), c.scale) << c.what;
    }
}

TEST(RasterTarget, ShowFitsTheFrameIntoTheMonitor) {
    struct Case {
        PixelSize frame;
        std::optional<PixelSize> monitor;
        PixelSize stored;
    };
    const Case cases[] = {
        {{1920, 1080}, PixelSize{1280, 800}, {1280, 720}},
        {{1920, 1080}, PixelSize{3840, 3000}, {3840, 2160}},  // larger than the frame
        {{1080, 1920}, PixelSize{540, 2000}, {540, 960}},
        {{1920, 1080}, PixelSize{1001, 1000}, {1001, 563}},   // 563.06 rounds to the nearest
        {{1920, 1080}, std::nullopt, {1920, 1080}},
        {{1920, 1080}, PixelSize{0, 800}, {1920, 1080}},      // a monitor of no size is no limit
    };
    for (const Case& c : cases) {
        RasterTarget target(RasterSettings{});
        target.show(c.frame.first, c.frame.second, monitor_limit(c.monitor));
        EXPECT_EQ(target.target(), c.stored) << c.frame.first << "x" << c.frame.second;
    }
}

}  // namespace
}  // namespace tavik::html_engine_host
