#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filtered_frame.hpp"
#include "mlt-module/support/golden_png.hpp"
#include "mlt-module/support/still_fixture.hpp"

#include <cstring>

namespace tavik::module::test {
namespace {

using MirrorFilter = StillFixture;

// The still is 64 x 48: each half is an even 32 or 24 pixels.
TEST_F(MirrorFilter, RightAnglesMatchFlipsOfTheCroppedHalf) {
    struct Case {
        const char* angle;
        const char* peer;
    };
    const Case cases[] = {
        {"0", "split[a][b];[a]crop=iw/2:ih:0:0[l];[b]crop=iw/2:ih:0:0,hflip[r];[l][r]hstack"},
        {"180", "split[a][b];[a]crop=iw/2:ih:iw/2:0,hflip[l];[b]crop=iw/2:ih:iw/2:0[r];[l][r]hstack"},
        {"90", "split[a][b];[a]crop=iw:ih/2:0:0[t];[b]crop=iw:ih/2:0:0,vflip[d];[t][d]vstack"},
        {"270", "split[a][b];[a]crop=iw:ih/2:0:ih/2,vflip[t];[b]crop=iw:ih/2:0:ih/2[d];[t][d]vstack"},
    };
    for (const Case& c : cases) {
        const RgbaImage ours = through("tavik.mirror", {{"angle", c.angle}});
        const RgbaImage peer = ffmpeg_rgba(source_, c.peer);
        ASSERT_EQ(ours.width, 64) << c.angle;
        ASSERT_EQ(peer.width, 64) << c.angle;
        EXPECT_EQ(ours.pixels, peer.pixels) << c.angle;
    }
}

TEST_F(MirrorFilter, SlantedLineMatchesItsGoldenPicture) {
    const RgbaImage out = through("tavik.mirror", {{"angle", "30"}});
    ASSERT_EQ(out.width, 64);
    EXPECT_EQ(golden_difference(out, "mirror_30"), "");
}

TEST_F(MirrorFilter, BadAnglesFailAndTheOperationCarriesTheAspect) {
    EXPECT_EQ(status_of("tavik.mirror", {{"angle", "361"}}), 1);
    EXPECT_EQ(status_of("tavik.mirror", {{"angle", "-1"}}), 1);
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.mirror", nullptr);
    ASSERT_NE(filter, nullptr);
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindMirror);
    ASSERT_NE(effect, nullptr);
    mlt_frame frame = mlt_frame_init(nullptr);
    mlt_properties_set_double(MLT_FRAME_PROPERTIES(frame), "aspect_ratio", 1.5);
    tavik_gpu_op op{};
    int active = 0;
    EXPECT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1); // every angle changes the picture
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    double aspect = 0;
    std::memcpy(&aspect, op.parameters + sizeof(double), sizeof aspect);
    EXPECT_EQ(aspect, 1.5);
    uint16_t row[16] = {1, 2, 3, 65535, 4, 5, 6, 65535, 7, 8, 9, 65535, 10, 11, 12, 65535};
    EXPECT_EQ(effect->apply_cpu(row, 4, 1, &op), 0);
    EXPECT_EQ(row[12], 1);
    EXPECT_EQ(row[8], 4);
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

} // namespace
} // namespace tavik::module::test
