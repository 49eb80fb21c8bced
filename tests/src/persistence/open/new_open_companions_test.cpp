#include "persistence/open/new_open_companions.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "persistence/ai_studio/ai_studio_refs.hpp"
#include "persistence/media/bin_mirror.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/recent_projects.hpp"
#include "state/session_lock.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using state::app::AppState;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A base folder whose "tavik" folder others may write to: the per-user
// folders refuse it, so no data or cache folder resolves.
fs::path unsafe_base(const fs::path& parent) {
    const fs::path base = parent / "unsafe";
    fs::create_directories(base / "tavik");
    ::chmod((base / "tavik").c_str(), 0777);
    return base;
}

std::shared_ptr<state::WorkspaceWatcher> watcher_of(AppState& state) {
    return runtime::block_on([&]() -> runtime::Task<std::shared_ptr<state::WorkspaceWatcher>> {
        auto slot = co_await state.project.workspace_watcher.read();
        co_return *slot;
    }());
}

types::MediaItem media_with_proxy(const std::string& path) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = path;
    item.proxy_path = path + ".proxy.mp4";
    item.proxy_profile = types::ProxyProfile::Balanced;
    return item;
}

class OpenCompanions : public ::testing::Test {
protected:
    test::ScratchDir scratch{"open-companions"};
    fs::path root = scratch.path() / "Project";
    ipc::testing::FakeApp app;
    std::shared_ptr<AppState> state = state::app::testing::make_main_state("Project");
    CompanionTarget target{root, root.string(), "Project", false};

    void SetUp() override { fs::create_directories(root / ".tavik"); }
    void run_open() { runtime::block_on(start_open_companions(&app, *state, target)); }
};

TEST_F(OpenCompanions, WriteRecentsLockAndWatcher) {
    test::ScopedEnv data("XDG_DATA_HOME", scratch.path() / "data");
    run_open();

    const auto recents = state::recent_projects::load_recents(scratch.path() / "data" / "tavik");
    ASSERT_EQ(recents.size(), 1U);
    EXPECT_EQ(recents[0].path, root.string());
    EXPECT_EQ(recents[0].name, "Project");
    EXPECT_EQ(recents[0].kind, state::recent_projects::RecentProjectKind::Workspace);

    EXPECT_EQ(state::session_lock::lock_pid(
                  [&] {
                      std::ifstream in(state::session_lock::lock_path(root));
                      return std::string(std::istreambuf_iterator<char>(in), {});
                  }()),
              static_cast<std::uint32_t>(::getpid()));
    EXPECT_FALSE(state->project.auto_save.stale_session_lock);

    const auto first = watcher_of(*state);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->root(), root);
    run_open();  // a second open replaces the watcher
    const auto second = watcher_of(*state);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
}

TEST_F(OpenCompanions, ForeignLockSetsTheFlagUntilACreationClearsIt) {
    write_file(state::session_lock::lock_path(root), "pid=" + std::to_string(::getpid() + 1) + "\n");
    run_open();
    EXPECT_TRUE(state->project.auto_save.stale_session_lock);

    write_file(state::session_lock::lock_path(root), "pid=" + std::to_string(::getpid() + 1) + "\n");
    runtime::block_on(start_created_project_companions(&app, *state, target));
    EXPECT_FALSE(state->project.auto_save.stale_session_lock);
    EXPECT_FALSE(state::session_lock::session_lock_left_by_another_process(root));
    EXPECT_NE(watcher_of(*state), nullptr);
}

TEST_F(OpenCompanions, EveryCompanionFailingStillFinishesWithWarnings) {
    const fs::path bare = scratch.path() / "NoSidecar";
    fs::create_directories(bare);
    const fs::path base = unsafe_base(scratch.path());
    test::ScopedEnv data("XDG_DATA_HOME", base);
    test::ScopedEnv cache("XDG_CACHE_HOME", base);
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await state->project.project.write();
        project->media_items.push_back(media_with_proxy((bare / "a.mov").string()));
    }());

    log::Capture capture;
    runtime::block_on(start_open_companions(&app, *state, {bare, bare.string(), "Bare", false}));

    EXPECT_EQ(watcher_of(*state), nullptr);
    EXPECT_TRUE(capture.with_message("workspace watcher init skipped: ").empty());  // silent without .tavik
    EXPECT_FALSE(fs::exists(bare / ".tavik"));
    EXPECT_EQ(capture.with_message("could not reconnect cached MLT proxies").size(), 1U);
    EXPECT_FALSE(capture.with_message("HTML font registry refresh failed").empty());
    EXPECT_TRUE(app.emitted().empty());
    // The proxy paths were not touched by the failed reconnection.
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await state->project.project.read();
        EXPECT_TRUE(project->media_items[0].proxy_path.has_value());
    }());
}

TEST_F(OpenCompanions, ProxyReconnectionFindsNoCachedFileAndClearsThePointers) {
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await state->project.project.write();
        project->media_items.push_back(media_with_proxy((root / "a.mov").string()));
    }());
    log::Capture capture;
    runtime::block_on(reconnect_current_project(&app, *state));
    EXPECT_TRUE(capture.with_message("could not reconnect cached MLT proxies").empty());
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await state->project.project.read();
        EXPECT_EQ(project->media_items[0].proxy_path, std::nullopt);
        EXPECT_EQ(project->media_items[0].proxy_profile, std::nullopt);
    }());
}

TEST(BinMirrorEvent, OnlyAReportThatChangedSomethingIsSent) {
    ipc::testing::FakeApp app;
    emit_bin_mirror_report(&app, {});
    EXPECT_TRUE(app.emitted().empty());

    emit_bin_mirror_report(&app, {{{"Clips/", "Clips"}}, 2, 0});
    const auto sent = app.emitted();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].event, "workspace://bin-mirror-migrated");
    EXPECT_EQ(sent[0].payload.dump(), R"({"materialized_links":2,"moved_files":0,"renamed_bins":[["Clips/","Clips"]]})");
}

TEST_F(OpenCompanions, GraphRepairLogsItsOutcome) {
    auto document = state::app::testing::project_named("Project");
    {
        log::Capture capture;
        runtime::block_on(repair_graph_refs_best_effort(root, document, state::app::ProjectStorageMode::InlineWorkspace));
        const auto checked = capture.with_message("AI Studio graph media durability checked");
        ASSERT_EQ(checked.size(), 1U);
        EXPECT_EQ(checked[0].field("persisted"), "true");
        EXPECT_EQ(checked[0].field("probes_started"), "0");
    }
    write_file(graph_path_for_root(root), "{ not json");
    log::Capture capture;
    runtime::block_on(repair_graph_refs_best_effort(root, document, state::app::ProjectStorageMode::InlineWorkspace));
    const auto skipped = capture.with_message("AI Studio graph media repair skipped");
    ASSERT_EQ(skipped.size(), 1U);
    EXPECT_TRUE(skipped[0].field("error").starts_with("Serialization error: ")) << skipped[0].field("error");
}

}  // namespace
}  // namespace tavik::commands::project
