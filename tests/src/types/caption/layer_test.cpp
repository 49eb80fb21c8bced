#include "types/caption/layer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::types::caption {
namespace {

TEST(CaptionLayer, CreateGivesAnEmptyVisibleUnlockedLayer) {
    const CaptionLayer layer = CaptionLayer::create("Signs");
    EXPECT_EQ(layer.name, "Signs");
    EXPECT_EQ(layer.z_index, 0);
    EXPECT_TRUE(layer.visible);
    EXPECT_FALSE(layer.locked);
    EXPECT_TRUE(layer.cues.empty());
    EXPECT_FALSE(layer.default_style_id);
    EXPECT_NE(CaptionLayer::create("Signs").id, layer.id);
}

TEST(CaptionLayer, CueGroupsBecomeNumberedLayers) {
    std::vector<std::vector<CaptionCue>> groups(3);
    groups[0].push_back(CaptionCue::create({0, 1}, {1, 1}, "a"));
    groups[0].push_back(CaptionCue::create({1, 1}, {2, 1}, "b"));
    groups[1].push_back(CaptionCue::create({0, 1}, {1, 1}, "c"));
    const utils::Uuid first_cue = groups[0][0].id;
    const auto layers = layers_from_cue_groups(std::move(groups));
    ASSERT_EQ(layers.size(), 3U);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        EXPECT_EQ(layers[i].name, "Layer " + std::to_string(i + 1));
        EXPECT_EQ(layers[i].z_index, static_cast<std::int32_t>(i));
        EXPECT_TRUE(layers[i].visible);
        EXPECT_FALSE(layers[i].locked);
        EXPECT_FALSE(layers[i].default_style_id);
    }
    EXPECT_NE(layers[0].id, layers[1].id);
    ASSERT_EQ(layers[0].cues.size(), 2U);
    EXPECT_EQ(layers[0].cues[0].id, first_cue);
    EXPECT_EQ(layers[1].cues[0].text, "c");
    EXPECT_TRUE(layers[2].cues.empty());
}

constexpr std::string_view kLayer =
    R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","name":"L","z_index":-3,"visible":false,)"
    R"("locked":true,"cues":[]})";

TEST(CaptionLayer, JsonForm) {
    const auto layer = json::from_text<CaptionLayer>(kLayer);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->z_index, -3);
    EXPECT_EQ(*json::to_text(*layer), kLayer);
    CaptionLayer styled = *layer;
    styled.default_style_id = utils::Uuid::v4();
    const std::string text = *json::to_text(styled);
    EXPECT_TRUE(text.ends_with(R"("cues":[],"default_style_id":")" +
                               styled.default_style_id->to_string() + "\"}"))
        << text;
    EXPECT_EQ(json::from_text<CaptionLayer>(text), styled);

    const auto with_null = json::from_text<CaptionLayer>(
        std::string(kLayer.substr(0, kLayer.size() - 1)) + R"(,"default_style_id":null,"x":1})");
    EXPECT_EQ(with_null, layer);

    const struct {
        std::string input;
        const char* error;
    } bad[] = {
        {R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","name":"L","z_index":0,"visible":true,"cues":[]})",
         "missing field `locked`"},
        {R"({"id":"6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","name":"L","z_index":2147483648,)"
         R"("visible":true,"locked":false,"cues":[]})",
         "invalid value: integer `2147483648`"},
        {std::string(kLayer.substr(0, kLayer.size() - 1)) + R"(,"name":"M"})",
         "duplicate field `name`"},
        {R"("layer")", "expected struct CaptionLayer"},
        {R"(["6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","L",0,true,false])", "invalid length 5"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.input);
        const auto r = json::from_text<CaptionLayer>(c.input);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().to_string();
    }
    EXPECT_EQ(json::from_text<CaptionLayer>(
                  R"(["6f1c2a3e-0b5d-4c7e-9a8f-123456789abc","L",-3,false,true,[]])"),
              layer);
}

}  // namespace
}  // namespace tavik::types::caption
