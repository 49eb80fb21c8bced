// Proxies on the real runtime from ffmpeg-made sources, checked by ffprobe:
// the probe check of proxy files, one decode into the main and tile proxies,
// the constant-rate
// H.264 of the fast profiles, anamorphic and silent sources, cancels before,
// during and after the render; then the seven commands through the
// dispatcher with their events, and the automatic and sync batches.

#include "proxy/transcode.hpp"
#include "proxy/validation.hpp"
#include "media/probe.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "proxy/auto.hpp"
#include "commands/proxy/proxy_commands.hpp"
#include "commands/proxy/jobs.hpp"
#include "proxy/sync.hpp"
#include "ipc/dispatch.hpp"
#include "media_catalog/proxy.hpp"
#include "media_catalog/proxy_identity.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/mlt_engine/media_worker_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/timeline/export/multi.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::commands::proxy {
namespace {

namespace fs = std::filesystem;
namespace mp = mlt_engine::proxy;
using P = types::ProxyProfile;
using mlt_engine::testing::eventually;

types::MediaItem media(const std::string& name, const std::string& arguments) {
    const fs::path file = mlt::test::make_media(name, arguments);
    auto item = test::probe_media_item(file);
    EXPECT_TRUE(item) << name;
    return item.value_or(types::MediaItem{});
}

// "codec_name=h264" lines of one stream, as a map.
std::map<std::string, std::string> stream(const fs::path& file, const std::string& selector,
                                          const std::string& entries) {
    std::map<std::string, std::string> out;
    std::istringstream lines(
        mlt::test::ffprobe(file, "-select_streams " + selector + " -show_entries stream=" + entries +
                                     " -of default=noprint_wrappers=1"));
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Every window's events; a hook may act on each one as it is sent.
class HookedApp : public ipc::testing::FakeApp {
public:
    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        FakeApp::emit_all(event, payload);
        std::function<void(std::string_view, const nlohmann::json&)> hook;
        {
            std::lock_guard held(mutex_);
            hook = hook_;
        }
        if (hook) hook(event, payload);
    }
    void set_hook(std::function<void(std::string_view, const nlohmann::json&)> hook) {
        std::lock_guard held(mutex_);
        hook_ = std::move(hook);
    }
    std::vector<nlohmann::json> payloads(std::string_view event) const {
        std::vector<nlohmann::json> out;
        for (const auto& e : emitted()) {
            if (e.event == event) out.push_back(e.payload);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::function<void(std::string_view, const nlohmann::json&)> hook_;
};

// A source item that claims the facts given, for checking a proxy file.
types::MediaItem claimed(std::uint32_t width, std::uint32_t height, double fps, double duration, bool audio) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.media_info.width = width;
    item.media_info.height = height;
    item.media_info.fps = fps;
    item.media_info.duration = duration;
    item.media_info.has_audio = audio;
    return item;
}

TEST(ValidateProxy, ProbesTheFileAgainstWhatTheItemNeeds) {
    const auto& runtime = mlt::test::real_runtime();
    // A 480x270 24 fps proxy of two seconds with sound, and a silent 25 fps one.
    const fs::path good = mlt::test::make_media(
        "validate_good.mp4",
        "-f lavfi -i testsrc2=size=480x270:rate=24:duration=2 -f lavfi -i sine=duration=2 -shortest "
        "-pix_fmt yuv420p -c:v libx264 -c:a aac");
    const fs::path at25 = mlt::test::make_media(
        "validate_25.mp4", "-f lavfi -i testsrc2=size=480x270:rate=25:duration=2 -pix_fmt yuv420p -c:v libx264");
    const fs::path anamorphic = mlt::test::make_media(
        "validate_par.mp4",
        "-f lavfi -i testsrc2=size=480x270:rate=24:duration=2 -vf setsar=4/3 -pix_fmt yuv420p -c:v libx264");
    const std::string dash = "proxy validation failed \u2014 ";
    // The file with sound may run a little past two seconds (the audio
    // codec's priming): the messages carry the duration the probe saw.
    const auto probed = media::probe_media_with_metadata_at(runtime, good);
    ASSERT_TRUE(probed) << probed.error().to_string();
    const std::string good_duration = fmt::format("{:.3f}", probed->media_info.duration);
    const struct {
        fs::path file;
        types::MediaItem item;
        std::uint32_t width, height;
        std::string error;  // empty: valid
    } cases[] = {
        {good, claimed(1920, 1080, 29.97, 2.0, true), 480, 270, ""},
        {good, claimed(1920, 1080, 29.97, 2.09, true), 480, 270, ""},  // within 0.1 s at 24 fps
        {good, claimed(1920, 1080, 29.97, 1.0, true), 480, 270,
         dash + "duration " + good_duration + "s differs from source 1.000s"},
        {good, claimed(1920, 1080, 29.97, 2.0, true), 480, 272,
         dash + "got 480x270 PAR 1.0000 at 24.000 fps (duration " + good_duration +
             "s, audio true), expected 480x272 PAR 1 at 24.000 fps (audio true)"},
        {at25, claimed(1920, 1080, 29.97, 2.0, true), 480, 270,
         dash + "got 480x270 PAR 1.0000 at 25.000 fps (duration 2.000s, audio false), expected 480x270 PAR 1 at "
                "24.000 fps (audio true)"},
        {at25, claimed(1920, 1080, 25, 2.0, false), 480, 270,
         dash + "got 480x270 PAR 1.0000 at 25.000 fps (duration 2.000s, audio false), expected 480x270 PAR 1 at "
                "24.000 fps (audio false)"},
        {anamorphic, claimed(1920, 1080, 24, 2.0, false), 480, 270,
         dash + "got 480x270 PAR 1.3333 at 24.000 fps (duration 2.000s, audio false), expected 480x270 PAR 1 at "
                "24.000 fps (audio false)"},
    };
    for (const auto& c : cases) {
        const auto valid = validate_proxy_for_dimensions(runtime, c.file, c.item, P::Balanced, c.width, c.height);
        if (c.error.empty()) {
            EXPECT_TRUE(valid) << c.file << ": " << valid.error().to_string();
        } else {
            ASSERT_FALSE(valid) << c.file;
            EXPECT_EQ(valid.error().to_string(), "Edit rejected: " + c.error);
        }
    }
    // The 25 fps file is a valid quality proxy of a 25 fps silent source.
    EXPECT_TRUE(validate_proxy_for_dimensions(runtime, at25, claimed(960, 540, 25, 2.0, false), P::Quality, 480, 270));
    // A silent source accepts a proxy with sound; a missing file is a probe error.
    EXPECT_TRUE(validate_proxy_for_dimensions(runtime, good, claimed(960, 540, 24, 2.0, false), P::Balanced, 480, 270));
    const auto missing = validate_proxy_for_dimensions(runtime, mlt::test::media_dir() / "none.mp4",
                                                       claimed(960, 540, 24, 2.0, false), P::Balanced, 480, 270);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("Edit rejected: " + dash + "probe error: "))
        << missing.error().to_string();
}

class ProxyRender : public ::testing::Test {
protected:
    void start(std::vector<types::MediaItem> items, P profile) {
        // The start-up step that names where multi-target exports keep their
        // profile files.
        const fs::path profiles = home_.path() / "runtime" / "export-profiles";
        fs::create_directories(profiles);
        fs::permissions(profiles, fs::perms::owner_all);
        mlt::timeline::set_export_profile_folder(profiles);
        types::ProjectState project;
        project.media_items = std::move(items);
        project.project_settings.proxy_profile = profile;
        state_ = state::app::AppState::create(std::move(project), 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        runtime_ = std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime());
        app_.managed().manage(runtime_);
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    std::string call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    nlohmann::json ok(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        const std::string answer = call(command, args);
        EXPECT_TRUE(answer.starts_with("json:")) << command << ": " << answer;
        return answer.starts_with("json:") ? nlohmann::json::parse(answer.substr(5)) : nlohmann::json();
    }
    fs::path cache_dir() const { return fs::path(std::getenv("XDG_CACHE_HOME")) / "tavik" / "proxies-v1"; }
    std::vector<std::string> cache_files() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(cache_dir(), error)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    types::MediaItem project_item(std::size_t index) {
        return runtime::block_on([](state::app::AppState& s, std::size_t i) -> runtime::Task<types::MediaItem> {
            auto project = co_await s.project.project.read();
            co_return project->media_items.at(i);
        }(*state_, index));
    }
    // Transcodes `item` as the one item of a job of this window.
    Result<void> transcode(const types::MediaItem& item, P profile, const fs::path& main, bool cancel_first = false) {
        fs::create_directories(main.parent_path());
        auto job = begin_proxy_job(*state_, &app_, 1);
        EXPECT_TRUE(job);
        if (cancel_first) cancel_active_proxy_job(*state_);
        ProgressContext context{&app_, *job, 0, 1, 0.0F, 1.0F, profile};
        auto made = runtime::block_on(
            transcode_proxy_set(main, item, transcode_services(*state_, runtime_), false, std::move(context)));
        job->finish(&app_);
        return made;
    }

    test::ScratchDir home_{"proxy-home"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (home_.path() / "cache").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (home_.path() / "data").string()};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<mlt::MltRuntime> runtime_;
    HookedApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ProxyRender, QualityWritesTheProxyAndItsTileFromOneDecode) {
    const types::MediaItem uhd = media(
        "proxy_uhd.mov",
        "-f lavfi -i testsrc2=size=3840x2160:rate=30000/1001:duration=1 -f lavfi -i sine=duration=1 -shortest "
        "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac");
    start({uhd}, P::Quality);
    const fs::path main = cache_dir() / "uhd.avi";
    auto made = transcode(uhd, P::Quality, main);
    ASSERT_TRUE(made) << made.error().to_string();

    const auto video = stream(main, "v:0", "codec_name,width,height,r_frame_rate");
    EXPECT_EQ(video.at("codec_name"), "mjpeg");
    EXPECT_EQ(video.at("width"), "1920");
    EXPECT_EQ(video.at("height"), "1080");
    EXPECT_EQ(video.at("r_frame_rate"), "30000/1001");
    EXPECT_EQ(stream(main, "a:0", "codec_name").at("codec_name"), "pcm_s16le");
    const fs::path tile = cache_dir() / "uhd.tile-640x360-v1.avi";
    const auto small = stream(tile, "v:0", "codec_name,width,height");
    EXPECT_EQ(small.at("width"), "640");
    EXPECT_EQ(small.at("height"), "360");
    EXPECT_EQ(cache_files(), (std::vector<std::string>{"uhd.avi", "uhd.tile-640x360-v1.avi"}));  // no staging left
    // Progress reached the page while rendering, below the item's end.
    bool rendering = false;
    for (const auto& s : app_.payloads(PROXY_GENERATION_STATUS_EVENT)) {
        const double p = s["progress"];
        rendering |= p > 0.0 && p <= 0.95 && s["running"] == true;
    }
    EXPECT_TRUE(rendering);
}

TEST_F(ProxyRender, FastProfilesAreConstantRateH264At24) {
    const types::MediaItem hd = media(
        "proxy_hd.mp4",
        "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001:duration=2 -f lavfi -i sine=duration=2 -shortest "
        "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac");
    start({hd}, P::Balanced);
    const fs::path main = cache_dir() / "hd.mp4";
    auto made = transcode(hd, P::Balanced, main);
    ASSERT_TRUE(made) << made.error().to_string();
    const auto video = stream(main, "v:0", "codec_name,profile,width,height,r_frame_rate,bit_rate,sample_aspect_ratio");
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(video.at("profile"), "High");
    EXPECT_EQ(video.at("width"), "480");
    EXPECT_EQ(video.at("height"), "270");
    EXPECT_EQ(video.at("r_frame_rate"), "24/1");
    EXPECT_NEAR(std::stod(video.at("bit_rate")), 3000000.0, 300000.0);
    const auto audio = stream(main, "a:0", "codec_name");
    EXPECT_EQ(audio.at("codec_name"), "aac");
    EXPECT_EQ(mlt::test::ffprobe(main, "-show_entries format_tags=comment -of default=nw=1:nk=1"),
              "Tavik MLT Proxy v4");
    EXPECT_EQ(cache_files(), std::vector<std::string>{"hd.mp4"});  // never a tile for the fast profiles
}

TEST_F(ProxyRender, AnamorphicSilentSourceGetsSquarePixelsAndNoSound) {
    const types::MediaItem par = media(
        "proxy_par.mp4",
        "-f lavfi -i testsrc2=size=1440x1080:rate=25:duration=1 -vf setsar=4/3 -pix_fmt yuv420p -c:v libx264 "
        "-preset ultrafast");
    ASSERT_NEAR(par.media_info.pixel_aspect_ratio, 4.0 / 3.0, 1e-6);
    start({par}, P::Performance);
    const fs::path main = cache_dir() / "par.mp4";
    auto made = transcode(par, P::Performance, main);
    ASSERT_TRUE(made) << made.error().to_string();
    const auto video = stream(main, "v:0", "width,height,sample_aspect_ratio");
    EXPECT_EQ(video.at("width"), "240");  // 1440 x 4/3 = 1920 square pixels, / 8
    EXPECT_EQ(video.at("height"), "134");
    EXPECT_TRUE(video.at("sample_aspect_ratio") == "1:1" || video.at("sample_aspect_ratio") == "N/A")
        << video.at("sample_aspect_ratio");
    EXPECT_EQ(mlt::test::ffprobe(main, "-select_streams a -show_entries stream=index -of csv=p=0"), "");
}

TEST_F(ProxyRender, ACancelBeforeDuringOrAfterTheRenderLeavesNothing) {
    const types::MediaItem clip = media(
        "proxy_cancel.mp4",
        "-f lavfi -i testsrc2=size=640x360:rate=25:duration=2 -f lavfi -i sine=duration=2 -shortest "
        "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac");
    start({clip}, P::Performance);
    // Cancelled at the first progress above `above` (or before the call); the
    // render reports at most 0.999 x 0.95 while it runs and 0.95 once stopped.
    const struct {
        const char* name;
        bool before;
        double above;
    } cases[] = {{"before", true, 0}, {"during", false, 0.0}, {"after the render", false, 0.9495}};
    for (const auto& c : cases) {
        app_.set_hook([this, &c](std::string_view event, const nlohmann::json& payload) {
            if (event != PROXY_GENERATION_STATUS_EVENT || payload["running"] != true) return;
            const double p = payload["progress"];
            if (p > c.above) cancel_active_proxy_job(*state_);
        });
        auto made = transcode(clip, P::Performance, cache_dir() / "cancel.mp4", c.before);
        app_.set_hook(nullptr);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error().to_string(), "Proxy generation cancelled") << c.name;
        EXPECT_TRUE(cache_files().empty()) << c.name;
    }
}

TEST_F(ProxyRender, CommandsMakeReportAndReuseProxies) {
    types::MediaItem clip = media(
        "proxy_cmd.mp4",
        "-f lavfi -i testsrc2=size=640x360:rate=25:duration=1 -f lavfi -i sine=duration=1 -shortest "
        "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac");
    types::MediaItem offline = clip;
    offline.id = utils::Uuid::v4();
    offline.is_offline = true;
    start({clip, offline}, P::Performance);

    EXPECT_EQ(call("create_proxy", {{"mediaId", "nope"}}).rfind("error:{\"code\":\"EditRejected\",\"details\":"
                                                                "\"invalid media_id: ", 0),
              0u);
    const std::string unknown = utils::Uuid::v4().to_string();
    EXPECT_EQ(call("create_proxy", {{"mediaId", unknown}}).rfind("error:{\"code\":\"MediaNotFound\"", 0), 0u);
    EXPECT_EQ(call("create_proxy", {{"mediaId", offline.id.to_string()}}),
              "error:{\"code\":\"EditRejected\",\"details\":\"cannot create proxy for offline media\"}");

    EXPECT_EQ(ok("get_proxy_status")[0], nlohmann::json({{"media_id", clip.id.to_string()},
                                                          {"has_proxy", false},
                                                          {"proxy_path", nullptr},
                                                          {"is_stale", false}}));
    const std::string made = call("create_proxy", {{"mediaId", clip.id.to_string()}});
    const fs::path expected = *mp::proxy_path_for(cache_dir(), clip, P::Performance);
    EXPECT_EQ(made, "json:" + nlohmann::json(expected.string()).dump());
    const auto jobs = app_.payloads(PROXY_GENERATION_STATUS_EVENT);
    ASSERT_GE(jobs.size(), 3u);
    EXPECT_EQ(jobs.back()["running"], false);
    EXPECT_EQ(jobs.back()["completed"], 1);
    EXPECT_EQ(jobs.back()["progress"], 1.0);
    EXPECT_EQ(project_item(0).proxy_path, expected.string());
    EXPECT_EQ(project_item(0).proxy_profile, P::Performance);

    const nlohmann::json status = ok("get_proxy_status");
    EXPECT_EQ(status[0]["has_proxy"], true);
    EXPECT_EQ(status[0]["is_stale"], false);
    EXPECT_EQ(status[0]["proxy_path"], expected.string());

    // A current proxy is reused at once, without a job.
    const std::size_t sent = app_.emitted().size();
    EXPECT_EQ(call("create_proxy", {{"mediaId", clip.id.to_string()}}), made);
    EXPECT_EQ(ok("create_all_proxies"), nlohmann::json::array());
    EXPECT_EQ(app_.emitted().size(), sent);

    // Proxy mode flips per window and moves the sequence version each time.
    EXPECT_EQ(ok("get_proxy_mode"), false);
    const std::uint64_t version = state_->cache.sequence_version();
    EXPECT_EQ(ok("toggle_proxy_mode"), true);
    EXPECT_EQ(ok("toggle_proxy_mode"), false);
    EXPECT_EQ(state_->cache.sequence_version(), version + 2);

    // A deleted proxy file is stale and no longer a proxy.
    fs::remove(expected);
    EXPECT_EQ(ok("get_proxy_status")[0], nlohmann::json({{"media_id", clip.id.to_string()},
                                                          {"has_proxy", false},
                                                          {"proxy_path", nullptr},
                                                          {"is_stale", true}}));
    // create_all_proxies makes it again; the offline item is never a candidate.
    const nlohmann::json all = ok("create_all_proxies");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], nlohmann::json({{"media_id", clip.id.to_string()},
                                      {"success", true},
                                      {"proxy_path", expected.string()},
                                      {"error", nullptr}}));
    EXPECT_TRUE(fs::is_regular_file(expected));
}

TEST_F(ProxyRender, TheGateAdmitsOneBatchPerWindow) {
    types::MediaItem clip = media("proxy_gate.mp4",
                                  "-f lavfi -i testsrc2=size=640x360:rate=25:duration=1 -pix_fmt yuv420p -c:v libx264");
    start({clip}, P::Performance);
    auto held = state_->render.proxy_gate.try_lock();
    ASSERT_TRUE(held.owns_lock());
    const std::string busy = "error:{\"code\":\"EditRejected\",\"details\":\"proxy generation is already running\"}";
    EXPECT_EQ(call("create_all_proxies"), busy);
    EXPECT_EQ(call("create_proxy", {{"mediaId", clip.id.to_string()}}), busy);
    // An automatic batch skips; a sync batch does not run and may run later.
    runtime::block_on(run_auto_proxy_batch(&app_, state_, {clip.id}));
    EXPECT_TRUE(app_.payloads(PROXY_STATUS_EVENT).empty());
    EXPECT_FALSE(runtime::block_on(run_batch(&app_, state_, {clip.id})));
}

TEST_F(ProxyRender, TheAutomaticBatchSweepsOrphansAndReportsEachItem) {
    types::MediaItem clip = media(
        "proxy_auto.mp4",
        "-f lavfi -i testsrc2=size=640x360:rate=25:duration=1 -pix_fmt yuv420p -c:v libx264 -preset ultrafast");
    start({clip}, P::Performance);
    fs::create_directories(cache_dir());
    const std::string orphan = "k.0123456789abcdef0123456789abcdef.tmp.mp4";
    std::ofstream(cache_dir() / orphan) << "half";
    std::ofstream(cache_dir() / "other.mp4") << "kept";

    runtime::block_on(run_auto_proxy_batch(&app_, state_, {clip.id, utils::Uuid::v4()}));
    const fs::path expected = *mp::proxy_path_for(cache_dir(), clip, P::Performance);
    EXPECT_FALSE(fs::exists(cache_dir() / orphan));
    EXPECT_TRUE(fs::exists(cache_dir() / "other.mp4"));
    const auto statuses = app_.payloads(PROXY_STATUS_EVENT);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], nlohmann::json({{"media_id", clip.id.to_string()},
                                           {"status", "ready"},
                                           {"proxy_path", expected.string()}}));
    EXPECT_EQ(project_item(0).proxy_path, expected.string());

    // Queued again, every item already has its proxy: no job begins.
    const std::size_t jobs = app_.payloads(PROXY_GENERATION_STATUS_EVENT).size();
    runtime::block_on(run_auto_proxy_batch(&app_, state_, {clip.id}));
    EXPECT_EQ(app_.payloads(PROXY_GENERATION_STATUS_EVENT).size(), jobs);
}

TEST_F(ProxyRender, SyncProxiesAreMadeOnceAndSettle) {
    types::MediaItem clip = media(
        "proxy_sync.mp4",
        "-f lavfi -i testsrc2=size=640x360:rate=25:duration=1 -pix_fmt yuv420p -c:v libx264 -preset ultrafast");
    types::MediaItem offline = clip;
    offline.id = utils::Uuid::v4();
    offline.is_offline = true;
    start({clip, offline}, P::Quality);
    EXPECT_FALSE(sync_proxy_settled(clip.id));
    spawn_sync_proxy_generation(&app_, state_, {clip.id, offline.id});
    ASSERT_TRUE(eventually([&] { return sync_proxy_settled(clip.id) && sync_proxy_settled(offline.id); }));
    // Balanced whatever the project's profile; the item itself is not changed.
    const fs::path balanced = *mp::proxy_path_for(cache_dir(), clip, P::Balanced);
    EXPECT_TRUE(fs::is_regular_file(balanced));
    EXPECT_EQ(project_item(0).proxy_path, std::nullopt);
    const std::size_t events = app_.emitted().size();
    spawn_sync_proxy_generation(&app_, state_, {clip.id});  // attempted already: nothing runs
    EXPECT_EQ(app_.emitted().size(), events);
}

}  // namespace
}  // namespace tavik::commands::proxy
