#include "mlt_engine/compiler/source_geometry.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tavik::mlt_engine::compiler {
namespace {

using utils::media_geometry::Dimensions;

const utils::Uuid kClip = *utils::Uuid::parse("6f1c2a9e-0d5b-4c1e-9a77-1b2c3d4e5f60");
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string shown(const CompileResult<Dimensions>& r) {
    return r ? std::to_string(r->width) + "x" + std::to_string(r->height) : r.error().message();
}

TEST(SourceDisplayDimensions, StoredPixelsWidenedByTheirAspect) {
    const struct {
        std::uint32_t width;
        std::uint32_t height;
        double aspect;
        const char* expected;
    } cases[] = {
        {1440, 1080, 4.0 / 3.0, "1920x1080"},
        {1920, 1080, 1.0, "1920x1080"},
        {720, 576, 64.0 / 45.0, "1024x576"},
        {720, 480, 0.8888888888888888, "640x480"},
        {3, 2, 0.5, "2x2"},             // 1.5 rounds half away from zero
        {1, 1, 1e-12, "1x1"},           // never below one pixel
        {4294967295U, 1080, 2.0, "4294967295x540"},  // shrunk to fit 32 bits, shape kept
        {4294967295U, 4294967295U, 1.0, "4294967295x4294967295"},
        // Failures name the clip and the media.
        {1920, 1080, 0, "source pixel aspect ratio is invalid (clip 6f1c2a9e-0d5b-4c1e-9a77-1b2c3d4e5f60, media "
                        "a.mov): 0 must be finite and positive"},
        {1920, 1080, -1.5, "source pixel aspect ratio is invalid (clip 6f1c2a9e-0d5b-4c1e-9a77-1b2c3d4e5f60, "
                           "media a.mov): -1.5 must be finite and positive"},
        {1920, 1080, kNan, "source pixel aspect ratio is invalid (clip 6f1c2a9e-0d5b-4c1e-9a77-1b2c3d4e5f60, "
                           "media a.mov): NaN must be finite and positive"},
        {1920, 1080, kInf, "source pixel aspect ratio is invalid (clip 6f1c2a9e-0d5b-4c1e-9a77-1b2c3d4e5f60, "
                           "media a.mov): inf must be finite and positive"},
        {0, 1080, 1.0, "source display geometry is invalid (clip 6f1c2a9e-0d5b-4c1e-9a77-1b2c3d4e5f60, media "
                       "a.mov): source dimensions 0x1080 with pixel aspect ratio 1 must produce finite positive "
                       "display dimensions"},
        {1920, 0, 1.5, "source display geometry is invalid (clip 6f1c2a9e-0d5b-4c1e-9a77-1b2c3d4e5f60, media "
                       "a.mov): source dimensions 1920x0 with pixel aspect ratio 1.5 must produce finite positive "
                       "display dimensions"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(compile_source_display_dimensions(c.width, c.height, kClip, "a.mov", c.aspect)), c.expected)
            << c.width << "x" << c.height << " at " << c.aspect;
    }
    // Widened past the doubles: the aspect prints in full, without exponent.
    EXPECT_EQ(shown(compile_source_display_dimensions(2, 1, kClip, "a.mov", 1e308)),
              "source display geometry is invalid (clip 6f1c2a9e-0d5b-4c1e-9a77-1b2c3d4e5f60, media a.mov): "
              "source dimensions 2x1 with pixel aspect ratio 1" +
                  std::string(308, '0') + " must produce finite positive display dimensions");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
