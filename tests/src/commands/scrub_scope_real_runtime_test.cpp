// The program scope frame on the real runtime, through the dispatcher, in
// the views that render: the compare wipe (effects off left of the split,
// effects on right of it) and the pregrade picture. melt playing the graphs
// the frame session saved (TAVIK_MLT_DUMP_DIR, MLT's xml consumer) is the
// oracle for the pictures. The compare pair's own rules (a stale version,
// a busy project with non-blocking capture) are checked on the same runtime.

#include "commands/scrub_scope.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_render_sessions.hpp"
#include "mlt_engine/frame/compare.hpp"
#include "mlt_engine/frame/pregrade.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "commands/scrub.hpp"
#include "preview/scrub/scrub_hot_ring.hpp"
#include "preview/scrub/scrub_prefetch.hpp"
#include "ipc/dispatch.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/scrub_real_runtime_support.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"
#include "types/video_effect.hpp"

namespace tavik::commands::scrub {
namespace {

namespace fs = std::filesystem;
namespace presented = mlt_frame::presented;

constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

Record parse(const Bytes& bytes) {
    Record r;
    if (bytes.size() < 16) return r;
    std::memcpy(&r.width, bytes.data(), 4);
    std::memcpy(&r.height, bytes.data() + 4, 4);
    std::memcpy(&r.time, bytes.data() + 8, 8);
    r.rgba.assign(bytes.begin() + 16, bytes.end());
    return r;
}

// Over columns [from, to) of two RGBA pictures of kWidth columns.
Difference column_difference(const Bytes& a, const Bytes& b, std::uint32_t from = 0, std::uint32_t to = kWidth) {
    if (a.size() != b.size() || a.empty()) return {1e9, 255};
    Difference d;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t px = 0; px < a.size() / 4; ++px) {
        const auto x = static_cast<std::uint32_t>(px % kWidth);
        if (x < from || x >= to) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            const int delta = std::abs(int{a[px * 4 + c]} - int{b[px * 4 + c]});
            sum += delta;
            d.max = std::max(d.max, delta);
            ++n;
        }
    }
    d.mean = sum / static_cast<double>(n);
    return d;
}

// How far the picture is from grey, on average.
double chroma(const Bytes& rgba) {
    double sum = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        sum += std::max({rgba[i], rgba[i + 1], rgba[i + 2]}) - std::min({rgba[i], rgba[i + 1], rgba[i + 2]});
    }
    return sum / static_cast<double>(rgba.size() / 4);
}

// Frame `index` as melt renders a saved graph, RGBA at the graph's size.
Bytes melt_frame(const fs::path& graph, std::uint32_t index, const fs::path& out) {
    fs::remove(out);
    const std::string command =
        std::string(TAVIK_PEER_ENV) + "MLT_REPOSITORY=" + test::shell_quote(TAVIK_MLT_REPOSITORY) +
        " MLT_DATA=" + test::shell_quote(TAVIK_MLT_DATA) + " FREI0R_PATH=/nonexistent melt -quiet " +
        test::shell_quote(graph.string()) + " -consumer " + test::shell_quote("avformat:" + out.string()) +
        " f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 real_time=0 2>&1";
    const auto ran = test::shell_output(command);
    EXPECT_TRUE(ran) << command;
    const Bytes all = read_file(out);
    const std::size_t at = std::size_t{index} * kFrameBytes;
    if (all.size() < at + kFrameBytes) return {};
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + kFrameBytes));
}

class ScopeRealRuntime : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        source_ = mlt::test::make_media(
            "scope source.mp4",
            "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -pix_fmt yuv420p -c:v libx264 -g 25 -crf 10");
    }

    void SetUp() override {
        ::setenv("TAVIK_MLT_DUMP_DIR", dumps().c_str(), 1);
        fs::create_directories(dumps());
        presented::clear_presented_program_frame();
        presented::set_program_view({});
        auto item = test::probe_media_item(source_);
        ASSERT_TRUE(item);
        item->id = media_;
        types::ProjectState project;
        types::Sequence sequence = test::one_clip_sequence(
            {.media = media_, .width = kWidth, .height = kHeight, .fps = 25, .start = 0, .length = 2});
        // Graded to grey and blurred: both gone in the pregrade picture,
        // the blur gone with effects off.
        auto* clip = sequence.tracks[0].clips[0].get_if<types::clip::Clip>();
        clip->color_ops.saturation = types::Static<double>{0.0};
        clip->effects.push_back(*types::VideoEffect::new_default("GaussianBlur"));
        project.sequences = {std::move(sequence)};
        project.active_sequence_id = test::OneClip{}.sequence;
        project.media_items = {*item};
        auto frames = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", scratch_.path() / "frames", 64u << 20, 256u << 20);
        state_ = std::make_shared<state::app::AppState>(std::move(project), 10, std::move(frames));
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        sessions_ = app_render_sessions::start_render_sessions(mlt::test::real_runtime(), diagnostics_,
                                                               app_render_sessions::render_workers());
        app_render_sessions::manage_render_sessions(app_.managed(), sessions_);
        app_.managed().manage(std::make_shared<tavik::preview::MetalPreviewState>());
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        app_.managed().manage(std::make_shared<scrub_hot_ring::ScrubHotRing>());
        ASSERT_TRUE(register_scope_commands(dispatcher_));
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    void TearDown() override {
        // A scope scrub starts a prefetch that holds the application handle.
        wait_for_scrub_prefetches();
        ::unsetenv("TAVIK_MLT_DUMP_DIR");
        presented::set_program_view({});
    }

    fs::path dumps() const { return scratch_.path() / "graphs"; }
    // The graph a lane saved for a sequence.
    fs::path saved_graph(mlt_engine::MltSessionKind kind, const utils::Uuid& sequence) const {
        const std::string prefix = std::string(mlt_engine::display_name(kind)) + "-" + sequence.to_string() + "-";
        for (const auto& entry : fs::directory_iterator(dumps())) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) return entry.path();
        }
        return {};
    }

    Bytes raw(const std::string& command, nlohmann::json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(args), "main", &app_, recorder)));
        const ipc::Answer answer = recorder.wait();
        const auto* bytes = std::get_if<ipc::AnswerBytes>(&answer);
        EXPECT_TRUE(bytes) << ipc::testing::show(answer);
        return bytes ? bytes->bytes : Bytes{};
    }
    Record scope(double time_secs, bool pre_grade) {
        ipc::testing::Recorder recorder;
        nlohmann::json args{{"path", ""}, {"timeSecs", time_secs}, {"scale", 1.0}, {"preGrade", pre_grade}};
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("scrub_scope_av_frame", std::move(args), "main", &app_, recorder)));
        const ipc::Answer answer = recorder.wait();
        const auto* bytes = std::get_if<ipc::AnswerBytes>(&answer);
        EXPECT_TRUE(bytes) << ipc::testing::show(answer);
        return bytes ? parse(bytes->bytes) : Record{};
    }

    inline static fs::path source_;
    const utils::Uuid media_ = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
    test::ScratchDir scratch_{"scope-real-runtime"};
    mlt_engine::MltDiagnostics diagnostics_;
    app_render_sessions::RenderSessions sessions_;
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ScopeRealRuntime, TheCompareWipeIsTheEffectsOffAndOnGraphsAsMeltRendersThem) {
    presented::set_program_view(presented::program_view_from_request(std::nullopt, true, 0.5F));
    const Record wipe = scope(0.52, false);
    ASSERT_EQ(wipe.width, kWidth);
    ASSERT_EQ(wipe.height, kHeight);
    EXPECT_EQ(wipe.time, 0.52);

    const fs::path off_graph = saved_graph(mlt_engine::MltSessionKind::FrameBypass, test::OneClip{}.sequence);
    const fs::path on_graph = saved_graph(mlt_engine::MltSessionKind::FrameEffects, test::OneClip{}.sequence);
    ASSERT_FALSE(off_graph.empty() || on_graph.empty()) << "graphs saved in " << dumps();
    const Bytes off = melt_frame(off_graph, 13, scratch_.path() / "off.rgba");
    const Bytes on = melt_frame(on_graph, 13, scratch_.path() / "on.rgba");
    ASSERT_FALSE(off.empty() || on.empty());
    EXPECT_GT(column_difference(off, on).mean, 3.0) << "the blur shows only with effects on";

    const Difference left = column_difference(wipe.rgba, off, 0, kWidth / 2);
    EXPECT_LE(left.mean, 1.0);
    EXPECT_LE(left.max, 24);
    const Difference right = column_difference(wipe.rgba, on, kWidth / 2, kWidth);
    EXPECT_LE(right.mean, 1.0);
    EXPECT_LE(right.max, 24);
}

TEST_F(ScopeRealRuntime, ThePregradePictureIsTheUngradedGraphAsMeltRendersIt) {
    const Record graded_view = [&] {
        presented::set_program_view(presented::program_view_from_request(std::nullopt, true, std::nullopt));
        return scope(0.52, false);
    }();
    const Record pregrade = scope(0.52, true);
    ASSERT_EQ(pregrade.width, kWidth);
    ASSERT_EQ(pregrade.height, kHeight);
    const utils::Uuid pregrade_id = mlt_frame::pregrade::pregrade_sequence_id(test::OneClip{}.sequence);
    EXPECT_EQ(mlt_frame::pregrade::live_pregrade_graph(), pregrade_id);

    const fs::path graph = saved_graph(mlt_engine::MltSessionKind::FrameBypass, pregrade_id);
    ASSERT_FALSE(graph.empty()) << "no pregrade graph saved in " << dumps();
    const Bytes melted = melt_frame(graph, 13, scratch_.path() / "pregrade.rgba");
    ASSERT_FALSE(melted.empty());
    const Difference d = column_difference(pregrade.rgba, melted);
    EXPECT_LE(d.mean, 1.0);
    EXPECT_LE(d.max, 24);
    EXPECT_LT(chroma(graded_view.rgba), 6.0) << "the graded program is grey";
    EXPECT_GT(chroma(pregrade.rgba), 40.0) << "the pregrade picture keeps its colour";
    EXPECT_GT(column_difference(graded_view.rgba, pregrade.rgba).mean, 10.0);

    // Releasing drops the pregrade graph: the next pregrade render compiles again.
    mlt_frame::pregrade::release_live_pregrade_graph(&app_);
    EXPECT_FALSE(mlt_frame::pregrade::live_pregrade_graph());
}

TEST_F(ScopeRealRuntime, TheComparePairRefusesAStaleVersionAndAnswersNothingWhenTheProjectIsBusy) {
    using mlt_frame::compare::render_mlt_compare_frames;
    const utils::Uuid id = test::OneClip{}.sequence;
    const std::uint64_t version = state_->cache.sequence_version();
    auto cancel = std::make_shared<std::atomic<bool>>(false);

    auto pair = runtime::block_on(render_mlt_compare_frames(&app_, id, 10.0, version, cancel, false));
    ASSERT_TRUE(pair) << pair.error().to_string();
    ASSERT_TRUE(*pair);
    EXPECT_EQ((*pair)->effects_on->frame, 49u) << "a time past the end renders the last frame";
    EXPECT_EQ((*pair)->effects_off->frame, 49u);

    auto stale = runtime::block_on(render_mlt_compare_frames(&app_, id, 0.5, version + 1, cancel, false));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().to_string(), "Playback error: MLT compare graph became stale");

    auto negative = runtime::block_on(render_mlt_compare_frames(&app_, id, -1.0, version, cancel, false));
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().to_string(), "Playback error: invalid MLT compare time: invalid MLT frame time -1");

    auto busy = runtime::block_on([](std::shared_ptr<state::app::AppState> state, platform::AppHandle* app,
                                     utils::Uuid sequence, std::uint64_t v,
                                     std::shared_ptr<std::atomic<bool>> flag)
                                      -> runtime::Task<Result<std::optional<mlt_frame::compare::MltCompareFrames>>> {
        auto held = co_await state->project.project.write();
        co_return co_await render_mlt_compare_frames(app, sequence, 0.5, v, flag, true);
    }(state_, &app_, id, version, cancel));
    ASSERT_TRUE(busy);
    EXPECT_FALSE(*busy) << "nothing, and no error, while the project is locked";

    cancel->store(true);
    auto cancelled = runtime::block_on(render_mlt_compare_frames(&app_, id, 0.5, version, cancel, false));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().to_string(), "Playback error: MLT compare request cancelled");
}

TEST_F(ScopeRealRuntime, TheScrubScopeFrameIsTheProgramScrubFrame) {
    const nlohmann::json args{{"sequenceId", test::OneClip{}.sequence.to_string()}, {"timeSecs", 0.52}, {"scale", 0.5}};
    const Bytes scope_record = raw("scrub_scope_frame", args);
    const Record r = parse(scope_record);
    EXPECT_EQ(r.width, kWidth / 2);
    EXPECT_EQ(r.height, kHeight / 2);
    EXPECT_EQ(r.time, 0.52);
    EXPECT_EQ(raw("scrub_frame", args), scope_record);
}

}  // namespace
}  // namespace tavik::commands::scrub
