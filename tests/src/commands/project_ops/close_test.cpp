#include "commands/project_ops/close.hpp"

#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../ipc/ipc_test_support.hpp"
#include "persistence/ai_studio/ai_studio_graph_overrides.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "persistence/canvas_materialization.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "ipc/dispatch.hpp"
#include "preview/monitors/program/playback/cache/playback_slot.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "support/scripted_warp_analysis.hpp"
#include "preview/metal_preview_state.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "state/session_lock.hpp"
#include "state/undo_action.hpp"
#include "support/scratch_dir.hpp"
#include "support/scripted_render_sessions.hpp"

namespace tavik::commands::project_ops {
namespace {

// A window that had a project open comes back as one that never opened one.
TEST(CloseProject, TheWindowReturnsToAFreshUntitledProject) {
    auto state = state::app::testing::make_main_state("Cut");
    const std::uint64_t version_before = state->cache.sequence_version();
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        {
            auto id = co_await s.project.project_id.write();
            *id = types::project_model::ProjectId::random();
        }
        {
            auto open = co_await s.project.project_open.write();
            *open = true;
        }
        {
            auto mode = co_await s.project.storage_mode.write();
            *mode = state::app::ProjectStorageMode::SplitWorkspace;
        }
        auto undo = co_await s.project.undo.lock();
        undo->push("edit", {}, {});
        auto project = co_await s.project.project.write();
        project->project_info.file_path = "/projects/cut";
        project->is_dirty = true;
    }(*state));

    auto closed = runtime::block_on(close_project_inner(*state));
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, std::nullopt);
    struct After {
        types::ProjectState project;
        bool open = true;
        std::optional<types::project_model::ProjectId> id;
        std::optional<state::app::ProjectStorageMode> mode;
        std::size_t undo_entries = 1;
    };
    const After after = runtime::block_on([](state::app::AppState& s) -> runtime::Task<After> {
        After out;
        {
            auto project = co_await s.project.project.read();
            out.project = *project;
        }
        {
            auto open = co_await s.project.project_open.read();
            out.open = *open;
        }
        {
            auto id = co_await s.project.project_id.read();
            out.id = *id;
        }
        {
            auto mode = co_await s.project.storage_mode.read();
            out.mode = *mode;
        }
        auto undo = co_await s.project.undo.lock();
        out.undo_entries = undo->history().size();
        co_return out;
    }(*state));
    EXPECT_EQ(after.project.project_info.name, "Untitled");
    EXPECT_EQ(after.project.project_info.file_path, std::nullopt);
    EXPECT_EQ(after.project.project_info.created_at, after.project.project_info.modified_at);
    EXPECT_FALSE(after.project.is_dirty);
    EXPECT_TRUE(after.project.sequences.empty());
    EXPECT_FALSE(after.open);
    EXPECT_EQ(after.id, std::nullopt);
    EXPECT_EQ(after.mode, std::nullopt);
    EXPECT_EQ(after.undo_entries, 0u);
    EXPECT_GT(state->cache.sequence_version(), version_before);

    // Closing a window without a project does the same and succeeds.
    EXPECT_TRUE(runtime::block_on(close_project_inner(*state)));
}

namespace fs = std::filesystem;

// A window with the project folder `root` open, its session lock written,
// a catalogue id, saved files recorded and frames cached.
struct OpenWindow {
    std::shared_ptr<state::app::AppState> state = state::app::testing::make_main_state("Cut");
    types::project_model::ProjectId id = types::project_model::ProjectId::random();

    explicit OpenWindow(const fs::path& root) {
        fs::create_directories(root / ".tavik");
        std::ofstream(root / ".tavik" / "project.tavik") << "";
        state::session_lock::write_session_lock(root);
        state->project.auto_save.stale_session_lock = true;
        runtime::block_on([](state::app::AppState& s, fs::path r, types::project_model::ProjectId pid)
                              -> runtime::Task<void> {
            {
                auto project = co_await s.project.project.write();
                project->project_info.file_path = (r / ".tavik" / "project.tavik").string();
                project->is_dirty = true;
            }
            {
                auto open = co_await s.project.project_open.write();
                *open = true;
            }
            {
                auto id = co_await s.project.project_id.write();
                *id = pid;
            }
            {
                auto written = co_await s.project.written_files.lock();
                (*written)[r / ".tavik" / "project.tavik"] = {};
            }
            auto last = co_await s.project.last_commit.lock();
            *last = state::app::LastSaveCommit{std::chrono::steady_clock::now(), "abc"};
        }(*state, root, id));
        auto frame = std::make_shared<mlt::timeline::BgraFrame>();
        frame->bytes.buffer().resize(8);
        state->cache.frame_cache()->lock()->insert_memory(mlt_engine::MltFrameCacheKey{}, std::move(frame));
    }

    bool dirty() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<bool> {
            auto project = co_await s.project.project.read();
            co_return project->is_dirty;
        }(*state));
    }
};

// What a close releases beyond the window's project: its session lock, the
// shared frame cache, the team authority of its project, every window's
// graph read overrides and the save bookkeeping.
TEST(CloseProject, ReleasesTheLockTheCachesAndTheSaveRecord) {
    test::ScratchDir scratch("close-release");
    const fs::path root = scratch.path() / "Cut";
    OpenWindow window(root);
    // A second window shares the frame cache but keeps its own project.
    auto other = window.state->sibling(state::app::testing::project_named("Other"), 100);
    runtime::block_on(project::set_graph_read_override(root / ".tavik" / "ai-studio" / "space-graph.json", "{}"));
    // Another window's repaired graph stands in for its file after this close.
    const fs::path other_graph = scratch.path() / "Other" / ".tavik" / "ai-studio" / "space-graph.json";
    runtime::block_on(project::set_graph_read_override(other_graph, "{\"other\":1}"));
    project::project_sync::mark_team_authority_verified(window.id);
    const std::uint64_t epoch = project::project_sync::team_authority_epoch(window.id);
    const std::uint64_t generation = window.state->cache.generation();
    ASSERT_TRUE(fs::exists(state::session_lock::lock_path(root)));

    ASSERT_TRUE(runtime::block_on(close_project_inner(*window.state)));

    EXPECT_FALSE(fs::exists(state::session_lock::lock_path(root)));
    EXPECT_FALSE(window.state->project.auto_save.stale_session_lock.load());
    EXPECT_FALSE(window.dirty());
    EXPECT_EQ(window.state->cache.frame_cache()->lock()->memory_frames(), 0u);
    EXPECT_EQ(other->cache.frame_cache()->lock()->memory_frames(), 0u);
    EXPECT_GT(window.state->cache.generation(), generation);
    EXPECT_FALSE(project::project_sync::team_authority_verified(window.id));
    EXPECT_EQ(project::project_sync::team_authority_epoch(window.id), epoch + 1);
    EXPECT_EQ(runtime::block_on(project::graph_read_override(root / ".tavik" / "ai-studio" / "space-graph.json")),
              std::nullopt);
    EXPECT_EQ(runtime::block_on(project::graph_read_override(other_graph)), std::optional<std::string>("{\"other\":1}"));
    runtime::block_on(project::remove_graph_read_override(other_graph));
    runtime::block_on([](state::app::AppState& s, state::app::AppState& o) -> runtime::Task<void> {
        auto written = co_await s.project.written_files.lock();
        EXPECT_TRUE(written->empty());
        auto last = co_await s.project.last_commit.lock();
        EXPECT_FALSE(last->has_value());
        auto other_project = co_await o.project.project.read();
        EXPECT_EQ(other_project->project_info.name, "Other");
    }(*window.state, *other));
    // Nothing of the discarded work reached the folder.
    EXPECT_EQ(fs::file_size(root / ".tavik" / "project.tavik"), 0u);
}

class CloseCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        app_.managed().manage(preview_);
        app_.managed().manage(slot_);
        render_.emplace(app_.managed());
        app_.managed().manage(warp_);
        state::manage_project_sessions(app_.managed(), sessions_);
    }

    std::string call(const std::string& command, ipc::testing::FakeApp* app = nullptr) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, nlohmann::json::object(), "main",
                                                               app != nullptr ? app : &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    // How many of the frame session's five workers dropped their graphs.
    std::size_t frame_releases() const {
        std::size_t released = 0;
        for (const auto& worker : render_->frame_workers) {
            if (worker->served() == std::vector<std::string>{"invalidateAll"}) ++released;
        }
        return released;
    }

    test::ScratchDir scratch_{"close-commands"};
    fs::path root_ = scratch_.path() / "Cut";
    OpenWindow window_{root_};
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(window_.state);
    std::shared_ptr<tavik::preview::MetalPreviewState> preview_ = std::make_shared<tavik::preview::MetalPreviewState>();
    std::shared_ptr<mlt_engine::PlaybackFrameCacheSlot> slot_ = std::make_shared<mlt_engine::PlaybackFrameCacheSlot>();
    std::shared_ptr<mlt_engine::WarpStabilizerAnalysisCoordinator> warp_ =
        test::scripted_warp_coordinator(std::make_shared<test::WarpScript>(), scratch_.path() / "warp");
    ipc::testing::FakeApp app_;
    std::optional<test::ScriptedRenderSessions> render_;
    ipc::CommandDispatcher dispatcher_;
};

// The page's close discards the unsaved changes, leaves an untitled window
// and makes every playback start issued before it stale.
TEST_F(CloseCommands, TheCloseDiscardsChangesAndStalesEarlierPlaybackStarts) {
    EXPECT_EQ(call("is_project_dirty"), "json:true");
    EXPECT_EQ(call("get_active_project_id"), "json:\"" + window_.id.to_string() + "\"");
    const std::uint64_t surface_epoch = preview_->scheduler().surface_epoch.load();
    const mlt_engine::PlaybackStartToken before = slot_->issue_start_token();

    EXPECT_EQ(call("close_project"), "json:null");
    EXPECT_EQ(call("is_project_dirty"), "json:false");
    EXPECT_EQ(call("get_active_project_id"), "json:null");
    EXPECT_FALSE(slot_->is_latest(before));
    EXPECT_GT(preview_->scheduler().surface_epoch.load(), surface_epoch);
    EXPECT_EQ(render_->program.served(), std::vector<std::string>{"invalidateAll"});
    EXPECT_EQ(frame_releases(), 5u);
    EXPECT_EQ(warp_->clears(), 1u);
    EXPECT_FALSE(fs::exists(state::session_lock::lock_path(root_)));
    // A window that never opened a project closes as well.
    EXPECT_EQ(call("close_project"), "json:null");
}

// A render session that cannot be invalidated is a PlaybackError, yet the
// window already shows the untitled project; the later steps are skipped.
TEST_F(CloseCommands, AFailedRenderSessionReleaseIsReportedAfterTheClose) {
    render_->program.die_at_next_request();
    const std::string answer = call("close_project");
    EXPECT_EQ(answer, R"(error:{"code":"PlaybackError","details":"MLT session close failed: the MLT graph worker stopped unexpectedly"})");
    EXPECT_EQ(call("get_active_project_id"), "json:null");
    EXPECT_EQ(frame_releases(), 0u);
    EXPECT_EQ(warp_->clears(), 0u);
}

// Render sessions that were never registered end the release task, which
// the close reports as the failure of its worker.
TEST_F(CloseCommands, RenderSessionsNeverRegisteredFailTheReleaseWorker) {
    ipc::testing::FakeApp bare;
    bare.managed().manage(preview_);
    bare.managed().manage(warp_);
    state::manage_project_sessions(bare.managed(), sessions_);
    const std::string answer = call("close_project", &bare);
    EXPECT_EQ(answer, R"(error:{"code":"PlaybackError","details":"MLT close worker join failed: the program graph session is not managed"})");
    EXPECT_EQ(call("get_active_project_id", &bare), "json:null");
    EXPECT_EQ(warp_->clears(), 0u);
    EXPECT_TRUE(render_->program.served().empty());
}

// A pending canvas materialization that cannot be healed keeps the project
// open and untouched.
TEST_F(CloseCommands, AnUnhealablePendingCanvasKeepsTheProjectOpen) {
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto id = co_await s.project.project_id.write();
        *id = std::nullopt;
    }(*window_.state));
    std::ofstream(root_ / std::string(project::canvas_materialization::kMarkerFileName)) << "{}";
    const std::string answer = call("close_project");
    EXPECT_NE(answer.find("pending without an active project identity"), std::string::npos) << answer;
    EXPECT_EQ(call("is_project_dirty"), "json:true");
    EXPECT_TRUE(fs::exists(state::session_lock::lock_path(root_)));
}

TEST_F(CloseCommands, WithoutThePreviewStateTheCloseDoesNotRun) {
    ipc::testing::FakeApp bare;
    state::manage_project_sessions(bare.managed(), sessions_);
    ipc::testing::Recorder recorder;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("close_project", nlohmann::json::object(), "main", &bare, recorder)));
    EXPECT_TRUE(ipc::testing::show(recorder.wait()).starts_with("error:"));
    EXPECT_EQ(call("is_project_dirty"), "json:true");
}

}  // namespace
}  // namespace tavik::commands::project_ops
