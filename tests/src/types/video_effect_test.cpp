// Video effects and their 36 kinds: the kind table drives the defaults, the
// array form, the names and the hashing form; error texts and positions are
// checked against the reference table.

#include "types/video_effect.hpp"

#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "hash_check.hpp"
#include "record_table.hpp"
#include "utils/json/value.hpp"

namespace tavik::types {
namespace {

struct KindRow {
    std::string_view name;
    std::string_view default_params;
};

// The written parameters of every newly added effect, in kind-index order.
constexpr KindRow kKinds[] = {
    {"Grain", R"({"effect_type":"Grain","amount":10.0})"},
    {"Glow", R"({"effect_type":"Glow","amount":100.0,"radius":60.0,"threshold":50.0})"},
    {"GaussianBlur", R"({"effect_type":"GaussianBlur","radius":25.0})"},
    {"Sharpen", R"({"effect_type":"Sharpen","amount":50.0})"},
    {"BrightnessContrast", R"({"effect_type":"BrightnessContrast","brightness":0.0,"contrast":0.0})"},
    {"ColorBalance",
     R"({"effect_type":"ColorBalance","cyan_red":0.0,"magenta_green":0.0,"yellow_blue":0.0})"},
    {"HueSaturation", R"({"effect_type":"HueSaturation","hue":0.0,"saturation":0.0,"lightness":0.0})"},
    {"Mirror", R"({"effect_type":"Mirror","angle":0.0})"},
    {"Wave", R"({"effect_type":"Wave","amplitude":10.0,"frequency":2.0})"},
    {"FindEdges", R"({"effect_type":"FindEdges","blend":0.0})"},
    {"Posterize", R"({"effect_type":"Posterize","levels":4})"},
    {"Crop", R"({"effect_type":"Crop","left":0.0,"top":0.0,"right":0.0,"bottom":0.0})"},
    {"Level",
     R"({"effect_type":"Level","input_black":0.0,"input_white":255.0,"gamma":1.0,"output_black":0.0,"output_white":255.0})"},
    {"LightingEffects",
     R"({"effect_type":"LightingEffects","light_type":0,"center_x":0.5,"center_y":0.5,"intensity":50.0,"color":"#FFFFFF","angle":0.0,"distance":0.5,"ambient_color":"#FFFFFF","ambient_level":25.0})"},
    {"CameraBlur", R"({"effect_type":"CameraBlur","blur_percentage":50.0})"},
    {"ChannelMixer", R"({"effect_type":"ChannelMixer","red_red":100.0,"red_green":0.0,"red_blue":0.0})"},
    {"FourColorGradient",
     R"({"effect_type":"FourColorGradient","point_1_x":0.25,"point_1_y":0.25,"color_1":"#FF0000","point_2_x":0.75,"point_2_y":0.25,"color_2":"#FFFF00","point_3_x":0.25,"point_3_y":0.75,"color_3":"#0000FF","point_4_x":0.75,"point_4_y":0.75,"color_4":"#00FF00","blend":50.0,"jitter":0.0,"opacity":100.0,"blending_mode":0})"},
    {"ColorPass", R"({"effect_type":"ColorPass","target_hue":0.0,"tolerance":30.0})"},
    {"UltraKey",
     R"({"effect_type":"UltraKey","key_color":"#00FF00","output":0,"setting":0,"transparency":45.0,"highlight":10.0,"shadow":50.0,"tolerance":50.0,"pedestal":10.0,"choke":0.0,"soften":0.0,"contrast":0.0,"midpoint":50.0,"desaturate":25.0,"spill_range":50.0,"spill":50.0,"luma":50.0,"saturation":100.0,"hue":0.0,"luminance":100.0})"},
    {"Median", R"({"effect_type":"Median","radius":2})"},
    {"Basic3D",
     R"({"effect_type":"Basic3D","tilt":0.0,"swivel":0.0,"distance":100.0,"specular_highlight":false})"},
    {"PosterizeTime", R"({"effect_type":"PosterizeTime","frame_rate":15.0})"},
    {"BlockDissolve",
     R"({"effect_type":"BlockDissolve","block_width":16,"block_height":16,"completion":0.0})"},
    {"CineonConverter",
     R"({"effect_type":"CineonConverter","conversion_type":0,"ten_bit_black_point":95.0,"internal_black_point":0.0,"ten_bit_white_point":685.0,"internal_white_point":1.0,"gamma":1.7,"highlight_rolloff":0.0})"},
    {"Timecode", R"({"effect_type":"Timecode","format":0,"position":0})"},
    {"LumetriColor",
     R"({"effect_type":"LumetriColor","temperature":0.0,"tint":0.0,"exposure":0.0,"contrast":0.0,"saturation":100.0})"},
    {"Tint", R"({"effect_type":"Tint","map_black":"#000000","map_white":"#FFFFFF","amount":100.0})"},
    {"CornerPin",
     R"({"effect_type":"CornerPin","edge_repeat":false,"upper_left_x":0.0,"upper_left_y":0.0,"upper_right_x":1.0,"upper_right_y":0.0,"lower_left_x":0.0,"lower_left_y":1.0,"lower_right_x":1.0,"lower_right_y":1.0})"},
    {"Magnify",
     R"({"effect_type":"Magnify","center_x":0.5,"center_y":0.5,"magnification":2.0,"shape":0,"size":100.0,"feather":0.0})"},
    {"WarpStabilizer", R"({"effect_type":"WarpStabilizer","smoothness":50.0,"method":0})"},
    {"LensFlare",
     R"({"effect_type":"LensFlare","center_x":0.5,"center_y":0.5,"brightness":100.0,"lens_type":0})"},
    {"ColorKey",
     R"({"effect_type":"ColorKey","key_color":"#00FF00","tolerance":25.0,"edge_thin":0.0,"edge_feather":0.0})"},
    {"TrackMatteKey", R"({"effect_type":"TrackMatteKey","matte":0,"composite":0,"reverse":false})"},
    {"DropShadow",
     R"({"effect_type":"DropShadow","direction":135.0,"distance":5.0,"softness":5.0,"opacity":75.0,"color":"#000000","shadow_only":false})"},
    {"Mosaic", R"({"effect_type":"Mosaic","horizontal_blocks":30,"vertical_blocks":30,"sharp_colors":true})"},
    {"AutoReframe", R"({"effect_type":"AutoReframe","motion_tracking":0,"position_x":0.5,"position_y":0.5})"},
};
static_assert(std::size(kKinds) == std::variant_size_v<VideoEffectParamsVariant>);

std::size_t field_count(const VideoEffectParams& p) {
    return std::visit(
        [](const auto& kind) {
            using K = std::remove_cvref_t<decltype(kind)>;
            return std::tuple_size_v<std::remove_cvref_t<decltype(json::Codec<K>::fields)>>;
        },
        p);
}

TEST(VideoEffectKinds, DefaultsNamesAndArrayFormFromTheKindTable) {
    std::set<std::string> ids;
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        const KindRow& row = kKinds[i];
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(kVideoEffectKindNames[i], row.name);
        const auto effect = VideoEffect::new_default(row.name);
        ASSERT_TRUE(effect);
        EXPECT_EQ(effect->params.index(), i);
        EXPECT_EQ(type_name(effect->params), row.name);
        EXPECT_TRUE(effect->enabled);
        EXPECT_FALSE(effect->range);
        EXPECT_TRUE(effect->animations.empty());
        EXPECT_EQ(effect->id.version(), 4);
        ids.insert(effect->id.to_string());

        const auto text = json::to_text(effect->params);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, row.default_params);
        EXPECT_EQ(json::from_text<VideoEffectParams>(*text), effect->params);
        const auto whole = json::to_text(*effect);
        EXPECT_EQ(*whole,
                  R"({"id":")" + effect->id.to_string() + R"(","enabled":true,"params":)" + *text + "}");
        EXPECT_EQ(json::from_text<VideoEffect>(*whole), *effect);
        EXPECT_EQ(json::from_value<VideoEffect>(*json::to_value(*effect)), *effect);

        // The array form lists the same values in the same order; Level's
        // absent channel values are given as null.
        nlohmann::json array = nlohmann::json::array({row.name});
        const auto written = nlohmann::ordered_json::parse(*text);
        for (const auto& [key, value] : written.items()) {
            if (key != "effect_type") array.push_back(nlohmann::json::parse(value.dump()));
        }
        while (array.size() < field_count(effect->params) + 1) array.push_back(nullptr);
        EXPECT_EQ(json::from_text<VideoEffectParams>(array.dump()), effect->params);
        const std::size_t n = field_count(effect->params);
        array.push_back(0);
        const std::string too_long = "invalid length " + std::to_string(n + 1) + ", expected " +
                                     std::to_string(n) + (n == 1 ? " element" : " elements") + " in sequence";
        EXPECT_EQ(json::from_text<VideoEffectParams>(array.dump()).error().message(), too_long);
        EXPECT_EQ(json::from_value<VideoEffectParams>(array).error().message(), too_long);

        const std::string expected_kind = "struct variant VideoEffectParams::" + std::string(row.name);
        std::visit(
            [&](const auto& kind) {
                using K = std::remove_cvref_t<decltype(kind)>;
                EXPECT_EQ(json::from_text<K>("null").error().message(),
                          "invalid type: null, expected " + expected_kind);
            },
            effect->params);
    }
    EXPECT_EQ(ids.size(), std::size(kKinds));
    for (std::string_view bad : {"gaussianblur", "GaussianBlur ", "", " Grain"}) {
        EXPECT_FALSE(VideoEffect::new_default(bad)) << bad;
    }
}

TEST(VideoEffects, HashSinkReceivesTheCompactText) {
    std::vector<VideoEffect> effects;
    for (const KindRow& row : kKinds) effects.push_back(*VideoEffect::new_default(row.name));
    effects[2].range = EffectTimeRange{Time{1, 2}, Time{5, 1}};
    effects[2].animations["radius"] =
        Animated<double>{{{Time{0, 1}, 0.0, easing::EaseIn{}}, {Time{2, 1}, 20.0, {}}}};
    effects[2].animations["amount"] = Static<double>{1e16};
    const std::string compact = *json::to_text(effects);
    EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(testing::hash_hex(effects), testing::b3sum_of(compact));
    EXPECT_EQ(json::from_text<std::vector<VideoEffect>>(compact), effects);
    // Animations come out by name whatever the order they were set in.
    const std::size_t map = compact.find(R"("animations":)");
    EXPECT_EQ(compact.find(R"({"amount":{"type":"static","value":1e+16},"radius":)"), map + 13);
}

TEST(VideoEffects, WrittenForms) {
    const std::string id = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    VideoEffect e{*utils::Uuid::parse(id), false, effect_kind::Sharpen{0.00001}, std::nullopt, {}};
    EXPECT_EQ(
        *json::to_text(e),
        R"({"id":")" + id + R"(","enabled":false,"params":{"effect_type":"Sharpen","amount":0.00001}})");
    e.params = effect_kind::Sharpen{0.000001};
    e.range = EffectTimeRange{Time{5, 1}, Time{2, 1}};
    EXPECT_EQ(*json::to_pretty_text(e),
              "{\n  \"id\": \"" + id +
                  "\",\n  \"enabled\": false,\n  \"params\": {\n"
                  "    \"effect_type\": \"Sharpen\",\n    \"amount\": 1e-6\n  },\n"
                  "  \"range\": {\n    \"start\": {\n      \"num\": 5,\n      \"den\": 1\n"
                  "    },\n    \"end\": {\n      \"num\": 2,\n      \"den\": 1\n    }\n  }\n}");
    // A value tree sorts its members.
    EXPECT_EQ(json::to_value(e)->dump().substr(0, 21), R"({"enabled":false,"id")");
    // Non-finite numbers never reach a document.
    e.params = effect_kind::Sharpen{std::numeric_limits<double>::quiet_NaN()};
    EXPECT_FALSE(json::to_text(e));
}

TEST(VideoEffects, DebugText) {
    VideoEffect e{utils::Uuid{}, true, effect_kind::Mosaic{}, std::nullopt, {}};
    EXPECT_EQ(
        to_debug_string(e),
        "VideoEffect { id: 00000000-0000-0000-0000-000000000000, enabled: true, params: Mosaic { "
        "horizontal_blocks: 30, vertical_blocks: 30, sharp_colors: true }, range: None, animations: {} }");
    EXPECT_EQ(to_debug_string(VideoEffectParams{effect_kind::Level{}}).substr(0, 45),
              "Level { input_black: 0.0, input_white: 255.0,");
}

TEST(VideoEffects, MatchReferenceTable) {
    const std::map<std::string, testing::Outcomes> types{
        {"VideoEffect", testing::outcomes_of<VideoEffect>()},
        {"VideoEffectParams", testing::outcomes_of<VideoEffectParams>()},
        {"EffectTimeRange", testing::outcomes_of<EffectTimeRange>()},
        {"Effects", testing::outcomes_of<std::vector<VideoEffect>>()},
    };
    EXPECT_GT(testing::check_table("video_effect_cases.jsonl", types), 0u);
}

}  // namespace
}  // namespace tavik::types
