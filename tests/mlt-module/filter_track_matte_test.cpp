// The track matte and the colour pass on frames of a real graph.
#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "mlt-module/support/filter_chain.hpp"
#include "mlt-module/support/upstream_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

namespace tavik::module::test {
namespace {

class MatteFilters : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(64, 48);
    }
    void TearDown() override { mlt_profile_close(profile_); }
    mlt_profile profile_ = nullptr;
};

const char* kMatteSource = "color=c=white:size=64x48,format=rgba,geq=r=X*4:g=Y*5:b=128:a=X*4";

// Frame 0 of `picture` through tavik.track_matte fed by `matte`.
RgbaImage matted(mlt_profile profile, const std::string& picture, mlt_producer matte,
                 const std::vector<std::pair<std::string, std::string>>& properties) {
    mlt_producer producer = mlt_factory_producer(profile, "avformat", picture.c_str());
    mlt_filter filter = mlt_factory_filter(profile, "tavik.track_matte", nullptr);
    EXPECT_NE(producer, nullptr);
    EXPECT_NE(filter, nullptr);
    if (producer == nullptr || filter == nullptr) {
        mlt_producer_close(producer);
        mlt_filter_close(filter);
        return {};
    }
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter), "tavik.matte_producer", matte, 0, nullptr, nullptr);
    for (const auto& [name, value] : properties) {
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), name.c_str(), value.c_str());
    }
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
    RgbaImage image = fetch_rgba(producer, 0);
    mlt_filter_close(filter);
    mlt_producer_close(producer);
    return image;
}

TEST_F(MatteFilters, AlphaMatteMatchesAlphamerge) {
    const auto picture = make_png("testsrc2=size=64x48", "matte_picture").string();
    const auto matte_path = make_png(kMatteSource, "matte_alpha", "rgba").string();
    mlt_producer matte = mlt_factory_producer(profile_, "avformat", matte_path.c_str());
    ASSERT_NE(matte, nullptr);
    const RgbaImage ours = matted(profile_, picture, matte, {});
    const CommandResult peer = run_command("ffmpeg -nostdin -loglevel error -i '" + picture + "' -i '" + matte_path +
                                           "' -filter_complex '[1]alphaextract[a];[0][a]alphamerge,format=rgba' "
                                           "-frames:v 1 -f rawvideo -pix_fmt rgba -");
    ASSERT_EQ(peer.status, 0);
    ASSERT_EQ(ours.pixels.size(), peer.output.size());
    int worst = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
        worst = std::max(worst, std::abs(int(ours.pixels[i]) - int(uint8_t(peer.output[i]))));
    }
    EXPECT_LE(worst, 1);
    mlt_producer_close(matte);
}

TEST_F(MatteFilters, ReversedLumaMatteAndMissingProducer) {
    const auto picture = make_png("testsrc2=size=64x48", "matte_picture").string();
    const auto matte_path = make_png(kMatteSource, "matte_alpha", "rgba").string();
    mlt_producer matte = mlt_factory_producer(profile_, "avformat", matte_path.c_str());
    ASSERT_NE(matte, nullptr);
    const RgbaImage ours = matted(profile_, picture, matte, {{"mode", "1"}, {"reverse", "1"}});
    ASSERT_EQ(ours.width, 64);
    // Column x of the matte has alpha 4x and luma from r = 4x, g = 5y, b = 128.
    for (int y : {0, 20, 47}) {
        for (int x : {0, 10, 63}) {
            const uint32_t luma = (13933u * (4 * x) + 46871u * (5 * y) + 4732u * 128 + 32768u) >> 16;
            const uint32_t v = 255 - (luma * (4 * x) + 127) / 255;
            EXPECT_EQ(ours.pixels[(static_cast<size_t>(y) * 64 + x) * 4 + 3], v) << x << "," << y;
        }
    }
    const RgbaImage without = matted(profile_, picture, nullptr, {});
    ASSERT_EQ(without.width, 64);
    for (size_t i = 3; i < without.pixels.size(); i += 4) {
        ASSERT_EQ(without.pixels[i], 0);
    }
    mlt_producer_close(matte);
}

TEST_F(MatteFilters, PositionOverflowFailsAndTheOperationFetchesItsMatte) {
    mlt_filter filter = mlt_factory_filter(profile_, "tavik.track_matte", nullptr);
    ASSERT_NE(filter, nullptr);
    const auto matte_path = make_png(kMatteSource, "matte_alpha", "rgba").string();
    mlt_producer matte = mlt_factory_producer(profile_, "avformat", matte_path.c_str());
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter), "tavik.matte_producer", matte, 0, nullptr, nullptr);
    const tavik_gpu_effect* effect = tavik_gpu_effect_for_kind(kGpuOpKindTrackMatte);
    ASSERT_NE(effect, nullptr);

    mlt_frame frame = mlt_frame_init(nullptr);
    tavik_gpu_op op{};
    int active = 0;
    ASSERT_EQ(effect->operation(filter, frame, &op, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(tavik_gpu_op_valid(&op));
    effect->mark_output(frame, &op, 64, 48);
    std::vector<uint16_t> deep(64 * 48 * 4, 65535);
    ASSERT_EQ(effect->apply_cpu(deep.data(), 64, 48, &op), 0);
    EXPECT_EQ(deep[3], 0);                      // column 0: matte alpha 0
    EXPECT_EQ(deep[(10 * 64 + 63) * 4 + 3], 252 * 257); // column 63: alpha 252
    mlt_frame_close(frame);

    mlt_properties_set_position(MLT_FILTER_PROPERTIES(filter), "timeline_offset", INT_MAX);
    mlt_frame late = mlt_frame_init(nullptr);
    mlt_frame_set_position(late, 5);
    late = mlt_filter_process(filter, late); // records the filter's position on the frame
    EXPECT_EQ(effect->operation(filter, late, &op, &active), 1);
    Upstream refused;
    const FilterRun run = run_filter_image(filter, refused, mlt_image_rgba);
    EXPECT_EQ(run.status, 0); // the upstream frame sits at position 0
    mlt_frame_close(late);
    mlt_filter_close(filter);
    mlt_producer_close(matte);
}

TEST_F(MatteFilters, ColorPassKeepsTheRegionColorholdKeeps) {
    const auto path = make_png("smptebars=size=64x48", "pass_source").string();
    const RgbaImage ours =
        filtered_image(profile_, path, {{"tavik.color_pass", {{"target_hue", "0"}, {"tolerance", "10"}}}});
    const RgbaImage peer =
        filtered_image(profile_, path, {{"avfilter.colorhold", {{"av.color", "0xFF0000"}, {"av.similarity", "0.3"}}}});
    ASSERT_EQ(ours.width, 64);
    ASSERT_EQ(peer.width, 64);
    auto coloured = [](const RgbaImage& image, size_t i) {
        const uint8_t* p = &image.pixels[i];
        return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 8;
    };
    int both = 0, either = 0;
    for (size_t i = 0; i < ours.pixels.size(); i += 4) {
        both += coloured(ours, i) && coloured(peer, i);
        either += coloured(ours, i) || coloured(peer, i);
    }
    EXPECT_GT(both, 50);
    EXPECT_GE(double(both) / either, 0.95);
}

} // namespace
} // namespace tavik::module::test
