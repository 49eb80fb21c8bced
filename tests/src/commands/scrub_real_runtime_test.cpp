// The program scrub, seek and scrub-cache commands through the dispatcher on
// the real runtime. melt playing the hot graph that the frame session saved
// (TAVIK_MLT_DUMP_DIR, MLT's xml consumer) is the oracle for the pictures;
// an ffmpeg rawvideo RGBA dump of the source checks the record's layout.
// Edits, cache invalidations and proxy toggles are injected between the
// steps of a request through the pipeline's hooks.

#include "commands/scrub.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_render_sessions.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "commands/preview/capabilities.hpp"
#include "commands/preview/seek.hpp"
#include "preview/scrub/scrub_hot_ring.hpp"
#include "preview/scrub/scrub_prefetch.hpp"
#include "ipc/dispatch.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/keyframe_index.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/scrub_real_runtime_support.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::scrub {
namespace {

namespace fs = std::filesystem;

// The binary frame record: u32 width, u32 height, f64 time, little-endian,
// then exactly width × height × 4 bytes.
std::optional<Record> parse_record(const Bytes& bytes) {
    if (bytes.size() < 16) return std::nullopt;
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
               std::uint32_t{bytes[at + 3]} << 24;
    };
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[8 + static_cast<std::size_t>(i)];
    Record record{u32(0), u32(4), 0, Bytes(bytes.begin() + 16, bytes.end())};
    std::memcpy(&record.time, &bits, sizeof bits);
    if (record.rgba.size() != std::size_t{record.width} * record.height * 4) return std::nullopt;
    return record;
}

Difference difference(const Bytes& a, const Bytes& b, bool swap_red_blue = false) {
    Difference d;
    if (a.size() != b.size() || a.empty()) return {1e9, 255};
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t other = swap_red_blue ? 2 - c : c;
            const int delta = std::abs(int{a[i + c]} - int{b[i + other]});
            sum += delta;
            d.max = std::max(d.max, delta);
            ++n;
        }
    }
    d.mean = sum / static_cast<double>(n);
    return d;
}

double rgb_mean(const Bytes& rgba) {
    double sum = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) sum += rgba[i] + rgba[i + 1] + rgba[i + 2];
    return sum / static_cast<double>(rgba.size() / 4 * 3);
}

std::string peer_env() {
    return std::string(TAVIK_PEER_ENV) + "MLT_REPOSITORY=" + test::shell_quote(TAVIK_MLT_REPOSITORY) +
           " MLT_DATA=" + test::shell_quote(TAVIK_MLT_DATA) + " FREI0R_PATH=/nonexistent ";
}

// Frame `index` as melt renders the saved graph, RGBA at the graph's size.
Bytes melt_frame(const fs::path& graph, std::uint32_t index, std::size_t frame_bytes, const fs::path& out) {
    fs::remove(out);
    const std::string command = peer_env() + "melt -quiet " + test::shell_quote(graph.string()) + " -consumer " +
                                test::shell_quote("avformat:" + out.string()) +
                                " f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 real_time=0 2>&1";
    const auto ran = test::shell_output(command);
    EXPECT_TRUE(ran) << command;
    const Bytes all = read_file(out);
    const std::size_t at = std::size_t{index} * frame_bytes;
    if (all.size() < at + frame_bytes) return {};
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(at),
                 all.begin() + static_cast<std::ptrdiff_t>(at + frame_bytes));
}

class ScrubCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        source_ = mlt::test::make_media(
            "scrub source.mp4",
            "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -pix_fmt yuv420p -c:v libx264 -g 25 -crf 10");
    }

    void SetUp() override {
        ::setenv("TAVIK_MLT_DUMP_DIR", dumps().c_str(), 1);
        fs::create_directories(dumps());
        auto item = test::probe_media_item(source_);
        ASSERT_TRUE(item);
        item->id = media_;
        types::ProjectState project;
        project.sequences = {test::one_clip_sequence(
            {.media = media_, .width = kWidth, .height = kHeight, .fps = 25, .start = 0, .length = 2})};
        // The same clip in sequences of other pixel aspect ratios.
        for (const auto& [id, aspect] : {std::pair{wide_, 2.0f}, std::pair{flat_, 0.0f}, std::pair{huge_, 1e30f}}) {
            types::Sequence other = project.sequences[0];
            other.id = id;
            other.pixel_aspect_ratio = aspect;
            project.sequences.push_back(std::move(other));
        }
        project.media_items = {*item};
        auto frames = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", scratch_.path() / "frames", 64u << 20, 256u << 20);
        state_ = std::make_shared<state::app::AppState>(std::move(project), 10, std::move(frames));
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        sessions_ = app_render_sessions::start_render_sessions(mlt::test::real_runtime(), diagnostics_,
                                                               app_render_sessions::render_workers());
        app_render_sessions::manage_render_sessions(app_.managed(), sessions_);
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        app_.managed().manage(ring_);
        ASSERT_TRUE(register_commands(dispatcher_));
        ASSERT_TRUE(preview::seek::register_commands(dispatcher_));
        ASSERT_TRUE(preview::capabilities::register_commands(dispatcher_));
    }
    void TearDown() override {
        // A prefetch still waiting for quiet must not outlive the handle.
        ring_->clear();
        wait_for_scrub_prefetches();
        ::unsetenv("TAVIK_MLT_DUMP_DIR");
    }

    fs::path dumps() const { return scratch_.path() / "graphs"; }

    ipc::Answer call(const std::string& command, nlohmann::json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(args), "main", &app_, recorder)));
        return recorder.wait();
    }
    std::string error_of(const ipc::Answer& answer) {
        const auto* error = std::get_if<ipc::AnswerError>(&answer);
        return error ? error->text : "not an error: " + ipc::testing::show(answer);
    }
    std::optional<Record> scrub(double time, double scale, std::optional<bool> draft = std::nullopt,
                                const utils::Uuid& sequence = test::OneClip{}.sequence) {
        nlohmann::json args{{"sequenceId", sequence.to_string()}, {"timeSecs", time}, {"scale", scale}};
        if (draft) args["draft"] = *draft;
        const ipc::Answer answer = call("scrub_frame", std::move(args));
        const auto* bytes = std::get_if<ipc::AnswerBytes>(&answer);
        EXPECT_TRUE(bytes) << ipc::testing::show(answer);
        if (!bytes) return std::nullopt;
        auto record = parse_record(bytes->bytes);
        EXPECT_TRUE(record) << "malformed frame record of " << bytes->bytes.size() << " bytes";
        return record;
    }
    Result<Bytes> scrub_with(double time, const ScrubHooks& hooks) {
        return runtime::block_on(scrub_frame_bytes_with(&app_, test::OneClip{}.sequence, time, 0.5, false, hooks));
    }
    mlt_frame::MltFrameInput capture() {
        auto input = runtime::block_on(mlt_frame::capture_mlt_frame_input(&app_, test::OneClip{}.sequence, true));
        EXPECT_TRUE(input) << input.error().to_string();
        return *input;
    }
    ScrubHotKey key_of(const mlt_frame::MltFrameInput& input, std::uint32_t index, double scale = 0.5) const {
        return ScrubHotKey{input.sequence.id, input.cache_epoch, input.sequence_version, index,
                           scale_thousandths(scale)};
    }
    // An edit that changes the picture: the only track is hidden.
    void hide_the_track() {
        auto project = state_->project.project.try_write();
        ASSERT_TRUE(project);
        project->sequences[0].tracks[0].is_visible = false;
        state_->bump_sequence_version();
    }
    void toggle_proxy_mode() {
        auto mode = state_->playback.proxy_mode.try_lock();
        ASSERT_TRUE(mode);
        *mode = !*mode;
        state_->bump_sequence_version();
    }
    // The one hot graph the effects lane saved for the sequence.
    fs::path saved_graph() const {
        for (const auto& entry : fs::directory_iterator(dumps())) {
            const std::string name = entry.path().filename().string();
            if (name.find(test::OneClip{}.sequence.to_string()) != std::string::npos) return entry.path();
        }
        return {};
    }

    inline static fs::path source_;
    const utils::Uuid media_ = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
    const utils::Uuid wide_ = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000b2");
    const utils::Uuid flat_ = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000b3");
    const utils::Uuid huge_ = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000b4");
    test::ScratchDir scratch_{"scrub-commands"};
    mlt_engine::MltDiagnostics diagnostics_;
    app_render_sessions::RenderSessions sessions_;
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<scrub_hot_ring::ScrubHotRing> ring_ = std::make_shared<scrub_hot_ring::ScrubHotRing>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ScrubCommands, AHalfScaleFrameIsTheSavedHotGraphsFrameAsMeltRendersIt) {
    const auto record = scrub(0.52, 0.5);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->width, 160u);
    EXPECT_EQ(record->height, 90u);
    EXPECT_EQ(record->time, 0.52);
    const fs::path graph = saved_graph();
    ASSERT_FALSE(graph.empty()) << "no graph saved in " << dumps();
    const Bytes melted = melt_frame(graph, 13, record->rgba.size(), scratch_.path() / "melt.rgba");
    ASSERT_FALSE(melted.empty()) << "melt gave no frame 13 of " << graph;
    const Difference d = difference(record->rgba, melted);
    EXPECT_LE(d.mean, 1.0);
    EXPECT_LE(d.max, 24);
    // The picture moves: frame 13 is not frame 40.
    const auto later = scrub(1.6, 0.5);
    ASSERT_TRUE(later);
    EXPECT_GT(difference(record->rgba, later->rgba).mean, 5.0);
}

TEST_F(ScrubCommands, TheRecordHoldsRgbaRowsAsFfmpegDumpsThem) {
    const auto record = scrub(0.52, 1.0);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->width, kWidth);
    ASSERT_EQ(record->height, kHeight);
    const fs::path out = scratch_.path() / "ffmpeg.rgba";
    const std::string command = "ffmpeg -y -v error -i " + test::shell_quote(source_.string()) +
                                " -vf 'select=eq(n\\,13)' -frames:v 1 -pix_fmt rgba -f rawvideo " +
                                test::shell_quote(out.string());
    ASSERT_TRUE(test::shell_output(command)) << command;
    const Bytes dumped = read_file(out);
    ASSERT_EQ(dumped.size(), record->rgba.size());
    const Difference straight = difference(record->rgba, dumped);
    const Difference swapped = difference(record->rgba, dumped, true);
    EXPECT_LE(straight.mean, 3.0);
    EXPECT_GT(swapped.mean, 3 * straight.mean + 5) << "red and blue must not be swapped";
    // Rows top to bottom: the picture upside down is far off.
    Bytes flipped(dumped.size());
    const std::size_t row = std::size_t{kWidth} * 4;
    for (std::size_t y = 0; y < kHeight; ++y) {
        std::copy_n(dumped.begin() + static_cast<std::ptrdiff_t>((kHeight - 1 - y) * row), row,
                    flipped.begin() + static_cast<std::ptrdiff_t>(y * row));
    }
    EXPECT_GT(difference(record->rgba, flipped).mean, 3 * straight.mean + 5);
    for (std::size_t i = 3; i < record->rgba.size(); i += 4) ASSERT_EQ(record->rgba[i], 255) << i;
}

TEST_F(ScrubCommands, OutputSizesAndScaleErrors) {
    const std::string bad = "invalid preview geometry or scale ";
    struct Case {
        utils::Uuid sequence;
        double scale;
        std::uint32_t width, height;  // 0: refused, naming `shown`
        std::string shown;
    };
    const Case cases[] = {
        {test::OneClip{}.sequence, 1.0, 320, 180, ""},
        {test::OneClip{}.sequence, 0.5, 160, 90, ""},
        {test::OneClip{}.sequence, 0.25, 80, 45, ""},
        {test::OneClip{}.sequence, 0.125, 40, 23, ""},  // 22.5 rounds away from zero
        {test::OneClip{}.sequence, 0.5 + 1e-17, 160, 90, ""},
        {test::OneClip{}.sequence, 0.3, 0, 0, "0.3"},
        {test::OneClip{}.sequence, 0.0, 0, 0, "0"},
        {test::OneClip{}.sequence, -0.5, 0, 0, "-0.5"},
        {test::OneClip{}.sequence, 2.0, 0, 0, "2"},
        {wide_, 1.0, 640, 180, ""},
        {wide_, 0.5, 320, 90, ""},
        {flat_, 1.0, 0, 0, "1"},   // no pixel aspect ratio
        {huge_, 0.5, 0, 0, "0.5"},  // wider than u32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence.to_string() + " at " + std::to_string(c.scale));
        nlohmann::json args{{"sequenceId", c.sequence.to_string()}, {"timeSecs", 0.2}, {"scale", c.scale}};
        const ipc::Answer answer = call("scrub_frame", args);
        if (c.width == 0) {
            const std::string error = error_of(answer);
            EXPECT_NE(error.find("EditRejected"), std::string::npos) << error;
            EXPECT_NE(error.find(bad + c.shown + "; expected Full, 1/2, 1/4, or 1/8"), std::string::npos) << error;
            continue;
        }
        const auto* bytes = std::get_if<ipc::AnswerBytes>(&answer);
        ASSERT_TRUE(bytes) << ipc::testing::show(answer);
        const auto record = parse_record(bytes->bytes);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->width, c.width);
        EXPECT_EQ(record->height, c.height);
    }
}

TEST_F(ScrubCommands, ArgumentsAndTimesThatAreRefused) {
    const std::string not_uuid = error_of(call("scrub_frame", {{"sequenceId", "seq-1"}, {"timeSecs", 0.0}, {"scale", 1.0}}));
    EXPECT_NE(not_uuid.find("invalid sequence_id: "), std::string::npos) << not_uuid;
    EXPECT_NE(not_uuid.find("EditRejected"), std::string::npos) << not_uuid;

    const std::string negative = error_of(
        call("scrub_frame", {{"sequenceId", test::OneClip{}.sequence.to_string()}, {"timeSecs", -0.01}, {"scale", 1.0}}));
    EXPECT_NE(negative.find("invalid MLT frame time: invalid MLT frame time -0.01"), std::string::npos) << negative;

    const std::string unknown = utils::Uuid::v4().to_string();
    const std::string missing =
        error_of(call("scrub_frame", {{"sequenceId", unknown}, {"timeSecs", 0.0}, {"scale", 1.0}}));
    EXPECT_NE(missing.find("sequence " + unknown + " not found"), std::string::npos) << missing;

    // −0.0 is frame 0.
    const auto zero = scrub(0.0, 0.25);
    const auto negative_zero = scrub(-0.0, 0.25);
    ASSERT_TRUE(zero && negative_zero);
    EXPECT_EQ(zero->rgba, negative_zero->rgba);

    // Past the end: the last frame's key, the asked time in the record.
    const auto past = scrub(5.0, 0.25);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->time, 5.0);
    EXPECT_TRUE(ring_->contains(key_of(capture(), 49, 0.25)));
}

TEST_F(ScrubCommands, ARepeatedPositionIsARingHitUntilAnEditOrAnInvalidation) {
    const auto first = scrub(0.4, 0.5);
    ASSERT_TRUE(first);
    const mlt_frame::MltFrameInput input = capture();
    ASSERT_TRUE(ring_->contains(key_of(input, 10)));
    const auto again = scrub(0.4, 0.5);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rgba, first->rgba);
    EXPECT_EQ(again->time, first->time);

    // A marker under the key shows which answers come from the ring: the
    // same index at another time is a hit and carries the stored time.
    const Bytes marker(std::size_t{160} * 90 * 4, 7);
    ring_->put(key_of(input, 10), HotFrame{std::make_shared<const Bytes>(marker), 0.4, 160, 90});
    const auto hit = scrub(0.41, 0.5);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->rgba, marker);
    EXPECT_EQ(hit->time, 0.4);

    // Another scale is another key.
    const auto quarter = scrub(0.4, 0.25);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->width, 80u);

    state_->bump_sequence_version();
    const auto edited = scrub(0.4, 0.5);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->rgba, first->rgba);

    const mlt_frame::MltFrameInput now = capture();
    ring_->put(key_of(now, 10), HotFrame{std::make_shared<const Bytes>(marker), 0.4, 160, 90});
    EXPECT_EQ(call("invalidate_scrub_cache", nlohmann::json::object()).index(), 0u);
    EXPECT_EQ(ring_->size(), 0u);
    EXPECT_EQ(capture().cache_epoch, now.cache_epoch + 1);
    const auto fresh = scrub(0.4, 0.5);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->rgba, first->rgba);
}

TEST_F(ScrubCommands, AChangeBetweenCaptureAndAnswerNeverYieldsAStalePicture) {
    const auto before = scrub(0.2, 0.5);
    ASSERT_TRUE(before);
    ASSERT_GT(rgb_mean(before->rgba), 20.0);

    struct Case {
        const char* name;
        bool after_render;  // else right after the capture
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"edit after capture", false, [this] { hide_the_track(); }},
        {"edit after render", true, [this] { hide_the_track(); }},
        {"invalidation after capture", false, [this] { state_->cache.invalidate_mlt_frame_cache(); }},
        {"invalidation after render", true, [this] { state_->cache.invalidate_mlt_frame_cache(); }},
        {"proxy toggle after capture", false, [this] { toggle_proxy_mode(); }},
        {"proxy toggle after render", true, [this] { toggle_proxy_mode(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a visible track in an empty ring.
        {
            auto project = state_->project.project.try_write();
            ASSERT_TRUE(project);
            project->sequences[0].tracks[0].is_visible = true;
        }
        state_->bump_sequence_version();
        ring_->clear();

        int captures = 0;
        std::optional<mlt_frame::MltFrameInput> first;
        ScrubHooks hooks;
        auto once = [&](const mlt_frame::MltFrameInput& input) {
            if (captures == 1 && !first) {
                first = input;
                c.change();
            }
        };
        hooks.after_capture = [&](const mlt_frame::MltFrameInput& input) {
            ++captures;
            if (!c.after_render) once(input);
        };
        hooks.after_render = [&](const mlt_frame::MltFrameInput& input) {
            if (c.after_render) once(input);
        };
        const auto answered = scrub_with(0.2, hooks);
        ASSERT_TRUE(answered) << answered.error().to_string();
        EXPECT_EQ(captures, 2);
        ASSERT_TRUE(first);
        const mlt_frame::MltFrameInput now = capture();
        EXPECT_FALSE(ring_->contains(key_of(*first, 5))) << "a picture of the overtaken input was kept";
        EXPECT_TRUE(ring_->contains(key_of(now, 5)));
        const auto record = parse_record(*answered);
        ASSERT_TRUE(record);
        const bool hidden = !now.sequence.tracks[0].is_visible;
        if (hidden) {
            EXPECT_LT(rgb_mean(record->rgba), 2.0) << "the picture of the hidden track";
        } else {
            EXPECT_EQ(difference(record->rgba, before->rgba).max, 0);
        }
    }
}

TEST_F(ScrubCommands, ThreeOvertakenPassesFailAsChangingInputs) {
    for (const bool after_render : {false, true}) {
        SCOPED_TRACE(after_render ? "after render" : "after capture");
        int passes = 0;
        ScrubHooks hooks;
        auto edit = [&](const mlt_frame::MltFrameInput&) {
            ++passes;
            state_->bump_sequence_version();
        };
        (after_render ? hooks.after_render : hooks.after_capture) = edit;
        const auto answered = scrub_with(0.2, hooks);
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error().to_string(), "Playback error: MLT scrub frame inputs kept changing during capture");
        EXPECT_EQ(passes, 3);
        EXPECT_EQ(ring_->size(), 0u);
    }
}

TEST_F(ScrubCommands, ADraftShowsTheKeyframePictureAtItsOwnProgramTime) {
    // The first request asks for the keyframe index; once it is built a
    // draft answers the picture of the keyframe at 0 s under 0.7 s.
    ASSERT_TRUE(scrub(0.7, 0.5, true));
    mlt_engine::KeyframeIndexCache::process().wait_for_builds();
    const auto draft = scrub(0.7, 0.5, true);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->width, 160u);
    EXPECT_EQ(draft->height, 90u);
    EXPECT_GE(draft->time, 0.0);
    EXPECT_LE(draft->time, 0.08 + 1e-9);
    const auto exact = scrub(draft->time, 0.5, false);
    ASSERT_TRUE(exact);
    EXPECT_LE(difference(draft->rgba, exact->rgba).mean, 6.0);
    const auto asked = scrub(0.7, 0.5, false);
    ASSERT_TRUE(asked);
    EXPECT_GT(difference(draft->rgba, asked->rgba).mean, 5.0);
}

TEST_F(ScrubCommands, AnExactRequestPrefetchesItsNeighboursAndADraftDoesNot) {
    const mlt_frame::MltFrameInput input = capture();
    auto neighbours_held = [&] {
        std::size_t held = 0;
        for (const std::uint32_t index : prefetch_plan(10, input.frame_count - 1)) {
            held += ring_->contains(key_of(input, index)) ? 1 : 0;
        }
        return held;
    };
    // No request follows, so each prefetch runs to its end.
    ASSERT_TRUE(scrub(0.4, 0.5, true));
    wait_for_scrub_prefetches();
    EXPECT_EQ(neighbours_held(), 0u);

    // A ring hit starts one too.
    ring_->clear();
    const Bytes marker(std::size_t{160} * 90 * 4, 7);
    ring_->put(key_of(input, 10), HotFrame{std::make_shared<const Bytes>(marker), 0.4, 160, 90});
    const auto hit = scrub(0.4, 0.5, false);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->rgba, marker);
    wait_for_scrub_prefetches();
    EXPECT_EQ(neighbours_held(), prefetch_plan(10, input.frame_count - 1).size());
    // What it stored is the frame a request renders there.
    const auto prefetched = ring_->get(key_of(input, 11));
    ASSERT_TRUE(prefetched);
    EXPECT_EQ(prefetched->time_secs, 11.0 / 25.0);
    ring_->clear();
    const auto rendered = scrub(0.44, 0.5, false);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->rgba, *prefetched->pixels);
}

TEST_F(ScrubCommands, TheDraftTimeIsTheKeyframePicturesProgramTime) {
    // Keyframes at 0 s and 1 s; a keyframe-only decode shows at most two
    // frames (0.08 s) past the keyframe.
    const mlt_frame::MltFrameInput input = capture();
    (void)draft_time_secs(&app_, input, 0.7);  // starts the index
    mlt_engine::KeyframeIndexCache::process().wait_for_builds();

    struct Case {
        const char* name;
        std::function<void(mlt_frame::MltFrameInput&)> change;
        double t;
        std::optional<double> draft;
    };
    auto clip = [](mlt_frame::MltFrameInput& in) -> types::clip::Clip& {
        return *in.sequence.tracks[0].clips[0].get_if<types::clip::Clip>();
    };
    const std::vector<Case> cases = {
        {"inside the first group", {}, 0.7, 0.08},
        {"on a keyframe's own pictures", {}, 0.04, 0.04},
        {"inside the second group", {}, 1.3, 1.08},
        {"twice the speed", [&](auto& in) { clip(in).speed = types::Static<double>{2.0}; }, 0.3, 0.04},
        {"a later start", [&](auto& in) {
             clip(in).timeline_in = {1, 1};
             clip(in).timeline_out = {3, 1};
         }, 1.7, 1.08},
        {"past the clip", {}, 2.5, std::nullopt},
        {"a hidden track", [](auto& in) { in.sequence.tracks[0].is_visible = false; }, 0.7, std::nullopt},
        {"speed points", [&](auto& in) { clip(in).source_speed_points = std::vector<types::Keyframe<double>>(1); },
         0.7, std::nullopt},
        {"keyframed speed", [&](auto& in) { clip(in).speed = types::Animated<double>{}; }, 0.7, std::nullopt},
        {"no media item", [](auto& in) { in.media.clear(); }, 0.7, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mlt_frame::MltFrameInput changed = input;
        if (c.change) c.change(changed);
        const auto draft = draft_time_secs(&app_, changed, c.t);
        ASSERT_EQ(draft.has_value(), c.draft.has_value());
        if (draft) EXPECT_NEAR(*draft, *c.draft, 1e-9);
    }
    ipc::testing::FakeApp no_runtime;
    EXPECT_FALSE(draft_time_secs(&no_runtime, input, 0.7));
}

TEST_F(ScrubCommands, InvalidationKeepsOrDropsTheLaneGraphs) {
    const auto& effects = sessions_.frames->effects();
    for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"keepGraphs", false}}}) {
        ASSERT_TRUE(scrub(0.2, 0.5));
        const std::uint64_t generation = effects.generation();
        EXPECT_EQ(ipc::testing::show(call("invalidate_scrub_cache", args)), "json:null");
        EXPECT_GT(effects.generation(), generation);
        auto status = effects.status(test::OneClip{}.sequence);
        ASSERT_TRUE(status);
        EXPECT_FALSE(*status) << "the graph was dropped";
    }
    ASSERT_TRUE(scrub(0.2, 0.5));
    const std::uint64_t generation = effects.generation();
    const std::uint64_t epoch = capture().cache_epoch;
    EXPECT_EQ(ipc::testing::show(call("invalidate_scrub_cache", {{"keepGraphs", true}})), "json:null");
    EXPECT_EQ(effects.generation(), generation + 1);
    auto kept = effects.status(test::OneClip{}.sequence);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(*kept) << "the graph stays";
    EXPECT_EQ(ring_->size(), 0u);
    EXPECT_EQ(capture().cache_epoch, epoch + 1);
    // Inputs captured from now on carry the new generation and compile.
    ASSERT_TRUE(scrub(0.2, 0.5));
}

TEST_F(ScrubCommands, PreviewCapabilitiesAreTextRasterAndCaptions) {
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ipc::testing::show(call("get_preview_capabilities", nlohmann::json::object())),
                  R"(json:{"textRaster":true,"captions":true})");
    }
}

// PNG width and height from the IHDR chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const Bytes& png) {
    auto be = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
               std::uint32_t{png[at + 3]};
    };
    return png.size() < 24 ? std::pair<std::uint32_t, std::uint32_t>{0, 0} : std::pair{be(16), be(20)};
}

class SeekFrame : public ScrubCommands {
protected:
    std::optional<Bytes> seek(nlohmann::json args) {
        args.emplace("sequenceId", test::OneClip{}.sequence.to_string());
        args.emplace("timeSecs", 0.52);
        const ipc::Answer answer = call("seek_frame", std::move(args));
        const auto* json = std::get_if<ipc::AnswerJson>(&answer);
        EXPECT_TRUE(json) << ipc::testing::show(answer);
        if (!json) return std::nullopt;
        const auto array = nlohmann::json::parse(json->text);
        EXPECT_TRUE(array.is_array());
        Bytes png;
        for (const auto& value : array) png.push_back(value.get<std::uint8_t>());
        return png;
    }
    std::size_t cache_events() const {
        std::size_t n = 0;
        for (const auto& emitted : app_.emitted()) n += emitted.event == "cache-updated" ? 1 : 0;
        return n;
    }
};

TEST_F(SeekFrame, APngOfTheFrameAsMeltRendersTheSavedGraphAndTheCacheStatusAfterIt) {
    const auto png = seek(nlohmann::json::object());
    ASSERT_TRUE(png);
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ(Bytes(png->begin(), png->begin() + 8), (Bytes{137, 80, 78, 71, 13, 10, 26, 10}));
    EXPECT_EQ(png_size(*png), std::pair(kWidth, kHeight));
    EXPECT_EQ(cache_events(), 1u);

    const fs::path file = scratch_.path() / "seek.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                static_cast<std::streamsize>(png->size()));
    const fs::path decoded = scratch_.path() / "seek.rgba";
    ASSERT_TRUE(test::shell_output("ffmpeg -y -v error -i " + test::shell_quote(file.string()) +
                                   " -pix_fmt rgba -f rawvideo " + test::shell_quote(decoded.string())));
    const Bytes pixels = read_file(decoded);
    const fs::path graph = saved_graph();
    ASSERT_FALSE(graph.empty());
    const Bytes melted = melt_frame(graph, 13, pixels.size(), scratch_.path() / "melt.rgba");
    const Difference d = difference(pixels, melted);
    EXPECT_LE(d.mean, 1.0);
    EXPECT_LE(d.max, 24);
}

TEST_F(SeekFrame, ScalesLanesAndRefusals) {
    const auto quarter = seek({{"scale", 0.25}});
    ASSERT_TRUE(quarter);
    EXPECT_EQ(png_size(*quarter), std::pair(80u, 45u));

    // The scale is checked after the render and the status event.
    const std::size_t events = cache_events();
    const std::string refused = error_of(call("seek_frame", {{"sequenceId", test::OneClip{}.sequence.to_string()},
                                                             {"timeSecs", 0.52}, {"scale", 0.3}}));
    EXPECT_NE(refused.find("invalid Program preview geometry or scale 0.3; expected Full, 1/2, 1/4, or 1/8"),
              std::string::npos)
        << refused;
    EXPECT_EQ(cache_events(), events + 1);

    // Effects bypassed: the bypass lane compiles the graph.
    ASSERT_TRUE(seek({{"bypassEffects", true}}));
    auto bypassed = sessions_.frames->bypass().status(test::OneClip{}.sequence);
    ASSERT_TRUE(bypassed);
    EXPECT_TRUE(*bypassed);

    const std::string not_uuid =
        error_of(call("seek_frame", {{"sequenceId", "nope"}, {"timeSecs", 0.0}}));
    EXPECT_NE(not_uuid.find("invalid sequence_id: "), std::string::npos) << not_uuid;
    EXPECT_EQ(cache_events(), events + 2);
}

}  // namespace
}  // namespace tavik::commands::scrub
