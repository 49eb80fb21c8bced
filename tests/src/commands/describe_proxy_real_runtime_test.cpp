// Describe proxies rendered on the real runtime through the dispatcher:
// ffprobe checks what was written (H.264 at one frame a second, no
// enlargement, mono AAC only when the source has sound), the cache answers
// an unchanged file without a second render, a touched file gets a new
// proxy, and refusals render nothing.

#include "commands/describe_proxy.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media/describe_content_hash.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/media.hpp"

namespace tavik::commands::describe_proxy {
namespace {

namespace fs = std::filesystem;

std::string probe(const fs::path& file, const char* stream, const char* entries) {
    return test::shell_output("ffprobe -v error -select_streams " + std::string(stream) + " -count_frames -show_entries stream=" +
                              entries + " -of csv=p=0 " + test::shell_quote(file.string()))
        .value_or("ffprobe failed");
}

class DescribeProxyRender : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = state::app::AppState::create(types::ProjectState{}, 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        ASSERT_TRUE(register_commands(dispatcher_));
        media_ = home_.path() / "media";
        fs::create_directories(media_);
    }

    // 2.4 s of 320x180 at 25 fps; with a 48 kHz stereo tone when `sound`.
    fs::path make_clip(const std::string& name, bool sound) {
        const fs::path file = media_ / name;
        std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=s=320x180:r=25:d=2.4 ";
        if (sound) command += "-f lavfi -i sine=f=440:r=48000:d=2.4 -ac 2 -c:a aac ";
        command += "-c:v libx264 -pix_fmt yuv420p -shortest " + test::shell_quote(file.string());
        EXPECT_TRUE(test::shell_output(command)) << command;
        types::MediaItem item;
        item.id = utils::Uuid::v4();
        item.file_path = file.string();
        item.file_name = name;
        item.media_info = {2.4, 320, 180, 1.0, 25.0, "h264", sound ? "aac" : "", sound, sound ? 2u : 0u,
                           sound ? 48000u : 0u};
        add(item);
        return file;
    }
    void add(types::MediaItem item) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await state_->project.project.write();
            project->media_items.push_back(item);
        }());
    }

    std::string call(const fs::path& file) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("extract_describe_proxy", nlohmann::json{{"filePath", file.string()}}, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    nlohmann::json ok(const fs::path& file) {
        const std::string got = call(file);
        EXPECT_TRUE(got.starts_with("json:")) << got;
        return got.starts_with("json:") ? nlohmann::json::parse(got.substr(5)) : nlohmann::json::object();
    }
    fs::path proxy_dir() const { return home_.path() / "cache" / "tavik" / "describe_proxy"; }
    std::size_t proxies() const {
        if (!fs::exists(proxy_dir())) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(proxy_dir()), fs::directory_iterator()));
    }

    test::ScratchDir home_{"describe-proxy"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (home_.path() / "cache").string()};
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    fs::path media_;
};

TEST_F(DescribeProxyRender, RendersOnceAndReusesWhileTheFileIsUnchanged) {
    const fs::path clip = make_clip("talk.mp4", true);
    const auto first = ok(clip);
    const fs::path proxy = first.value("proxyPath", "");
    EXPECT_EQ(proxy.parent_path(), proxy_dir());
    EXPECT_EQ(fs::status(proxy_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(first.value("contentHash", ""), describe_content_hash::content_hash(clip).value());
    // 2.4 s at one frame a second is 3 frames; 320x180 is not enlarged.
    EXPECT_EQ(probe(proxy, "v:0", "codec_name,width,height,pix_fmt,nb_read_frames"), "h264,320,180,yuv420p,3\n");
    EXPECT_EQ(probe(proxy, "a:0", "codec_name,channels"), "aac,1\n");

    const auto written = fs::last_write_time(proxy);
    EXPECT_EQ(ok(clip), first);
    EXPECT_EQ(fs::last_write_time(proxy), written);
    EXPECT_EQ(proxies(), 1u);

    // A new modification time is a new source key.
    fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));
    const auto second = ok(clip);
    EXPECT_NE(second.value("proxyPath", ""), proxy.string());
    EXPECT_EQ(second.value("contentHash", ""), first.value("contentHash", ""));
    EXPECT_EQ(proxies(), 2u);
}

TEST_F(DescribeProxyRender, SilentSourcesAndRefusals) {
    const fs::path silent = make_clip("silent.mp4", false);
    const fs::path proxy = ok(silent).value("proxyPath", "");
    EXPECT_EQ(probe(proxy, "v:0", "codec_name,nb_read_frames"), "h264,3\n");
    EXPECT_EQ(probe(proxy, "a", "codec_name"), "");

    const fs::path gone = media_ / "gone.mp4";
    EXPECT_EQ(call(gone), "error:" + TavikError::io("file not found: " + gone.string()).to_json().dump());

    // A file the project does not hold, and an item without a picture: the
    // hash and key are made, nothing is rendered.
    const std::size_t before = proxies();
    const fs::path stranger = media_ / "stranger.wav";
    ASSERT_TRUE(test::shell_output("ffmpeg -v error -y -f lavfi -i sine=d=1 " + test::shell_quote(stranger.string())));
    EXPECT_EQ(call(stranger),
              "error:" + TavikError(error_kind::MediaNotFound{"", stranger.string()}).to_json().dump());
    types::MediaItem song;
    song.id = utils::Uuid::v4();
    song.file_path = stranger.string();
    song.file_name = "stranger.wav";
    song.media_info = {1.0, 0, 0, 1.0, 0.0, "", "pcm_s16le", true, 1, 44100};
    add(song);
    EXPECT_EQ(call(stranger),
              "error:" + TavikError::edit_rejected("media \"stranger.wav\" has no video stream").to_json().dump());
    EXPECT_EQ(proxies(), before);
}

TEST_F(DescribeProxyRender, StaleProxiesArePruned) {
    fs::create_directories(proxy_dir());
    const fs::path old = proxy_dir() / "old.mp4";
    const fs::path fresh = proxy_dir() / "fresh.mp4";
    const fs::path future = proxy_dir() / "future.mp4";
    for (const auto& f : {old, fresh, future}) std::ofstream(f) << "x";
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(old, now - std::chrono::seconds(3700));
    fs::last_write_time(fresh, now - std::chrono::seconds(3500));
    fs::last_write_time(future, now + std::chrono::hours(2));
    prune_stale_proxies(proxy_dir());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(future));
}

}  // namespace
}  // namespace tavik::commands::describe_proxy
