// The Source monitor's commands as the page calls them, through the
// dispatcher: geometry at full resolution, clearing, scrubs of media items
// (superseded ones never painted) and of HTML graphics (a dimmed thumbnail
// first, then "source-graphic-ready"), and playback on the native loop
// against a scripted Source render session.
//
// The playback loop is the process's one loop and keeps the first
// application handle it was started with, as the application has only one:
// every test here shares one world that is never torn down. The idle status
// and a graphic's first scrub hold once per process (CTest runs each test
// in a process of its own).

#include "commands/metal_preview/source.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "../monitor_fixture.hpp"
#include "mlt_engine/session/source_session.hpp"
#include "state/project_sessions.hpp"
#include "support/fake_html_engine.hpp"
#include "support/scratch_dir.hpp"
#include "utils/png_write.hpp"

namespace tavik::commands::metal_preview::source {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace ms = mlt_engine::session;

// The Source render session's worker, scripted: frames are 4 × 2 pixels of
// one grey value (the time × 10), a render at `hold_at` waits for the test.
struct ScriptedSource {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ensured;
    std::optional<double> hold_at;
    bool holding = false;
    bool fail_renders = false;
    int renders = 0;
    std::vector<double> starts;
    std::vector<std::string> stops;

    static mlt::timeline::BgraFrame frame(double seconds) {
        mlt::timeline::BgraFrame f;
        f.width = 4;
        f.height = 2;
        f.stride = 16;
        f.bytes.buffer().assign(32, static_cast<std::uint8_t>(seconds * 10));
        return f;
    }

    void serve(ms::SourceWorkerContext context) {
        namespace sr = ms::source_request;
        for (;;) {
            auto next = context.requests.receive();
            auto* request = std::get_if<ms::SourceRequest>(&next);
            if (request == nullptr) return;
            if (auto* ensure = std::get_if<sr::Ensure>(request)) {
                std::lock_guard lock(mutex);
                ensured.push_back(ensure->media.file_path);
                ensure->reply.send(ms::MltSourceGraphStatus{});
            } else if (auto* render = std::get_if<sr::RenderFrameAtSeconds>(request)) {
                std::unique_lock lock(mutex);
                ++renders;
                if (hold_at && *hold_at == render->seconds) {
                    holding = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return !hold_at; });
                    holding = false;
                }
                if (fail_renders) {
                    render->reply.send(std::unexpected(ms::MltSourceSessionError(
                        ms::MediaWorker::Source, ms::media_worker_error::SourceNotCompiled{render->path})));
                } else {
                    render->reply.send(frame(render->seconds));
                }
            } else if (auto* start = std::get_if<sr::StartPlayback>(request)) {
                std::lock_guard lock(mutex);
                starts.push_back(start->seconds);
                start->reply.send(start->seconds);
            } else if (auto* pull = std::get_if<sr::PullPlayback>(request)) {
                ms::MltSourcePlaybackPull state;
                state.frame = frame(0.7);
                state.sample.levels = mlt::timeline::audio_meter::AudioLevels{-6, -7, -20, -21};
                state.sample.position_seconds = 0.75;
                state.sample.end_seconds = 4;
                state.sample.position = 0.75;
                pull->reply.send(std::move(state));
            } else if (auto* stop = std::get_if<sr::StopPlayback>(request)) {
                std::lock_guard lock(mutex);
                stops.push_back(stop->path);
                stop->reply.send(std::optional<double>(1.5));
            }
        }
    }
    void release() {
        std::lock_guard lock(mutex);
        hold_at.reset();
        changed.notify_all();
    }
};

const char* const kClip = "/media/source-test/clip.mov";

test::ScratchDir& scratch() {
    static test::ScratchDir dir("source-commands");
    return dir;
}

types::MediaItem item(std::string path, std::string codec = "h264") {
    types::MediaItem media;
    media.id = utils::Uuid::v4();
    media.file_path = std::move(path);
    media.media_info.codec_video = std::move(codec);
    media.media_info.width = 4;
    media.media_info.height = 2;
    return media;
}

struct SourceWorld {
    SourceWorld() {
        EXPECT_TRUE(register_commands(monitors.dispatcher));
        const auto folder = scratch().path();
        std::ofstream(folder / "card.html") << "<div data-composition-id=\"c\" data-width=\"8\" data-height=\"4\" "
                                               "data-fps=\"25\" data-duration=\"2\"></div>";
        std::vector<std::uint8_t> rgba(6 * 3 * 4, 150);
        EXPECT_TRUE(utils::png::write_rgba_file(folder / "card.png", rgba, 6, 3));
        graphic = (folder / "card.html").string();
        types::MediaItem card = item(graphic, "html-composition");
        card.thumbnail_path = (folder / "card.png").string();
        types::ProjectState project;
        project.media_items = {item(kClip), card, item((folder / "gone.html").string(), "html-composition")};
        state::manage_project_sessions(monitors.shell.managed(), std::make_shared<state::ProjectSessions>(
                                                                     state::app::AppState::create(project, 10)));
        mlt_engine::MltDiagnostics diagnostics;
        auto started = ms::MltSourceSessionManager::start_without_audio(
            diagnostics, [source = source](ms::SourceWorkerContext context) { source->serve(std::move(context)); });
        EXPECT_TRUE(started);
        monitors.shell.managed().manage(std::make_shared<ms::MltSourceSessionManager>(std::move(*started)));

        monitors.init();
        EXPECT_EQ(monitors.call("update_source_preview_bounds",
                                {{"bounds", testing::bounds_json(700, 0, 320, 180, 0.5)}, {"contentAspect", 1.5}}),
                  "json:null");
        monitors.shell.run_posted();
    }
    int source_frames() {
        auto view = monitors.source_view();
        return view ? view->frames_presented : -1;
    }

    testing::MonitorCommands monitors;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::string graphic;
};

// Shared by every test (see the file comment); never destroyed.
SourceWorld& world() {
    static auto* shared = new SourceWorld;
    return *shared;
}

std::string call(const std::string& command, json args) { return world().monitors.call(command, std::move(args)); }

TEST(SourceCommands, IdleStatusCapabilitiesAndRestart) {
    EXPECT_EQ(call("get_source_playback_status", json::object()),
              R"(json:{"timeSecs":0.0,"atEnd":false,"framesPresented":0,"nativeActive":false,"worstGapMs":0.0,)"
              R"("gapsOver100ms":0,"audioLevels":null})");
    EXPECT_EQ(call("get_source_playback_capabilities", json::object()),
              R"(json:{"backendOwnsAudio":true,"backendOwnsMeter":true})");
    EXPECT_EQ(call("restart_source_playback", {{"mediaPath", kClip}, {"timeSecs", 1.0}}), "json:false");
    EXPECT_NE(call("restart_source_playback", {{"mediaPath", kClip}}).find("timeSecs"), std::string::npos);
}

TEST(SourceCommands, GeometryIsAlwaysFullResolution) {
    SourceWorld& w = world();
    EXPECT_EQ(call("update_source_preview_frame", {{"bounds", testing::bounds_json(710, 5, 300, 170, 0.25)}}),
              "json:null");
    w.monitors.shell.run_posted();
    std::optional<preview::PreviewBounds> applied;
    w.monitors.state->with_inner([&](preview::MetalPreviewInner& inner) {
        if (inner.source) applied = inner.source->bounds;
    });
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->resolution_scale, 1.0);
    const std::string mistyped =
        call("update_source_preview_bounds", {{"bounds", testing::bounds_json(0, 0, 1, 1)}, {"contentAspect", "wide"}});
    EXPECT_NE(mistyped.find("contentAspect"), std::string::npos) << mistyped;
    EXPECT_EQ(call("clear_source_surface", json::object()), "json:null");
}

TEST(SourceCommands, ClearingBeforeTheSourceMonitorExistsPaintsNothing) {
    testing::MonitorCommands fresh;
    ASSERT_TRUE(register_commands(fresh.dispatcher));
    EXPECT_EQ(fresh.call("clear_source_surface", json::object()), "json:null");
    fresh.init();
    EXPECT_EQ(fresh.call("clear_source_surface", json::object()), "json:null");
}

TEST(SourceCommands, ScrubsPaintTheLatestRequestOnly) {
    SourceWorld& w = world();
    const int before = w.source_frames();
    EXPECT_EQ(call("source_metal_scrub", {{"mediaPath", kClip}, {"timeSecs", 0.5}}), "json:null");
    EXPECT_EQ(w.source_frames(), before + 1);
    EXPECT_GE(w.monitors.shell.posted_count(), 1u) << "the view is shown once it has painted";
    {
        std::lock_guard lock(w.source->mutex);
        EXPECT_EQ(w.source->ensured.back(), kClip);
    }

    // A scrub still rendering when a newer one arrives is never painted.
    {
        std::lock_guard lock(w.source->mutex);
        w.source->hold_at = 1.0;
    }
    auto older = w.monitors.start("source_metal_scrub", {{"mediaPath", kClip}, {"timeSecs", 1.0}, {"exact", true}});
    {
        std::unique_lock lock(w.source->mutex);
        ASSERT_TRUE(w.source->changed.wait_for(lock, 10s, [&] { return w.source->holding; }));
    }
    auto& scheduler = w.monitors.state->scheduler(preview::Monitor::Source);
    const std::uint64_t held = scheduler.latest_generation.load();
    auto newer = w.monitors.start("source_metal_scrub", {{"mediaPath", kClip}, {"timeSecs", 2.0}});
    for (int i = 0; i < 2000 && scheduler.latest_generation.load() == held; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GT(scheduler.latest_generation.load(), held);
    w.source->release();
    EXPECT_EQ(older.answer(), "json:null");
    EXPECT_EQ(newer.answer(), "json:null");
    EXPECT_EQ(w.source_frames(), before + 2);

    // Failures are PlaybackErrors; the unknown path fails after the request
    // entered, and no frame is painted.
    EXPECT_EQ(call("source_metal_scrub", {{"mediaPath", "/media/nope.mov"}, {"timeSecs", 1.0}}),
              R"(error:{"code":"PlaybackError","details":"source media is not in the project: /media/nope.mov"})");
    {
        std::lock_guard lock(w.source->mutex);
        w.source->fail_renders = true;
    }
    EXPECT_EQ(call("source_metal_scrub", {{"mediaPath", kClip}, {"timeSecs", 3.0}}),
              R"(error:{"code":"PlaybackError","details":"MLT source scrub failed: source graph is not compiled for )" +
                  std::string(kClip) + R"("})");
    {
        std::lock_guard lock(w.source->mutex);
        w.source->fail_renders = false;
    }
    EXPECT_EQ(w.source_frames(), before + 2);
    EXPECT_NE(call("source_metal_scrub", {{"mediaPath", kClip}}).find("timeSecs"), std::string::npos);
}

TEST(SourceCommands, AGraphicsFirstScrubShowsItsDimmedThumbnailThenTheFrame) {
    SourceWorld& w = world();
    test::FakeHtmlEngine engine({.width = 8, .height = 4});
    const int before = w.source_frames();
    EXPECT_EQ(call("source_metal_scrub", {{"mediaPath", w.graphic}, {"timeSecs", 0.4}}), "json:null");
    EXPECT_EQ(w.source_frames(), before + 2) << "the still, then the rendered frame";
    bool announced = false;
    for (const auto& e : w.monitors.shell.emitted()) {
        if (e.event == "source-graphic-ready") announced = e.payload == json(w.graphic);
    }
    EXPECT_TRUE(announced);
    EXPECT_EQ(call("source_metal_scrub", {{"mediaPath", w.graphic}, {"timeSecs", 0.8}}), "json:null");
    EXPECT_EQ(w.source_frames(), before + 3) << "no still once the graphic has been shown";
}

TEST(SourceCommands, PlaybackRunsOnTheNativeLoopUntilStopped) {
    SourceWorld& w = world();
    const auto status = [&] {
        return json::parse(call("get_source_playback_status", {{"loopStart", 0.0}, {"loopEnd", 3.0}}).substr(5));
    };
    // Frames presented count over the loop's whole life.
    const int earlier = status()["framesPresented"].get<int>();
    EXPECT_EQ(call("start_source_playback", {{"mediaPath", kClip}, {"timeSecs", 0.25}}), "json:true");
    {
        std::lock_guard lock(w.source->mutex);
        EXPECT_EQ(w.source->starts.back(), 0.25);
    }
    for (int i = 0; i < 2000 && status()["framesPresented"].get<int>() < earlier + 3; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    const json playing = status();
    EXPECT_TRUE(playing["nativeActive"].get<bool>());
    EXPECT_GE(playing["framesPresented"].get<int>(), earlier + 3);
    EXPECT_EQ(playing["audioLevels"],
              json::parse(R"({"leftPeakDb":-6,"rightPeakDb":-7,"leftRmsDb":-20,"rightRmsDb":-21})"));

    // The page may pull itself as well; the frame goes straight to the monitor.
    EXPECT_EQ(call("pull_source_playback_frame", {{"mediaPath", kClip}}),
              R"(json:{"timeSecs":0.75,"atEnd":false,"fresh":true,)"
              R"("audioLevels":{"leftPeakDb":-6.0,"rightPeakDb":-7.0,"leftRmsDb":-20.0,"rightRmsDb":-21.0}})");

    EXPECT_EQ(call("stop_source_playback", {{"mediaPath", kClip}}), "json:1.5");
    const json stopped = status();
    EXPECT_FALSE(stopped["nativeActive"].get<bool>());
    EXPECT_TRUE(stopped["audioLevels"].is_null());
    const int frames = stopped["framesPresented"].get<int>();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(status()["framesPresented"].get<int>(), frames) << "no frame after the stop";
}

TEST(SourceCommands, GraphicsPlayOnTheirClocks) {
    SourceWorld& w = world();
    test::FakeHtmlEngine engine({.width = 8, .height = 4});
    EXPECT_EQ(call("start_source_playback", {{"mediaPath", scratch().path().string() + "/gone.html"}, {"timeSecs", 0}}),
              R"(error:{"code":"PlaybackError","details":"the graphic could not be read to play it"})");
    // Past the end starts at 0.
    EXPECT_EQ(call("start_source_playback", {{"mediaPath", w.graphic}, {"timeSecs", 5.0}, {"resume", true}}),
              "json:true");
    const json status = json::parse(call("get_source_playback_status", json::object()).substr(5));
    EXPECT_LT(status["timeSecs"].get<double>(), 1.0);
    EXPECT_TRUE(status["nativeActive"].get<bool>());
    const json stopped = json::parse(call("stop_source_playback", {{"mediaPath", w.graphic}}).substr(5));
    EXPECT_LE(stopped.get<double>(), 2.0);
    EXPECT_EQ(call("start_source_playback", {{"mediaPath", "/media/nope.mov"}, {"timeSecs", 0}}),
              R"(error:{"code":"PlaybackError","details":"source media is not in the project: /media/nope.mov"})");
}

}  // namespace
}  // namespace tavik::commands::metal_preview::source
