// Title layers and the text clip against the reference table (layer tags
// anywhere, numbered tags only inside a tagged record; the clip read as the
// `text` kind of a clip item: missing against null per field, whole-number
// literals, nested records' failures, the write rules), then the clip's key
// order in each writer, its single-precision fields, equality, debug text
// and round trips of generated clips.

#include <algorithm>

#include "src/types/clip/text_records_fixture.hpp"

namespace tavik::types::clip::testing {
namespace {

TEST(TextClip, MatchesReferenceTable) {
    using types::testing::outcomes_of;
    EXPECT_GT(types::testing::check_table("text_clip_cases.jsonl",
                                          {
                                              {"TitleLayer", outcomes_of<TitleLayer>()},
                                              {"LayerList", outcomes_of<std::vector<TitleLayer>>()},
                                              {"Clip", outcomes_of<ClipItemProbe>()},
                                          }),
              40u);
}

// Written in single precision's own shortest form; a value tree carries the
// float widened, and both read back to the same float.
TEST(TextClip, SinglePrecisionFieldsInTheirShortestForm) {
    Gen g(4);
    TextClip clip = make_clip(g);
    clip.line_height = 1.1f;
    clip.letter_spacing = 3.4028235e38f;
    const std::string text = json::to_text(ClipItemProbe{clip}).value();
    EXPECT_NE(text.find(R"("line_height":1.1,"letter_spacing":3.4028235e+38,)"), std::string::npos)
        << text;
    for (const json::Result<ClipItemProbe>& back :
         {json::from_text<ClipItemProbe>(text),
          json::from_value<ClipItemProbe>(json::to_value(ClipItemProbe{clip}).value())}) {
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(std::get<TextClip>(*back).line_height, 1.1f);
        EXPECT_EQ(std::get<TextClip>(*back).letter_spacing, 3.4028235e38f);
    }
}

TEST(TextClip, TagFirstInTextAndSortedInValueTrees) {
    Gen g(1);
    TextClip clip = make_clip(g);
    clip.extra_strokes.clear();
    clip.layers.clear();
    const ClipItemProbe item{clip};
    const std::string compact = json::to_text(item).value();
    EXPECT_TRUE(compact.starts_with(R"({"type":"text","id":")")) << compact;
    EXPECT_TRUE(
        json::to_pretty_text(item).value().starts_with("{\n  \"type\": \"text\",\n  \"id\": "));

    const nlohmann::json tree = json::to_value(item).value();
    std::vector<std::string> keys;
    for (auto it = tree.begin(); it != tree.end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_FALSE(tree.contains("extra_strokes"));
    EXPECT_EQ(tree.at("layers"), nlohmann::json::array());
}

TEST(TextClip, EqualityFollowsListOrder) {
    Gen g(2);
    TextClip a = make_clip(g);
    a.extra_strokes = {make_stroke(g), make_stroke(g)};
    TextClip b = a;
    EXPECT_EQ(a, b);
    std::swap(b.extra_strokes[0], b.extra_strokes[1]);
    EXPECT_NE(a, b);

    b = a;
    b.motion = TextMotion{};
    a.motion.reset();
    EXPECT_NE(a, b);  // an empty motion is still a motion
    b.motion.reset();
    b.line_height = -0.0f;
    a.line_height = 0.0f;
    EXPECT_EQ(a, b);
}

TEST(TextClip, DebugTextListsEveryFieldInOrder) {
    Gen g(3);
    const std::string text = to_debug_string(make_clip(g));
    EXPECT_TRUE(text.starts_with("TextClip { id: ")) << text;
    std::size_t at = 0;
    for (const std::string_view key : json::detail::RecordTables<TextClip>::keys) {
        const std::size_t next = text.find(std::string(key) + ": ", at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }
}

TEST(TextClip, GeneratedClipsRoundTrip) {
    Gen g(10102);
    for (int i = 0; i < 150; ++i) expect_round_trip(ClipItemProbe{make_clip(g)});
}

}  // namespace
}  // namespace tavik::types::clip::testing
