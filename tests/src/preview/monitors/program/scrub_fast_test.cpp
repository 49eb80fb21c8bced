// The exact decode path's pure parts: which frames it may serve, how it maps
// a source time onto the decoder's time line through the presentation-time
// index, and how a decoded frame's distance from the asked time is read.

#include "preview/monitors/program/scrub_fast.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "tavik-mlt/thumbnail_timestamps.hpp"
#include "support/one_clip_sequence.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media.hpp"
#include "types/transition.hpp"
#include "types/video_effect.hpp"

namespace tavik::commands::metal_preview::program::scrub_fast {
namespace {

namespace descriptor = tavik::preview::descriptor;

const utils::Uuid kMedia = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
const utils::Uuid kOther = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a2");

// One sequence of one four-second clip over a 25 fps media file, and the
// layer the descriptor would hold for it at 1 s.
struct Scene {
    Scene() {
        sequences.push_back(test::one_clip_sequence({.media = kMedia, .width = 64, .height = 36, .length = 4}));
        types::MediaItem item;
        item.id = kMedia;
        item.file_path = "/media/clip.mp4";
        item.media_info.fps = 25;
        media.push_back(item);
        descriptor::MediaLayerSpec layer;
        layer.clip_id = test::OneClip{}.clip;
        layer.media_ref = kMedia;
        layer.source_time = {1, 1};
        layers.push_back(layer);
    }

    std::optional<DecodeRequest> request(double time = 1.0) const {
        return decode_request(ScrubInputView{layers, captions, sequence_id, sequences, media, time}, false);
    }
    descriptor::MediaLayerSpec& layer() { return std::get<descriptor::MediaLayerSpec>(layers[0]); }
    types::clip::Clip& clip() { return *sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>(); }

    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media;
    std::vector<descriptor::DescriptorLayer> layers;
    std::size_t captions = 0;
    utils::Uuid sequence_id = test::OneClip{}.sequence;
};

// A Gaussian blur: the GPU lanes show radii up to 60, not beyond.
types::VideoEffect blur(bool enabled, double radius) {
    types::VideoEffect e = *types::VideoEffect::new_default("GaussianBlur");
    e.enabled = enabled;
    std::get<types::effect_kind::GaussianBlur>(e.params).radius = radius;
    return e;
}

TEST(ExactDecodeEligibility, OnlyOnePlainMediaLayerIsServed) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
        bool eligible;
    };
    const Case cases[] = {
        {"one plain media layer", [](Scene&) {}, true},
        {"a caption entry", [](Scene& s) { s.captions = 1; }, false},
        {"no layers", [](Scene& s) { s.layers.clear(); }, false},
        {"a second media layer", [](Scene& s) { s.layers.push_back(s.layers[0]); }, false},
        {"a text layer", [](Scene& s) { s.layers[0] = descriptor::TextLayerSpec{}; }, false},
        {"a colour matte", [](Scene& s) { s.layers[0] = descriptor::ColorMatteLayer{}; }, false},
        {"a mask", [](Scene& s) { s.layer().masks.push_back(types::Mask{}); }, false},
        {"opacity below full", [](Scene& s) { s.layer().opacity_q = 9999; }, false},
        {"a blend mode", [](Scene& s) { s.layer().blend_mode = types::clip::BlendMode::Darken; }, false},
        {"a freeze frame", [](Scene& s) { s.layer().freeze_frame = types::Time{0, 1}; }, false},
        {"a transition mask", [](Scene& s) { s.layer().transition_mask = descriptor::TransitionMaskWire{}; }, false},
        {"colour operations rendered", [](Scene& s) { s.layer().color_ops_render = true; }, false},
        {"an unknown display", [](Scene& s) { s.sequences[0].color.display = types::ColorSpaceId("aces"); }, false},
        {"an sRGB display", [](Scene& s) { s.sequences[0].color.display = types::ColorSpaceId("srgb"); }, true},
        {"a missing media item", [](Scene& s) { s.layer().media_ref = kOther; }, false},
        {"a missing sequence", [](Scene& s) { s.sequences[0].id = kOther; }, false},
        {"a non-finite source time", [](Scene& s) { s.layer().source_time = {1, 0}; }, false},
    };
    for (const Case& c : cases) {
        Scene scene;
        c.change(scene);
        EXPECT_EQ(scene.request().has_value(), c.eligible) << c.name;
    }
}

TEST(ExactDecodeEligibility, TransitionWindowsIncludeTheirStartAndExcludeTheirEnd) {
    Scene scene;
    types::Transition fade;
    fade.duration = {1, 2};
    fade.alignment = types::TransitionAlign::End;
    scene.clip().transition_out = fade;  // the clip ends at 4 s: [3.5, 4)
    EXPECT_TRUE(scene.request(3.49).has_value());
    EXPECT_FALSE(scene.request(3.5).has_value());
    EXPECT_FALSE(scene.request(3.99).has_value());
    EXPECT_TRUE(scene.request(4.0).has_value());
    scene.clip().is_enabled = false;  // a disabled clip's transition does not count
    EXPECT_TRUE(scene.request(3.5).has_value());
}

TEST(ExactDecodeEligibility, EffectsBecomeAGpuStackOnlyWhenEnabledAndExpressible) {
    struct Case {
        const char* name;
        std::vector<types::VideoEffect> effects;
        bool eligible;
        std::uint32_t stack;
    };
    const Case cases[] = {
        {"only a disabled effect", {blur(false, 500)}, true, 0},
        {"an enabled blur the lanes show", {blur(true, 10)}, true, 1},
        {"an enabled blur too wide for the lanes", {blur(true, 100)}, false, 0},
        {"a disabled wide blur beside a shown one", {blur(false, 500), blur(true, 10)}, true, 1},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.layer().effects = c.effects;
        const auto request = scene.request();
        ASSERT_EQ(request.has_value(), c.eligible) << c.name;
        if (request) {
            EXPECT_EQ(request->has_effect_stack, c.stack) << c.name;
        }
    }
}

TEST(ExactDecodeEligibility, TheRequestCarriesTheLayersValues) {
    Scene scene;
    scene.layer().source_time = {3, 2};
    scene.layer().spatial.scale_x_q = 5000;
    const auto request = scene.request();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->path, "/media/clip.mp4");
    EXPECT_DOUBLE_EQ(request->source_time, 1.5);
    EXPECT_DOUBLE_EQ(request->decode_time, 1.5);
    EXPECT_DOUBLE_EQ(request->frame_rate, 25);
    EXPECT_FLOAT_EQ(request->spatial.scale_x, 0.5f);
    EXPECT_EQ(request->display_color_space, tavik::preview::DisplayColorSpace::Rec709);
}

std::shared_ptr<const mlt_engine::PresentationTimeIndex> index_of(std::vector<std::uint32_t> ms) {
    return std::make_shared<const mlt_engine::PresentationTimeIndex>(
        *mlt_engine::PresentationTimeIndex::from_milliseconds(std::move(ms)));
}

TEST(ExactDecodeTimeMapping, AsksAQuarterFrameInsideTheIndexedFrame) {
    // A file whose frames start at 10 s on its own time line, every 40 ms.
    const auto index = index_of({10000, 10040, 10080, 10120, 10160});
    struct Case {
        double source_time;
        double rate;
        double origin;
        double expected;
    };
    const Case cases[] = {
        {0.0, 25, 10.0, 10.0 + 0.01},             // the first frame
        {0.079, 25, 10.0, 10.04 + 0.01},          // still the second frame
        {0.080, 25, 10.0, 10.08 + 0.01},          // the third begins exactly here
        {-1.0, 25, 10.0, 10.0 + 0.01},            // before the first entry: the first
        {99.0, 25, 10.0, 10.16 + 0.01},           // past the last: the last
        {0.04, 0, 10.0, 10.04 + 1.0 / 240},       // no rate: a 240th of a second
        {0.04, NAN, 0.0, 0.04 + 1.0 / 240},       // NaN rate likewise; origin 0
    };
    for (const Case& c : cases) {
        DecodeRequest request;
        request.source_time = c.source_time;
        request.frame_rate = c.rate;
        EXPECT_NEAR(mapped_av_time(*index, request, c.origin), c.expected, 1e-9)
            << "source " << c.source_time << " rate " << c.rate;
    }
}

TEST(ExactDecodeTimeMapping, MillisecondTargetsRoundAndSaturate) {
    EXPECT_EQ(target_milliseconds(0.0625), 63u);  // 62.5: halves away from zero
    EXPECT_EQ(target_milliseconds(-0.5), 0u);
    EXPECT_EQ(target_milliseconds(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(target_milliseconds(5e9), 4294967295u);
    const std::vector<std::uint32_t> entries{100, 200, 300};
    EXPECT_EQ(index_position(entries, 50), 0u);
    EXPECT_EQ(index_position(entries, 200), 1u);
    EXPECT_EQ(index_position(entries, 299), 1u);
    EXPECT_EQ(index_position(entries, 1000), 2u);
}

TEST(ExactDecodeTimeMapping, TheOriginCacheKeepsAtLeastZero) {
    const std::string path = "/media/origin-cache-" + utils::Uuid::v4().to_string();
    EXPECT_FALSE(av_origin_cached(path).has_value());
    store_av_origin(path, -0.08);
    EXPECT_EQ(av_origin_cached(path), 0.0);
}

TEST(ExactDecodeDelta, HalfFrameRulesOfBothPasses) {
    struct Case {
        const char* name;
        double delta;
        double rate;
        DeltaVerdict sync;
        DeltaVerdict exact;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"on time", 0.0, 25, {false, true}, {false, true}},
        {"half a frame early", -0.02, 25, {false, true}, {false, true}},
        {"half a frame late", 0.02, 25, {true, true}, {true, true}},
        {"exactly one frame early", -0.04, 25, {true, true}, {true, true}},
        {"just past one frame late", 0.04002, 25, {true, false}, {true, false}},
        {"a hair late", 0.000011, 25, {true, true}, {true, true}},
        {"no rate: a 60th early", -1.0 / 60, 0, {true, true}, {true, true}},
        {"no rate: just beyond a 60th", 0.0166767, 0, {true, false}, {true, false}},
        {"no timestamp", nan, 25, {true, false}, {false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sync_delta_verdict(c.delta, c.rate), c.sync) << c.name;
        EXPECT_EQ(exact_delta_verdict(c.delta, c.rate), c.exact) << c.name;
    }
}

TEST(ExactDecodeFrames, FrameNumberComesFromRateAndSourceTime) {
    struct Case {
        double rate;
        double source_time;
        std::uint32_t expected;
    };
    const Case cases[] = {{25, 1.5, 38}, {3, 0.5, 2}, {25, 1.0, 25}, {0, 3.0, 0}, {NAN, 3.0, 0}, {30, -1.0, 0}};
    for (const Case& c : cases) {
        DecodeRequest request;
        request.frame_rate = c.rate;
        request.source_time = c.source_time;
        tavik::preview::DecodedFrame decoded;
        decoded.pixels.assign(2 * 3 * 4, 7);
        decoded.width = 2;
        decoded.height = 3;
        const mlt::timeline::BgraFrame frame = bgra_from_decoded(std::move(decoded), request);
        EXPECT_EQ(frame.frame, c.expected) << c.rate << " " << c.source_time;
        EXPECT_EQ(frame.stride, 8u);
        EXPECT_EQ(frame.bytes.size(), 24u);
        EXPECT_DOUBLE_EQ(frame.sample_aspect, 1.0);
    }
}

TEST(ExactDecodeFrames, ASupersededRequestGivesUpOnceItHasTheDecoder) {
    tavik::preview::AvDecoder decoder(tavik::preview::new_shared_frame_cache(), true);
    DecodeRequest request;
    request.path = "/does/not/matter.mp4";
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    const auto decoded = decode_blocking(decoder, request, cancel);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "superseded while waiting for the decoder");
    EXPECT_EQ(decoder.use_counter(), 0u);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::scrub_fast
