// The cut rhythm's arithmetic (silences, caption margins, proposed trims
// and the floor that keeps a shot), and the tool through the dispatcher:
// its refusals, its cancel, its progress and the clips it measures without
// sound, all without a render engine.

#include "agent/tools/rhythm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::rhythm {
namespace {

using nlohmann::json;
using speech_segments::SpeechSegment;
namespace cf = state::editor::clip_fixture;
using state::editor::clip_fixture::uid;

ClipFacts ten_seconds() { return ClipFacts{true, 0.0, 10.0, 10.0}; }

TEST(CutRhythm, SpeechInTheMiddleLeavesProtectedAirAtBothEnds) {
    const std::vector<SpeechSegment> speech = {{1.0, 4.0, -12}, {5.0, 9.0, -12}};
    const ClipRhythm r = measure_speech(ten_seconds(), speech, {}, settings_for({}));
    EXPECT_DOUBLE_EQ(r.head_silence_sec, 1.0);
    EXPECT_DOUBLE_EQ(r.tail_silence_sec, 1.0);
    EXPECT_DOUBLE_EQ(r.head_trim_sec, 0.68);
    EXPECT_DOUBLE_EQ(r.tail_trim_sec, 0.68);
    EXPECT_DOUBLE_EQ(r.speech_coverage, 0.7);
    EXPECT_EQ(r.speech_segments, 2u);
    EXPECT_EQ(r.verdict, kTrimmed);

    // A caption 0.5 s after the clip's start holds the head to its margin.
    const ClipRhythm captioned = measure_speech(ten_seconds(), speech, CaptionGaps{0.5, std::nullopt}, settings_for({}));
    EXPECT_DOUBLE_EQ(captioned.head_trim_sec, 0.38);
    EXPECT_DOUBLE_EQ(captioned.tail_trim_sec, 0.68);
}

TEST(CutRhythm, SmallCandidatesTheFloorAndTheVerdicts) {
    const RhythmSettings medium = settings_for({});
    // Head candidate 0.35 − 0.32 = 0.03: too little to propose.
    const ClipRhythm tiny = measure_speech(ten_seconds(), std::vector<SpeechSegment>{{0.35, 10.0, 0}}, {}, medium);
    EXPECT_EQ(tiny.head_trim_sec, 0.0);
    EXPECT_EQ(tiny.tail_trim_sec, 0.0);
    EXPECT_EQ(tiny.verdict, kNoAir);

    // A 1.2 s clip with 0.5 s candidates each side (no air kept, no
    // margin): the tail gives 0.3 s back so that 0.5 s remain, the head
    // keeps its 0.5 s.
    const ClipFacts short_clip{true, 0.0, 1.2, 1.2};
    const ClipRhythm floored =
        measure_speech(short_clip, std::vector<SpeechSegment>{{0.5, 0.7, 0}}, {}, RhythmSettings{0.0, 0.0});
    EXPECT_DOUBLE_EQ(floored.head_trim_sec, 0.5);
    EXPECT_NEAR(floored.tail_trim_sec, 0.2, 1e-9);
    EXPECT_NEAR(short_clip.duration - floored.head_trim_sec - floored.tail_trim_sec, 0.5, 1e-9);

    const ClipRhythm silent = measure_speech(ten_seconds(), {}, {}, medium);
    EXPECT_EQ(silent.verdict, kNoSpeech);
    EXPECT_EQ(silent.head_silence_sec, 10.0);
    EXPECT_EQ(silent.tail_silence_sec, 10.0);
    EXPECT_EQ(silent.head_trim_sec + silent.tail_trim_sec, 0.0);

    // Not audible: segments are not looked at.
    const ClipRhythm mute =
        measure_speech(ClipFacts{false, 0, 10, 10}, std::vector<SpeechSegment>{{1, 9, 0}}, {}, medium);
    EXPECT_EQ(mute.verdict, kNoAudio);
    EXPECT_EQ(mute.speech_segments, 0u);
    EXPECT_EQ(mute.speech_coverage, 0.0);
    EXPECT_EQ(mute.head_silence_sec, 10.0);
}

TEST(CutRhythm, TighteningWordsAndTheProtectMargin) {
    struct Case {
        std::optional<std::string> word;
        double keep;
    };
    const Case cases[] = {{std::nullopt, 0.2}, {"strong", 0.1}, {"light", 0.35},
                          {"Strong", 0.2},     {"LIGHT", 0.2},  {"gentle", 0.2}};
    for (const Case& c : cases) {
        AnalyzeCutRhythmArgs args;
        args.target_tightening = c.word;
        EXPECT_DOUBLE_EQ(settings_for(args).keep_air_sec, c.keep) << c.word.value_or("(none)");
        EXPECT_DOUBLE_EQ(settings_for(args).protect_sec, 0.12);
    }
    AnalyzeCutRhythmArgs wide;
    wide.protect_dialogue_ms = 500;
    EXPECT_DOUBLE_EQ(settings_for(wide).protect_sec, 0.5);
}

types::caption::CaptionCue cue(double start, double end) {
    types::caption::CaptionCue c;
    c.start = types::Time::from_rational(static_cast<std::int64_t>(start * 1000), 1000);
    c.end = types::Time::from_rational(static_cast<std::int64_t>(end * 1000), 1000);
    c.text = "line";
    return c;
}

types::Sequence captioned(std::vector<types::caption::CaptionCue> cues) {
    auto sequence = state::editor::clip_fixture::sequence({state::editor::clip_fixture::track(2, types::TrackType::Audio)});
    types::caption::CaptionLayer layer;
    layer.cues = std::move(cues);
    types::caption::CaptionFile file;
    file.layers = {layer};
    types::caption::CaptionDocument document;
    document.files = {file};
    sequence.caption_documents = {document};
    return sequence;
}

TEST(CutRhythm, CaptionGapsFromTheOverlappingCues) {
    using state::editor::clip_fixture::media;
    using state::editor::clip_fixture::sec;
    const auto clip = cf::media(1, 2, cf::sec(10), cf::sec(20));
    // Cues that end at the clip's in or start at its out do not overlap.
    const auto gaps = caption_gaps(captioned({cue(5, 10), cue(12.5, 14), cue(9, 11), cue(15, 18.25), cue(20, 22)}),
                                   clip);
    ASSERT_TRUE(gaps.head && gaps.tail);
    EXPECT_DOUBLE_EQ(*gaps.head, 0.0);  // a cue running in from before the clip
    EXPECT_DOUBLE_EQ(*gaps.tail, 1.75);
    const auto inside = caption_gaps(captioned({cue(10.5, 12)}), clip);
    EXPECT_DOUBLE_EQ(*inside.head, 0.5);
    EXPECT_DOUBLE_EQ(*inside.tail, 8.0);
    const auto none = caption_gaps(captioned({cue(0, 10), cue(20, 21)}), clip);
    EXPECT_FALSE(none.head);
    EXPECT_FALSE(none.tail);
}

// Media 900 is offline, so no clip needs the render engine.
class CutRhythmTool : public ::testing::Test {
protected:
    void SetUp() override { use(clips(10)); }

    static types::Sequence clips(int n) {
        std::vector<types::clip::ClipItem> items;
        for (int i = 0; i < n; ++i) items.emplace_back(cf::media(i + 1, 2, cf::sec(i), cf::sec(i + 1)));
        return cf::sequence({cf::track(2, types::TrackType::Audio, std::move(items))});
    }

    void use(types::Sequence sequence) {
        types::ProjectState project;
        project.active_sequence_id = sequence.id;
        types::MediaItem item;
        item.id = uid(900);
        item.file_name = "talk.wav";
        item.file_path = "/nowhere/talk.wav";
        item.media_info.has_audio = true;
        item.is_offline = true;
        project.media_items = {item};
        project.sequences = {std::move(sequence)};
        state_ = state::app::AppState::create(std::move(project), 10);
    }

    ToolOutcome call(const std::string& args, ToolCtx ctx = {}) {
        return runtime::block_on(dispatch_tool(ToolCall{"analyze_cut_rhythm", args, &app_, state_, std::move(ctx)}));
    }

    static std::string error_of(const ToolOutcome& outcome) {
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        return json::parse(outcome.result).value("error", std::string());
    }

    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_;
};

TEST_F(CutRhythmTool, RefusalsComeBeforeAnyMeasurement) {
    EXPECT_EQ(error_of(call(R"({"protect_dialogue_ms":-5})")).rfind("invalid args for analyze_cut_rhythm: ", 0), 0u);
    EXPECT_EQ(error_of(call(R"({"clip_ids":"one"})")).rfind("invalid args for analyze_cut_rhythm: ", 0), 0u);
    // No ids, no selection and no playhead.
    EXPECT_NE(error_of(call("{}")).find("no target"), std::string::npos);
    const std::string stranger = uid(77).to_string();
    EXPECT_NE(error_of(call(json{{"clip_ids", {stranger}}}.dump())).find(stranger), std::string::npos);

    use(clips(201));
    json all = json::array();
    for (int i = 1; i <= 201; ++i) all.push_back(uid(i).to_string());
    EXPECT_EQ(error_of(call(json{{"clip_ids", all}}.dump())),
              "Agent tool rejected: 201 clips selected; analyse at most 200 at a time");
}

TEST_F(CutRhythmTool, OfflineClipsAreReportedWithoutSoundAndNothingProposed) {
    const ToolCtx ctx{std::string("call-rhythm")};
    const ToolOutcome outcome =
        call(json{{"clip_ids", {uid(3).to_string(), uid(1).to_string()}}, {"target_tightening", "Strong"}}.dump(), ctx);
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const json result = json::parse(outcome.result);
    EXPECT_EQ(result["clips_measured"], 2);
    EXPECT_EQ(result["keep_air_sec"], 0.2);
    EXPECT_EQ(result["target_tightening"], "Strong");
    EXPECT_EQ(result["protect_dialogue_ms"], 120);
    EXPECT_EQ(result["removable_total_sec"], 0.0);
    EXPECT_EQ(result["fps"], 25.0);
    EXPECT_EQ(result["sequence_id"], uid(999).to_string());
    ASSERT_EQ(result["clips"].size(), 2u);
    // Timeline order, whatever the order of the ids.
    const json& first = result["clips"][0];
    EXPECT_EQ(first, (json{{"caption_head_gap_sec", nullptr},
                           {"caption_tail_gap_sec", nullptr},
                           {"clip_id", uid(1).to_string()},
                           {"duration_sec", 1.0},
                           {"has_audio", false},
                           {"head_silence_sec", 1.0},
                           {"linked_clip_id", nullptr},
                           {"protects", std::string(kNoAudio)},
                           {"speech_coverage", 0.0},
                           {"speech_segments", 0},
                           {"suggested_head_trim_sec", 0.0},
                           {"suggested_tail_trim_sec", 0.0},
                           {"tail_silence_sec", 1.0},
                           {"timecode", "00:00:00:00"},
                           {"timeline_in_sec", 0.0},
                           {"track_id", uid(2).to_string()}}));
    EXPECT_EQ(result["clips"][1]["timecode"], "00:00:02:00");

    std::vector<std::pair<std::string, std::uint64_t>> stages;
    for (const auto& e : app_.emitted()) {
        if (e.event != AGENT_TOOL_PROGRESS_EVENT) continue;
        EXPECT_EQ(e.payload["tool_call_id"], "call-rhythm");
        EXPECT_EQ(e.payload["total"], 2);
        stages.emplace_back(e.payload["stage"], e.payload["done"]);
    }
    EXPECT_EQ(stages, (std::vector<std::pair<std::string, std::uint64_t>>{
                          {"measuring speech and silence", 0}, {"measuring speech and silence", 1}, {"done", 2}}));
}

TEST_F(CutRhythmTool, TimecodeOfALateClip) {
    // 3725.5 s at 25 fps: 1 h 2 min 5 s and 12 frames.
    use(cf::sequence({cf::track(2, types::TrackType::Audio,
                        {cf::media(1, 2, types::Time::from_rational(7451, 2), types::Time::from_rational(7453, 2))})}));
    const ToolOutcome outcome = call(json{{"clip_ids", {uid(1).to_string()}}}.dump());
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    EXPECT_EQ(json::parse(outcome.result)["clips"][0]["timecode"], "01:02:05:12");
}

// Cancels its call as soon as the progress of the third clip goes out.
class CancellingApp : public ipc::testing::FakeApp {
public:
    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        FakeApp::emit_all(event, payload);
        if (event == AGENT_TOOL_PROGRESS_EVENT && payload["done"] == 2) cancel_tool_call(payload["tool_call_id"].get<std::string>());
    }
};

TEST_F(CutRhythmTool, CancelledBetweenClips) {
    CancellingApp app;
    json ids = json::array();
    for (int i = 1; i <= 10; ++i) ids.push_back(uid(i).to_string());
    const ToolOutcome outcome = runtime::block_on(dispatch_tool(
        ToolCall{"analyze_cut_rhythm", json{{"clip_ids", ids}}.dump(), &app, state_, ToolCtx{std::string("call-c")}}));
    forget_tool_call("call-c");
    EXPECT_EQ(error_of(outcome), "Agent tool rejected: cancelled by user after 3/10 clips");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::rhythm
