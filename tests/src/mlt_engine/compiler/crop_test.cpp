#include "mlt_engine/compiler/crop.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tavik::mlt_engine::compiler {
namespace {

using mlt::timeline::CropSpec;
using types::CropRect;
using types::DimensionValue;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

DimensionValue pc(double v) { return DimensionValue::percent(v); }
DimensionValue px(double v) { return DimensionValue::px(v); }

std::optional<types::AnimatableValue<CropRect>> fixed_rect(CropRect rect) {
    return types::AnimatableValue<CropRect>{types::Static<CropRect>{rect}};
}

std::string shown(const CompileResult<std::optional<CropSpec>>& r) {
    if (!r) return r.error().message();
    if (!*r) return "none";
    const CropSpec& c = **r;
    return std::to_string(c.source_width) + "x" + std::to_string(c.source_height) + " l" + std::to_string(c.left) +
           " r" + std::to_string(c.right) + " t" + std::to_string(c.top) + " b" + std::to_string(c.bottom);
}

TEST(StaticCrop, MarginsInPixelsOfTheDecodedPicture) {
    const std::string geometry = "MLT migration does not yet support clip crop geometry (ctx)";
    const struct {
        const char* name;
        std::optional<types::AnimatableValue<CropRect>> crop;
        std::uint32_t stored_w, stored_h, source_w, source_h;
        std::string expected;
    } cases[] = {
        {"no crop", std::nullopt, 1920, 1080, 1920, 1080, "none"},
        {"full frame", fixed_rect({pc(0), pc(0), pc(100), pc(100)}), 1920, 1080, 1920, 1080, "none"},
        {"full frame needs no sizes", fixed_rect({pc(0), pc(0), pc(100), pc(100)}), 0, 0, 0, 0, "none"},
        {"animated is the transform's",
         types::AnimatableValue<CropRect>{types::Animated<CropRect>{{{types::Time{0, 1}, {pc(10), pc(10), pc(50), pc(50)}}}}},
         1920, 1080, 1920, 1080, "none"},
        {"full frame in pixels is a crop", fixed_rect({px(0), px(0), px(1920), px(1080)}), 1920, 1080, 1920, 1080,
         "1920x1080 l0 r0 t0 b0"},
        {"centre half", fixed_rect({pc(25), pc(25), pc(50), pc(50)}), 1920, 1080, 1920, 1080,
         "1920x1080 l480 r480 t270 b270"},
        {"pixels on a half-size proxy", fixed_rect({px(200), px(100), px(800), px(400)}), 1920, 1080, 960, 540,
         "960x540 l100 r460 t50 b290"},
        {"odd width loses its right pixel", fixed_rect({px(100), px(100), px(9), px(9)}), 1920, 1080, 1920, 1080,
         "1920x1080 l100 r1812 t100 b971"},
        {"odd height is kept", fixed_rect({px(0), px(0), px(8), px(9)}), 64, 64, 64, 64, "64x64 l0 r56 t0 b55"},
        {"end clamps within half a pixel", fixed_rect({px(10), px(0), px(54.4), px(64)}), 64, 64, 64, 64,
         "64x64 l10 r0 t0 b0"},
        {"7 pixels wide", fixed_rect({px(0), px(0), px(7), px(100)}), 1920, 1080, 1920, 1080, geometry},
        {"9 wide becomes 8, 7 high fails", fixed_rect({px(0), px(0), px(9), px(7)}), 1920, 1080, 1920, 1080, geometry},
        {"past the edge", fixed_rect({pc(60), pc(0), pc(50), pc(100)}), 1920, 1080, 1920, 1080, geometry},
        {"negative offset", fixed_rect({px(-1), px(0), px(100), px(100)}), 1920, 1080, 1920, 1080, geometry},
        {"zero width", fixed_rect({px(0), px(0), px(0), px(100)}), 1920, 1080, 1920, 1080, geometry},
        {"not a number", fixed_rect({px(kNan), px(0), px(100), px(100)}), 1920, 1080, 1920, 1080, geometry},
        {"beyond 31 bits", fixed_rect({px(0), px(0), px(3e9), px(100)}), 1920, 1080, 1920, 1080, geometry},
        {"no source size", fixed_rect({pc(25), pc(25), pc(50), pc(50)}), 1920, 1080, 0, 1080,
         "MLT migration does not yet support clip crop without source dimensions (ctx)"},
        {"no stored size", fixed_rect({pc(25), pc(25), pc(50), pc(50)}), 1920, 0, 1920, 1080,
         "MLT migration does not yet support clip crop without source dimensions (ctx)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(compile_static_crop(c.crop, c.stored_w, c.stored_h, c.source_w, c.source_h, "ctx")),
                  c.expected)
            << c.name;
    }
}

TEST(ClipCrop, NamesTheClip) {
    types::clip::Clip clip;
    clip.id = *utils::Uuid::parse("11111111-2222-4333-8444-555555555555");
    clip.spatial.crop = fixed_rect({px(0), px(0), px(4), px(100)});
    EXPECT_EQ(shown(compile_crop(clip, 1920, 1080, 1920, 1080)),
              "MLT migration does not yet support clip crop geometry (11111111-2222-4333-8444-555555555555)");
    clip.spatial.crop = fixed_rect({pc(25), pc(25), pc(50), pc(50)});
    EXPECT_EQ(shown(compile_crop(clip, 1920, 1080, 1920, 1080)), "1920x1080 l480 r480 t270 b270");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
