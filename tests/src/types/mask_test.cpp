// Masks: reading against the reference table, the written and hashed bytes,
// equality, copies and debug text; the mask sampled and frozen at a time.

#include "types/mask.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "effects/animation_resolve.hpp"
#include "hash_check.hpp"
#include "support/non_finite.hpp"
#include "record_gen.hpp"
#include "record_table.hpp"

namespace tavik::types {
namespace {

using test::kInf;
using test::kNaN;

using testing::hash_hex;
using testing::outcomes_of;

const utils::Uuid kId = *utils::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

TEST(MaskRecords, MatchReferenceTable) {
    const std::map<std::string, testing::Outcomes> types{
        {"BezierPoint", outcomes_of<BezierPoint>()},    {"MaskShape", outcomes_of<MaskShape>()},
        {"MaskBlendMode", outcomes_of<MaskBlendMode>()}, {"MaskParams", outcomes_of<MaskParams>()},
        {"Mask", outcomes_of<Mask>()},                  {"MaskList", outcomes_of<std::vector<Mask>>()},
    };
    EXPECT_GT(testing::check_table("mask_cases.jsonl", types), 0u);
}

Mask rect_mask() {
    return Mask{kId, mask_shape::Rect{0.1, 0.2, 0.5, 0.25}, MaskParams{2.0, -1.0, 1.0, true, MaskBlendMode::Subtract},
                std::nullopt};
}

TEST(MaskRecords, WrittenForms) {
    const Mask m = rect_mask();
    EXPECT_EQ(*json::to_text(m),
              R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","shape":{"shape_type":"Rect","x":0.1,"y":0.2,)"
              R"("width":0.5,"height":0.25},"params":{"feather":2.0,"expansion":-1.0,"opacity":1.0,)"
              R"("inverted":true,"blend_mode":"Subtract"}})");
    // A value tree sorts keys; the record writer keeps declaration order.
    EXPECT_EQ(json::to_value(m)->at("shape").dump(),
              R"({"height":0.25,"shape_type":"Rect","width":0.5,"x":0.1,"y":0.2})");
    Mask animated = m;
    animated.path_keyframes.emplace();
    EXPECT_NE(json::to_text(animated)->find(R"(,"path_keyframes":{"keyframes":[]}})"), std::string::npos);
}

// The frame cache key takes the masks' compact text straight from the
// writer; a tree would sort the keys and give other bytes.
TEST(MaskRecords, HashedBytesAreTheCompactText) {
    testing::Gen gen(11);
    for (int i = 0; i < 20; ++i) {
        const auto masks = gen.make<std::vector<Mask>>();
        EXPECT_EQ(hash_hex(masks), testing::b3sum_of(*json::to_text(masks)));
    }
    EXPECT_NE(hash_hex(rect_mask()), testing::b3sum_of(json::to_value(rect_mask())->dump()));
}

// JSON never carries NaN: the record is refused on writing in every form
// rather than written with a null that would not read back.
TEST(MaskRecords, NonFiniteNumbersAreNotWritten) {
    Mask m = rect_mask();
    m.shape = mask_shape::FreeForm{{BezierPoint{0.5, kNaN, 0, 0, 0, 0}}, true};
    EXPECT_FALSE(json::to_text(m));
    EXPECT_FALSE(json::to_value(m));
    utils::Blake3 h;
    EXPECT_FALSE(json::hash_text(h, m));
}

TEST(MaskRecords, Equality) {
    const Mask a = rect_mask();
    Mask b = a;
    EXPECT_EQ(a, b);
    b.params.feather = -0.0;
    Mask c = a;
    c.params.feather = 0.0;
    EXPECT_EQ(b, c) << "0.0 equals -0.0";
    b.params.feather = kNaN;
    EXPECT_NE(b, b) << "a NaN equals nothing";

    Mask ellipse = a;
    ellipse.shape = mask_shape::Ellipse{0.1, 0.2, 0.5, 0.25};
    EXPECT_NE(a, ellipse) << "same numbers, other kind";
    const std::vector<Mask> forward{a, ellipse};
    const std::vector<Mask> backward{ellipse, a};
    EXPECT_NE(forward, backward) << "list order matters";

    Mask with_track = a;
    with_track.path_keyframes.emplace();
    EXPECT_NE(a, with_track) << "absent and empty track";
    Mask other_track = with_track;
    other_track.path_keyframes->keyframes.push_back({Time{0, 1}, {BezierPoint{}}, {}});
    EXPECT_NE(with_track, other_track);
}

TEST(MaskRecords, CopiesAreDeep) {
    Mask source = rect_mask();
    source.shape = mask_shape::FreeForm{{BezierPoint{1, 2, 3, 4, 5, 6}}, true};
    source.path_keyframes.emplace().keyframes.push_back({Time{1, 1}, {BezierPoint{}}, {}});
    Mask copy = source;
    std::get<mask_shape::FreeForm>(copy.shape).points[0].x = 9;
    copy.path_keyframes->keyframes[0].value[0].y = 9;
    EXPECT_EQ(std::get<mask_shape::FreeForm>(source.shape).points[0].x, 1);
    EXPECT_EQ(source.path_keyframes->keyframes[0].value[0].y, 0);
}

TEST(MaskRecords, RoundTripsOfGeneratedRecords) {
    testing::Gen gen(107);
    for (int i = 0; i < 200; ++i) {
        testing::expect_round_trip(gen.make<Mask>());
        testing::expect_round_trip(gen.make<MaskShape>());
        testing::expect_round_trip(gen.make<std::vector<Mask>>());
        if (HasFailure()) return;
    }
}

TEST(MaskRecords, DebugText) {
    EXPECT_EQ(to_debug_string(rect_mask()),
              "Mask { id: 67e55044-10b1-426f-9247-bb680e5fe0c8, shape: Rect { x: 0.1, y: 0.2, width: 0.5, "
              "height: 0.25 }, params: MaskParams { feather: 2.0, expansion: -1.0, opacity: 1.0, inverted: true, "
              "blend_mode: Subtract }, path_keyframes: None }");
}

// ---- the mask at one moment ----------------------------------------------------

BezierPoint at_x(double x) { return BezierPoint{x, 0.5, 0, 0, 0, 0}; }

Keyframe<BezierPath> path_key(std::int64_t num, std::uint32_t den, BezierPath points, EasingType e = {}) {
    return {Time{num, den}, std::move(points), e};
}

Mask free_form(std::vector<Keyframe<BezierPath>> keys, BezierPath static_points = {at_x(0.1)}) {
    Mask m = rect_mask();
    m.shape = mask_shape::FreeForm{std::move(static_points), true};
    m.path_keyframes.emplace().keyframes = std::move(keys);
    return m;
}

std::string sampled(const Mask& m, Time t) {
    const std::optional<BezierPath> path = m.sample_path_at(t);
    if (!path) return "none";
    std::string out;
    for (const BezierPoint& p : *path) out += (out.empty() ? "" : " ") + to_debug_string(p.x);
    return "[" + out + "]";
}

TEST(MaskPathSampling, Cases) {
    const Mask linear = free_form({path_key(1, 1, {at_x(0.25)}), path_key(3, 1, {at_x(0.75)})});
    const Mask held = free_form({path_key(1, 1, {at_x(0.25)}, easing::Hold{}), path_key(3, 1, {at_x(0.75)})});
    const Mask three = free_form({path_key(0, 1, {at_x(0.0)}), path_key(1, 1, {at_x(1.0)}), path_key(2, 1, {at_x(0.0)})});
    const Mask equal_inner = free_form({path_key(0, 1, {at_x(0.0)}), path_key(1, 1, {at_x(0.25)}),
                                        path_key(1, 1, {at_x(0.5)}), path_key(2, 1, {at_x(1.0)})});
    const Mask equal_first = free_form({path_key(1, 1, {at_x(0.25)}), path_key(1, 1, {at_x(0.5)}), path_key(2, 1, {at_x(1.0)})});
    const Mask equal_last = free_form({path_key(0, 1, {at_x(0.0)}), path_key(1, 1, {at_x(0.25)}), path_key(1, 1, {at_x(0.5)})});
    const Mask counts = free_form({path_key(0, 1, {at_x(0.0), at_x(0.0), at_x(0.0), at_x(0.0)}),
                                   path_key(1, 1, {at_x(1.0), at_x(1.0), at_x(1.0), at_x(1.0), at_x(1.0)})});
    // Sorting would pair the keys at 1 s and 3 s and give 0.75.
    const Mask out_of_order = free_form({path_key(0, 1, {at_x(0.0)}), path_key(3, 1, {at_x(0.3)}),
                                         path_key(1, 1, {at_x(0.9)}), path_key(4, 1, {at_x(0.4)})});
    // A time of 0/0 is not a number: no pair encloses anything after it.
    const Mask not_a_number = free_form({path_key(0, 1, {at_x(0.0)}), path_key(0, 0, {at_x(0.5)}),
                                         path_key(2, 1, {at_x(1.0)})});
    Mask rect_with_track = free_form({path_key(0, 1, {at_x(0.5)})});
    rect_with_track.shape = mask_shape::Rect{0, 0, 1, 1};
    Mask rect = rect_mask();
    Mask still = free_form({});
    still.path_keyframes.reset();

    const struct {
        const char* what;
        const Mask& mask;
        Time time;
        const char* expected;
    } cases[] = {
        {"between two keys", linear, Time{2, 1}, "[0.5]"},
        {"before the first key", linear, Time{1, 2}, "[0.25]"},
        {"at the first key", linear, Time{1, 1}, "[0.25]"},
        {"at the last key", linear, Time{3, 1}, "[0.75]"},
        {"after the last key", linear, Time{4, 1}, "[0.75]"},
        {"far past the last key", linear, Time{9'000'000'000'000'000'000, 7}, "[0.75]"},
        {"hold keeps the earlier list", held, Time{2'999'999, 1'000'000}, "[0.25]"},
        {"hold ends at the next key", held, Time{3, 1}, "[0.75]"},
        {"at an inner key: the pair ending there", three, Time{1, 1}, "[1.0]"},
        {"past an inner key", three, Time{3, 2}, "[0.5]"},
        {"equal inner times: the earlier one", equal_inner, Time{1, 1}, "[0.25]"},
        {"after equal inner times", equal_inner, Time{3, 2}, "[0.75]"},
        {"equal first times", equal_first, Time{1, 1}, "[0.25]"},
        {"equal last times", equal_last, Time{1, 1}, "[0.5]"},
        {"point counts differ: the earlier list", counts, Time{1, 2}, "[0.0 0.0 0.0 0.0]"},
        {"point counts differ: the last key", counts, Time{1, 1}, "[1.0 1.0 1.0 1.0 1.0]"},
        {"keys out of order: the first enclosing pair", out_of_order, Time{3, 2}, "[0.15]"},
        {"no enclosing pair: the first list", not_a_number, Time{1, 1}, "[0.0]"},
        {"empty track", free_form({}), Time{1, 1}, "[]"},
        {"rectangle with a track", rect_with_track, Time{5, 1}, "[0.5]"},
        {"rectangle without a track", rect, Time{0, 1}, "none"},
        {"free form without a track", still, Time{3, 1}, "[0.1]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sampled(c.mask, c.time), c.expected) << c.what;
    }
}

TEST(MaskPathSampling, EveryFieldFollowsTheEasing) {
    const BezierPoint a{0, 0, 0, 0, 0, 0};
    const BezierPoint b{1, 2, 3, 4, 5, 6};
    const Mask eased = free_form({path_key(0, 1, {a}, easing::EaseIn{}), path_key(1, 1, {b})});
    const double e = effects::apply_easing(easing::EaseIn{}, 0.25);
    EXPECT_LT(e, 0.25) << "ease-in starts slowly";
    EXPECT_EQ(*eased.sample_path_at(Time{1, 4}), (BezierPath{{e, 2 * e, 3 * e, 4 * e, 5 * e, 6 * e}}));
}

TEST(MaskPathSampling, MaterialisedMaskHasNoAnimation) {
    const Mask animated = free_form({path_key(1, 1, {at_x(0.25)}), path_key(3, 1, {at_x(0.75)})});
    const Mask frozen = animated.materialize_at(Time{2, 1});
    EXPECT_EQ(frozen.id, animated.id);
    EXPECT_EQ(frozen.params, animated.params);
    EXPECT_FALSE(frozen.path_keyframes);
    EXPECT_EQ(std::get<mask_shape::FreeForm>(frozen.shape), (mask_shape::FreeForm{{at_x(0.5)}, true}));
    EXPECT_TRUE(animated.path_keyframes) << "the source is unchanged";
    EXPECT_EQ(json::to_text(frozen)->find("path_keyframes"), std::string::npos);

    Mask rect_with_track = animated;
    rect_with_track.shape = mask_shape::Ellipse{0.5, 0.5, 0.2, 0.3};
    const Mask frozen_rect = rect_with_track.materialize_at(Time{2, 1});
    EXPECT_EQ(frozen_rect.shape, rect_with_track.shape);
    EXPECT_FALSE(frozen_rect.path_keyframes);
    EXPECT_EQ(std::get<mask_shape::FreeForm>(free_form({}).materialize_at(Time{0, 1}).shape).points.size(), 0u);
}

// Two masks whose tracks differ but agree at a frame give one cache key
// there, and the key is BLAKE3 of the compact text.
TEST(MaskPathSampling, MaterialisedMasksHashByTheirSampledPoints) {
    const Mask a = free_form({path_key(0, 1, {at_x(0.0)}), path_key(2, 1, {at_x(1.0)})});
    const Mask b = free_form({path_key(0, 1, {at_x(0.25)}), path_key(1, 1, {at_x(0.5)}), path_key(3, 1, {at_x(0.5)})});
    EXPECT_NE(hash_hex(a), hash_hex(b));
    const Mask fa = a.materialize_at(Time{1, 1});
    const Mask fb = b.materialize_at(Time{1, 1});
    EXPECT_EQ(hash_hex(fa), hash_hex(fb));
    EXPECT_EQ(hash_hex(fa), testing::b3sum_of(*json::to_text(fa)));
    EXPECT_NE(hash_hex(a.materialize_at(Time{3, 2})), hash_hex(b.materialize_at(Time{3, 2})));
}

}  // namespace
}  // namespace tavik::types
