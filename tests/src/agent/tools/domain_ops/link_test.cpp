// Linking a video and an audio clip into a pair and breaking pairs apart:
// the two argument forms of unlink_clip, the pair check, and what a refusal
// leaves (nothing).

#include "agent/tools/domain_ops/link.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::domain_ops::link {
namespace {

using nlohmann::json;
using state::editor::clip_fixture::sec;
using state::editor::clip_fixture::uid;

TEST(UnlinkClipArgs, TheFirstFormThatFits) {
    const auto single = UnlinkClipArgs::read(R"({"clip_id":"a"})");
    ASSERT_TRUE(single);
    EXPECT_EQ(std::get<UnlinkClipArgs::Single>(single->form).clip_id, "a");
    const auto pair = UnlinkClipArgs::read(R"({"clip_ids":["a","b"]})");
    ASSERT_TRUE(pair);
    EXPECT_EQ(std::get<UnlinkClipArgs::Pair>(pair->form).clip_ids, (std::vector<std::string>{"a", "b"}));
    for (const char* text : {R"({"clip_id":"a","clip_ids":["a","b"]})", R"({"clip_id":"a","other":1})",
                             R"({"clip_ids":["a"]})", R"({"clip_ids":["a","b","c"]})", R"({"clip_id":3})", R"(["a"])",
                             R"({})"}) {
        const auto refused = UnlinkClipArgs::read(text);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error(), "data did not match any variant of untagged enum UnlinkClipArgs") << text;
    }
    const auto broken = UnlinkClipArgs::read("{");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error(), "data did not match any variant of untagged enum UnlinkClipArgs");
}

class LinkTools : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        using state::editor::clip_fixture::media;
        using state::editor::clip_fixture::text;
        using state::editor::clip_fixture::track;
        open_window({&sequence_undo::register_commands});
        // 10 (V1) and 20 (A1) loose; 11 (V1) linked with 21 (A1); 22 (A1)
        // names 11, which names 21; 30 a title.
        auto picture = media(11, 1, sec(4), sec(6));
        picture.linked_clip_id = uid(21);
        picture.is_linked = true;
        auto sound = media(21, 2, sec(4), sec(6));
        sound.linked_clip_id = uid(11);
        sound.is_linked = true;
        auto one_sided = media(22, 2, sec(8), sec(9));
        one_sided.linked_clip_id = uid(11);
        one_sided.is_linked = true;
        auto sequence = state::editor::clip_fixture::sequence(
            {track(1, types::TrackType::Video, {media(10, 1, sec(0), sec(2)), picture, text(30, 1, sec(10), sec(12))}),
             track(2, types::TrackType::Audio, {media(20, 2, sec(0), sec(2)), sound, one_sided})});
        edit([&](types::ProjectState& p) {
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }
    ToolOutcome run(const std::string& tool, const json& args) {
        return runtime::block_on(execute_tool(tool, args.dump(), app_, state_, false));
    }
    std::string error_of(const ToolOutcome& outcome) {
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        return json::parse(outcome.result)["error"].get<std::string>();
    }
    types::clip::Clip clip(int id) {
        const auto held = project();
        for (const auto& t : held.sequences[0].tracks) {
            for (const auto& item : t.clips) {
                if (const auto* c = item.get_if<types::clip::Clip>(); c != nullptr && c->id == uid(id)) return *c;
            }
        }
        ADD_FAILURE() << "no clip " << id;
        return {};
    }
    std::string id(int n) { return uid(n).to_string(); }
};

TEST_F(LinkTools, LinksInEitherFormAndUndoesInOneStep) {
    const auto linked = run("link_clips", {{"video_clip_id", id(10)}, {"audio_clip_id", id(20)}});
    ASSERT_FALSE(linked.is_error) << linked.result;
    EXPECT_EQ(json::parse(linked.result), (json{{"clip_count", 6}, {"ok", true}}));
    EXPECT_EQ(clip(10).linked_clip_id, uid(20));
    EXPECT_TRUE(clip(20).is_linked);
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", json::object());
    EXPECT_FALSE(clip(10).is_linked);
    // The array form, with the sides swapped: the editor does not check kinds.
    const auto swapped = run("link_clips", json::array({id(20), id(10)}));
    ASSERT_FALSE(swapped.is_error) << swapped.result;
    EXPECT_EQ(clip(20).linked_clip_id, uid(10));
}

TEST_F(LinkTools, LinkRefusals) {
    EXPECT_EQ(error_of(run("link_clips", {{"video_clip_id", id(10)}, {"audio_clip_id", "x"}})),
              "Agent tool rejected: invalid clip_id: x");
    EXPECT_EQ(error_of(run("link_clips", {{"video_clip_id", id(30)}, {"audio_clip_id", id(20)}})),
              "Agent tool rejected: timeline edit failed: Edit rejected: Only media clips can be linked");
    EXPECT_EQ(error_of(run("link_clips", {{"video_clip_id", id(77)}, {"audio_clip_id", id(20)}})),
              "Agent tool rejected: timeline edit failed: Edit rejected: Video clip not found: " + id(77));
    EXPECT_TRUE(error_of(run("link_clips", {{"video_clip_id", id(10)}}))
                    .starts_with("invalid args for link_clips: missing field `audio_clip_id`"));
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(LinkTools, ASameClipTwiceOrAClipOfAnotherPairIsRefused) {
    const auto before = project().sequences[0];
    EXPECT_EQ(error_of(run("link_clips", {{"video_clip_id", id(10)}, {"audio_clip_id", id(10)}})),
              "Agent tool rejected: video_clip_id and audio_clip_id name the same clip");
    EXPECT_EQ(error_of(run("link_clips", {{"video_clip_id", id(10)}, {"audio_clip_id", id(21)}})),
              "Agent tool rejected: clip " + id(21) + " is already linked to " + id(11) + "; unlink it first");
    EXPECT_EQ(project().sequences[0], before);
    EXPECT_EQ(undo_entries(), 0u);
    // The pair it already is, and a clip whose partner does not name it back.
    EXPECT_FALSE(run("link_clips", {{"video_clip_id", id(11)}, {"audio_clip_id", id(21)}}).is_error);
    const auto stale = run("link_clips", {{"video_clip_id", id(10)}, {"audio_clip_id", id(22)}});
    ASSERT_FALSE(stale.is_error) << stale.result;
    EXPECT_EQ(clip(22).linked_clip_id, uid(10));
}

TEST_F(LinkTools, UnlinkOneClipOrAPair) {
    const auto pair = run("unlink_clip", {{"clip_ids", {id(21), id(11)}}});
    ASSERT_FALSE(pair.is_error) << pair.result;
    EXPECT_FALSE(clip(11).is_linked);
    EXPECT_FALSE(clip(21).is_linked);
    ok("undo", json::object());
    EXPECT_EQ(clip(11).linked_clip_id, uid(21));
    // One clip: its partner lets go too.
    const auto single = run("unlink_clip", {{"clip_id", id(11)}});
    ASSERT_FALSE(single.is_error) << single.result;
    EXPECT_EQ(json::parse(single.result)["ok"], true);
    EXPECT_FALSE(clip(21).is_linked);
    // A clip without a link: nothing changes, and the call succeeds.
    const auto loose = run("unlink_clip", {{"clip_id", id(10)}});
    EXPECT_FALSE(loose.is_error) << loose.result;
}

TEST_F(LinkTools, UnlinkRefusals) {
    const std::string not_a_pair =
        "Agent tool rejected: clip_ids must name both sides of one linked pair; use clip_id for a single clip";
    const auto before = project().sequences[0];
    EXPECT_EQ(error_of(run("unlink_clip", {{"clip_ids", {id(11), id(11)}}})), not_a_pair);
    EXPECT_EQ(error_of(run("unlink_clip", {{"clip_ids", {id(22), id(11)}}})), not_a_pair)
        << "22 names 11, but 11 names 21";
    EXPECT_EQ(error_of(run("unlink_clip", {{"clip_ids", {id(10), id(20)}}})), not_a_pair);
    EXPECT_EQ(error_of(run("unlink_clip", {{"clip_ids", {id(11), "y"}}})), "Agent tool rejected: invalid clip_id: y");
    EXPECT_EQ(error_of(run("unlink_clip", {{"clip_id", id(11)}, {"clip_ids", {id(11), id(21)}}})),
              "invalid args for unlink_clip: data did not match any variant of untagged enum UnlinkClipArgs");
    EXPECT_EQ(error_of(run("unlink_clip", {{"clip_id", id(77)}})),
              "Agent tool rejected: timeline edit failed: Edit rejected: Clip not found: " + id(77));
    EXPECT_EQ(project().sequences[0], before);
    EXPECT_EQ(undo_entries(), 0u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::domain_ops::link
