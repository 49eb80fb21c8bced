// Scene changes without MLT: the frame score on made-up frames (sizes,
// strides, short buffers, the sampling step), the sampling plan and the
// thinning, and the analysis over a thumbnail worker that paints each time
// from a script of shots, with aborted and failed renders; then the page's
// command through the dispatcher.

#include "media_embeddings/scene_changes.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/scene_detect.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::scene_detect {
namespace {

namespace session = mlt_engine::session;

mlt::timeline::BgraFrame solid(std::uint32_t width, std::uint32_t height, std::uint8_t grey,
                               std::uint64_t stride = 0) {
    mlt::timeline::BgraFrame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = stride == 0 ? std::uint64_t{width} * 4 : stride;
    frame.bytes.buffer().assign(frame.stride * height, grey);
    return frame;
}

void paint(mlt::timeline::BgraFrame& frame, std::uint64_t index, std::uint8_t grey) {
    const std::uint64_t at = index / frame.width * frame.stride + 4 * (index % frame.width);
    for (int c = 0; c < 3; ++c) frame.bytes.buffer()[at + c] = grey;
}

TEST(FrameChangeScore, IsTheMeanLumaDifferenceOfTheSampledPixels) {
    EXPECT_EQ(frame_change_score(solid(4, 4, 0), solid(4, 5, 0)), 100.0);
    EXPECT_EQ(frame_change_score(solid(8, 8, 90), solid(8, 8, 90)), 0.0);
    EXPECT_DOUBLE_EQ(frame_change_score(solid(8, 8, 0), solid(8, 8, 255)), 100.0);
    EXPECT_EQ(frame_change_score(solid(0, 0, 0), solid(0, 0, 0)), 0.0);
    // Green weighs most: one channel of 255 against black.
    auto green = solid(2, 2, 0);
    for (std::uint64_t i = 0; i < 4; ++i) green.bytes.buffer()[i * 4 + 1] = 255;
    EXPECT_NEAR(frame_change_score(solid(2, 2, 0), green), 71.52, 1e-9);

    // Each frame is read with its own stride; the padding is never read.
    auto padded = solid(8, 8, 200, 8 * 4 + 12);
    for (std::uint64_t y = 0; y < 8; ++y) {
        for (std::uint64_t b = 32; b < 44; ++b) padded.bytes.buffer()[y * 44 + b] = 0;
    }
    EXPECT_EQ(frame_change_score(padded, solid(8, 8, 200)), 0.0);

    // Pixels beyond a short buffer are left out, not read.
    auto cut_short = solid(8, 8, 255);
    cut_short.bytes.buffer().resize(8 * 4 * 4);  // four rows
    EXPECT_DOUBLE_EQ(frame_change_score(cut_short, solid(8, 8, 0)), 100.0);
    cut_short.bytes.buffer().clear();
    EXPECT_EQ(frame_change_score(cut_short, solid(8, 8, 0)), 0.0);
}

TEST(FrameChangeScore, SamplesAboutFiftyThousandPixelsWhateverTheSize) {
    // 1920 × 1080: every 41st pixel, 50576 of them; 200 × 200: all 40000.
    struct Case {
        std::uint32_t width, height;
        std::uint64_t sampled, skipped, samples;
    };
    const Case cases[] = {{1920, 1080, 41 * 1000, 41 * 1000 + 1, 50576}, {200, 200, 12345, 0, 40000}};
    for (const Case& c : cases) {
        const auto black = solid(c.width, c.height, 0);
        auto one = solid(c.width, c.height, 0);
        paint(one, c.sampled, 255);
        EXPECT_NEAR(frame_change_score(black, one), 100.0 / static_cast<double>(c.samples), 1e-12) << c.width;
        if (c.skipped != 0) {
            auto unseen = solid(c.width, c.height, 0);
            paint(unseen, c.skipped, 255);
            EXPECT_EQ(frame_change_score(black, unseen), 0.0) << c.width;
        }
    }
}

TEST(SceneSampling, RatesTimesAndThinning) {
    EXPECT_EQ(sampling_rate(30), 10.0);
    EXPECT_EQ(sampling_rate(0.5), 1.0);
    EXPECT_EQ(sampling_rate(4), 4.0);
    EXPECT_EQ(sampling_rate(std::nan("")), 1.0);

    // 2.35 s at 10 a second: 25 times, 0.0 … 2.3 after the start, the last at the end.
    const auto times = sample_times(5.0, 7.35, 10);
    ASSERT_EQ(times.size(), 25u);
    EXPECT_DOUBLE_EQ(times[0], 5.0);
    EXPECT_DOUBLE_EQ(times[23], 7.3);
    EXPECT_DOUBLE_EQ(times[24], 7.35);
    // A range shorter than one interval still has both ends.
    EXPECT_EQ(sample_times(1, 1.01, 1), (std::vector<double>{1, 1.01}));

    EXPECT_EQ(thin_changes({1.0, 1.04, 1.05, 1.2, 1.24}, 10), (std::vector<double>{1.0, 1.05, 1.2}));
    EXPECT_EQ(thin_changes({3.0}, 10), (std::vector<double>{3.0}));
}

// A thumbnail worker that paints every asked time by the shot it falls in:
// grey levels that change at the cut times. A script of outcomes answers
// the first batches.
struct Shots {
    std::vector<double> cuts;  // ascending
    std::mutex mutex;
    enum class Outcome { frames, aborted, failed };
    std::deque<Outcome> script;  // when empty: frames
    std::vector<std::vector<double>> batches;
    std::vector<std::uint8_t> modes;

    std::uint8_t grey_at(double t) const {
        std::size_t shot = 0;
        while (shot < cuts.size() && t >= cuts[shot]) ++shot;
        return shot % 2 == 0 ? 30 : 220;
    }
};

std::shared_ptr<session::MltThumbnailSessionManager> painted(std::shared_ptr<Shots> shots) {
    auto manager = session::MltThumbnailSessionManager::start_with_diagnostics(
        std::nullopt, mlt_engine::MltDiagnostics{}, [shots](session::MediaWorkerContext<session::ThumbnailRequest> context) {
            for (;;) {
                auto next = context.requests.receive();
                if (!std::holds_alternative<session::ThumbnailRequest>(next)) return;
                auto* batch = std::get_if<session::thumbnail_request::RenderBatch>(&std::get<session::ThumbnailRequest>(next));
                if (batch == nullptr) return;
                Shots::Outcome outcome = Shots::Outcome::frames;
                {
                    std::lock_guard lock(shots->mutex);
                    shots->batches.push_back(batch->times);
                    shots->modes.push_back(batch->priority);
                    if (!shots->script.empty()) {
                        outcome = shots->script.front();
                        shots->script.pop_front();
                    }
                }
                if (outcome != Shots::Outcome::frames) {
                    mlt::MltError error = outcome == Shots::Outcome::aborted ? mlt::MltError::render_aborted()
                                                                             : mlt::MltError::invalid_timeline("no video");
                    batch->reply.send(std::unexpected(session::MltThumbnailSessionError(
                        session::MediaWorker::Thumbnail, session::media_worker_error::Mlt{std::move(error)})));
                    continue;
                }
                std::vector<mlt::timeline::BgraFrame> frames;
                for (const double t : batch->times) frames.push_back(solid(16, 9, shots->grey_at(t)));
                batch->reply.send(std::move(frames));
            }
        });
    if (!manager) return nullptr;
    return std::make_shared<session::MltThumbnailSessionManager>(std::move(*manager));
}

types::MediaItem clip(double fps, double duration) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = "/media/shots.mp4";
    item.file_name = "shots.mp4";
    item.media_info.fps = fps;
    item.media_info.duration = duration;
    item.media_info.width = 16;
    item.media_info.height = 9;
    return item;
}

class SceneChangesOverAWorker : public ::testing::Test {
protected:
    Result<std::vector<double>> detect(double in, double out, double fps = 30,
                                       thumbnail_retry::RetryWindow retry = quick()) {
        return runtime::block_on(detect_scene_changes(sessions_->client(), clip(fps, 60), in, out, retry));
    }
    static thumbnail_retry::RetryWindow quick() {
        return {std::chrono::milliseconds(1), std::chrono::seconds(60)};
    }
    std::size_t renders() {
        std::lock_guard lock(shots_->mutex);
        return shots_->batches.size();
    }

    std::shared_ptr<Shots> shots_ = std::make_shared<Shots>();
    std::shared_ptr<session::MltThumbnailSessionManager> sessions_ = painted(shots_);
};

TEST_F(SceneChangesOverAWorker, FindsCutsAcrossBatchesInTwelves) {
    // A cut between the 12th and 13th frame lies across the first batch boundary.
    shots_->cuts = {1.15, 1.87};
    const auto changes = detect(0, 2.35);
    ASSERT_TRUE(changes) << changes.error().to_json().dump();
    EXPECT_EQ(*changes, (std::vector<double>{1.2, 1.9}));
    ASSERT_EQ(shots_->batches.size(), 3u);
    EXPECT_EQ(shots_->batches[0].size(), 12u);
    EXPECT_EQ(shots_->batches[1].size(), 12u);
    EXPECT_EQ(shots_->batches[2], (std::vector<double>{2.35}));
    EXPECT_EQ(shots_->modes, (std::vector<std::uint8_t>{1, 1, 1}));

    // At 0.5 fps the media is sampled once a second, from the range's start.
    shots_->batches.clear();
    shots_->cuts = {12.5};
    const auto slow = detect(10, 14, 0.5);
    ASSERT_TRUE(slow);
    EXPECT_EQ(*slow, (std::vector<double>{13.0}));
    EXPECT_EQ(shots_->batches.at(0), (std::vector<double>{10, 11, 12, 13, 14}));

    // A change at the last sample, less than half an interval after the
    // change before it, is dropped.
    shots_->cuts = {1.0, 1.02};
    const auto thinned = detect(0, 1.02);
    ASSERT_TRUE(thinned);
    EXPECT_EQ(*thinned, (std::vector<double>{1.0}));
}

TEST_F(SceneChangesOverAWorker, EmptyAndRefusedRangesRenderNothing) {
    const std::string range = TavikError::edit_rejected("scene detection range must be finite and non-negative")
                                  .to_json()
                                  .dump();
    const auto shown = [](const Result<std::vector<double>>& r) {
        return r ? nlohmann::json(*r).dump() : r.error().to_json().dump();
    };
    EXPECT_EQ(shown(detect(5, 5)), "[]");
    EXPECT_EQ(shown(detect(2, 1)), "[]");
    EXPECT_EQ(shown(detect(std::numeric_limits<double>::infinity(), 3)), "[]");
    EXPECT_EQ(shown(detect(-1, 3)), range);
    EXPECT_EQ(shown(detect(std::nan(""), 3)), range);
    EXPECT_EQ(shown(detect(1, std::numeric_limits<double>::infinity())), range);
    EXPECT_EQ(renders(), 0u);
    EXPECT_EQ(shown(detect(-0.0, 0.5)), "[]");
    EXPECT_EQ(renders(), 1u);
}

TEST_F(SceneChangesOverAWorker, AbortedRendersAreRetriedOtherFailuresAnswered) {
    shots_->cuts = {0.55};
    shots_->script = {Shots::Outcome::aborted, Shots::Outcome::aborted};
    const auto retried = detect(0, 1);
    ASSERT_TRUE(retried) << retried.error().to_json().dump();
    EXPECT_EQ(*retried, (std::vector<double>{0.6}));
    EXPECT_EQ(renders(), 3u);

    // Past the window an abort is an answer like any other failure.
    shots_->script = {Shots::Outcome::aborted};
    const auto late = detect(0, 1, 30, {std::chrono::milliseconds(1), std::chrono::seconds(0)});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().to_json().dump(),
              TavikError(error_kind::PlaybackError{"MLT scene frame render failed: " +
                                                   mlt::MltError::render_aborted().message()})
                  .to_json()
                  .dump());
    EXPECT_EQ(renders(), 4u);

    // A failure in the second batch ends the analysis there.
    shots_->script = {Shots::Outcome::frames, Shots::Outcome::failed};
    const auto failed = detect(0, 3);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_json().dump(),
              TavikError(error_kind::PlaybackError{"MLT scene frame render failed: invalid timeline: no video"})
                  .to_json()
                  .dump());
    EXPECT_EQ(renders(), 6u);
}

TEST_F(SceneChangesOverAWorker, TheCommandAnswersThroughTheDispatcher) {
    types::ProjectState project;
    project.media_items = {clip(25, 10)};
    const std::string id = project.media_items[0].id.to_string();
    auto state = state::app::AppState::create(std::move(project), 10);
    ipc::testing::FakeApp app;
    state::manage_project_sessions(app.managed(), std::make_shared<state::ProjectSessions>(state));
    app.managed().manage(sessions_);
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    const auto call = [&](const nlohmann::json& media, double in, double out, const nlohmann::json& params) {
        ipc::testing::Recorder recorder;
        const nlohmann::json args = {{"mediaId", media}, {"sourceIn", in}, {"sourceOut", out}, {"params", params}};
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("analyze_scene_changes", args, "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    };
    shots_->cuts = {2.05};
    EXPECT_EQ(call(id, 1, 3, {{"threshold", 5}}), "json:[2.1]");
    EXPECT_EQ(call(id, 1, 3, nullptr), "json:[2.1]");
    EXPECT_EQ(call(id, 1, 3, nlohmann::json::array()), "json:[2.1]");
    const std::string long_array = call(id, 1, 3, nlohmann::json::array({1}));
    EXPECT_NE(long_array.find("params"), std::string::npos) << long_array;
    EXPECT_FALSE(long_array.starts_with("json:")) << long_array;
    EXPECT_EQ(call("nope", 1, 3, nullptr).rfind("error:{\"code\":\"EditRejected\",\"details\":\"invalid media_id: ", 0),
              0u);
    const std::string unknown = utils::Uuid::v4().to_string();
    EXPECT_EQ(call(unknown, 1, 3, nullptr),
              "error:" + TavikError(error_kind::MediaNotFound{unknown, ""}).to_json().dump());
    EXPECT_EQ(call(id, -1, 3, nullptr),
              "error:" + TavikError::edit_rejected("scene detection range must be finite and non-negative").to_json().dump());
    EXPECT_EQ(call(id, 3, 3, nullptr), "json:[]");
}

}  // namespace
}  // namespace tavik::commands::scene_detect
