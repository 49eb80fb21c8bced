// Masks: reading against the reference table, the written and hashed bytes,
// equality, copies and debug text.

#include "types/mask.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "hash_check.hpp"
#include "record_gen.hpp"
#include "record_table.hpp"

namespace tavik::types {
namespace {

using testing::hash_hex;
using testing::outcomes_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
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

}  // namespace
}  // namespace tavik::types
