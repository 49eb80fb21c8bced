// auto_cut_clip before any analysis: its defaults, the clip it accepts, and
// the answers that need no sound (a media item without audio, a clip of
// another kind, a clip whose media is gone), none of which changes anything.

#include "agent/tools/domain_ops/auto_cut.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::domain_ops::auto_cut {
namespace {

using state::editor::clip_fixture::media;
using state::editor::clip_fixture::sec;
using state::editor::clip_fixture::uid;

TEST(AutoCutArgs, DefaultsAndAnswers) {
    const auto read = json::from_text<AutoCutArgs>(R"({"clip_id":"c","padding_ms":null})");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, (AutoCutArgs{"c", true, false, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(json::from_text<AutoCutArgs>(R"({"clip_id":"c","min_silence_ms":-1})"));
    EXPECT_EQ(status_json("no_silence", 0), R"({"cut_count":0,"ok":true,"status":"no_silence"})");
    EXPECT_EQ(status_json_applied(3), R"({"cut_count":3,"ok":true,"status":"applied"})");

    const auto s = state::editor::clip_fixture::sequence({state::editor::clip_fixture::track(
        1, types::TrackType::Video,
        {state::editor::clip_fixture::text(10, 1, sec(0), sec(1)), media(10, 1, sec(2), sec(3))})});
    const auto found = find_media_clip(s, uid(10));
    ASSERT_TRUE(found) << "the media clip behind a text clip of the same id";
    EXPECT_EQ(found->timeline_in, sec(2));
    EXPECT_FALSE(find_media_clip(s, uid(11)));
}

TEST(AutoCutArgs, PlanFitsOnlyTheClipAsAnalysed) {
    auto picture = media(10, 1, sec(0), sec(4));
    auto sound = media(20, 2, sec(0), sec(4));
    const auto s = state::editor::clip_fixture::sequence(
        {state::editor::clip_fixture::track(1, types::TrackType::Video, {picture}),
         state::editor::clip_fixture::track(2, types::TrackType::Audio, {sound})});
    const auto clip = *find_media_clip(s, uid(10));
    const auto partner = find_media_clip(s, uid(20));
    EXPECT_TRUE(unchanged_since_analysis(s, clip, partner));
    EXPECT_TRUE(unchanged_since_analysis(s, clip, std::nullopt));
    const std::string refusal = "Agent tool rejected: clip " + uid(10).to_string() +
                                " changed while its sound was analysed; nothing was cut \u2014 call auto_cut_clip again";
    auto moved = s;
    moved.tracks[0].clips[0].get_if<types::clip::Clip>()->timeline_in = sec(1);
    auto slipped = s;
    slipped.tracks[1].clips[0].get_if<types::clip::Clip>()->source_in = sec(1);
    auto gone = s;
    gone.tracks[1].clips.clear();
    for (const auto* changed : {&moved, &slipped, &gone}) {
        const auto checked = unchanged_since_analysis(*changed, clip, partner);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().to_string(), refusal);
    }
}

class AutoCutTool : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&sequence_undo::register_commands});
        auto s = state::editor::clip_fixture::sequence({state::editor::clip_fixture::track(
            1, types::TrackType::Video,
            {media(10, 1, sec(0), sec(4)), state::editor::clip_fixture::text(11, 1, sec(4), sec(6))})});
        types::MediaItem picture;
        picture.id = uid(900);
        picture.file_path = (root_ / "silent.mp4").string();
        picture.file_name = "silent.mp4";
        edit([&](types::ProjectState& p) {
            p.sequences = {s};
            p.active_sequence_id = s.id;
            p.media_items = {picture};
        });
    }
    ToolOutcome run(const nlohmann::json& args) {
        return runtime::block_on(execute_tool("auto_cut_clip", args.dump(), app_, state_, false));
    }
};

TEST_F(AutoCutTool, AnswersThatNeedNoSound) {
    const auto silent = run({{"clip_id", uid(10).to_string()}});
    EXPECT_FALSE(silent.is_error);
    EXPECT_EQ(silent.result, R"({"cut_count":0,"ok":true,"status":"no_silence"})");
    const auto text = run({{"clip_id", uid(11).to_string()}});
    EXPECT_TRUE(text.is_error);
    EXPECT_EQ(nlohmann::json::parse(text.result)["error"],
              "Agent tool rejected: clip " + uid(11).to_string() + " is not a media clip on the active sequence");
    edit([](types::ProjectState& p) { p.media_items.clear(); });
    const auto gone = run({{"clip_id", uid(10).to_string()}});
    EXPECT_TRUE(gone.is_error);
    EXPECT_NE(gone.result.find(uid(900).to_string()), std::string::npos) << gone.result;
    EXPECT_TRUE(nlohmann::json::parse(run({{"clip_id", "x"}}).result)["error"].get<std::string>().starts_with(
        "Agent tool rejected: invalid clip_id: "));
    // Silences found in a forward picture range would land on speech in a
    // reversed clip or one whose sound has its own range.
    const std::string id = uid(10).to_string();
    edit([](types::ProjectState& p) { p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>()->reverse = true; });
    EXPECT_EQ(nlohmann::json::parse(run({{"clip_id", id}}).result)["error"],
              "Agent tool rejected: clip " + id + " plays in reverse; auto_cut_clip cuts only clips that play forwards");
    edit([](types::ProjectState& p) {
        auto* clip = p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>();
        clip->reverse = false;
        clip->audio_source_in = sec(1);
    });
    EXPECT_EQ(nlohmann::json::parse(run({{"clip_id", id}}).result)["error"],
              "Agent tool rejected: clip " + id +
                  " has a sound range of its own; auto_cut_clip cuts only clips whose sound follows the picture");
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(AutoCutTool, APartnerThatDoesNotLineUpIsRefused) {
    // The cuts come from the picture's range; a sound that runs past it (an
    // L cut) or is slipped would lose speech at them.
    const std::string id = uid(10).to_string();
    const auto link = [&](types::Time out, types::Time source_in, bool back) {
        edit([&](types::ProjectState& p) {
            auto sound = media(20, 2, sec(0), out);
            sound.source_in = source_in;
            sound.source_out = source_in + out;
            sound.is_linked = back;
            if (back) sound.linked_clip_id = uid(10);
            auto* picture = p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>();
            picture->is_linked = true;
            picture->linked_clip_id = sound.id;
            p.sequences[0].tracks.resize(1);
            p.sequences[0].tracks.push_back(state::editor::clip_fixture::track(2, types::TrackType::Audio, {sound}));
        });
    };
    const std::string refusal = "Agent tool rejected: clip " + id + "'s linked partner " + uid(20).to_string() +
                                " does not line up with it (L/J cut or slip); unlink them or trim them to match first";
    for (const auto& [out, source_in] : {std::pair{sec(6), sec(0)}, std::pair{sec(4), sec(1)}}) {
        link(out, source_in, true);
        const types::ProjectState before = project();
        const auto refused = run({{"clip_id", id}});
        EXPECT_TRUE(refused.is_error);
        EXPECT_EQ(nlohmann::json::parse(refused.result)["error"], refusal);
        EXPECT_EQ(project().sequences, before.sequences);
    }
    // A partner that does not name the clip back is another pair's: the clip
    // is taken alone, so its shape does not matter.
    link(sec(6), sec(0), false);
    EXPECT_EQ(run({{"clip_id", id}}).result, R"({"cut_count":0,"ok":true,"status":"no_silence"})");
    // The plain pair lines up.
    link(sec(4), sec(0), true);
    EXPECT_EQ(run({{"clip_id", id}}).result, R"({"cut_count":0,"ok":true,"status":"no_silence"})");
    EXPECT_EQ(undo_entries(), 0u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::domain_ops::auto_cut
