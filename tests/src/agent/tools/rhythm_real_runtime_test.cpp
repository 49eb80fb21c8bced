// The cut rhythm on real speech: an espeak-ng sentence padded with sox
// silence (1.5 s before, 2 s after), its speech found by the media
// understanding's detector through the real runtime, and the proposed head
// and tail trims as the tool's rules make them of the measured air.

#include "agent/tools/rhythm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/probed_media.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::rhythm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace cf = state::editor::clip_fixture;
using state::editor::clip_fixture::uid;

constexpr double kLead = 1.5;
constexpr double kTrail = 2.0;

fs::path spoken_sentence() {
    const fs::path raw = mlt::test::media_dir() / "rhythm_speech_raw.wav";
    const fs::path padded = mlt::test::media_dir() / "rhythm_speech.wav";
    if (!fs::exists(padded)) {
        EXPECT_TRUE(test::shell_output("espeak-ng -s 150 -w " + test::shell_quote(raw.string()) +
                                       " 'The quick brown fox jumps over the lazy dog near the river bank.' 2>&1"));
        // The synthesiser's own lead and tail are cut first, so the padding
        // alone is the air.
        EXPECT_TRUE(test::shell_output("sox " + test::shell_quote(raw.string()) + " -r 48000 -c 2 -b 16 " +
                                       test::shell_quote(padded.string()) +
                                       " silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse pad " +
                                       std::to_string(kLead) + " " + std::to_string(kTrail) + " 2>&1"));
    }
    return padded;
}

double ms(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

class CutRhythmRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        auto item = test::probe_media_item(spoken_sentence());
        ASSERT_TRUE(item);
        item->id = uid(900);
        duration_ = item->media_info.duration;
        ASSERT_GT(duration_, kLead + kTrail + 1.0);
        const auto whole = types::Time::from_rational(std::llround(duration_ * 1000) - 1, 1000);
        auto clip = cf::media(1, 2, cf::sec(0), whole);
        // The middle of the sentence only: speech at both edges.
        auto inner = cf::media(2, 2, cf::sec(20), cf::sec(21), types::Time::from_rational(2, 1));
        auto sequence = state::editor::clip_fixture::sequence({cf::track(2, types::TrackType::Audio, {clip, inner})});
        types::ProjectState project;
        project.active_sequence_id = sequence.id;
        project.media_items = {*item};
        project.sequences = {sequence};
        state_ = state::app::AppState::create(std::move(project), 10);
    }

    json analyse(const json& args) {
        const ToolOutcome outcome =
            runtime::block_on(dispatch_tool(ToolCall{"analyze_cut_rhythm", args.dump(), &app_, state_, {}}));
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return json::parse(outcome.result);
    }

    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_;
    double duration_ = 0;
};

TEST_F(CutRhythmRuntime, PaddedSpeechGivesHeadAndTailTrimsWithProtectedAir) {
    const json medium = analyse({{"clip_ids", {uid(1).to_string(), uid(2).to_string()}}});
    ASSERT_EQ(medium["clips"].size(), 2u);
    const json& clip = medium["clips"][0];
    EXPECT_EQ(clip["has_audio"], true);
    EXPECT_GE(clip["speech_segments"].get<int>(), 1);
    const double head = clip["head_silence_sec"];
    const double tail = clip["tail_silence_sec"];
    EXPECT_NEAR(head, kLead, 0.15) << clip.dump();
    EXPECT_NEAR(tail, kTrail, 0.2) << clip.dump();
    // Air less keep (0.2 s) and protect (0.12 s).
    EXPECT_NEAR(clip["suggested_head_trim_sec"].get<double>(), ms(head - 0.32), 0.0011);
    EXPECT_NEAR(clip["suggested_tail_trim_sec"].get<double>(), ms(tail - 0.32), 0.0011);
    EXPECT_EQ(clip["protects"], std::string(kTrimmed));
    const double speech = duration_ - kLead - kTrail;
    EXPECT_NEAR(clip["speech_coverage"].get<double>(), speech / duration_, 0.1);

    const json& inner = medium["clips"][1];
    EXPECT_LT(inner["head_silence_sec"].get<double>(), 0.32) << inner.dump();
    EXPECT_LT(inner["tail_silence_sec"].get<double>(), 0.32) << inner.dump();
    EXPECT_EQ(inner["protects"], std::string(kNoAir)) << inner.dump();
    EXPECT_NEAR(medium["removable_total_sec"].get<double>(),
                clip["suggested_head_trim_sec"].get<double>() + clip["suggested_tail_trim_sec"].get<double>(),
                0.0011);

    // "strong" keeps only 0.1 s; a wider protect margin takes more back.
    const json strong = analyse({{"clip_ids", {uid(1).to_string()}}, {"target_tightening", "strong"},
                                 {"protect_dialogue_ms", 300}});
    const json& tight = strong["clips"][0];
    EXPECT_EQ(strong["keep_air_sec"], 0.1);
    EXPECT_EQ(strong["protect_dialogue_ms"], 300);
    EXPECT_NEAR(tight["suggested_head_trim_sec"].get<double>(), ms(head - 0.4), 0.0011);
    EXPECT_NEAR(tight["suggested_tail_trim_sec"].get<double>(), ms(tail - 0.4), 0.0011);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::rhythm
