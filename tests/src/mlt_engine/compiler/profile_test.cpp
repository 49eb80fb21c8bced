#include "mlt_engine/compiler/profile.hpp"

#include <gtest/gtest.h>

#include "compile_fixtures.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace fixtures;

TEST(CompileSequenceProfile, SnapsThePixelAspectAndDerivesTheDisplayAspect) {
    struct Case {
        float par;
        std::uint32_t san, sad, dan, dad;
    };
    const Case cases[] = {
        {1.0f, 1, 1, 16, 9},       {1.00005f, 1, 1, 16, 9},   {1.2f, 6, 5, 32, 15},
        {4.0f / 3.0f, 4, 3, 64, 27}, {10.0f / 11.0f, 10, 11, 160, 99},
    };
    for (const auto& c : cases) {
        auto s = sequence();
        s.pixel_aspect_ratio = c.par;
        const auto p = compile_sequence_profile(s, 30000, 1001);
        ASSERT_TRUE(p.has_value()) << c.par;
        EXPECT_EQ(p->sample_aspect_num, c.san) << c.par;
        EXPECT_EQ(p->sample_aspect_den, c.sad) << c.par;
        EXPECT_EQ(p->display_aspect_num, c.dan) << c.par;
        EXPECT_EQ(p->display_aspect_den, c.dad) << c.par;
        EXPECT_EQ(p->frame_rate_num, 30000u);
        EXPECT_EQ(p->colorspace, 709u);
    }
}

TEST(CompileSequenceProfile, RefusesWhatTheRendererCannotDraw) {
    struct Case {
        void (*change)(types::Sequence&);
        const char* feature;
    };
    const Case cases[] = {
        {[](types::Sequence& s) { s.pixel_aspect_ratio = 0.00004f; }, "sequence pixel aspect ratio"},
        {[](types::Sequence& s) { s.pixel_aspect_ratio = 0.0f; }, "sequence pixel aspect ratio"},
        {[](types::Sequence& s) { s.pixel_aspect_ratio = 1e-40f; }, "sequence pixel aspect ratio"},
        {[](types::Sequence& s) { s.pixel_aspect_ratio = 500000.0f; }, "sequence pixel aspect ratio"},
        {[](types::Sequence& s) { s.color.working_space = types::CustomWorkingSpace{}; }, "sequence working color space"},
        {[](types::Sequence& s) { s.color.view = ""; }, "sequence color view"},
        {[](types::Sequence& s) { s.color.display = types::ColorSpaceId("rec2020"); }, "sequence display color space"},
        {[](types::Sequence& s) { s.width = 0; }, "sequence display aspect ratio"},
    };
    for (const auto& c : cases) {
        auto s = sequence();
        c.change(s);
        const auto p = compile_sequence_profile(s, 30, 1);
        ASSERT_FALSE(p.has_value()) << c.feature;
        EXPECT_EQ(p.error().message(), std::string("MLT migration does not yet support ") + c.feature + " (Seq 1)");
    }
}

TEST(CompileSequenceProfile, ColourFieldOrderAndWorkingSpace) {
    auto s = sequence();
    s.color.display = types::ColorSpaceId("display-p3");
    s.color.working_space = types::SdrRec709Linear{};
    s.field_order = types::FieldOrder::UpperFirst;
    const auto p = compile_sequence_profile(s, 25, 1);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->display_color_space, mlt::timeline::DisplayColorSpace::DisplayP3);
    EXPECT_TRUE(p->output_linear);
    EXPECT_FALSE(p->progressive);
    EXPECT_TRUE(p->top_field_first);
    s.color.display = types::ColorSpaceId("srgb");
    EXPECT_EQ(compile_sequence_profile(s, 25, 1)->display_color_space, mlt::timeline::DisplayColorSpace::Srgb);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
