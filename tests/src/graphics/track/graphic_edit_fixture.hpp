#pragma once
// A window state with a fixture project around one graphic file in a folder
// of its own, shown by one or two clips over a video clip; the graphic
// commands and undo/redo bound on a dispatcher; a written hook that records
// its calls; readers of what an edit left behind.

#include "graphics/track/graphic_edit_transaction.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media/bin_state.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "graphics/track/graphic_edit.hpp"
#include "graphics/graphic_edit_written_hook.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "state/timeline_journal.hpp"
#include "state/undo.hpp"

namespace tavik::graphic_edit::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;

inline utils::Uuid id(int n) { return *utils::Uuid::parse("00000000-0000-4000-8000-" + std::to_string(100000000000 + n)); }
inline types::Time secs(std::int64_t s) { return types::Time::from_rational(s, 1); }

inline const utils::Uuid kGraphic = id(1);
inline const utils::Uuid kVideo = id(2);
inline const utils::Uuid kClipA = id(11);
inline const utils::Uuid kClipB = id(12);
inline const utils::Uuid kVideoClip = id(13);
inline const utils::Uuid kSequence = id(20);

inline constexpr std::string_view kText =
    R"(<html><body><div data-composition-id="c" data-width="100" data-height="50" data-duration="4">)"
    R"(<p id="t" data-el="tavik-el-1">a</p><b data-beat="intro" data-start="0.5"></b></div></body></html>)";

inline std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
// An old modification time, so that a rewrite always gives a new stamp.
inline void age(const fs::path& path) {
    struct utimbuf times {1'000'000, 1'000'000};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}
inline std::int64_t mtime_ns(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

inline types::clip::Clip clip(const utils::Uuid& clip_id, const utils::Uuid& media, std::int64_t in, std::int64_t out,
                       std::int64_t source_in) {
    types::clip::Clip c;
    c.id = clip_id;
    c.media_ref = media;
    c.track_id = id(30);
    c.timeline_in = secs(in);
    c.timeline_out = secs(out);
    c.source_in = secs(source_in);
    c.source_out = secs(source_in + out - in);
    c.speed = types::Static<double>{1.0};
    return c;
}

struct HookCall {
    std::string path;
    bool live = false;
};

class GraphicEditFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tavik-graphic-tx-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "graphics");
        graphic_path_ = dir_ / "graphics" / "Title.html";
        write(graphic_path_, kText);
        age(graphic_path_);

        app_state_ = state::app::testing::make_main_state();
        sessions_->main_session = std::make_shared<state::ProjectSession>(app_state_);
        app_.managed().manage<ipc::ProjectSessionsView>(sessions_);
        auto graphics = register_commands(dispatcher_);
        ASSERT_TRUE(graphics) << graphics.error().to_string();
        auto history = commands::sequence_undo::register_commands(dispatcher_);
        ASSERT_TRUE(history) << history.error().to_string();
        set_written_hook([this](std::string_view path, const std::optional<LiveRewrite>& live) {
            std::lock_guard lock(hook_mutex_);
            hook_calls_.push_back({std::string(path), live.has_value()});
        });
    }
    void TearDown() override {
        set_written_hook(nullptr);
        fs::remove_all(dir_);
    }

    // The graphic shown by clip A (and by clip B when `two_clips`), beside a
    // video clip on the track below.
    void install(bool two_clips) {
        types::ProjectState project;
        types::MediaItem video;
        video.id = kVideo;
        video.file_path = (dir_ / "v.mp4").string();
        video.file_name = "v.mp4";
        video.media_info.codec_video = "h264";
        types::MediaItem graphic;
        graphic.id = kGraphic;
        graphic.file_path = graphic_path_.string();
        graphic.file_name = "Title.html";
        graphic.clip_name = "Lower third";
        graphic.media_info.codec_video = "html-composition";
        project.media_items = {video, graphic};

        types::Sequence sequence;
        sequence.id = kSequence;
        sequence.fps = 30;
        types::Track below;
        below.id = id(31);
        below.clips.emplace_back(clip(kVideoClip, kVideo, 0, 20, 10));
        types::Track over;
        over.id = id(30);
        over.clips.emplace_back(clip(kClipA, kGraphic, 0, 4, 0));
        if (two_clips) over.clips.emplace_back(clip(kClipB, kGraphic, 5, 9, 0));
        sequence.tracks = {below, over};
        project.sequences = {sequence};
        project.active_sequence_id = kSequence;
        set_project(std::move(project));
    }

    void set_project(types::ProjectState next) {
        runtime::block_on([](state::app::AppState& s, types::ProjectState p) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            *project = std::move(p);
        }(*app_state_, std::move(next)));
    }
    types::ProjectState project() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            auto project = co_await s.project.project.read();
            co_return *project;
        }(*app_state_));
    }
    std::vector<std::string> undo_labels() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await s.project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& e : stack->entries()) labels.push_back(e.label);
            co_return labels;
        }(*app_state_));
    }
    state::DirtyFiles::Marks marks() const { return runtime::block_on(app_state_->project.dirty->marks()); }
    std::vector<HookCall> hook_calls() {
        std::lock_guard lock(hook_mutex_);
        return hook_calls_;
    }

    std::string call(const std::string& command, json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    json ok(const std::string& command, json body) {
        const std::string got = call(command, std::move(body));
        EXPECT_TRUE(got.starts_with("json:")) << command << ": " << got;
        return got.starts_with("json:") ? json::parse(got.substr(5)) : json();
    }
    std::string refused(const std::string& command, json body) {
        const std::string got = call(command, std::move(body));
        EXPECT_TRUE(got.starts_with("error:")) << command << ": " << got;
        if (!got.starts_with("error:")) return got;
        const json error = json::parse(got.substr(6));
        return error.is_object() ? error["code"].get<std::string>() + ": " + error["details"].get<std::string>()
                                 : error.dump();
    }
    static json set_text(std::string value) {
        return json::array({{{"op", "set_text"}, {"element", "t"}, {"value", std::move(value)}}});
    }
    json edit(std::optional<utils::Uuid> clip_id, json ops, utils::Uuid media = kGraphic) {
        json body = {{"mediaId", media.to_string()}, {"ops", std::move(ops)}};
        if (clip_id) body["clipId"] = clip_id->to_string();
        return body;
    }
    Result<GraphicEditResult> run_text_edit(std::optional<utils::Uuid> clip_id, TextEdit change, bool agent = false) {
        return runtime::block_on(
            apply_text_edit(app_state_, "Edit Graphic", kGraphic, clip_id, agent, std::move(change)));
    }
    static std::string edited(std::string_view value) {
        std::string text(kText);
        text.replace(text.find(">a</p>"), 6, ">" + std::string(value) + "</p>");
        text.replace(text.find("data-duration=\"4\""), 17, "data-duration=\"4\" data-user-edited=\"true\"");
        return text;
    }

    fs::path dir_;
    fs::path graphic_path_;
    std::shared_ptr<state::app::AppState> app_state_;
    std::shared_ptr<ipc::testing::FakeSessions> sessions_ = std::make_shared<ipc::testing::FakeSessions>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::mutex hook_mutex_;
    std::vector<HookCall> hook_calls_;
};

}  // namespace tavik::graphic_edit::testing
