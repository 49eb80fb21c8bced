#include "corner_pin_pixels.hpp"
#include "gpu_effect.hpp"
#include "gpu_plan.hpp"
#include "levels_pixels.hpp"
#include "mlt-module/support/mlt_env.hpp"
#include "pixel_formats.hpp"
#include "transition_pixels.hpp"
#include "warp_stabilizer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 6;

// An rgba source picture handed out by a plain callback.
struct Source {
    std::vector<uint8_t> pixels;
    int fetches = 0;
    explicit Source(int seed) : pixels(kWidth * kHeight * 4) {
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<uint8_t>((i * 37 + seed * 11) % 256);
        }
    }
};

int source_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto* source = static_cast<Source*>(mlt_frame_pop_service(frame));
    ++source->fetches;
    // Handed to MLT as the frame's image, as a producer does.
    auto* copy = static_cast<uint8_t*>(mlt_pool_alloc(static_cast<int>(source->pixels.size())));
    std::memcpy(copy, source->pixels.data(), source->pixels.size());
    mlt_frame_set_image(frame, copy, static_cast<int>(source->pixels.size()), mlt_pool_release);
    *image = copy;
    *format = mlt_image_rgba;
    *width = kWidth;
    *height = kHeight;
    return 0;
}

mlt_frame frame_over(Source& source) {
    mlt_frame frame = mlt_frame_init(nullptr);
    mlt_frame_push_service(frame, &source);
    mlt_frame_push_get_image(frame, source_get_image);
    return frame;
}

std::vector<uint16_t> widened(const Source& source) {
    std::vector<uint16_t> out(source.pixels.size());
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = widen8(source.pixels[i]);
    }
    return out;
}

class GpuPlan : public ::testing::Test {
protected:
    void SetUp() override {
        mlt_repository_for_tests();
        profile_ = make_profile(kWidth, kHeight);
    }
    void TearDown() override {
        for (mlt_filter f : filters_) {
            mlt_filter_close(f);
        }
        mlt_profile_close(profile_);
    }
    mlt_filter levels(double gamma, double input_white = 255.0) {
        mlt_filter f = mlt_factory_filter(profile_, "tavik.levels", nullptr);
        mlt_properties_set_double(MLT_FILTER_PROPERTIES(f), "gamma", gamma);
        mlt_properties_set_double(MLT_FILTER_PROPERTIES(f), "input_white", input_white);
        filters_.push_back(f);
        return f;
    }
    static tavik_gpu_op operation_of(mlt_filter f, mlt_frame frame) {
        tavik_gpu_op op{};
        int active = 0;
        tavik_gpu_effect_levels.operation(f, frame, &op, &active);
        return op;
    }
    mlt_profile profile_ = nullptr;
    std::vector<mlt_filter> filters_;
    std::vector<uint8_t> reference_;
    std::vector<uint8_t> planned_;
};

TEST_F(GpuPlan, ThreeFiltersMaterialiseAsTheirCpuStepsInTurn) {
    Source source(1);
    mlt_frame frame = frame_over(source);
    const mlt_filter chain[3] = {levels(0.6), levels(1.0, 180.0), levels(1.7, 230.0)};
    for (mlt_filter f : chain) {
        mlt_filter_process(f, frame);
    }
    tavik_gpu_plan* plan = nullptr;
    ASSERT_EQ(tavik_gpu_plan_acquire(frame, kWidth, kHeight, &plan), 0);
    ASSERT_NE(plan, nullptr);
    ASSERT_EQ(plan->operation_count, 3);
    EXPECT_EQ(plan->output_width, kWidth);
    EXPECT_EQ(plan->output_height, kHeight);

    std::vector<uint16_t> expected = widened(source);
    for (int i = 0; i < 3; ++i) {
        const tavik_gpu_op op = operation_of(chain[i], frame);
        EXPECT_EQ(std::memcmp(&op, &plan->operations[i], sizeof op), 0) << "operation " << i << " out of order";
        ASSERT_EQ(tavik_gpu_effect_levels.apply_cpu(expected.data(), kWidth, kHeight, &op), 0);
    }

    uint8_t* image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int width = 0;
    int height = 0;
    mlt_get_image materialize = mlt_frame_pop_get_image(frame);
    ASSERT_EQ(materialize(frame, &image, &format, &width, &height, 0), 0);
    EXPECT_EQ(format, mlt_image_rgba);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    EXPECT_EQ(std::memcmp(plan->rgba64, expected.data(), expected.size() * 2), 0);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(image[i], narrow16(expected[i])) << i;
    }
    // A later fetch, with nothing left on the stack, reads the result.
    uint8_t* again = nullptr;
    ASSERT_EQ(mlt_frame_get_image(frame, &again, &format, &width, &height, 0), 0);
    EXPECT_EQ(std::memcmp(again, image, expected.size()), 0);
    mlt_frame_close(frame);
}

// Whether the frame still runs its filters one by one on the CPU.
void expect_untouched(mlt_frame frame, int depth, const Source& source) {
    EXPECT_EQ(mlt_deque_count(frame->stack_image), depth);
    EXPECT_EQ(source.fetches, 0);
    EXPECT_EQ(mlt_properties_get_data(MLT_FRAME_PROPERTIES(frame), "_tavik.gpu.plan", nullptr), nullptr);
}

TEST_F(GpuPlan, ChainsThatCannotBePlannedLeaveTheFrameAlone) {
    struct Case {
        const char* name;
        int filters;
        bool identity;
        int expected;
    };
    const Case cases[] = {
        {"64 filters", 64, false, 0},
        {"65 filters", 65, false, 1},
        {"identities only", 3, true, 1},
        {"no filter", 0, false, 1},
    };
    for (const Case& c : cases) {
        Source source(2);
        mlt_frame frame = frame_over(source);
        mlt_filter f = levels(c.identity ? 1.0 : 1.01);
        for (int i = 0; i < c.filters; ++i) {
            mlt_filter_process(f, frame);
        }
        const int depth = mlt_deque_count(frame->stack_image);
        tavik_gpu_plan* plan = nullptr;
        EXPECT_EQ(tavik_gpu_plan_acquire(frame, kWidth, kHeight, &plan), c.expected) << c.name;
        if (c.expected == 1) {
            EXPECT_EQ(plan, nullptr);
            expect_untouched(frame, depth, source);
            // The CPU path still works on the restored stack.
            uint8_t* image = nullptr;
            mlt_image_format format = mlt_image_rgba;
            int w = 0;
            int h = 0;
            EXPECT_EQ(mlt_frame_get_image(frame, &image, &format, &w, &h, 0), 0) << c.name;
            EXPECT_EQ(source.fetches, 1) << c.name;
        } else {
            EXPECT_EQ(plan->operation_count, c.filters);
        }
        mlt_frame_close(frame);
    }
}

TEST_F(GpuPlan, EffectGpuSwitchOffMeansNoPlan) {
    Source source(3);
    mlt_frame frame = frame_over(source);
    mlt_filter_process(levels(0.5), frame);
    const int depth = mlt_deque_count(frame->stack_image);
    setenv("TAVIK_EFFECT_GPU", "0", 1);
    tavik_gpu_plan* plan = nullptr;
    EXPECT_EQ(tavik_gpu_plan_acquire(frame, kWidth, kHeight, &plan), 1);
    unsetenv("TAVIK_EFFECT_GPU");
    expect_untouched(frame, depth, source);
    mlt_frame_close(frame);
}

// A dissolve whose second input is a plan of its own, or plain pixels.
TEST_F(GpuPlan, TransitionCarriesItsSecondInput) {
    for (const bool b_filtered : {true, false}) {
        for (const char* overlap : {"1", "0"}) {
            setenv("TAVIK_TRANSITION_OVERLAP", overlap, 1);
            Source a_source(4);
            Source b_source(5);
            mlt_frame a = frame_over(a_source);
            mlt_frame b = frame_over(b_source);
            mlt_filter a_levels = levels(0.8);
            mlt_filter_process(a_levels, a);
            mlt_filter b_levels = b_filtered ? levels(1.4) : nullptr;
            if (b_filtered) {
                mlt_filter_process(b_levels, b);
            }
            mlt_transition mix = mlt_factory_transition(profile_, "tavik.transition", nullptr);
            ASSERT_NE(mix, nullptr);
            mlt_properties_set_int(MLT_TRANSITION_PROPERTIES(mix), "kind", 37);
            mlt_transition_set_in_and_out(mix, 0, 4);
            mlt_frame_set_position(a, 2);
            mlt_transition_process(mix, a, b);
            mlt_filter a_after = levels(1.2);
            mlt_filter_process(a_after, a);

            tavik_gpu_plan* plan = nullptr;
            ASSERT_EQ(tavik_gpu_plan_acquire(a, kWidth, kHeight, &plan), 0);
            ASSERT_EQ(plan->operation_count, 3);
            tavik_gpu_transition_op t;
            std::memcpy(&t, plan->operations[1].parameters, sizeof t);
            EXPECT_EQ(plan->operations[1].kind, kGpuOpKindTransition);
            EXPECT_EQ(t.kind, 37);
            EXPECT_EQ(t.width, kWidth);
            EXPECT_EQ(b_filtered, t.nested_plan != nullptr);
            EXPECT_EQ(b_filtered, t.second_pixels == nullptr);

            std::vector<uint16_t> expected = widened(a_source);
            tavik_gpu_op first = operation_of(a_levels, a);
            ASSERT_EQ(tavik_gpu_effect_levels.apply_cpu(expected.data(), kWidth, kHeight, &first), 0);
            std::vector<uint16_t> second = widened(b_source);
            if (b_filtered) {
                const tavik_gpu_op op = operation_of(b_levels, b);
                EXPECT_EQ(std::memcmp(&op, &t.nested_plan->operations[0], sizeof op), 0);
                ASSERT_EQ(tavik_gpu_effect_levels.apply_cpu(second.data(), kWidth, kHeight, &op), 0);
            }
            ASSERT_EQ(tavik_transition_rgba64(expected.data(), second.data(), kWidth, kHeight, kWidth * 8,
                                              kWidth * 8, 0, kHeight, t.progress, 37),
                      0);
            tavik_gpu_op last = operation_of(a_after, a);
            ASSERT_EQ(tavik_gpu_effect_levels.apply_cpu(expected.data(), kWidth, kHeight, &last), 0);
            EXPECT_DOUBLE_EQ(t.progress, 0.4); // position 2 of 5

            uint8_t* image = nullptr;
            mlt_image_format format = mlt_image_rgba;
            int w = 0;
            int h = 0;
            mlt_get_image materialize = mlt_frame_pop_get_image(a);
            ASSERT_EQ(materialize(a, &image, &format, &w, &h, 0), 0);
            EXPECT_EQ(std::memcmp(plan->rgba64, expected.data(), expected.size() * 2), 0)
                << "b filtered " << b_filtered << " overlap " << overlap;
            mlt_frame_close(a);
            mlt_frame_close(b);
            mlt_transition_close(mix);
        }
    }
    unsetenv("TAVIK_TRANSITION_OVERLAP");
}

// Records made by hand for the validity rules.
tavik_gpu_op orientation(int in_w, int in_h, int rotation, int flip) {
    tavik_gpu_op op{};
    op.kind = kGpuOpKindOrientation;
    const int32_t fields[4] = {in_w, in_h, rotation, flip};
    std::memcpy(op.parameters, fields, sizeof fields);
    return op;
}

tavik_gpu_op levels_op(double gamma) {
    tavik_gpu_op op{};
    op.kind = kGpuOpKindLevels;
    tavik_levels_parameters blocks[3];
    for (auto& b : blocks) {
        b = {0.0, 255.0, gamma, 0.0, 255.0};
    }
    std::memcpy(op.parameters, blocks, sizeof blocks);
    return op;
}

template <typename... T>
tavik_gpu_op op_with(int kind, T... fields) {
    tavik_gpu_op op{};
    op.kind = kind;
    size_t offset = 0;
    ((std::memcpy(op.parameters + offset, &fields, sizeof fields), offset += 8), ...);
    return op;
}

template <typename T>
tavik_gpu_op op_of(int kind, const T& parameters) {
    static_assert(sizeof(T) <= sizeof(tavik_gpu_op::parameters));
    tavik_gpu_op op{};
    op.kind = kind;
    std::memcpy(op.parameters, &parameters, sizeof parameters);
    return op;
}

constexpr tavik_corner_pin_parameters kUnitCorners{0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0};
constexpr tavik_corner_pin_parameters kWideCorners{-5.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0};
const double kUnitGrid[8] = {0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0};

TEST(GpuPlanRecords, OperationValidity) {
    struct Case {
        const char* name;
        tavik_gpu_op op;
        bool valid;
    };
    const Case cases[] = {
        {"unknown kind 0", op_with(0, 0), false},
        {"unknown kind 44", op_with(44, 0), false},
        {"background normalise", op_with(23, 0), false},
        {"rotation 45", orientation(4, 4, 45, 0), false},
        {"flip 2", orientation(4, 4, 90, 2), false},
        {"width 16385", orientation(16385, 4, 0, 0), false},
        {"rotation 270 flip 1 at 16384x1", orientation(16384, 1, 270, 1), true},
        {"film mode 0 amount 1", op_with(1, int64_t{0}, 1.0), true},
        {"film mode 0 amount 1.5", op_with(1, int64_t{0}, 1.5), false},
        {"film mode 1 amount 2", op_with(1, int64_t{1}, 2.0, int64_t{200}, 0.5), true},
        {"film amount -0", op_with(1, int64_t{0}, -0.0), true},
        {"mosaic 1920", op_with(38, int32_t{1920} | (int64_t{1} << 32)), true},
        {"mosaic 1921", op_with(38, int32_t{1921} | (int64_t{1} << 32)), false},
        {"levels", levels_op(0.5), true},
        {"levels gamma 0", levels_op(0.0), false},
        {"corner pin", op_of(kGpuOpKindCornerPin, tavik_corner_pin_op{kUnitCorners, 1}), true},
        {"corner pin edge repeat 2", op_of(kGpuOpKindCornerPin, tavik_corner_pin_op{kUnitCorners, 2}), false},
        {"corner pin beyond -1", op_of(kGpuOpKindCornerPin, tavik_corner_pin_op{kWideCorners, 0}), false},
        {"basic 3D", op_of(kGpuOpKindBasic3d, tavik_basic_3d_parameters{30.0, -20.0, 5.0, 1}), true},
        {"basic 3D distance -1", op_of(kGpuOpKindBasic3d, tavik_basic_3d_parameters{0.0, 0.0, -1.0, 0}), false},
        {"stabiliser projective within -16",
         op_of(kGpuOpKindWarpStabilizer, tavik_warp_stabilizer_op{0, kWideCorners, nullptr, 0, 0}), true},
        {"stabiliser mesh", op_of(kGpuOpKindWarpStabilizer, tavik_warp_stabilizer_op{1, {}, kUnitGrid, 2, 2}), true},
        {"stabiliser mesh without grid",
         op_of(kGpuOpKindWarpStabilizer, tavik_warp_stabilizer_op{1, kUnitCorners, nullptr, 2, 2}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavik_gpu_op_valid(&c.op), c.valid) << c.name;
    }
    EXPECT_FALSE(tavik_gpu_op_valid(nullptr));
    const tavik_gpu_effect* transition = tavik_gpu_effect_for_kind(43);
    ASSERT_NE(transition, nullptr);
    EXPECT_STREQ(transition->service_names[0], "tavik.transition");
    EXPECT_EQ(tavik_gpu_effect_for_image(transition->get_image), transition);
    EXPECT_EQ(tavik_gpu_effect_for_kind(44), nullptr);
    for (int kind : {kGpuOpKindLevels, kGpuOpKindCornerPin, kGpuOpKindBasic3d, 31, 32, kGpuOpKindWarpStabilizer}) {
        ASSERT_NE(tavik_gpu_effect_for_kind(kind), nullptr) << kind;
        EXPECT_EQ(tavik_gpu_effect_for_kind(kind)->kind, kind);
    }
}

TEST(GpuPlanRecords, PlanValidityFollowsTheSizeChain) {
    static uint16_t pixel[4];
    auto plan = std::make_unique<tavik_gpu_plan>();
    plan->rgba64 = pixel;
    plan->source_width = 6;
    plan->source_height = 4;
    // levels, a quarter turn, levels: everything after the turn sees 4x6.
    plan->operations[0] = levels_op(0.5);
    plan->operations[1] = orientation(6, 4, 90, 0);
    plan->operations[2] = levels_op(1.5);
    plan->operation_count = 3;
    plan->output_width = 4;
    plan->output_height = 6;
    EXPECT_TRUE(tavik_gpu_plan_valid(plan.get(), 4, 6));
    EXPECT_FALSE(tavik_gpu_plan_valid(plan.get(), 6, 4));
    plan->operations[2] = orientation(6, 4, 180, 0); // still thinks 6x4
    EXPECT_FALSE(tavik_gpu_plan_valid(plan.get(), 4, 6));
    plan->operations[2] = orientation(4, 6, 270, 1);
    plan->output_width = 6;
    plan->output_height = 4;
    EXPECT_TRUE(tavik_gpu_plan_valid(plan.get(), 6, 4));

    plan->operation_count = 65;
    EXPECT_FALSE(tavik_gpu_plan_valid(plan.get(), 6, 4));
    plan->operation_count = 0;
    EXPECT_FALSE(tavik_gpu_plan_valid(plan.get(), 6, 4));
    plan->rgba64 = nullptr;
    int composite = 0;
    plan->compositor.source = &composite;
    EXPECT_TRUE(tavik_gpu_plan_valid(plan.get(), 6, 4)) << "a deferred composite alone is a plan";
    plan->compositor.source = nullptr;
    plan->operation_count = 1;
    EXPECT_FALSE(tavik_gpu_plan_valid(plan.get(), 6, 4)) << "no source";
}

TEST(GpuPlanRecords, NoHardwareFramesHere) {
    EXPECT_EQ(tavik_gpu_plan_passthrough_format(), 0);
    EXPECT_EQ(tavik_d3d11_core(), 0);
    EXPECT_EQ(tavik_native_d3d11_frames(), 0);
}

} // namespace
} // namespace tavik::module::test

namespace tavik::module::test {
namespace {

// A compositor under a filter: the plan takes the composite as its source
// instead of flushing it, and materialises it on the CPU when asked.
TEST_F(GpuPlan, CompositeIsDeferredIntoThePlan) {
    for (const bool deferred : {true, false}) {
        Source below(6);
        Source layer(7);
        mlt_frame a = frame_over(below);
        mlt_frame b = frame_over(layer);
        mlt_transition compositor = mlt_factory_transition(profile_, "tavik.transition", nullptr);
        mlt_properties p = MLT_TRANSITION_PROPERTIES(compositor);
        mlt_properties_set_int(p, "kind", 100);
        mlt_properties_set_int(p, "source_width", kWidth);
        mlt_properties_set_int(p, "source_height", kHeight);
        for (const char* name : {"scale_x", "scale_y", "crop_width", "crop_height"}) {
            mlt_properties_set_double(p, name, 1.0);
        }
        mlt_properties_set_double(p, "opacity", 0.5);
        mlt_transition_process(compositor, a, b);
        mlt_filter effect = levels(0.7);
        mlt_filter_process(effect, a);

        uint8_t* image = nullptr;
        mlt_image_format format = mlt_image_rgba;
        int w = kWidth;
        int h = kHeight;
        if (!deferred) {
            // The ordinary path: composite on the CPU, then the levels filter.
            ASSERT_EQ(mlt_frame_get_image(a, &image, &format, &w, &h, 0), 0);
            reference_ = std::vector<uint8_t>(image, image + kWidth * kHeight * 4);
        } else {
            tavik_gpu_plan* plan = nullptr;
            ASSERT_EQ(tavik_gpu_plan_acquire(a, kWidth, kHeight, &plan), 0);
            ASSERT_NE(plan->compositor.source, nullptr);
            EXPECT_EQ(plan->rgba64, nullptr);
            ASSERT_EQ(plan->operation_count, 1);
            mlt_get_image materialize = mlt_frame_pop_get_image(a);
            ASSERT_EQ(materialize(a, &image, &format, &w, &h, 0), 0);
            planned_ = std::vector<uint8_t>(image, image + kWidth * kHeight * 4);
        }
        mlt_frame_close(a);
        mlt_frame_close(b);
        mlt_transition_close(compositor);
    }
    // 16-bit levels over the widened composite, narrowed, against the 8-bit
    // filter: within one code.
    ASSERT_EQ(planned_.size(), reference_.size());
    int worst = 0;
    for (size_t i = 0; i < planned_.size(); ++i) {
        worst = std::max(worst, std::abs(int{planned_[i]} - int{reference_[i]}));
    }
    EXPECT_LE(worst, 1);
    EXPECT_NE(planned_, Source(6).pixels);
}

} // namespace
} // namespace tavik::module::test

namespace tavik::module::test {
namespace {

// The decoder's own 4:2:0 picture is recognised as a native source, but
// without a GPU to convert it the plan fetches rgba as the filters would.
TEST(GpuPlanNativeSource, Yuv420pIsRecognisedAndFetchedAsRgbaWithoutAGpu) {
    mlt_repository_for_tests();
    const auto clip = scratch_dir() / "native_limited.mp4";
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -vf "
        "scale=out_color_matrix=bt709:out_range=tv -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
        "-color_trc bt709 -color_range tv -c:v libx264 -g 1 '" + clip.string() + "'";
    ASSERT_EQ(run_command(command).status, 0) << command;
    mlt_profile profile = make_profile(64, 48);
    profile->colorspace = 709;
    // The loader gives frames their image converter, as in the host's graphs.
    mlt_producer producer = mlt_factory_producer(profile, nullptr, clip.string().c_str());
    ASSERT_NE(producer, nullptr);
    mlt_filter effect = mlt_factory_filter(profile, "tavik.levels", nullptr);
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(effect), "gamma", 0.8);
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), effect);

    setenv("TAVIK_EFFECT_GPU", "0", 1);
    const RgbaImage filtered = fetch_rgba(producer, 3, nullptr, 64, 48);
    unsetenv("TAVIK_EFFECT_GPU");

    mlt_producer_seek(producer, 3);
    mlt_frame frame = nullptr;
    mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0);
    EXPECT_EQ(tavik_native_yuv_source(frame), 1);
    EXPECT_TRUE(tavik_native_yuv_geometry(frame, 64, 48));
    EXPECT_FALSE(tavik_native_yuv_geometry(frame, 32, 24)) << "not at its native size";
    EXPECT_FALSE(tavik_native_yuv_geometry(frame, 63, 48)) << "odd width";
    tavik_gpu_plan* plan = nullptr;
    ASSERT_EQ(tavik_gpu_plan_acquire(frame, 64, 48, &plan), 0);
    EXPECT_EQ(plan->y_plane, nullptr);
    ASSERT_NE(plan->rgba64, nullptr);
    uint8_t* image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int w = 64;
    int h = 48;
    ASSERT_EQ(mlt_frame_get_image(frame, &image, &format, &w, &h, 0), 0);
    ASSERT_EQ(format, mlt_image_rgba);
    const RgbaImage planned{w, h, std::vector<uint8_t>(image, image + w * h * 4)};
    EXPECT_LE(max_rgb_difference(planned, filtered), 1);
    mlt_frame_close(frame);
    mlt_filter_close(effect);
    mlt_producer_close(producer);
    mlt_profile_close(profile);
}

} // namespace
} // namespace tavik::module::test
