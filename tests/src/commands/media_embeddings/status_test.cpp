// The status and prewarm commands through a dispatcher and a real window
// registry, and the media lookup they share with indexing and search.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/media_embeddings/commands.hpp"
#include "commands/media_embeddings/lookup.hpp"
#include "ipc/dispatch.hpp"
#include "media_embeddings/checkpoint.hpp"
#include "media_embeddings/progress.hpp"
#include "media_embeddings/runtime.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/file_identity.hpp"

namespace tavik::commands::media_embeddings {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
namespace me = tavik::media_embeddings;

types::MediaItem media(const fs::path& path, std::uint32_t width, bool audio) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = path.string();
    item.file_name = path.filename().string();
    item.media_info.duration = 40;
    item.media_info.width = width;
    item.media_info.height = width == 0 ? 0 : 360;
    item.media_info.has_audio = audio;
    return item;
}

class MediaEmbeddingCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto registered = register_media_embeddings_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        state::manage_project_sessions(app_.managed(), sessions_);
    }
    state::app::AppState& app_state() const { return sessions_->main()->state(); }
    json call(std::string command, json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        const std::string shown = ipc::testing::show(recorder.wait());
        EXPECT_TRUE(shown.starts_with("json:")) << shown;
        return json::parse(shown.substr(5));
    }
    template <class F>
    void set_project(F change) {
        runtime::block_on([](state::app::AppState& s, F f) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            f(*project);
        }(app_state(), std::move(change)));
    }
    void cache_workspace_media(std::vector<types::MediaItem> items) {
        runtime::block_on([](state::app::AppState& s, std::vector<types::MediaItem> list) -> runtime::Task<void> {
            auto cache = co_await s.project.media_by_id.write();
            for (auto& item : list) (*cache)[item.id] = std::move(item);
        }(app_state(), std::move(items)));
    }
    fs::path file(const char* name) const {
        const fs::path p = dir_.path() / "project" / name;
        test::write_text(p, name);
        return p;
    }

    test::ScratchDir dir_{"media-embedding-commands"};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(MediaEmbeddingCommands, LookupListsWorkspaceMediaOnceAndOnlyInsideTheProject) {
    const auto in_doc = media(file("a.mp4"), 640, true);
    set_project([&](types::ProjectState& p) {
        p.project_info.file_path = (dir_.path() / "project" / ".tavik" / "project.tavik").string();
        p.media_items = {in_doc};
    });
    auto duplicate = in_doc;
    duplicate.id = utils::Uuid::v4();
    const auto found = media(file("b.mp4"), 640, true);
    const auto outside = media(dir_.path() / "elsewhere.mp4", 640, true);
    const auto climbing = media(dir_.path() / "project" / ".." / "c.mp4", 640, true);
    cache_workspace_media({duplicate, found, outside, climbing});
    auto items = runtime::block_on(current_media(app_state()));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, in_doc.id);
    EXPECT_EQ(items[1].id, found.id);
    auto resolved = runtime::block_on(resolve_media(app_state(), found.id.to_string(), found.file_path));
    ASSERT_TRUE(resolved);
    auto other_path = runtime::block_on(resolve_media(app_state(), found.id.to_string(), in_doc.file_path));
    ASSERT_FALSE(other_path);
    EXPECT_EQ(other_path.error().to_string(), "Media not found: " + in_doc.file_path);
}

TEST_F(MediaEmbeddingCommands, StatusWithoutARuntimeAndWithProgressOnly) {
    set_project([&](types::ProjectState& p) { p.media_items = {media(file("a.mp4"), 640, true)}; });
    const json full = call("media_embedding_status", json::object());
    EXPECT_EQ(full["ready"], false);
    EXPECT_EQ(full["unindexed_media_ids"], json::array());
    EXPECT_EQ(full["model"], "google/embeddinggemma-2");
    EXPECT_EQ(full["revision"], "914f7f89142e33e77833254d9c9b90c3cef7303b");
    EXPECT_EQ(full["speech_ready"], false);
    EXPECT_TRUE(full["indexing_paused"].is_boolean());
    EXPECT_EQ(full["active_analysis"], nullptr);
    auto window = me::progress::Window::start(std::nullopt, "m1");
    EXPECT_EQ(call("media_embedding_status", {{"progressOnly", true}}),
              (json{{"active_analysis", {{"media_id", "m1"}, {"phase", "preparing"}}}}));
    EXPECT_EQ(call("media_embedding_status", {{"progressOnly", false}}).size(), 7u);
}

TEST_F(MediaEmbeddingCommands, StatusListsWhatStillNeedsIndexing) {
    auto where = locations(app_);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->runtime, dir_.path() / "data" / "tavik" / "media-embeddings");
    EXPECT_EQ(where->checkpoints, dir_.path() / "cache" / "tavik" / "media-embeddings" / "index");
    // A prepared runtime: the uv executable and the media worker's receipt.
    test::write_text(where->runtime / "uv-0.12.23" / "uv", "#!/bin/sh\n");
    test::write_text(where->runtime / "ready.json",
                     json{{"ready", true}, {"revision", "914f7f89142e33e77833254d9c9b90c3cef7303b"},
                          {"worker_lock", me::runtime::worker_lock_digest()}, {"profile", "media"}}.dump());

    const auto video = media(file("a.mp4"), 640, true);
    const auto sound = media(file("b.wav"), 0, true);
    const auto indexed = media(file("c.png"), 640, false);
    auto offline = media(file("d.mp4"), 640, true);
    offline.is_offline = true;
    const auto text = media(file("e.md"), 640, true);
    const auto empty = media(file("f.mp4"), 0, false);
    set_project([&](types::ProjectState& p) { p.media_items = {video, sound, indexed, offline, text, empty}; });
    const auto key = utils::file_identity::file_key(indexed.file_path);
    ASSERT_TRUE(key);
    ASSERT_TRUE(me::checkpoint::begin_profile(where->checkpoints, *key, true, false, false, 0));
    std::vector<float> v(256, 0.0f);
    v[0] = 1;
    ASSERT_TRUE(me::checkpoint::append_window(where->checkpoints, *key, 0, {{"image", v, 0, 0}}, false, std::nullopt));

    const json status = call("media_embedding_status", json::object());
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["unindexed_media_ids"], (json{video.id.to_string(), sound.id.to_string()}));
    EXPECT_EQ(call("media_embedding_prewarm", json::object()), nullptr);
}

}  // namespace
}  // namespace tavik::commands::media_embeddings
