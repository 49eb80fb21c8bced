#include "gpu_plan.hpp"
#include "mlt-module/support/mlt_env.hpp"
#include "transition_pixels.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr int kMixW = 64;
constexpr int kMixH = 48;

// Two pictures on two tracks with a tavik.transition of one kind between
// them, over frames 0 to 3.
class TransitionMix : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(kMixW, kMixH);
        a_png_ = make_png("testsrc2=size=64x48", "mixgraph_a").string();
        b_png_ = make_png("smptebars=size=64x48", "mixgraph_b").string();
    }
    void TearDown() override { mlt_profile_close(profile_); }

    RgbaImage render(int kind, int position, int* error = nullptr, mlt_filter on_b = nullptr,
                     mlt_filter on_a = nullptr) {
        mlt_tractor tractor = mlt_tractor_new();
        mlt_properties_set_data(MLT_TRACTOR_PROPERTIES(tractor), "_profile", profile_, 0, nullptr, nullptr);
        mlt_producer a = mlt_factory_producer(profile_, nullptr, a_png_.c_str());
        mlt_producer b = mlt_factory_producer(profile_, nullptr, b_png_.c_str());
        if (on_b != nullptr) {
            mlt_producer_attach(b, on_b);
        }
        if (on_a != nullptr) {
            mlt_producer_attach(a, on_a);
        }
        mlt_multitrack_connect(mlt_tractor_multitrack(tractor), a, 0);
        mlt_multitrack_connect(mlt_tractor_multitrack(tractor), b, 1);
        mlt_transition t = mlt_factory_transition(profile_, "tavik.transition", nullptr);
        mlt_properties_set_int(MLT_TRANSITION_PROPERTIES(t), "kind", kind);
        mlt_transition_set_in_and_out(t, 0, 3);
        mlt_field_plant_transition(mlt_tractor_field(tractor), t, 0, 1);
        RgbaImage image = fetch_rgba(mlt_tractor_producer(tractor), position, error, kMixW, kMixH);
        mlt_transition_close(t);
        mlt_tractor_close(tractor);
        mlt_producer_close(a);
        mlt_producer_close(b);
        return image;
    }
    RgbaImage still(const std::string& png) {
        mlt_producer p = mlt_factory_producer(profile_, nullptr, png.c_str());
        RgbaImage image = fetch_rgba(p, 0, nullptr, kMixW, kMixH);
        mlt_producer_close(p);
        return image;
    }
    RgbaImage expected(int kind, double p) {
        const RgbaImage a = still(a_png_);
        const RgbaImage b = still(b_png_);
        RgbaImage out = a;
        if (tavik_transition_kind_is_spatial(kind) != 0) {
            tavik_transition_spatial_rgba(out.pixels.data(), a.pixels.data(), b.pixels.data(), kMixW, kMixH, kMixW * 4,
                                          kMixW * 4, kMixW * 4, p, 0, kMixH, kind);
        } else {
            tavik_transition_rgba(out.pixels.data(), b.pixels.data(), kMixW, kMixH, kMixW * 4, kMixW * 4, 0, kMixH, p, kind);
        }
        return out;
    }

    // The YUYV kernels run by hand on MLT's own packed pictures of the two
    // stills, converted back by the A frame's converter as MLT does.
    RgbaImage expected_yuv(int kind, double p) {
        mlt_producer pa = mlt_factory_producer(profile_, nullptr, a_png_.c_str());
        mlt_producer pb = mlt_factory_producer(profile_, nullptr, b_png_.c_str());
        mlt_frame fa = nullptr;
        mlt_frame fb = nullptr;
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(pa), &fa, 0);
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(pb), &fb, 0);
        uint8_t* a = nullptr;
        uint8_t* b = nullptr;
        mlt_image_format format = mlt_image_yuv422;
        int w = kMixW;
        int h = kMixH;
        mlt_frame_get_image(fa, &a, &format, &w, &h, 1);
        EXPECT_EQ(format, mlt_image_yuv422);
        format = mlt_image_yuv422;
        mlt_frame_get_image(fb, &b, &format, &w, &h, 0);
        if (tavik_transition_kind_is_spatial(kind) != 0) {
            auto* out = static_cast<uint8_t*>(mlt_pool_alloc(kMixW * kMixH * 2));
            tavik_transition_spatial_yuv422(out, a, b, nullptr, nullptr, nullptr, kMixW, kMixH, p, kMixW * 2, kMixW * 2, kMixW * 2,
                                            kMixW, 0, kMixH, kind);
            mlt_frame_set_image(fa, out, kMixW * kMixH * 2, mlt_pool_release);
            a = out;
        } else {
            tavik_transition_yuv422(a, b, nullptr, nullptr, kMixW, kMixH, kMixW * 2, kMixW * 2, p, kMixW, 0, kMixH, kind);
        }
        format = mlt_image_yuv422;
        fa->convert_image(fa, &a, &format, mlt_image_rgba);
        RgbaImage image{kMixW, kMixH, std::vector<uint8_t>(a, a + kMixW * kMixH * 4)};
        mlt_frame_close(fa);
        mlt_frame_close(fb);
        mlt_producer_close(pa);
        mlt_producer_close(pb);
        return image;
    }

    mlt_profile profile_ = nullptr;
    std::string a_png_;
    std::string b_png_;
};

TEST_F(TransitionMix, KindsMixTheTracksInAGraph) {
    // 37 runs on rgba; the wipe, the slide and the blur dissolve run on
    // MLT's packed YUV when both frames convert.
    struct Case {
        int kind;
        bool yuv;
    };
    for (const Case c : {Case{37, false}, Case{2, true}, Case{11, true}, Case{33, true}}) {
        for (int position : {1, 2}) {
            int error = -1;
            const RgbaImage got = render(c.kind, position, &error);
            ASSERT_EQ(error, 0) << c.kind;
            const double p = position / 4.0;
            EXPECT_EQ(max_rgb_difference(got, c.yuv ? expected_yuv(c.kind, p) : expected(c.kind, p)), 0)
                << "kind " << c.kind << " at " << position;
            // And close to the same mix on full-resolution colour.
            EXPECT_GE(psnr_rgb(got, expected(c.kind, p)), 25.0) << "kind " << c.kind << " at " << position;
        }
    }
}

// Filters that record where and when the clips' pictures were fetched: the
// one on B notes its thread; the one on A holds A's fetch until B's has run
// (for at most ten seconds), so B can only have run by then beside it.
std::thread::id fetched_on;
std::atomic<bool> b_fetched{false};
std::atomic<bool> b_during_a{false};

int record_b_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                       int writable) {
    fetched_on = std::this_thread::get_id();
    b_fetched = true;
    return mlt_frame_get_image(frame, image, format, width, height, writable);
}

int wait_for_b_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                         int writable) {
    for (int i = 0; i < 10000 && !b_fetched; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    b_during_a = b_fetched.load();
    return mlt_frame_get_image(frame, image, format, width, height, writable);
}

mlt_frame record_b_process(mlt_filter, mlt_frame frame) {
    mlt_frame_push_get_image(frame, record_b_get_image);
    return frame;
}

mlt_frame wait_for_b_process(mlt_filter, mlt_frame frame) {
    mlt_frame_push_get_image(frame, wait_for_b_get_image);
    return frame;
}

TEST_F(TransitionMix, SecondClipIsFetchedAlongsideTheFirstUnlessSwitchedOff) {
    const RgbaImage want = expected(37, 0.5);
    for (const char* overlap : {static_cast<const char*>(nullptr), "0"}) {
        const std::string label = overlap != nullptr ? overlap : "unset";
        if (overlap != nullptr) {
            setenv("TAVIK_TRANSITION_OVERLAP", overlap, 1);
        } else {
            unsetenv("TAVIK_TRANSITION_OVERLAP");
        }
        mlt_filter on_b = mlt_filter_new();
        on_b->process = record_b_process;
        mlt_filter on_a = nullptr;
        if (overlap == nullptr) {
            on_a = mlt_filter_new();
            on_a->process = wait_for_b_process;
        }
        fetched_on = std::thread::id{};
        b_fetched = false;
        b_during_a = false;
        int error = -1;
        const RgbaImage got = render(37, 2, &error, on_b, on_a);
        mlt_filter_close(on_b);
        mlt_filter_close(on_a);
        ASSERT_EQ(error, 0) << label;
        EXPECT_EQ(max_rgb_difference(got, want), 0) << label;
        ASSERT_TRUE(b_fetched) << label;
        if (overlap == nullptr) {
            EXPECT_TRUE(b_during_a.load());
            EXPECT_NE(fetched_on, std::this_thread::get_id());
        } else {
            EXPECT_EQ(fetched_on, std::this_thread::get_id());
        }
    }
    unsetenv("TAVIK_TRANSITION_OVERLAP");
}

TEST_F(TransitionMix, UnknownKindFails) {
    mlt_transition t = mlt_factory_transition(profile_, "tavik.transition", nullptr);
    mlt_properties_set_int(MLT_TRANSITION_PROPERTIES(t), "kind", 39);
    mlt_frame a = mlt_frame_init(nullptr);
    mlt_frame b = mlt_frame_init(nullptr);
    mlt_transition_process(t, a, b);
    mlt_get_image get_image = mlt_frame_pop_get_image(a);
    uint8_t* image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int w = 0;
    int h = 0;
    EXPECT_EQ(get_image(a, &image, &format, &w, &h, 0), 1);
    mlt_frame_close(a);
    mlt_frame_close(b);
    mlt_transition_close(t);
}

} // namespace
} // namespace tavik::module::test

namespace tavik::module::test {
namespace {

// A dissolve between two clips that both carry effects, planned from the
// sequence's frame: the plan looks through the tractor, past MLT's hooks on
// both inputs, and gives what the effects and the mix give one by one.
TEST(TransitionMixPlan, DissolveOfFilteredClipsIsOnePlan) {
    mlt_repository_for_tests();
    mlt_profile profile = make_profile(kMixW, kMixH);
    const std::string a_png = make_png("testsrc2=size=64x48", "mixgraph_a").string();
    const std::string b_png = make_png("smptebars=size=64x48", "mixgraph_b").string();
    mlt_tractor tractor = mlt_tractor_new();
    mlt_properties_set_data(MLT_TRACTOR_PROPERTIES(tractor), "_profile", profile, 0, nullptr, nullptr);
    mlt_producer a = mlt_factory_producer(profile, nullptr, a_png.c_str());
    mlt_producer b = mlt_factory_producer(profile, nullptr, b_png.c_str());
    for (mlt_producer p : {a, b}) {
        mlt_filter effect = mlt_factory_filter(profile, "tavik.levels", nullptr);
        mlt_properties_set_double(MLT_FILTER_PROPERTIES(effect), "input_white", p == a ? 200.0 : 180.0);
        mlt_service_attach(MLT_PRODUCER_SERVICE(p), effect);
        mlt_filter_close(effect);
    }
    mlt_multitrack_connect(mlt_tractor_multitrack(tractor), a, 0);
    mlt_multitrack_connect(mlt_tractor_multitrack(tractor), b, 1);
    mlt_transition t = mlt_factory_transition(profile, "tavik.transition", nullptr);
    mlt_properties_set_int(MLT_TRANSITION_PROPERTIES(t), "kind", 37);
    mlt_transition_set_in_and_out(t, 0, 3);
    mlt_field_plant_transition(mlt_tractor_field(tractor), t, 0, 1);
    mlt_producer top = mlt_tractor_producer(tractor);

    setenv("TAVIK_EFFECT_GPU", "0", 1);
    const RgbaImage one_by_one = fetch_rgba(top, 2, nullptr, kMixW, kMixH);
    unsetenv("TAVIK_EFFECT_GPU");
    ASSERT_EQ(one_by_one.width, kMixW);

    mlt_producer_seek(top, 2);
    mlt_frame frame = nullptr;
    mlt_service_get_frame(MLT_PRODUCER_SERVICE(top), &frame, 0);
    tavik_gpu_plan* plan = nullptr;
    ASSERT_EQ(tavik_gpu_plan_acquire(frame, kMixW, kMixH, &plan), 0);
    ASSERT_EQ(plan->operation_count, 2);
    EXPECT_EQ(plan->operations[0].kind, 4);
    EXPECT_EQ(plan->operations[1].kind, 43);
    tavik_gpu_transition_op op;
    std::memcpy(&op, plan->operations[1].parameters, sizeof op);
    EXPECT_NE(op.nested_plan, nullptr) << "the second input's effect is a plan of its own";
    uint8_t* image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int w = kMixW;
    int h = kMixH;
    ASSERT_EQ(mlt_frame_get_image(frame, &image, &format, &w, &h, 0), 0);
    ASSERT_EQ(format, mlt_image_rgba);
    const RgbaImage planned{w, h, std::vector<uint8_t>(image, image + w * h * 4)};
    EXPECT_LE(max_rgb_difference(planned, one_by_one), 1);
    mlt_frame_close(frame);
    mlt_transition_close(t);
    mlt_tractor_close(tractor);
    mlt_producer_close(a);
    mlt_producer_close(b);
    mlt_profile_close(profile);
}

} // namespace
} // namespace tavik::module::test
