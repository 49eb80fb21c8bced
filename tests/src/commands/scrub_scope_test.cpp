// The scope commands through the dispatcher: a frame a present path
// published answers the program scope while it matches, without rendering
// (no render session is managed here, so any render would fail); past the
// end is opaque black at the scope size; realtime never renders; the
// sequence errors; the capture switch changes nothing.

#include "commands/scrub_scope.hpp"

#include <bit>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mlt_engine/frame/presented.hpp"
#include "mlt_engine/program_priority.hpp"
#include "preview/scrub/scrub_pixels.hpp"
#include "ipc/dispatch.hpp"
#include "preview/metal_preview_state.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/scrub_scope_support.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::scrub {
namespace {

namespace presented = mlt_frame::presented;
using nlohmann::json;

struct Record {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double time = 0;
    std::vector<std::uint8_t> rgba;
};

Record parse(const std::vector<std::uint8_t>& bytes) {
    Record r;
    if (bytes.size() < kFrameRecordHeader) return r;
    std::memcpy(&r.width, bytes.data(), 4);
    std::memcpy(&r.height, bytes.data() + 4, 4);
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes.data() + 8, 8);
    r.time = std::bit_cast<double>(bits);
    r.rgba.assign(bytes.begin() + kFrameRecordHeader, bytes.end());
    return r;
}

class ScopeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        presented::clear_presented_program_frame();
        presented::set_program_view({});
        state_ = state::app::testing::make_main_state("Scopes");
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        ASSERT_TRUE(app_.managed().manage(metal_));
        ASSERT_TRUE(register_scope_commands(dispatcher_));
        // Two seconds at 25 fps, 320 × 180.
        set_project([](types::ProjectState& p) {
            p.sequences = {test::one_clip_sequence({.media = utils::Uuid::v4(), .width = 320, .height = 180,
                                                    .fps = 25, .start = 0, .length = 2})};
            p.active_sequence_id = test::OneClip{}.sequence;
        });
    }
    void TearDown() override {
        program_priority::PROGRAM_REALTIME_ACTIVE.store(false);
        presented::clear_presented_program_frame();
    }

    template <typename F>
    void set_project(F change) {
        runtime::block_on([](state::app::AppState& s, F edit) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            edit(*project);
        }(*state_, std::move(change)));
    }

    ipc::Answer call(const std::string& name, json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(name, std::move(args), "main", &app_, recorder)));
        return recorder.wait();
    }
    // The record, or an empty one (with the failure in the test's log).
    Record scope(json args) {
        const ipc::Answer answer = call("scrub_scope_av_frame", std::move(args));
        const auto* bytes = std::get_if<ipc::AnswerBytes>(&answer);
        EXPECT_TRUE(bytes) << ipc::testing::show(answer);
        return bytes ? parse(bytes->bytes) : Record{};
    }
    std::string failure(json args) { return ipc::testing::show(call("scrub_scope_av_frame", std::move(args))); }

    void publish(double time_secs, std::uint8_t variant = 0) {
        presented::publish_presented_program_frame(
            {presented::PresentedPicture{solid(320, 180, {10, 20, 30, 255})}, test::OneClip{}.sequence,
             state_->cache.sequence_version(), metal_->scheduler().surface_epoch.load(), time_secs, variant});
    }
    std::vector<std::string> sample_names() {
        std::vector<std::string> names;
        for (const auto& sample : state_->session.perf_samples->drain()) names.push_back(sample.name);
        return names;
    }

    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<preview::MetalPreviewState> metal_ = std::make_shared<preview::MetalPreviewState>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ScopeCommands, APresentedFrameAnswersWhileItMatchesAndCarriesItsOwnTime) {
    publish(0.52);
    const Record r = scope({{"path", "ignored"}, {"timeSecs", 0.5}, {"scale", 0.5}});
    EXPECT_EQ(r.width, 160u);
    EXPECT_EQ(r.height, 90u);
    EXPECT_EQ(r.time, 0.52) << "the presented frame's time, not the asked one";
    ASSERT_EQ(r.rgba.size(), 160u * 90 * 4);
    EXPECT_EQ(r.rgba[0], 30);
    EXPECT_EQ(r.rgba[2], 10);
    EXPECT_EQ(sample_names(), std::vector<std::string>{"scope_program.presented_read"});
    EXPECT_TRUE(presented::scope_pulled_within(1000)) << "the pull keeps read-backs alive";

    // preGrade absent and false alike; a pregrade query refuses an ordinary
    // picture and, with nothing rendered here, fails in the render.
    EXPECT_EQ(scope({{"path", ""}, {"timeSecs", 0.5}, {"scale", 1.0}, {"preGrade", false}}).width, 320u);
    EXPECT_NE(failure({{"path", ""}, {"timeSecs", 0.5}, {"scale", 1.0}, {"preGrade", true}}).rfind("error:", 0),
              std::string::npos);
    publish(0.52, presented::kPregradeVariant);
    EXPECT_EQ(scope({{"path", ""}, {"timeSecs", 0.5}, {"scale", 1.0}, {"preGrade", true}}).time, 0.52);

    // An edit moves the sequence version on: the frame no longer matches.
    state_->cache.bump_sequence_version();
    EXPECT_NE(failure({{"path", ""}, {"timeSecs", 0.5}, {"scale", 1.0}}).rfind("error:", 0), std::string::npos);
}

TEST_F(ScopeCommands, PastTheEndIsOpaqueBlackAtTheScopeSizeWithoutRendering) {
    for (const double t : {2.0, 7.5}) {
        const Record r = scope({{"path", ""}, {"timeSecs", t}, {"scale", 0.25}});
        EXPECT_EQ(r.width, 80u);
        EXPECT_EQ(r.height, 45u);
        EXPECT_EQ(r.time, t);
        ASSERT_EQ(r.rgba.size(), 80u * 45 * 4);
        for (std::size_t i = 0; i < r.rgba.size(); i += 4) {
            ASSERT_EQ(r.rgba[i] | r.rgba[i + 1] | r.rgba[i + 2], 0);
            ASSERT_EQ(r.rgba[i + 3], 255);
        }
    }
    EXPECT_EQ(sample_names(), (std::vector<std::string>{"scope_program.read", "scope_program.read"}));
    // A sequence with nothing on it has no frames: any time is past its end.
    set_project([](types::ProjectState& p) { p.sequences[0].tracks.clear(); });
    EXPECT_EQ(scope({{"path", ""}, {"timeSecs", 0.0}, {"scale", 1.0}}).width, 320u);
    EXPECT_EQ(failure({{"path", ""}, {"timeSecs", 3.0}, {"scale", 0.3}}),
              R"(error:{"code":"EditRejected","details":"invalid scope geometry or scale 0.3; expected 1, 1/2, 1/4, or 1/8"})");
}

TEST_F(ScopeCommands, WhileProgramIsRealtimeAMissNeverRenders) {
    program_priority::PROGRAM_REALTIME_ACTIVE.store(true);
    EXPECT_EQ(failure({{"path", ""}, {"timeSecs", 0.5}, {"scale", 1.0}}),
              R"(error:{"code":"PlaybackError","details":"program scope capture is not ready while Program is realtime"})");
    // During realtime a presented frame answers whatever its time.
    publish(1.9);
    EXPECT_EQ(scope({{"path", ""}, {"timeSecs", 0.1}, {"scale", 1.0}}).time, 1.9);
}

TEST_F(ScopeCommands, TheActiveSequenceMustExist) {
    const utils::Uuid gone = utils::Uuid::v4();
    set_project([gone](types::ProjectState& p) { p.active_sequence_id = gone; });
    EXPECT_EQ(failure({{"path", ""}, {"timeSecs", 0.5}, {"scale", 1.0}}),
              R"(error:{"code":"PlaybackError","details":"program scope sequence )" + gone.to_string() +
                  R"( not found"})");
    set_project([](types::ProjectState& p) { p.active_sequence_id.reset(); });
    EXPECT_EQ(failure({{"path", ""}, {"timeSecs", 0.5}, {"scale", 1.0}}),
              R"(error:{"code":"PlaybackError","details":"program scope capture needs an active sequence"})");
    EXPECT_NE(failure({{"timeSecs", 0.5}, {"scale", 1.0}}).find("path"), std::string::npos);
}

TEST_F(ScopeCommands, TheScrubScopeFrameRefusesABadIdAndTheCaptureSwitchDoesNothing) {
    const std::string bad = ipc::testing::show(
        call("scrub_scope_frame", {{"sequenceId", "nope"}, {"timeSecs", 0.5}, {"scale", 1.0}}));
    EXPECT_EQ(bad.rfind(R"(error:{"code":"EditRejected","details":"invalid sequence_id: )", 0), 0u) << bad;
    for (const bool enabled : {true, false}) {
        EXPECT_EQ(ipc::testing::show(call("set_program_scope_capture_enabled", {{"enabled", enabled}})), "json:null");
    }
}

}  // namespace
}  // namespace tavik::commands::scrub
