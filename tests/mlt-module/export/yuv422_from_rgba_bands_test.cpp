// The frame's converter run on bands of rows must leave the frame exactly
// as converting it whole does: the same bytes, the same alpha mask and the
// same properties, whatever the picture, its colour and its height.
#include "yuv422_from_rgba_bands.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

std::map<std::string, std::string> string_properties(mlt_frame frame) {
    std::map<std::string, std::string> values;
    mlt_properties p = MLT_FRAME_PROPERTIES(frame);
    for (int i = 0; i < mlt_properties_count(p); ++i) {
        const char* name = mlt_properties_get_name(p, i);
        const char* value = mlt_properties_get_value(p, i);
        // "pos.<n>" counts a producer's frames: the two frames compared
        // come from two producers.
        if (name != nullptr && value != nullptr && std::strncmp(name, "pos.", 4) != 0) {
            values[name] = value;
        }
    }
    return values;
}

// Noise over a gradient, with translucent and transparent runs: every
// row differs from its neighbours, so a band that reached across rows, or a
// dither that restarted at a band, would show.
std::vector<uint8_t> picture(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<uint8_t>((x * (c + 1) + y * 3 + (random() & 31)) & 255);
            }
            p[3] = (x / 16 + y) % 5 == 0 ? static_cast<uint8_t>(random() & 255) : 255;
        }
    }
    return pixels;
}

struct Converted {
    int status = -1;
    mlt_image_format format = mlt_image_none;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> alpha;
    std::map<std::string, std::string> properties;
};

struct Case {
    const char* name;
    int width;
    int height;
    int colorspace;
    int full_range;
    bool had_alpha;
};

class Yuv422FromRgbaBands : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { mlt_repository_for_tests(); }

    // A frame of the black colour producer, whose loader gives it MLT's
    // converter, holding `pixels` as its rgba picture.
    Converted convert(const Case& c, const std::vector<uint8_t>& pixels, bool bands) {
        mlt_profile profile = make_profile(c.width, c.height);
        profile->colorspace = 709;
        mlt_producer producer = mlt_factory_producer(profile, nullptr, "color:0x000000ff");
        mlt_frame frame = nullptr;
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0);
        Converted out;
        if (frame == nullptr || frame->convert_image == nullptr) {
            ADD_FAILURE() << "no converter on the colour producer's frame";
            mlt_producer_close(producer);
            mlt_profile_close(profile);
            return out;
        }
        const int size = c.width * c.height * 4;
        auto* image = static_cast<uint8_t*>(mlt_pool_alloc(size));
        std::memcpy(image, pixels.data(), pixels.size());
        mlt_frame_set_image(frame, image, size, mlt_pool_release);
        mlt_properties p = MLT_FRAME_PROPERTIES(frame);
        mlt_properties_set_int(p, "format", mlt_image_rgba);
        mlt_properties_set_int(p, "width", c.width);
        mlt_properties_set_int(p, "height", c.height);
        mlt_properties_set_int(p, "colorspace", c.colorspace);
        mlt_properties_set_int(p, "full_range", c.full_range);
        if (c.had_alpha) {
            auto* alpha = static_cast<uint8_t*>(mlt_pool_alloc(c.width * c.height));
            std::memset(alpha, 255, static_cast<size_t>(c.width) * c.height);
            mlt_frame_set_alpha(frame, alpha, c.width * c.height, mlt_pool_release);
        }
        uint8_t* converted = image;
        out.format = mlt_image_rgba;
        out.status = bands ? tavik_yuv422_from_rgba_in_bands(frame, &converted, &out.format, mlt_image_yuv422, c.width, c.height)
                           : frame->convert_image(frame, &converted, &out.format, mlt_image_yuv422);
        if (out.status == 0 && converted != nullptr) {
            out.bytes.assign(converted, converted + static_cast<size_t>(c.width) * c.height * 2);
            if (const uint8_t* alpha = mlt_frame_get_alpha(frame)) {
                out.alpha.assign(alpha, alpha + static_cast<size_t>(c.width) * c.height);
            }
            // The frame's own picture is the converted one.
            EXPECT_EQ(mlt_properties_get_data(p, "image", nullptr), converted);
        }
        out.properties = string_properties(frame);
        mlt_frame_close(frame);
        mlt_producer_close(producer);
        mlt_profile_close(profile);
        return out;
    }
};

TEST_P(Yuv422FromRgbaBands, LeavesTheFrameAsTheWholeConversionDoes) {
    const Case& c = GetParam();
    const auto pixels = picture(c.width, c.height, static_cast<unsigned>(c.width * 31 + c.height));
    const Converted whole = convert(c, pixels, false);
    const Converted banded = convert(c, pixels, true);
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(banded.status, 0);
    EXPECT_EQ(banded.format, mlt_image_yuv422);
    EXPECT_TRUE(banded.bytes == whole.bytes);
    EXPECT_TRUE(banded.alpha == whole.alpha) << "alpha " << banded.alpha.size() << " against " << whole.alpha.size();
    EXPECT_EQ(banded.properties, whole.properties);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Yuv422FromRgbaBands,
    ::testing::Values(Case{"hd_709", 1920, 1080, 709, 0, true}, Case{"hd_no_alpha", 1920, 1080, 709, 0, false},
                      Case{"hd_full_range_601", 1920, 1080, 601, 1, true}, Case{"uneven_last_band", 320, 130, 709, 0, true},
                      Case{"720p", 1280, 720, 709, 0, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Yuv422FromRgbaBandsScope, OnlyRowByRowConversionsOfTallPictures) {
    mlt_repository_for_tests();
    mlt_profile profile = make_profile(64, 48);
    mlt_producer producer = mlt_factory_producer(profile, nullptr, "color:0x000000ff");
    mlt_frame frame = nullptr;
    mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(tavik_yuv422_from_rgba_in_bands_applies(frame, mlt_image_rgba, mlt_image_yuv422, 1920, 1080));
    // 4:2:0 subsamples across rows; other sources are not rgba.
    EXPECT_FALSE(tavik_yuv422_from_rgba_in_bands_applies(frame, mlt_image_rgba, mlt_image_yuv420p, 1920, 1080));
    EXPECT_FALSE(tavik_yuv422_from_rgba_in_bands_applies(frame, mlt_image_yuv422, mlt_image_rgba, 1920, 1080));
    EXPECT_FALSE(tavik_yuv422_from_rgba_in_bands_applies(frame, mlt_image_rgba, mlt_image_yuv422, 1921, 1080));
    EXPECT_FALSE(tavik_yuv422_from_rgba_in_bands_applies(frame, mlt_image_rgba, mlt_image_yuv422, 64, 48));
    EXPECT_FALSE(tavik_yuv422_from_rgba_in_bands_applies(nullptr, mlt_image_rgba, mlt_image_yuv422, 1920, 1080));
    mlt_frame_close(frame);
    mlt_producer_close(producer);
    mlt_profile_close(profile);
}

// A composited frame asked for packed 4:2:2, as an export's consumer asks:
// the compositor hands out the converted picture itself, which must be the
// picture its rgba composite gives through the frame's converter.
struct Composited {
    std::vector<uint8_t> bytes;
    mlt_image_format format = mlt_image_none;
};

Composited composite_frame(mlt_profile profile, const std::string& background, const std::string& layer,
                           mlt_image_format asked) {
    mlt_tractor tractor = mlt_tractor_new();
    mlt_properties_set_data(MLT_TRACTOR_PROPERTIES(tractor), "_profile", profile, 0, nullptr, nullptr);
    // Through the loader, whose normalisers give frames MLT's converter.
    mlt_producer a = mlt_factory_producer(profile, nullptr, background.c_str());
    mlt_producer b = mlt_factory_producer(profile, nullptr, layer.c_str());
    mlt_multitrack_connect(mlt_tractor_multitrack(tractor), a, 0);
    mlt_multitrack_connect(mlt_tractor_multitrack(tractor), b, 1);
    mlt_transition t = mlt_factory_transition(profile, "tavik.transition", nullptr);
    mlt_properties tp = MLT_TRANSITION_PROPERTIES(t);
    mlt_properties_set_int(tp, "kind", 100);
    mlt_properties_set_int(tp, "source_width", profile->width);
    mlt_properties_set_int(tp, "source_height", profile->height);
    for (const char* name : {"scale_x", "scale_y", "crop_width", "crop_height"}) {
        mlt_properties_set_double(tp, name, 1.0);
    }
    mlt_properties_set_double(tp, "opacity", 0.6);
    mlt_field_plant_transition(mlt_tractor_field(tractor), t, 0, 1);
    mlt_frame frame = nullptr;
    mlt_service_get_frame(MLT_PRODUCER_SERVICE(mlt_tractor_producer(tractor)), &frame, 0);
    Composited out;
    uint8_t* image = nullptr;
    out.format = asked;
    int width = profile->width;
    int height = profile->height;
    if (frame != nullptr && frame->convert_image != nullptr &&
        mlt_frame_get_image(frame, &image, &out.format, &width, &height, 0) == 0 && image != nullptr) {
        if (asked == mlt_image_rgba) {
            // MLT's own way out: the whole composite through the converter.
            EXPECT_EQ(frame->convert_image(frame, &image, &out.format, mlt_image_yuv422), 0);
        }
        out.bytes.assign(image, image + static_cast<size_t>(width) * height * 2);
    }
    mlt_frame_close(frame);
    mlt_transition_close(t);
    mlt_tractor_close(tractor);
    mlt_producer_close(a);
    mlt_producer_close(b);
    return out;
}

TEST(Yuv422FromRgbaBandsInTheCompositor, IsTheCompositeThroughTheFramesConverter) {
    mlt_repository_for_tests();
    mlt_profile profile = make_profile(320, 180);
    profile->colorspace = 709;
    const auto background = make_png("testsrc2=size=320x180", "bands_background").string();
    const auto layer = make_png("smptehdbars=size=320x180,noise=alls=30", "bands_layer").string();
    const Composited banded = composite_frame(profile, background, layer, mlt_image_yuv422);
    const Composited whole = composite_frame(profile, background, layer, mlt_image_rgba);
    EXPECT_EQ(banded.format, mlt_image_yuv422);
    EXPECT_EQ(whole.format, mlt_image_yuv422);
    ASSERT_EQ(banded.bytes.size(), 320u * 180u * 2u);
    EXPECT_TRUE(banded.bytes == whole.bytes);
    mlt_profile_close(profile);
}

} // namespace
} // namespace tavik::module::test
