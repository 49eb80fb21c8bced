// The text clip as the `text` kind of a clip item: the reference table
// (missing against null per field, whole-number literals, nested records'
// failures, the write rules), the key order of each writer, equality, debug
// text, and round trips of generated clips.

#include <algorithm>

#include "src/types/clip/text_clip_fixture.hpp"

namespace tavik::types::clip::testing {
namespace {

TEST(TextClip, MatchesReferenceTable) {
    EXPECT_GT(replay({{"Clip", routes<ClipItemProbe>()}}, "text_clip_records.jsonl"), 20u);
}

TEST(TextClip, TagFirstInTextAndSortedInValueTrees) {
    Gen g(1);
    TextClip clip = random_clip(g);
    clip.extra_strokes.clear();
    clip.layers.clear();
    const ClipItemProbe item{clip};
    const std::string compact = json::to_text(item).value();
    EXPECT_TRUE(compact.starts_with(R"({"type":"text","id":")")) << compact;
    EXPECT_TRUE(json::to_pretty_text(item).value().starts_with("{\n  \"type\": \"text\",\n  \"id\": "));

    const nlohmann::json tree = json::to_value(item).value();
    std::vector<std::string> keys;
    for (auto it = tree.begin(); it != tree.end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_FALSE(tree.contains("extra_strokes"));
    EXPECT_EQ(tree.at("layers"), nlohmann::json::array());
}

TEST(TextClip, EqualityFollowsListOrder) {
    Gen g(2);
    TextClip a = random_clip(g);
    a.extra_strokes = {random_stroke(g), random_stroke(g)};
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
    const std::string text = to_debug_string(random_clip(g));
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
    for (int i = 0; i < 150; ++i) expect_round_trips(ClipItemProbe{random_clip(g)});
}

}  // namespace
}  // namespace tavik::types::clip::testing
