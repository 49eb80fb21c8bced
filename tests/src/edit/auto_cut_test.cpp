#include "edit/auto_cut.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "edit/edit_command.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/dispatch.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::edit::auto_cut {
namespace {

using speech_segments::SpeechSegment;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::Time;
using Spans = std::vector<std::pair<double, double>>;

void expect_spans(const Spans& got, const Spans& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-9) << i;
        EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << i;
    }
}

TEST(SilenceSpans, GapsArePaddedOnlyWhereTheyTouchSpeech) {
    const std::vector<SpeechSegment> speech{{5, 8, -10}, {1, 3, -12}, {4, 4, -20} /* empty: ignored */};
    expect_spans(silence_spans_from_speech(speech, 0, 10, 0.4, 0.06), {{0, 0.94}, {3.06, 4.94}, {8.06, 10}});
    // No speech at all: the whole range, unpadded.
    expect_spans(silence_spans_from_speech({}, 2, 6, 0.4, 0.06), {{2, 6}});
    // Speech past the range end closes the range; overlapping speech joins.
    expect_spans(silence_spans_from_speech(std::vector<SpeechSegment>{{0, 2, 0}, {1, 3, 0}, {7, 12, 0}}, 0, 10, 0.4, 0.1),
                 {{3.1, 6.9}});
}

TEST(SilenceSpans, ShortGapsAndOverPaddedGapsAreDropped) {
    const std::vector<SpeechSegment> speech{{1, 2, 0}, {2.5, 3, 0}, {3.3, 4, 0}};  // gaps 0.5 s and 0.3 s
    expect_spans(silence_spans_from_speech(speech, 1, 4, 0.4, 0.2), {{2.2, 2.3}});
    expect_spans(silence_spans_from_speech(speech, 1, 4, 0.4, 0.23), {});
}

types::clip::Clip media(double timeline_in, double timeline_out, double source_in, double source_out) {
    types::clip::Clip c;
    c.id = utils::Uuid::v4();
    c.track_id = utils::Uuid::v4();
    c.timeline_in = sec(timeline_in);
    c.timeline_out = sec(timeline_out);
    c.source_in = sec(source_in);
    c.source_out = sec(source_out);
    c.speed = types::Static<double>{1.0};
    return c;
}

std::vector<AutoCutTarget> targets_of(const types::clip::Clip& c) { return {{c.id, c.track_id}}; }

std::vector<double> split_points(const AutoCutPlan& plan) {
    std::vector<double> out;
    for (const auto& c : plan.commands) {
        if (const auto* s = std::get_if<SplitClip>(&c)) out.push_back(s->at.to_seconds());
    }
    return out;
}

std::vector<double> marker_times(const AutoCutPlan& plan) {
    std::vector<double> out;
    for (const auto& c : plan.commands) {
        if (const auto* m = std::get_if<AddMarker>(&c)) out.push_back(m->time_secs);
    }
    return out;
}

const AutoCutOptions kOptions{-35, 400, 60};

TEST(PlanAutoCut, AClipAtTwiceSpeedMapsSourceSilenceOntoHalfTheTimeline) {
    const auto clip = media(20, 25, 0, 10);
    const std::vector<SpeechSegment> speech{{0, 4, 0}, {6, 10, 0}};
    const AutoCutOptions unpadded{-35, 400, 0};
    auto plan = plan_auto_cut(clip, targets_of(clip), speech, {false, true, false}, unpadded);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->cut_count, 2u);
    EXPECT_EQ(split_points(*plan), (std::vector<double>{23, 22}));  // latest first
    EXPECT_EQ(std::get<SplitClip>(plan->commands[0]).at, Time::from_rational(23, 1));
}

TEST(PlanAutoCut, RemovalPlansLatestFirstForEveryTargetInOrder) {
    const auto clip = media(0, 10, 0, 10);
    auto targets = targets_of(clip);
    targets.push_back({utils::Uuid::v4(), utils::Uuid::v4()});  // its linked audio
    const std::vector<SpeechSegment> speech{{1, 3, 0}, {5, 8, 0}};
    auto plan = plan_auto_cut(clip, targets, speech, {true, false, false}, kOptions);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->cut_count, 4u);  // 0.94, 3.06, 4.94, 8.06
    // Per target: the tail, the middle (split at its end, then trimmed), the head.
    ASSERT_EQ(plan->commands.size(), 8u);
    for (std::size_t t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        const auto& id = targets[t].clip_id;
        const auto* tail = std::get_if<RippleTrimClipEnd>(&plan->commands[4 * t + 0]);
        const auto* split = std::get_if<SplitClip>(&plan->commands[4 * t + 1]);
        const auto* middle = std::get_if<RippleTrimClipEnd>(&plan->commands[4 * t + 2]);
        const auto* head = std::get_if<RippleTrimClipStart>(&plan->commands[4 * t + 3]);
        ASSERT_TRUE(tail && split && middle && head);
        EXPECT_EQ(tail->clip_id, id);
        EXPECT_EQ(tail->delta, Time::from_rational(-194, 100));
        EXPECT_EQ(split->at, Time::from_rational(494, 100));
        EXPECT_EQ(middle->delta, Time::from_rational(-188, 100));
        EXPECT_EQ(head->delta, Time::from_rational(94, 100));
    }
}

TEST(PlanAutoCut, CutCountsAreDistinctPositionsInsideTheClip) {
    const auto clip = media(0, 10, 0, 10);
    // Spans 0..0.94 (its start is the clip start), 3.06..4.94, 8.06..10 (its end the clip end).
    const std::vector<SpeechSegment> speech{{1, 3, 0}, {5, 8, 0}};
    auto plan = plan_auto_cut(clip, targets_of(clip), speech, {false, true, false}, kOptions);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->cut_count, 4u);
    const auto points = split_points(*plan);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_NEAR(points[0], 8.06, 1e-9);
    EXPECT_NEAR(points[3], 0.94, 1e-9);

    // Two positions less than a microsecond apart count once: a blip of
    // speech between 4.0000001 and 4.0000005 s ends one span and starts the next.
    const std::vector<SpeechSegment> blip{{0, 2, 0}, {4.0000001, 4.0000005, 0}, {6, 10, 0}};
    auto close = plan_auto_cut(clip, targets_of(clip), blip, {false, true, false}, AutoCutOptions{-35, 100, 0});
    ASSERT_TRUE(close);
    EXPECT_EQ(close->cut_count, 3u);  // 2, 4.0000001 (and 4.0000005), 6
}

TEST(PlanAutoCut, MarkersComeFirstAtTheJoinsWhenSilenceIsRemoved) {
    const auto clip = media(0, 10, 0, 10);
    const std::vector<SpeechSegment> speech{{0, 2, 0}, {3, 5, 0}, {6, 10, 0}};
    const AutoCutOptions unpadded{-35, 400, 0};
    auto removed = plan_auto_cut(clip, targets_of(clip), speech, {true, false, true}, unpadded);
    ASSERT_TRUE(removed);
    EXPECT_EQ(marker_times(*removed), (std::vector<double>{2, 4}));
    const auto& first = std::get<AddMarker>(removed->commands[0]);
    EXPECT_EQ(first.name, "Auto Cut");
    EXPECT_EQ(first.color, "#4E6AE6");
    EXPECT_FALSE(first.duration_secs);
    EXPECT_FALSE(first.marker_id);
    EXPECT_EQ(commands::edit::kind_name(removed->commands[2]), "SplitClip");

    auto marked = plan_auto_cut(clip, targets_of(clip), speech, {false, true, true}, unpadded);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marker_times(*marked), (std::vector<double>{2, 3, 5, 6}));
}

TEST(PlanAutoCut, Failures) {
    const auto clip = media(0, 10, 0, 10);
    // No speech: the one span covers the clip, so there is nothing to do.
    for (const AutoCutActions actions : {AutoCutActions{true, false, true}, AutoCutActions{false, true, true}}) {
        auto plan = plan_auto_cut(clip, targets_of(clip), {}, actions, kOptions);
        ASSERT_FALSE(plan);
        EXPECT_EQ(failure_word(plan.error()), "no_silence");
    }
    // Speech all through.
    const std::vector<SpeechSegment> talk{{0, 10, 0}};
    EXPECT_EQ(plan_auto_cut(clip, targets_of(clip), talk, {true, false, false}, kOptions).error(),
              AutoCutFailure::NoSilence);
    // A ramp fails before anything else is looked at.
    auto ramped = clip;
    ramped.speed = types::Animated<double>{{types::Keyframe<double>{sec(0), 1.0, {}}, types::Keyframe<double>{sec(5), 2.0, {}}}};
    auto plan = plan_auto_cut(ramped, targets_of(ramped), {}, {true, false, false}, kOptions);
    ASSERT_FALSE(plan);
    EXPECT_EQ(failure_word(plan.error()), "speed_ramp_unsupported");
}

// ---- the plan applied through the editor ----------------------------------

TEST(PlanAutoCut, AppliedRemovalKeepsTheSpeechAndClosesEveryGapBehindIt) {
    SequenceBuilder b(25);
    const auto v1 = b.track(types::TrackType::Video);
    const auto clip_id = b.media(v1, sec(0), sec(10));
    const auto follower = b.media(v1, sec(10), sec(12));
    types::Sequence s = b.build();
    const types::clip::Clip clip = *b.media_record(clip_id);
    const std::vector<SpeechSegment> speech{{1, 3, 0}, {5, 8, 0}};

    const std::vector<AutoCutTarget> targets{{clip_id, v1}};
    auto plan = plan_auto_cut(clip, targets, speech, {true, false, false}, kOptions);
    ASSERT_TRUE(plan);
    for (const auto& command : plan->commands) {
        auto r = state::editor::SequenceEditor::apply(s, command);
        ASSERT_TRUE(r) << commands::edit::kind_name(command) << ": " << r.error().to_string();
    }
    const auto& clips = s.tracks[0].clips;
    ASSERT_EQ(clips.size(), 3u);  // two pieces of speech, then the follower
    // Back to back from 0, no overlap, the follower right behind.
    EXPECT_EQ(clips[0].timeline_in(), sec(0));
    for (std::size_t i = 1; i < clips.size(); ++i) EXPECT_EQ(clips[i].timeline_in(), clips[i - 1].timeline_out()) << i;
    EXPECT_EQ(clips[2].id(), follower);
    // Each piece's source holds its stretch of speech.
    const auto* first = clips[0].get_if<types::clip::Clip>();
    const auto* second = clips[1].get_if<types::clip::Clip>();
    EXPECT_LE(first->source_in.to_seconds(), 1.0);
    EXPECT_GE(first->source_out.to_seconds(), 3.0);
    EXPECT_LE(second->source_in.to_seconds(), 5.0);
    EXPECT_GE(second->source_out.to_seconds(), 8.0);
    EXPECT_LT(clips[2].timeline_in().to_seconds(), 10 - 4.5);
}

// ---- real speech -----------------------------------------------------------

double seconds_of(const std::string& command) {
    const auto out = test::shell_output(command);
    EXPECT_TRUE(out) << command;
    return out ? std::stod(*out) : 0;
}

// Sentences spoken by espeak-ng, trimmed to their speech, joined with known
// pauses by sox; the speech is found again by ffmpeg's silence detector.
class RealSpeech : public ::testing::Test {
protected:
    void SetUp() override {
        const char* sentences[] = {"The quick brown fox jumps over the lazy dog.",
                                   "Editing video is a matter of timing.",
                                   "Silence between the words is cut away."};
        const double pauses[] = {0.9, 1.4};
        std::string joined;
        double at = 0;
        for (int i = 0; i < 3; ++i) {
            const auto raw = dir_.path() / ("raw" + std::to_string(i) + ".wav");
            const auto speech = dir_.path() / ("speech" + std::to_string(i) + ".wav");
            ASSERT_TRUE(test::shell_output("espeak-ng -w " + test::shell_quote(raw.string()) + " " +
                                           test::shell_quote(sentences[i])));
            ASSERT_TRUE(test::shell_output("sox " + test::shell_quote(raw.string()) + " " + test::shell_quote(speech.string()) +
                                           " silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse"));
            at += seconds_of("soxi -D " + test::shell_quote(speech.string()));
            joined += test::shell_quote(speech.string()) + " ";
            if (i < 2) {
                const auto pause = dir_.path() / ("pause" + std::to_string(i) + ".wav");
                ASSERT_TRUE(test::shell_output("sox -n -r 22050 -c 1 -b 16 " + test::shell_quote(pause.string()) +
                                               " trim 0 " + std::to_string(pauses[i])));
                pauses_.push_back({at, at + pauses[i]});
                at += pauses[i];
                joined += test::shell_quote(pause.string()) + " ";
            }
        }
        const auto all = dir_.path() / "all.wav";
        ASSERT_TRUE(test::shell_output("sox " + joined + test::shell_quote(all.string())));
        length_ = seconds_of("soxi -D " + test::shell_quote(all.string()));
        EXPECT_NEAR(length_, at, 0.01);

        const auto detected = test::shell_output("ffmpeg -hide_banner -nostats -i " + test::shell_quote(all.string()) +
                                                 " -af silencedetect=noise=-35dB:d=0.1 -f null - 2>&1");
        ASSERT_TRUE(detected);
        // Speech is what lies between the silences the detector reports.
        const std::regex start_re(R"(silence_start: ([0-9.]+))");
        const std::regex end_re(R"(silence_end: ([0-9.]+))");
        double cursor = 0;
        std::istringstream lines(*detected);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, start_re)) {
                const double start = std::stod(m[1]);
                if (start > cursor) speech_.push_back({cursor, start, -20});
            } else if (std::regex_search(line, m, end_re)) {
                cursor = std::stod(m[1]);
            }
        }
        if (length_ > cursor) speech_.push_back({cursor, length_, -20});
    }

    types::clip::Clip whole_clip(double timeline_in) const {
        auto c = media(timeline_in, timeline_in + length_, 0, length_);
        c.source_out = Time::from_rational(std::llround(length_ * 30000), 30000);
        c.timeline_out = c.timeline_in + c.source_out;
        return c;
    }

    bool in_a_pause(double source_t) const {
        for (const auto& [from, to] : pauses_) {
            if (source_t > from && source_t < to) return true;
        }
        return false;
    }

    test::ScratchDir dir_{"autocut"};
    std::vector<std::pair<double, double>> pauses_;  // in the joined file
    std::vector<SpeechSegment> speech_;
    double length_ = 0;
};

TEST_F(RealSpeech, SplitsFallInsideThePausesTwoPerPause) {
    ASSERT_GE(speech_.size(), 3u);
    const auto clip = whole_clip(5);
    auto plan = plan_auto_cut(clip, targets_of(clip), speech_, {false, true, false}, kOptions);
    ASSERT_TRUE(plan) << failure_word(plan.error());
    EXPECT_EQ(plan->cut_count, 4u);
    for (const double t : split_points(*plan)) EXPECT_TRUE(in_a_pause(t - 5)) << t;
}

TEST_F(RealSpeech, RemovalCutsOutMostOfEachPauseAndNoSpeech) {
    const auto clip = whole_clip(0);
    auto plan = plan_auto_cut(clip, targets_of(clip), speech_, {true, false, true}, kOptions);
    ASSERT_TRUE(plan) << failure_word(plan.error());
    double removed = 0;
    for (const auto& c : plan->commands) {
        if (const auto* trim = std::get_if<RippleTrimClipEnd>(&c)) removed -= trim->delta.to_seconds();
        if (const auto* split = std::get_if<SplitClip>(&c)) {
            EXPECT_TRUE(in_a_pause(split->at.to_seconds()));
        }
    }
    // Each pause less the two paddings, give or take the detector's edges.
    EXPECT_NEAR(removed, (0.9 - 0.12) + (1.4 - 0.12), 0.1);
    // Two markers at the joins: the first pause's start, the second's less the first cut.
    const auto markers = marker_times(*plan);
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_NEAR(markers[0], pauses_[0].first + 0.06, 0.05);
    EXPECT_NEAR(markers[1], pauses_[1].first + 0.06 - (0.9 - 0.12), 0.1);
}

}  // namespace
}  // namespace tavik::commands::edit::auto_cut
