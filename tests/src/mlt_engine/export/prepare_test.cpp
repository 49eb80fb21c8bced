// Preparing a queued export against a window's project: what it reads of the
// queue, the snapshot it takes, the refusals it answers, the stabiliser wait
// and the normalised output path it records only once the plan is built.

#include "mlt_engine/export/prepare.hpp"

#include <gtest/gtest.h>

#include "state/app/app_state.hpp"
#include "support/one_clip_sequence.hpp"

namespace tavik::mlt_engine::export_ {
namespace {

using types::export_::ExportSettings;

types::Sequence matte_sequence(const utils::Uuid& id) {
    types::Sequence s;
    s.id = id;
    s.name = "Matte";
    s.width = 64;
    s.height = 36;
    s.fps = 30;
    s.sample_rate = 48000;
    types::Track track;
    track.id = utils::Uuid::v4();
    track.name = "V1";
    types::clip::ColorMatteClip matte;
    matte.id = utils::Uuid::v4();
    matte.track_id = track.id;
    matte.timeline_in = types::Time{0, 1};
    matte.timeline_out = types::Time{1, 1};
    matte.color = "#336699";
    matte.opacity = types::Static<double>{1.0};
    track.clips.emplace_back(std::move(matte));
    s.tracks.push_back(std::move(track));
    return s;
}

ExportSettings settings() {
    ExportSettings s;
    s.width = 64;
    s.height = 36;
    s.fps = 30;
    s.crf = 23;
    s.audio_bitrate_kbps = 128;
    return s;
}

// The window's project, sharing the window's lifetime, as the export engine
// hands it over.
std::shared_ptr<runtime::RwLocked<types::ProjectState>> window_project(
    const std::shared_ptr<state::app::AppState>& state) {
    return {state, &state->project.project};
}

// The queue as a test holds it: one item, what was recorded and cancelled.
struct FakeQueue {
    std::optional<QueuedExport> item;
    std::vector<std::string> recorded;
    bool cancel = false;
    int validations = 0;

    struct Access final : QueueAccess {
        FakeQueue* queue;
        explicit Access(FakeQueue* q) : queue(q) {}
        runtime::Task<Result<void>> validate_window() const override {
            ++queue->validations;
            co_return Result<void>();
        }
        runtime::Task<std::optional<QueuedExport>> read_item() const override { co_return queue->item; }
        std::string sanitize_output_path(const QueuedExport& i) const override {
            return i.output_path + ".normalised.mp4";
        }
        runtime::Task<void> record_output_path(std::string path) const override {
            queue->recorded.push_back(std::move(path));
            co_return;
        }
        runtime::Task<bool> cancel_requested() const override { co_return queue->cancel; }
    };
    std::shared_ptr<const QueueAccess> access() { return std::make_shared<const Access>(this); }
};

class PrepareRenderPlan : public ::testing::Test {
protected:
    void SetUp() override {
        types::ProjectState project;
        project.sequences = {matte_sequence(sequence_id_)};
        state_ = state::app::AppState::create(std::move(project), 10);
        queue_.item = QueuedExport{"/videos/out", false, settings(), sequence_id_};
    }

    Result<PreparedRender> prepare(OriginalsAccess originals = {}) {
        PrepareInputs inputs{state_->project.lifecycle, window_project(state_), queue_.access(), {},
                             std::move(originals), nullptr, std::make_shared<std::atomic<bool>>(false)};
        return runtime::block_on(prepare_render_plan(std::move(inputs)));
    }

    void add_offline_media(const std::string& name) {
        runtime::block_on([](std::shared_ptr<state::app::AppState> s, std::string file) -> runtime::Task<void> {
            auto guard = co_await s->project.project.write();
            types::MediaItem item;
            item.id = utils::Uuid::v4();
            item.file_name = std::move(file);
            item.is_offline = true;
            guard->media_items.push_back(std::move(item));
        }(state_, name));
    }

    utils::Uuid sequence_id_ = utils::Uuid::v4();
    std::shared_ptr<state::app::AppState> state_;
    FakeQueue queue_;
};

TEST_F(PrepareRenderPlan, BuildsThePlanAndRecordsTheNormalisedPath) {
    queue_.item->overwrite = true;
    queue_.item->settings.subtitles.language = "fr";
    const auto prepared = prepare();
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    EXPECT_TRUE(prepared->overwrite);
    EXPECT_EQ(prepared->caption_language, "fr");
    EXPECT_EQ(prepared->plan.output_path, "/videos/out.normalised.mp4");
    EXPECT_EQ(prepared->plan.spec.profile.width, 64U);
    EXPECT_EQ(prepared->plan.options.video_codec, "libx264");
    EXPECT_EQ(queue_.recorded, (std::vector<std::string>{"/videos/out.normalised.mp4"}));
    EXPECT_EQ(queue_.validations, 1);
}

TEST_F(PrepareRenderPlan, RefusalsLeaveTheQueuedPathAlone) {
    const struct {
        const char* name;
        std::function<void(FakeQueue&)> change;
        std::string refusal;
    } cases[] = {
        {"item gone", [](FakeQueue& q) { q.item.reset(); }, "Internal error: Queue item not found"},
        {"invalid settings", [](FakeQueue& q) { q.item->settings.width = 63; },
         "Invalid export settings: Width must be a positive even number, got 63"},
        {"sequence gone", [](FakeQueue& q) { q.item->sequence_id = utils::Uuid::v4(); },
         "Internal error: Sequence not found"},
        {"unsupported settings", [](FakeQueue& q) { q.item->settings.color.view_transform = "film"; },
         "Invalid export settings: OCIO view transforms are not yet implemented"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queue_ = FakeQueue{};
        queue_.item = QueuedExport{"/videos/out", false, settings(), sequence_id_};
        c.change(queue_);
        const auto prepared = prepare();
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().to_string(), c.refusal);
        EXPECT_TRUE(queue_.recorded.empty());
    }
}

TEST_F(PrepareRenderPlan, ACompileFailureIsReportedAsSuch) {
    runtime::block_on([](std::shared_ptr<state::app::AppState> s) -> runtime::Task<void> {
        auto guard = co_await s->project.project.write();
        guard->sequences[0].tracks.clear();
    }(state_));
    const auto prepared = prepare();
    ASSERT_FALSE(prepared);
    EXPECT_TRUE(prepared.error().to_string().starts_with("Internal error: MLT export compile failed: "))
        << prepared.error().to_string();
    EXPECT_TRUE(queue_.recorded.empty());
}

TEST_F(PrepareRenderPlan, OfflineOriginalsAreFetchedUnlessProxiesAreUsed) {
    add_offline_media("a.mov");
    add_offline_media("b.mov");
    std::vector<std::vector<std::string>> asked;
    OriginalsAccess originals;
    originals.ensure = [&asked](std::vector<std::pair<utils::Uuid, std::string>> offline) -> runtime::Task<Result<void>> {
        std::vector<std::string> names;
        for (const auto& [id, name] : offline) names.push_back(name);
        asked.push_back(std::move(names));
        co_return Result<void>();
    };
    ASSERT_TRUE(prepare(originals));
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"a.mov", "b.mov"}}));

    queue_.item->settings.scaling.use_proxy = true;
    ASSERT_TRUE(prepare(originals));
    EXPECT_EQ(asked.size(), 1U) << "with proxies in use no original is asked for";

    queue_.item->settings.scaling.use_proxy = false;
    originals.ensure = [](std::vector<std::pair<utils::Uuid, std::string>>) -> runtime::Task<Result<void>> {
        co_return std::unexpected(TavikError::io("the original of b.mov is not on the server yet"));
    };
    const auto refused = prepare(originals);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "IO error: the original of b.mov is not on the server yet");
    EXPECT_EQ(queue_.recorded.size(), 2U) << "the failed preparation records no path";
}

// A stabilised clip whose analysis the coordinator makes ready on request.
class PrepareStabilisedRender : public ::testing::Test {
protected:
    void SetUp() override {
        types::MediaItem media;
        media.id = utils::Uuid::v4();
        media.file_path = "/media/shaky.mov";
        media.file_name = "shaky.mov";
        media.media_info.width = 64;
        media.media_info.height = 36;
        media.media_info.fps = 30;
        media.media_info.duration = 1;
        media.media_info.codec_video = "h264";
        types::Sequence sequence = test::one_clip_sequence({.media = media.id, .width = 64, .height = 36, .fps = 30});
        types::VideoEffect stabiliser;
        stabiliser.id = utils::Uuid::v4();
        stabiliser.params = types::effect_kind::WarpStabilizer{40, 2};
        sequence.tracks[0].clips[0].get_if<types::clip::Clip>()->effects.push_back(stabiliser);
        types::ProjectState project;
        project.sequences = {sequence};
        project.media_items = {media};
        state_ = state::app::AppState::create(std::move(project), 10);
        queue_.item = QueuedExport{"/videos/steady.mp4", false, settings(), sequence.id};
    }

    // Makes each requested analysis ready at once.
    struct Coordinator final : WarpAnalysisAccess {
        PrepareStabilisedRender* test;
        explicit Coordinator(PrepareStabilisedRender* t) : test(t) {}
        warp_stabilizer::WarpStabilizerAnalysisRegistry registry_snapshot() const override {
            ++test->snapshots_;
            return test->ready_;
        }
        std::expected<void, std::string> request(const warp_stabilizer::WarpStabilizerAnalysisRequest& r) const override {
            if (test->refusal_) return std::unexpected(*test->refusal_);
            test->requests_.push_back(r);
            const auto bytes = std::make_shared<const std::vector<std::byte>>(16, std::byte{7});
            test->ready_.insert_ready(r, mlt::timeline::WarpStabilizerTable{0, 30, bytes});
            return {};
        }
        std::optional<WarpAnalysisStatus> status(const warp_stabilizer::WarpStabilizerAnalysisRequest&) const override {
            return WarpAnalysisStatus{WarpAnalysisState::Ready, ""};
        }
        void cancel(const warp_stabilizer::WarpStabilizerAnalysisRequest&) const override {}
        void reconcile_sequences(const std::vector<types::Sequence>& sequences) const override {
            test->reconciled_ = sequences.size();
        }
    };
    std::shared_ptr<const WarpAnalysisAccess> coordinator() { return std::make_shared<const Coordinator>(this); }

    Result<PreparedRender> prepare() {
        PrepareInputs inputs{state_->project.lifecycle, window_project(state_), queue_.access(), coordinator(),
                             {}, nullptr, std::make_shared<std::atomic<bool>>(false)};
        return runtime::block_on(prepare_render_plan(std::move(inputs)));
    }

    std::shared_ptr<state::app::AppState> state_;
    FakeQueue queue_;
    warp_stabilizer::WarpStabilizerAnalysisRegistry ready_;
    std::vector<warp_stabilizer::WarpStabilizerAnalysisRequest> requests_;
    std::optional<std::string> refusal_;
    int snapshots_ = 0;
    std::size_t reconciled_ = 0;
};

TEST_F(PrepareStabilisedRender, RequestsTheMissingAnalysisAndBuildsAgainOnceReady) {
    const auto prepared = prepare();
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    EXPECT_EQ(requests_.size(), 1U);
    EXPECT_EQ(snapshots_, 2) << "one build before the analysis, one after";
    EXPECT_EQ(reconciled_, 2U) << "the project's sequence and the exported copy";
    EXPECT_EQ(queue_.recorded.size(), 1U);
}

TEST_F(PrepareStabilisedRender, TheCoordinatorsRefusalEndsThePreparation) {
    refusal_ = "the Dozu Zivedideru analysis worker stopped unexpectedly";
    const auto prepared = prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().to_string(), "Internal error: the Dozu Zivedideru analysis worker stopped unexpectedly");
    EXPECT_TRUE(queue_.recorded.empty());
}

// The coordinator as a test scripts it: the states one request goes through.
struct ScriptedAnalysis {
    std::vector<std::optional<WarpAnalysisStatus>> states;
    std::size_t polls = 0;
    int cancels = 0;

    struct Access final : WarpAnalysisAccess {
        ScriptedAnalysis* analysis;
        explicit Access(ScriptedAnalysis* a) : analysis(a) {}
        warp_stabilizer::WarpStabilizerAnalysisRegistry registry_snapshot() const override { return {}; }
        std::expected<void, std::string> request(const warp_stabilizer::WarpStabilizerAnalysisRequest&) const override {
            return {};
        }
        std::optional<WarpAnalysisStatus> status(const warp_stabilizer::WarpStabilizerAnalysisRequest&) const override {
            const auto s = analysis->states.at(std::min(analysis->polls, analysis->states.size() - 1));
            ++analysis->polls;
            return s;
        }
        void cancel(const warp_stabilizer::WarpStabilizerAnalysisRequest&) const override { ++analysis->cancels; }
        void reconcile_sequences(const std::vector<types::Sequence>&) const override {}
    };
    std::shared_ptr<const WarpAnalysisAccess> access() { return std::make_shared<const Access>(this); }
};

TEST(WaitForWarpAnalysis, PollsUntilTheAnalysisEnds) {
    using S = WarpAnalysisState;
    const warp_stabilizer::WarpStabilizerAnalysisRequest request{};
    const struct {
        const char* name;
        std::vector<std::optional<WarpAnalysisStatus>> states;
        std::optional<std::string> refusal;
    } cases[] = {
        {"ready after queued and analysing",
         {WarpAnalysisStatus{S::Queued, ""}, WarpAnalysisStatus{S::Analyzing, ""}, WarpAnalysisStatus{S::Ready, ""}},
         std::nullopt},
        {"failed", {WarpAnalysisStatus{S::Analyzing, ""}, WarpAnalysisStatus{S::Failed, "shaky"}},
         "Internal error: Dozu Zivedideru analysis failed: shaky"},
        {"cancelled", {WarpAnalysisStatus{S::Cancelled, ""}},
         "Internal error: Dozu Zivedideru analysis was cancelled before export"},
        {"vanished", {std::nullopt}, "Internal error: Dozu Zivedideru analysis state disappeared before export"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnalysis analysis{c.states};
        FakeQueue queue;
        const auto warp = analysis.access();
        const auto access = queue.access();
        const auto waited = runtime::block_on(wait_for_warp_analysis(*warp, *access, request));
        if (c.refusal) {
            ASSERT_FALSE(waited);
            EXPECT_EQ(waited.error().to_string(), *c.refusal);
        } else {
            EXPECT_TRUE(waited);
            EXPECT_EQ(analysis.polls, 3U);
        }
        EXPECT_EQ(analysis.cancels, 0);
    }
}

TEST(WaitForWarpAnalysis, AQueueCancellationCancelsTheAnalysis) {
    ScriptedAnalysis analysis{{WarpAnalysisStatus{WarpAnalysisState::Analyzing, ""}}};
    FakeQueue queue;
    queue.cancel = true;
    const auto warp = analysis.access();
    const auto access = queue.access();
    const auto waited = runtime::block_on(wait_for_warp_analysis(*warp, *access, {}));
    ASSERT_FALSE(waited);
    EXPECT_NE(waited.error().as<error_kind::ExportCancelled>(), nullptr);
    EXPECT_EQ(analysis.cancels, 1);
    EXPECT_EQ(analysis.polls, 0U);
}

}  // namespace
}  // namespace tavik::mlt_engine::export_
