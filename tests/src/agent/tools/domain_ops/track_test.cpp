// The track tools: the track type and gap readers, adding a lane where the
// agent expects it, closing gaps inside a range, and removing the empty
// lanes but the first of each kind as one undo step.

#include "agent/tools/domain_ops/track.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::domain_ops::track {
namespace {

using nlohmann::json;
using state::editor::clip_fixture::ms;
using state::editor::clip_fixture::sec;
using state::editor::clip_fixture::uid;
using types::TrackType;

TEST(TrackTools, TrackTypes) {
    EXPECT_EQ(parse_track_type("Video"), TrackType::Video);
    EXPECT_EQ(parse_track_type("AUDIO"), TrackType::Audio);
    const auto refused = parse_track_type("Vid");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Agent tool rejected: unknown track_type 'vid' \u2014 use \"video\" or \"audio\"");
}

TEST(TrackTools, GapsInSpans) {
    using Spans = std::vector<Span>;
    struct Case {
        const char* name;
        Spans spans;
        std::optional<Span> range;
        Spans gaps;
    };
    const Case cases[] = {
        {"within the tolerance", {{1, 2}, {2.0005, 3}}, std::nullopt, {{0, 1}}},
        {"an inner span keeps the cursor", {{0, 5}, {1, 2}, {6, 7}}, std::nullopt, {{5, 6}}},
        {"a gap reaching out of the range is dropped", {{0, 5}, {6, 7}}, Span{4, 5.5}, {}},
        {"inside the range", {{0, 5}, {6, 7}}, Span{4.9995, 6.0005}, {{5, 6}}},
        {"before the first span", {{3, 4}}, std::nullopt, {{0, 3}}},
        {"none", {}, std::nullopt, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(gaps_in_spans(c.spans, c.range), c.gaps) << c.name;
}

TEST(TrackTools, ResultJson) {
    EXPECT_EQ(result_json(2, 1, 1.5), R"({"gaps_closed":2,"ok":true,"seconds_removed":1.5,"tracks_closed":1})");
    EXPECT_EQ(result_json(0, 0, std::numeric_limits<double>::infinity()),
              R"({"gaps_closed":0,"ok":true,"seconds_removed":null,"tracks_closed":0})");
}

types::Track lane(int id, TrackType type, std::string name, std::vector<types::clip::ClipItem> clips = {}) {
    auto t = state::editor::clip_fixture::track(id, type, std::move(clips));
    t.name = std::move(name);
    return t;
}

class TrackToolCalls : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override { open_window({&sequence_undo::register_commands}); }
    void lanes(std::vector<types::Track> tracks) {
        auto sequence = state::editor::clip_fixture::sequence(std::move(tracks));
        edit([&](types::ProjectState& p) {
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }
    ToolOutcome run(const std::string& tool, const std::string& args) {
        return runtime::block_on(execute_tool(tool, args, app_, state_, false));
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        const auto held = project();
        for (const auto& t : held.sequences[0].tracks) out.push_back(t.name);
        return out;
    }
};

TEST_F(TrackToolCalls, RemovesTheEmptyLanesButTheFirstOfEachKind) {
    using state::editor::clip_fixture::media;
    lanes({lane(1, TrackType::Video, "V1"), lane(2, TrackType::Video, "V2"),
           lane(3, TrackType::Video, "V3", {media(10, 3, sec(0), sec(1))}), lane(4, TrackType::Audio, "A1"),
           lane(5, TrackType::Audio, "Dup"), lane(6, TrackType::Audio, "Dup"), lane(7, TrackType::Caption, "C1")});
    const auto outcome = run("remove_empty_tracks", "");
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    EXPECT_EQ(outcome.result, R"({"ok":true,"removed":["V2","Dup","Dup"]})");
    std::vector<utils::Uuid> kept;
    const auto after = project();
    for (const auto& t : after.sequences[0].tracks) kept.push_back(t.id);
    EXPECT_EQ(kept, (std::vector<utils::Uuid>{uid(1), uid(3), uid(4), uid(7)}));
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", json::object());
    EXPECT_EQ(names().size(), 7u);
}

TEST_F(TrackToolCalls, NothingToRemoveLeavesNoUndoEntry) {
    lanes({lane(1, TrackType::Video, "V1"), lane(2, TrackType::Audio, "A1"), lane(3, TrackType::Caption, "C1"),
           lane(4, TrackType::Caption, "C2")});
    const auto outcome = run("remove_empty_tracks", R"({"ignored":true})");
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    EXPECT_EQ(outcome.result, R"({"ok":true,"removed":[]})");
    EXPECT_EQ(names().size(), 4u) << "caption lanes are never removed";
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(TrackToolCalls, AddsALaneAfterTheLastOfItsKind) {
    lanes({lane(1, TrackType::Video, "V1"), lane(2, TrackType::Video, "V2"), lane(3, TrackType::Audio, "A1"),
           lane(4, TrackType::Caption, "C1")});
    const auto audio = run("add_track", R"({"track_type":"Audio"})");
    ASSERT_FALSE(audio.is_error) << audio.result;
    const json added = json::parse(audio.result);
    EXPECT_EQ(added["index"], 3);
    EXPECT_EQ(added["ok"], true);
    const auto tracks = project().sequences[0].tracks;
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[3].id.to_string(), added["track_id"]);
    EXPECT_EQ(tracks[3].name, added["name"]);
    EXPECT_EQ(tracks[3].track_type, TrackType::Audio);
    // The track count appends; one more is refused.
    const auto appended = run("add_track", R"({"track_type":"video","index":5})");
    ASSERT_FALSE(appended.is_error) << appended.result;
    EXPECT_EQ(json::parse(appended.result)["index"], 5);
    const auto past = run("add_track", R"({"track_type":"video","index":7})");
    EXPECT_TRUE(past.is_error);
    EXPECT_EQ(json::parse(past.result)["error"], "index 7 is past the end of the track list (6 tracks)");
    EXPECT_TRUE(run("add_track", "").is_error);
    EXPECT_EQ(json::parse(run("add_track", R"({"track_type":"vid"})").result)["error"],
              "Agent tool rejected: unknown track_type 'vid' \u2014 use \"video\" or \"audio\"");
    EXPECT_EQ(undo_entries(), 2u);
}

TEST_F(TrackToolCalls, AnAudioLaneWithoutAudioLanesGoesLast) {
    lanes({lane(1, TrackType::Video, "V1"), lane(2, TrackType::Caption, "C1")});
    const auto audio = run("add_track", R"({"track_type":"audio"})");
    ASSERT_FALSE(audio.is_error) << audio.result;
    EXPECT_EQ(json::parse(audio.result)["index"], 2);
}

TEST_F(TrackToolCalls, ClosesGapsInsideTheRangeAsOneUndoStep) {
    using state::editor::clip_fixture::media;
    // V1: 1..2, 3..4, 6..7 s; A1: 0..1, 5..6 s.
    lanes({lane(1, TrackType::Video, "V1",
                {media(10, 1, sec(1), sec(2)), media(11, 1, sec(3), sec(4)), media(12, 1, sec(6), sec(7))}),
           lane(2, TrackType::Audio, "A1", {media(20, 2, sec(0), sec(1)), media(21, 2, sec(5), sec(6))})});
    const auto ranged = run("close_gaps", R"({"track_id":"V1","to_sec":4.5})");
    ASSERT_FALSE(ranged.is_error) << ranged.result;
    EXPECT_EQ(json::parse(ranged.result),
              (json{{"gaps_closed", 2}, {"ok", true}, {"seconds_removed", 2.0}, {"tracks_closed", 1}}));
    const auto v1 = project().sequences[0].tracks[0].clips;
    EXPECT_EQ(v1[0].timeline_in(), sec(0));
    EXPECT_EQ(v1[1].timeline_in(), sec(1));
    EXPECT_EQ(v1[2].timeline_in(), sec(4)) << "the gap 4..6 reaches past the range; the clip after moves along";
    EXPECT_EQ(project().sequences[0].tracks[1].clips[1].timeline_in(), sec(5)) << "A1 is left alone";
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", json::object());
    EXPECT_EQ(project().sequences[0].tracks[0].clips[0].timeline_in(), sec(1));

    const auto all = run("close_gaps", "");
    ASSERT_FALSE(all.is_error) << all.result;
    EXPECT_EQ(json::parse(all.result)["tracks_closed"], 2);
    EXPECT_EQ(json::parse(all.result)["gaps_closed"], 4);
}

types::clip::ClipItem linked_to(types::clip::Clip clip, int partner) {
    clip.linked_clip_id = uid(partner);
    clip.is_linked = true;
    return clip;
}

TEST_F(TrackToolCalls, ClosingGapsWithLinkedLanesClosesEachGapOnce) {
    using state::editor::clip_fixture::media;
    // V1 10[0,5] 11[8,10]; A1 20[0,5] 21[8,10], linked in pairs: closing V1's
    // gap pulls 21 along, so A1's gap is gone when its turn comes.
    lanes({lane(1, TrackType::Video, "V1",
                {linked_to(media(10, 1, sec(0), sec(5)), 20), linked_to(media(11, 1, sec(8), sec(10)), 21)}),
           lane(2, TrackType::Audio, "A1",
                {linked_to(media(20, 2, sec(0), sec(5)), 10), linked_to(media(21, 2, sec(8), sec(10)), 11)})});
    const auto outcome = run("close_gaps", "");
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    EXPECT_EQ(json::parse(outcome.result)["gaps_closed"], 1);
    const auto after = project().sequences[0];
    EXPECT_EQ(after.tracks[0].clips[1].timeline_in(), sec(5));
    EXPECT_EQ(after.tracks[1].clips[1].timeline_in(), sec(5));
    EXPECT_EQ(undo_entries(), 1u);
}

TEST_F(TrackToolCalls, AGapThatWouldCutALinkedLaneIsRefusedAndNothingChanges) {
    using state::editor::clip_fixture::media;
    // V2's gap 0..1 closes first; then V1's gap 5..8 would pull A1, whose
    // sound 20 runs on to 6.5 s (an L-cut) and would be cut away.
    lanes({lane(3, TrackType::Video, "V2", {media(30, 3, sec(1), sec(2))}),
           lane(1, TrackType::Video, "V1",
                {linked_to(media(10, 1, sec(0), sec(5)), 20), linked_to(media(11, 1, sec(8), sec(10)), 21)}),
           lane(2, TrackType::Audio, "A1",
                {linked_to(media(20, 2, sec(0), ms(6500)), 10), linked_to(media(21, 2, sec(8), sec(10)), 11)})});
    const auto before = project().sequences[0].tracks;
    const auto outcome = run("close_gaps", "");
    ASSERT_TRUE(outcome.is_error) << outcome.result;
    EXPECT_TRUE(json::parse(outcome.result)["error"].get<std::string>().find("would cut clip " + uid(20).to_string()) !=
                std::string::npos)
        << outcome.result;
    EXPECT_EQ(project().sequences[0].tracks, before) << "what landed before the refusal is taken back";
}

TEST_F(TrackToolCalls, CloseGapsRefusals) {
    using state::editor::clip_fixture::media;
    lanes({lane(1, TrackType::Video, "V1", {media(10, 1, sec(0), sec(2))}), lane(2, TrackType::Audio, "A1")});
    EXPECT_EQ(json::parse(run("close_gaps", R"({"from_sec":5,"to_sec":5})").result)["error"],
              "Agent tool rejected: to_sec must be greater than from_sec, got 5..5");
    EXPECT_EQ(json::parse(run("close_gaps", "").result)["error"],
              "Agent tool rejected: no gaps found in the requested track range");
    EXPECT_TRUE(json::parse(run("close_gaps", R"({"from_sec":"x"})").result)["error"].get<std::string>().starts_with(
        "invalid args: "));
    EXPECT_EQ(undo_entries(), 0u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::domain_ops::track
