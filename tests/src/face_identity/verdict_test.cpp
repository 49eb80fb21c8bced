// The face check's verdict on injected scores: the median and its
// thresholds, the decisive face, the pictures that count, and the report's
// JSON form and the worker's FaceScore form.

#include "face_identity/verdict.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/json/value.hpp"

namespace tavik::face_identity::verdict {
namespace {

FaceScore scored(float similarity, std::optional<std::size_t> reference = 0) {
    return FaceScore{similarity, reference, 120, 0.0f, std::nullopt};
}
FaceScore unscored() { return FaceScore{std::nullopt, std::nullopt, 80, 0.1f, std::nullopt}; }

TEST(FaceIdentityVerdict, MediansThresholdsAndTheDecisiveFace) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::size_t references;
        std::vector<std::vector<FaceScore>> frames;
        Verdict verdict;
        std::optional<float> score, lowest;
        std::optional<std::size_t> decisive_frame;
        std::size_t with_face;
    };
    const Case cases[] = {
        {"even count: the mean of the middle two; 0.5 is same", 1, {{scored(0.25f)}, {scored(0.75f)}}, Verdict::Same,
         0.5f, 0.25f, 0, 2},
        {"odd count: the middle value", 1, {{scored(0.9f)}, {scored(0.34f)}, {scored(0.36f)}}, Verdict::Drifted, 0.36f,
         0.34f, 2, 3},
        {"just under the lower threshold", 1, {{scored(0.34999f)}}, Verdict::Different, 0.34999f, 0.34999f, 0, 1},
        {"the lower threshold itself", 1, {{scored(0.35f)}}, Verdict::Drifted, 0.35f, 0.35f, 0, 1},
        {"a picture whose faces have no score", 1, {{unscored()}, {scored(0.8f)}}, Verdict::Same, 0.8f, 0.8f, 1, 2},
        {"faces in the take, none in the references", 0, {{scored(0.9f)}}, Verdict::NoReference, {}, {}, {}, 1},
        {"no pictures", 2, {}, Verdict::NoFace, {}, {}, {}, 0},
        {"no scored face", 2, {{unscored()}, {}}, Verdict::NoFace, {}, {}, {}, 1},
        {"the best face of each picture", 1, {{scored(0.2f), scored(0.5f)}, {scored(0.75f), scored(0.1f)}},
         Verdict::Same, 0.625f, 0.5f, 0, 2},
        {"a NaN ranks highest and drifts", 1, {{scored(nan)}}, Verdict::Drifted, nan, nan, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = judge(c.references, c.frames);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.frames, c.frames.size());
        EXPECT_EQ(r.frames_with_face, c.with_face);
        ASSERT_EQ(r.score.has_value(), c.score.has_value());
        ASSERT_EQ(r.decisive.has_value(), c.decisive_frame.has_value());
        EXPECT_EQ(r.lowest.has_value(), c.score.has_value());
        EXPECT_FALSE(r.reference_crop);
        EXPECT_FALSE(r.time_seconds);
        if (!c.score) continue;
        if (std::isnan(*c.score)) {
            EXPECT_TRUE(std::isnan(*r.score));
        } else {
            EXPECT_EQ(*r.score, *c.score);
            EXPECT_EQ(*r.lowest, *c.lowest);
        }
        EXPECT_EQ(r.decisive->frame, *c.decisive_frame);
    }
}

TEST(FaceIdentityVerdict, TheLaterOfTwoEqualFacesDecides) {
    auto first = scored(0.6f, 0);
    auto second = scored(0.6f, 3);
    second.crop = "/crops/b.png";
    const auto r = judge(2, {{first, second}});
    ASSERT_TRUE(r.decisive);
    EXPECT_EQ(r.decisive->reference, 3u);
    EXPECT_EQ(r.decisive->crop, "/crops/b.png");
}

TEST(FaceIdentityVerdict, ReportsAndFaceScoresInTheirJsonForms) {
    auto r = judge(1, {{scored(0.75f)}, {}});
    r.time_seconds = 1.25;
    EXPECT_EQ(*json::to_text(r),
              R"({"verdict":"same","score":0.75,"lowest":0.75,"framesWithFace":1,"frames":2,)"
              R"("decisive":{"frame":0,"reference":0,"similarity":0.75,"crop":null},"referenceCrop":null,"timeSeconds":1.25})");
    EXPECT_EQ(*json::to_text(judge(0, {})),
              R"({"verdict":"no_reference","score":null,"lowest":null,"framesWithFace":0,"frames":0,)"
              R"("decisive":null,"referenceCrop":null,"timeSeconds":null})");

    auto full = json::from_text<FaceScore>(R"({"similarity":0.5,"reference":1,"height":90,"yaw":-0.2,"crop":"/c.png","x":1})");
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->similarity, 0.5f);
    EXPECT_EQ(full->reference, 1u);
    EXPECT_EQ(full->crop, "/c.png");
    auto bare = json::from_text<FaceScore>(R"({"similarity":null,"height":90,"yaw":0})");
    ASSERT_TRUE(bare) << bare.error().to_string();
    EXPECT_FALSE(bare->similarity);
    EXPECT_FALSE(bare->reference);
    auto listed = json::from_text<FaceScore>(R"([0.25,null,90,0.5,null])");
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_EQ(listed->similarity, 0.25f);
    EXPECT_EQ(listed->height, 90u);
    auto no_height = json::from_text<FaceScore>(R"({"yaw":0})");
    ASSERT_FALSE(no_height);
    EXPECT_NE(no_height.error().to_string().find("missing field `height`"), std::string::npos);
    auto short_list = json::from_text<FaceScore>(R"([0.25,null,90])");
    ASSERT_FALSE(short_list);
    EXPECT_NE(short_list.error().to_string().find("struct FaceScore with 5 elements"), std::string::npos)
        << short_list.error().to_string();
}

}  // namespace
}  // namespace tavik::face_identity::verdict
