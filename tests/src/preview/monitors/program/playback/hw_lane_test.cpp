#include "preview/monitors/program/playback/hw_lane.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/commands/metal_preview/program/playback/hw_lane/scripted_decoder.hpp"
#include "mlt_engine/raw_lane.hpp"
#include "preview/program_color_grade.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::playback::hw_lane {
namespace {

using namespace std::chrono_literals;
using test::DecoderLog;
using test::ProbedFrame;
using test::ScriptedDecoder;
using K = FollowStep::Kind;

constexpr const char* kSequence = "6f1c1f55-0a39-4d1c-9f55-1a2b3c4d5e6f";
constexpr std::uint32_t kW = 32;
constexpr std::uint32_t kH = 18;
constexpr std::uint64_t kFrame = kW * kH * 4;

// Clips made once for the suite: 25 frames per second, a keyframe every 12
// frames (0.48 s) or every 250 (10 s).
struct Clips {
    tavik::test::ScratchDir dir{"hw-lane"};
    std::filesystem::path gop12 = test::make_gop_clip(dir.path(), 12, 20);
    std::filesystem::path gop250 = test::make_gop_clip(dir.path(), 250, 12);
};

Clips& clips() {
    static Clips made;
    return made;
}

// The application around one lane: a one-clip sequence that shows the clip
// from its start at speed 1, the scripted decoder over ffprobe's frames, a
// keyframe index from ffprobe's keyframes, and a clock the test moves.
struct Rig {
    std::filesystem::path clip;
    std::vector<ProbedFrame> frames;
    std::shared_ptr<DecoderLog> log = std::make_shared<DecoderLog>();
    ScriptedDecoder* scripted = nullptr;
    int captures = 0;
    bool index_ready = true;
    bool runtime = true;
    bool resolvable = true;
    double fps = 25;
    std::optional<std::string> open_error;
    std::optional<double> picture;
    Clock::time_point now = Clock::time_point{} + 1h;
    std::uint64_t memory_cap = std::uint64_t{1} << 26;
    std::shared_ptr<const preview::ProgramColorGrade> clip_grade = std::make_shared<preview::ProgramColorGrade>();
    std::vector<std::string> warnings;
    std::vector<std::string> lines;
    HwPlaybackLane lane;

    explicit Rig(const std::filesystem::path& file) : clip(file), frames(test::probe_frames(file)) {}

    LaneServices services() {
        LaneServices s;
        s.capture = [this](const std::string&, bool) -> std::optional<SourceResolver> {
            ++captures;
            return SourceResolver([this](double t) -> std::optional<mlt_engine::RawSource> {
                if (!resolvable) return std::nullopt;
                mlt_engine::RawSource raw;
                raw.path = clip.string();
                raw.source_time_us = static_cast<std::uint64_t>(std::llround(t * 1e6));
                raw.fps = fps;
                raw.grade = clip_grade;
                return raw;
            });
        };
        s.has_runtime = [this] { return runtime; };
        s.open_decoder = [this](const std::filesystem::path&)
            -> std::expected<std::unique_ptr<PlaybackDecoder>, std::string> {
            ++log->opened;
            if (open_error) return std::unexpected(*open_error);
            auto decoder = std::make_unique<ScriptedDecoder>(frames, log);
            scripted = decoder.get();
            return decoder;
        };
        s.keyframes = [this](const std::filesystem::path&) {
            mlt_engine::KeyframeLookup found;
            found.state = mlt_engine::KeyframeLookup::State::Building;
            if (index_ready) {
                found.state = mlt_engine::KeyframeLookup::State::Ready;
                found.index = std::make_shared<const mlt_engine::KeyframeIndex>(
                    *mlt_engine::KeyframeIndex::from_milliseconds(test::keyframe_ms(frames)));
            }
            return found;
        };
        s.picture_time = [this] { return picture; };
        s.now = [this] { return now; };
        s.warn = [this](const std::string& message) { warnings.push_back(message); };
        s.diagnostic = [this](const std::string& line) { lines.push_back(line); };
        s.memory_cap = memory_cap;
        return s;
    }

    FollowStep follow(FollowRequest request) { return lane.follow(services(), request); }

    // Opens the decoder without a follow and stands it after the frame at
    // `last` (none: fresh).
    LaneDecoder& stand(std::optional<std::uint64_t> last) {
        auto decoder = std::make_unique<ScriptedDecoder>(frames, log);
        scripted = decoder.get();
        lane.decoder.emplace(clip, std::move(decoder), FrameMemory(memory_cap));
        lane.decoder->last = last;
        if (last) scripted->place_at(index_after(*last));
        return *lane.decoder;
    }
    std::size_t index_after(std::uint64_t pts) const {
        std::size_t i = 0;
        while (i < frames.size() && frames[i].pts <= pts) ++i;
        return i;
    }
    void remember(std::uint64_t pts) {
        lane.decoder->memory.remember(pts, kW, kH, wrap_frame(std::vector<std::uint8_t>(kFrame), kW, kH), pts, false);
    }
    std::vector<std::string> ops_since(std::size_t from) const {
        return {log->ops.begin() + static_cast<std::ptrdiff_t>(from), log->ops.end()};
    }
};

FollowRequest at(double t, bool forward = true) {
    FollowRequest request;
    request.sequence_id = kSequence;
    request.revision = 7;
    request.time = t;
    request.width = kW;
    request.height = kH;
    request.forward = forward;
    return request;
}

FollowRequest with_origin(FollowRequest request, double time, bool forward, bool due = false) {
    request.origin = FollowOrigin{time, forward, due};
    return request;
}

#define REQUIRE_CLIPS()                                                                          \
    if (clips().gop12.empty() || clips().gop250.empty()) GTEST_SKIP() << "ffmpeg cannot encode"; \
    static_assert(true)

TEST(HwLane, DecodeSizesStayWithinTheSequenceAndThePanel) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    const struct {
        Size size;
        std::optional<Size> bound;
        Size answer;
    } cases[] = {
        {{1920, 1080}, Size{960, 600}, {960, 540}}, {{1921, 1081}, std::nullopt, {1920, 1080}},
        {{1, 1}, std::nullopt, {2, 2}},             {{1921, 1081}, Size{4000, 4000}, {1920, 1080}},
        {{1920, 1080}, Size{0, 600}, {1920, 1080}}, {{1920, 1080}, Size{3, 3}, {2, 2}},
        {{1280, 720}, Size{641, 1000}, {640, 360}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lane_frame_size(c.size.first, c.size.second, c.bound), c.answer)
            << c.size.first << "x" << c.size.second;
    }
    EXPECT_DOUBLE_EQ(frame_duration_for(25), 40'000);
    EXPECT_DOUBLE_EQ(frame_duration_for(1), 1e6 / 30);
    EXPECT_DOUBLE_EQ(frame_duration_for(0), 1e6 / 30);
    EXPECT_DOUBLE_EQ(frame_duration_for(std::numeric_limits<double>::infinity()), 1e6 / 30);
    EXPECT_DOUBLE_EQ(frame_duration_for(std::nan("")), 1e6 / 30);
}

TEST(HwLane, AForwardWalkFromTheKeyframeDeliversTheProbedFrame) {
    REQUIRE_CLIPS();
    Rig rig(clips().gop12);
    const double t = 5.0;
    const std::uint64_t target = 5'000'000;
    FollowStep step;
    int calls = 0;
    do {
        step = rig.follow(at(t));
        ++calls;
    } while (step.kind == K::Stepped && calls < 50);
    ASSERT_EQ(step.kind, K::Frame);
    EXPECT_EQ(rig.log->opened, 1);
    EXPECT_EQ(rig.captures, 1);

    // ffprobe's frame at the target and the keyframe the seek lands on.
    std::size_t at_target = 0;
    std::size_t keyframe = 0;
    for (std::size_t i = 0; i < rig.frames.size(); ++i) {
        if (rig.frames[i].pts <= target) at_target = i;
        if (rig.frames[i].key && rig.frames[i].pts <= target) keyframe = i;
    }
    EXPECT_EQ(step.pts, rig.frames[at_target].pts);
    EXPECT_EQ(step.frame->width, kW);
    EXPECT_EQ(step.frame->bytes.size(), kFrame);
    // Seek once, pass the frames between keyframe and target without
    // converting them, convert only the target's.
    std::vector<std::string> expected{"seek:5000"};
    expected.insert(expected.end(), at_target - keyframe, "skip_all");
    expected.push_back("next");
    EXPECT_EQ(rig.log->ops, expected);
    EXPECT_EQ(rig.lane.decoder->shown, step.pts);
    EXPECT_EQ(rig.lane.decoder->walking_to, std::nullopt);

    // Standing on the shown frame: nothing to do.
    EXPECT_EQ(rig.follow(at(t)).kind, K::Idle);
    EXPECT_EQ(rig.follow(at(5.02)).kind, K::Idle);
    EXPECT_EQ(rig.log->ops.size(), expected.size());
}

TEST(HwLane, ForwardChoosesBetweenWalkingAndSeeking) {
    REQUIRE_CLIPS();
    const struct {
        const char* name;
        bool long_gop;
        std::optional<std::uint64_t> last;
        std::optional<std::uint64_t> walking_to;
        std::optional<std::uint64_t> shown;
        std::optional<FollowOrigin> origin;
        bool index_ready;
        double t;
        K kind;
        std::vector<std::string> ops;
    } cases[] = {
        {"inside the shown frame at last", false, 1'000'000, {}, 1'000'000, {}, true, 1.02, K::Idle, {}},
        {"forward origin, 200 ms past", false, 1'200'000, {}, {}, FollowOrigin{0.5, true, false}, true, 1.0,
         K::Idle, {}},
        {"forward origin, 400 ms past", false, 1'400'000, {}, {}, FollowOrigin{0.5, true, false}, true, 1.0,
         K::Stepped, {"seek:1000", "skip"}},
        {"behind the decoder", false, 2'000'000, {}, {}, {}, true, 1.5, K::Stepped, {"seek:1500", "skip_all"}},
        {"near but not shown", false, 1'000'000, {}, {}, {}, true, 1.02, K::Stepped, {"seek:1020", "skip_all"}},
        {"1.4 s ahead walks", false, 1'000'000, {}, {}, {}, true, 2.4, K::Stepped, {"skip"}},
        {"1.6 s ahead, keyframe between", false, 1'000'000, {}, {}, {}, true, 2.6, K::Stepped,
         {"seek:2600", "skip_all"}},
        {"1.6 s ahead, no keyframe between", true, 1'000'000, {}, {}, {}, true, 2.6, K::Stepped, {"skip"}},
        {"no index, no origin", false, 1'000'000, {}, {}, {}, false, 2.6, K::Stepped, {"seek:2600", "skip_all"}},
        {"no index, forward origin, 5 s", false, 1'000'000, {}, {}, FollowOrigin{0.5, true, false}, false, 6.0,
         K::Stepped, {"skip"}},
        {"no index, forward origin, 7 s", false, 1'000'000, {}, {}, FollowOrigin{0.5, true, false}, false, 8.0,
         K::Stepped, {"seek:8000", "skip"}},
        {"heading near the target", false, 1'000'000, 5'000'000, {}, {}, true, 4.0, K::Stepped, {"skip"}},
        {"heading far from the target", false, 1'000'000, 9'000'000, {}, {}, true, 4.0, K::Stepped,
         {"seek:4000", "skip_all"}},
        {"no last, heading near", false, {}, 2'000'000, {}, {}, true, 2.5, K::Stepped, {"skip_all"}},
        {"no last, nowhere to go", false, {}, {}, {}, {}, true, 2.5, K::Stepped, {"seek:2500", "skip_all"}},
    };
    for (const auto& c : cases) {
        Rig rig(c.long_gop ? clips().gop250 : clips().gop12);
        rig.index_ready = c.index_ready;
        LaneDecoder& decoder = rig.stand(c.last);
        decoder.walking_to = c.walking_to;
        decoder.shown = c.shown;
        FollowRequest request = at(c.t);
        request.origin = c.origin;
        EXPECT_EQ(rig.follow(request).kind, c.kind) << c.name;
        EXPECT_EQ(rig.log->ops, c.ops) << c.name;
        EXPECT_EQ(rig.log->opened, 0) << c.name;
        if (!c.ops.empty() && c.ops[0].starts_with("seek")) {
            ASSERT_FALSE(rig.lines.empty()) << c.name;
            EXPECT_TRUE(rig.lines[0].starts_with("[follow] seek target=")) << rig.lines[0];
            const bool behind = c.last && *c.last > static_cast<std::uint64_t>(c.t * 1e6 - 40'000);
            EXPECT_TRUE(rig.lines[0].ends_with(behind ? " behind_decoder=true" : " behind_decoder=false"))
                << rig.lines[0];
        }
    }
}

TEST(HwLane, AForwardOriginConvertsOnlyFramesWorthShowing) {
    REQUIRE_CLIPS();
    const struct {
        const char* name;
        bool due;
        std::optional<double> picture;
        std::vector<std::string> ops;
        K kind;
    } cases[] = {
        {"not due", false, {}, {"skip"}, K::Stepped},
        {"due, nothing shown", true, {}, {"next"}, K::Progress},
        {"due, the picture is newer", true, 1.5, {"skip"}, K::Stepped},
        {"due, the picture is older", true, 1.1, {"next"}, K::Progress},
    };
    for (const auto& c : cases) {
        Rig rig(clips().gop12);
        rig.picture = c.picture;
        rig.stand(1'200'000);
        const FollowStep step = rig.follow(with_origin(at(2.0), 1.0, true, c.due));
        EXPECT_EQ(step.kind, c.kind) << c.name;
        EXPECT_EQ(rig.log->ops, c.ops) << c.name;
        if (step.kind == K::Progress) {
            EXPECT_EQ(step.pts, 1'240'000u) << c.name;
            EXPECT_EQ(rig.lane.decoder->shown, 1'240'000u) << c.name;
        }
    }
}

TEST(HwLane, AFrameLateByLessThan120MsIsTheTargetsAndTwoOvershootsStopTheLane) {
    REQUIRE_CLIPS();
    {
        Rig rig(clips().gop12);
        rig.stand(860'000).last = 870'000;
        rig.scripted->place_at(26);  // the decoder dropped frames: 1.04 s comes next
        const FollowStep step = rig.follow(at(0.94));
        ASSERT_EQ(step.kind, K::Frame);
        EXPECT_EQ(step.pts, 1'040'000u);
    }
    Rig rig(clips().gop12);
    const auto overshoot = [&] {
        rig.lane.decoder->last = 860'000;
        rig.scripted->place_at(26);
        return rig.follow(at(0.91)).kind;
    };
    rig.stand(860'000);
    EXPECT_EQ(overshoot(), K::Stepped);
    EXPECT_EQ(rig.lane.decoder->overshoot, (OvershootMarker{910'000, false}));
    EXPECT_EQ(rig.lines.back(), "[follow] overshoot target=910000 pts=1040000");
    EXPECT_EQ(overshoot(), K::Stepped);
    EXPECT_EQ(rig.lane.decoder->overshoot, (OvershootMarker{910'000, true}));
    const std::size_t ops = rig.log->ops.size();
    EXPECT_EQ(overshoot(), K::Idle);
    EXPECT_EQ(rig.log->ops.size(), ops);
    // A move of the target lets the lane work again.
    rig.lane.decoder->last = 860'000;
    rig.scripted->place_at(22);
    EXPECT_EQ(rig.follow(at(0.9)).kind, K::Frame);
    EXPECT_EQ(rig.lane.decoder->overshoot, std::nullopt);
}

TEST(HwLane, BackwardServesRememberedFramesWithoutDecoding) {
    REQUIRE_CLIPS();
    Rig rig(clips().gop12);
    rig.stand(std::nullopt);
    rig.remember(900'000);  // 2.5 frame durations under the target
    const FollowStep step = rig.follow(at(1.0, false));
    ASSERT_EQ(step.kind, K::Frame);
    EXPECT_EQ(step.pts, 900'000u);
    EXPECT_TRUE(rig.log->ops.empty());
    // Shown already: the lane fills below it instead of answering it again.
    EXPECT_NE(rig.follow(at(1.0, false)).kind, K::Frame);
}

TEST(HwLane, BackwardWindowsDoubleWhenTheTargetMovesJustBelowThem) {
    REQUIRE_CLIPS();
    const struct {
        std::uint64_t cap_frames;
        std::uint64_t second_start;
        const char* span;
    } cases[] = {
        {1000, 1'000'000, "span_ms=3000 "},  // twice the first 1.5 s
        {50, 2'000'000, "span_ms=2000 "},    // as far as 50 frames reach
    };
    for (const auto& c : cases) {
        Rig rig(clips().gop12);
        rig.memory_cap = c.cap_frames * kFrame;
        rig.stand(std::nullopt);
        EXPECT_EQ(rig.follow(at(6.0, false)).kind, K::Stepped);
        EXPECT_EQ(rig.lane.decoder->fill, (FillWindow{true, 4'500'000, 6'000'000}));
        // The seek lands on the keyframe at 4.32 s, whose frame is decoded first.
        EXPECT_EQ(rig.log->ops, (std::vector<std::string>{"seek:4500", "next"}));
        EXPECT_EQ(rig.lane.trace_state(),
                  "last=Some(4320000) walking_to=Some(6000000) shown=None fill=Some((4500000, 6000000)) memory_mb=0");

        EXPECT_EQ(rig.follow(at(4.0, false)).kind, K::Stepped);
        EXPECT_EQ(rig.lane.decoder->fill, (FillWindow{true, c.second_start, 4'000'000}));
        EXPECT_NE(rig.lines.back().find(c.span), std::string::npos) << rig.lines.back();
    }
}

TEST(HwLane, BackScrubWidensItsStrideUpToSix) {
    REQUIRE_CLIPS();
    Rig rig(clips().gop12);
    rig.stand(std::nullopt);
    FollowRequest request = at(18.0, false);
    request.back_scrub = true;
    const struct {
        double t;
        std::uint32_t stride;
        FillWindow fill;
    } moves[] = {
        {18.0, 3, {true, 15'000'000, 18'000'000}},
        {14.0, 6, {true, 8'000'000, 14'000'000}},
        {7.0, 6, {true, 0, 7'000'000}},
    };
    for (const auto& m : moves) {
        request.time = m.t;
        rig.follow(request);
        EXPECT_EQ(rig.lane.decoder->stride, m.stride) << m.t;
        EXPECT_EQ(rig.lane.decoder->back_stride, m.stride) << m.t;
        EXPECT_EQ(rig.lane.decoder->fill, m.fill) << m.t;
    }
    // The strided frames stay while back scrubbing and go when it ends.
    EXPECT_GT(rig.lane.decoder->memory.bytes(), 0u);
    rig.follow(at(7.0, false));
    EXPECT_EQ(rig.lane.decoder->memory.bytes(), 0u);
}

TEST(HwLane, PrefetchStartsTheNextWindowBelowARememberedRun) {
    REQUIRE_CLIPS();
    const struct {
        bool index_ready;
        FillWindow fill;
        std::string seek;
    } cases[] = {
        {true, {true, 1'920'000, 1'999'999}, "seek:1920"},  // from the keyframe below the run
        {false, {true, 499'999, 1'999'999}, "seek:499"},    // 1.5 s fits the cost budget
    };
    for (const auto& c : cases) {
        Rig rig(clips().gop12);
        rig.index_ready = c.index_ready;
        rig.stand(std::nullopt);
        for (std::uint64_t pts = 2'000'000; pts <= 2'400'000; pts += 40'000) rig.remember(pts);
        rig.lane.decoder->shown = 2'400'000;
        EXPECT_EQ(rig.follow(at(2.4, false)).kind, K::Stepped);
        EXPECT_EQ(rig.lane.decoder->fill, c.fill);
        ASSERT_FALSE(rig.log->ops.empty());
        EXPECT_EQ(rig.log->ops[0], c.seek);
    }
}

TEST(HwLane, BackwardProgressShowsTheLowestRememberedFrameOnTheWay) {
    REQUIRE_CLIPS();
    const struct {
        std::optional<double> picture;
        std::optional<std::uint64_t> pts;
    } cases[] = {{{}, 1'200'000}, {1.3, 1'200'000}, {1.1, std::nullopt}};
    for (const auto& c : cases) {
        Rig rig(clips().gop12);
        rig.picture = c.picture;
        rig.stand(std::nullopt);
        for (std::uint64_t pts : {1'200'000, 1'400'000, 1'600'000}) rig.remember(pts);
        const FollowStep step = rig.follow(with_origin(at(1.0, false), 1.5, false, true));
        if (c.pts) {
            EXPECT_EQ(step.kind, K::Progress);
            EXPECT_EQ(step.pts, *c.pts);
        } else {
            EXPECT_NE(step.kind, K::Progress);
        }
    }
}

TEST(HwLane, FailuresRestTheLaneForFiveSeconds) {
    REQUIRE_CLIPS();
    Rig rig(clips().gop12);
    rig.open_error = "FFmpeg could not open the file for playback decoding";
    EXPECT_EQ(rig.follow(at(1.0)).kind, K::Unavailable);
    EXPECT_EQ(rig.warnings, std::vector<std::string>{
                                "hardware playback lane resting: open failed: FFmpeg could not open the file for "
                                "playback decoding"});
    rig.open_error.reset();
    rig.now += 4999ms;
    EXPECT_EQ(rig.follow(at(1.0)).kind, K::Unavailable);
    EXPECT_EQ(rig.log->opened, 1);
    rig.now += 1ms;
    EXPECT_EQ(rig.follow(at(1.0)).kind, K::Stepped);
    EXPECT_EQ(rig.log->opened, 2);

    // A decode failure drops the decoder and its memory.
    rig.scripted->fail_next = "FFmpeg could not decode";
    EXPECT_EQ(rig.follow(at(1.0)).kind, K::Unavailable);
    EXPECT_EQ(rig.warnings.back(), "hardware playback lane resting: decode failed: FFmpeg could not decode");
    EXPECT_FALSE(rig.lane.decoder);
    EXPECT_EQ(rig.lane.trace_state(), "no decoder");
    rig.now += 5s;
    rig.follow(at(1.0));
    ASSERT_TRUE(rig.lane.decoder);
    EXPECT_EQ(rig.lane.decoder->memory.bytes(), 0u);

    // A refused seek rests too; the end of the source does not.
    rig.stand(2'000'000);
    rig.scripted->fail_seek = true;
    EXPECT_EQ(rig.follow(at(0.5)).kind, K::Unavailable);
    EXPECT_EQ(rig.warnings.back(), "hardware playback lane resting: seek failed: seek refused");
    rig.now += 5s;
    rig.stand(19'960'000).walking_to = 30'000'000;
    EXPECT_EQ(rig.follow(at(25.0)).kind, K::Idle);
    EXPECT_EQ(rig.lane.decoder->walking_to, std::nullopt);
    EXPECT_EQ(rig.warnings.size(), 3u);
}

TEST(HwLane, AFillWhoseSeekFailsLeavesTheLaneIdle) {
    REQUIRE_CLIPS();
    Rig rig(clips().gop12);
    rig.stand(std::nullopt);
    rig.scripted->fail_seek = true;
    EXPECT_EQ(rig.follow(at(3.0, false)).kind, K::Idle);
    EXPECT_FALSE(rig.lane.decoder->fill.active);
    EXPECT_TRUE(rig.warnings.empty());
    EXPECT_TRUE(rig.lane.decoder);
}

TEST(HwLane, SourcesComeFromOneSnapshotPerSequenceRevisionAndFlag) {
    REQUIRE_CLIPS();
    Rig rig(clips().gop12);
    rig.runtime = false;  // stops every follow after the source is resolved
    const struct {
        const char* name;
        std::string sequence;
        std::uint64_t revision;
        bool capture;
        double t;
        int captures;
        std::uint64_t target;
    } steps[] = {
        {"first", kSequence, 7, false, 1.0, 1, 1'000'000},
        {"same request", kSequence, 7, false, 1.0, 1, 1'000'000},
        {"another time", kSequence, 7, false, 2.5, 1, 2'500'000},
        {"another revision", kSequence, 8, false, 2.5, 2, 2'500'000},
        {"another flag", kSequence, 8, true, 2.5, 3, 2'500'000},
        {"another sequence", "0f1c1f55-0a39-4d1c-9f55-1a2b3c4d5e6f", 8, true, 2.5, 4, 2'500'000},
    };
    for (const auto& s : steps) {
        FollowRequest request = at(s.t);
        request.sequence_id = s.sequence;
        request.revision = s.revision;
        request.capture = s.capture;
        EXPECT_EQ(rig.follow(request).kind, K::Unavailable) << s.name;
        EXPECT_EQ(rig.captures, s.captures) << s.name;
        ASSERT_TRUE(rig.lane.source) << s.name;
        EXPECT_EQ(rig.lane.source->target, s.target) << s.name;
        EXPECT_EQ(rig.lane.grade, rig.clip_grade) << s.name;
        EXPECT_NE(rig.lane.grade, nullptr) << s.name;
    }
    EXPECT_EQ(rig.log->opened, 0);

    FollowRequest bad = at(1.0);
    bad.sequence_id = "not-a-uuid";
    EXPECT_EQ(rig.follow(bad).kind, K::Unavailable);
    EXPECT_EQ(rig.captures, 4);
    rig.runtime = true;
    rig.resolvable = false;
    EXPECT_EQ(rig.follow(at(3.0)).kind, K::Unavailable);
    EXPECT_EQ(rig.log->opened, 0);
}

TEST(HwLane, TheSourceMapsTimelineTimesFromTheClipStart) {
    LaneSource source;
    source.clip_start = 2.0;
    source.source_offset = 10.0;
    source.speed = 2.0;
    EXPECT_EQ(source.pts_at(3.0), 12'000'000u);
    EXPECT_EQ(source.pts_at(1.0), 10'000'000u);  // before the clip: its start
    EXPECT_EQ(source.pts_at(2.0000004), 10'000'001u);  // rounded to the nearest microsecond
    source.source_offset = -20;
    EXPECT_EQ(source.pts_at(3.0), 0u);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
