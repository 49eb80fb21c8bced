#include "graphics/graphic_document_motion.hpp"

#include <gtest/gtest.h>

namespace tavik::graphic_document::motion {
namespace {

tags::Tag first_tag(std::string_view text) { return tags::start_tags(text).at(0); }

std::string with_motion(std::string_view json) {
    return "<i id=\"e\" data-tavik-motion='" + std::string(json) + "'></i>";
}

TEST(GraphicMotion, EmptyDeclarations) {
    for (const std::string& text : std::vector<std::string>{"<i></i>", "<i data-tavik-motion></i>", "<i data-tavik-motion=\"\"></i>",
                             with_motion(R"({"preset":null})")}) {
        auto spec = read_motion(first_tag(text));
        ASSERT_TRUE(spec.has_value()) << text;
        EXPECT_TRUE(spec->empty()) << text;
        const std::string written = write_motion(text, first_tag(text), *spec, std::nullopt);
        EXPECT_EQ(written.find("data-tavik-motion"), std::string::npos) << written;
    }
}

TEST(GraphicMotion, WritesCompactSortedJson) {
    MotionSpec spec;
    spec.tracks["scale"] = {{0, "1", "linear"}};
    spec.tracks["opacity"] = {{5, "0.5", "ease-in"}};
    EXPECT_EQ(to_json(spec),
              R"({"tracks":{"opacity":[{"frame":5,"value":"0.5","easing":"ease-in"}],"scale":[{"frame":0,"value":"1","easing":"linear"}]}})");
    MotionSpec preset_only;
    preset_only.preset = GraphicMotionPreset{};
    EXPECT_EQ(to_json(preset_only),
              R"({"tracks":{},"preset":{"enter":"none","exit":"none","enter_frames":15,"exit_frames":15,"stagger_frames":3,"easing":"ease-out"}})");

    const std::string text = "<p id=x>t</p>";
    EXPECT_EQ(write_motion(text, first_tag(text), preset_only, BeatMarking{"x", 2.5}),
              "<p id=x data-tavik-motion=\"{&quot;tracks&quot;:{},&quot;preset&quot;:{&quot;enter&quot;:&quot;none&quot;,"
              "&quot;exit&quot;:&quot;none&quot;,&quot;enter_frames&quot;:15,&quot;exit_frames&quot;:15,"
              "&quot;stagger_frames&quot;:3,&quot;easing&quot;:&quot;ease-out&quot;}}\" data-beat=\"x\" "
              "data-start=\"0\" data-duration=\"2.5\">t</p>");
}

TEST(GraphicMotion, ReadsLeniently) {
    // Keys in any order, unknown keys ignored, array forms, a property named twice.
    auto spec = read_motion(first_tag(with_motion(
        R"({"x":1,"tracks":{"a":[[1,"v","step"]],"a":[{"easing":"linear","value":"w","frame":2}]},"preset":["fade","none",1,2,3,"step"]})")));
    ASSERT_TRUE(spec.has_value()) << spec.error();
    EXPECT_EQ(spec->tracks.at("a"), (std::vector<GraphicMotionKeyframe>{{2, "w", "linear"}}));
    EXPECT_EQ(spec->preset, (GraphicMotionPreset{"fade", "none", 1, 2, 3, "step"}));
}

TEST(GraphicMotion, RefusesInvalidDeclarations) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"tracks":{"a":[{"frame":1,"value":"v"}]}})", "missing field `easing`"},
        {R"({"preset":{"enter":"fade","exit":"none","enter_frames":1,"exit_frames":1,"easing":"step"}})",
         "missing field `stagger_frames`"},
        {R"({"tracks":{},"tracks":{}})", "duplicate field `tracks`"},
        {R"({} x)", "trailing characters"},
        {R"("text")", "struct MotionSpec"},
        {R"({"tracks":{"a":[5]}})", "struct GraphicMotionKeyframe"},
        {R"({"tracks":{"a":[{"frame":-1,"value":"v","easing":"step"}]}})", "invalid"},
    };
    for (const auto& [json, message] : cases) {
        auto spec = read_motion(first_tag(with_motion(json)));
        ASSERT_FALSE(spec.has_value()) << json;
        EXPECT_TRUE(spec.error().starts_with("invalid motion declaration: ")) << spec.error();
        EXPECT_NE(spec.error().find(message), std::string::npos) << json << " -> " << spec.error();
    }
}

TEST(GraphicMotion, Layers) {
    const std::string doc = R"(<b data-el="" id="logo" data-tavik-motion='{"tracks":{}}'></b><i data-tavik-motion=""></i>)"
                            R"(<u data-el="tavik-el-3" data-tavik-motion='{"tracks":{"opacity":[{"frame":0,"value":"1","easing":"step"}]}}'></u>)";
    auto layers = motion_layers(doc);
    ASSERT_TRUE(layers.has_value()) << layers.error();
    ASSERT_EQ(layers->size(), 2u);
    EXPECT_EQ((*layers)[0].element, "logo");
    EXPECT_EQ((*layers)[1].element, "tavik-el-3");
    EXPECT_EQ(to_json(*layers),
              R"([{"element":"logo","tracks":{},"preset":null},)"
              R"({"element":"tavik-el-3","tracks":{"opacity":[{"frame":0,"value":"1","easing":"step"}]},"preset":null}])");
    EXPECT_EQ(motion_layers(R"(<b data-el="" data-tavik-motion='{}'></b>)").error(),
              "a motion element needs a data-el or id address");
    EXPECT_TRUE(motion_layers(R"(<b id=x data-tavik-motion='{'></b>)").error().starts_with("invalid motion declaration: "));
    EXPECT_TRUE(motion_layers("<p>none</p>")->empty());
}

TEST(GraphicMotion, Easings) {
    for (const char* ok : {"step", "linear", "ease-in", "ease-out", "ease-in-out"}) {
        EXPECT_EQ(validate_motion_easing(ok), std::nullopt) << ok;
    }
    EXPECT_EQ(validate_motion_easing("Linear"), R"("Linear" is not a motion easing)");
    EXPECT_EQ(validate_motion_easing("ease_in"), R"("ease_in" is not a motion easing)");
}

}  // namespace
}  // namespace tavik::graphic_document::motion
