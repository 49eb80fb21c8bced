// Window states: what a sibling shares with the state it was made from and
// what it owns, the sequence version against playback renders registered from
// other threads, the storage mode and the start-up construction.

#include "state/app/app_state.hpp"

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mlt_engine/app_setup.hpp"
#include "app_state_fixture.hpp"
#include "types/export/export_types.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/frame_cache/ownership.hpp"
#include "state/undo_action.hpp"
#include "runtime/runtime.hpp"
#include "runtime_cache/runtime_cache.hpp"

namespace tavik::state::app {
namespace {

using testing::make_main_state;
using testing::project_named;

std::string stored_name(AppState& state) {
    return runtime::block_on([&]() -> runtime::Task<std::string> {
        auto project = co_await state.project.project.read();
        std::string name = project->project_info.name;
        co_return name;
    }());
}

TEST(AppState, SiblingsShareTheProcessWidePartsAndOwnTheRest) {
    const auto main = make_main_state("Main");
    const auto editor = main->sibling(project_named("Second"), DEFAULT_UNDO_LIMIT);

    EXPECT_EQ(main->cache.frame_cache(), editor->cache.frame_cache());
    EXPECT_EQ(main->render.render_queue, editor->render.render_queue);
    EXPECT_EQ(main->render.render_slots, editor->render.render_slots);
    EXPECT_EQ(editor->render.render_slots->available_permits(), RENDER_SLOTS);

    EXPECT_NE(main->render.proxy_jobs, editor->render.proxy_jobs);
    EXPECT_NE(main->session.perf_samples, editor->session.perf_samples);
    EXPECT_NE(main->session.scrub_trace, editor->session.scrub_trace);
    EXPECT_NE(main->session.mlt_diagnostics, editor->session.mlt_diagnostics);
    EXPECT_NE(main->playback.frame_cache, editor->playback.frame_cache);
    EXPECT_NE(main->project.dirty, editor->project.dirty);
    EXPECT_NE(main->project.lifecycle, editor->project.lifecycle);
    EXPECT_EQ(stored_name(*main), "Main");
    EXPECT_EQ(stored_name(*editor), "Second");

    // A frame stored through one window is found through the other.
    auto bgra = std::make_shared<mlt::timeline::BgraFrame>();
    bgra->bytes.buffer() = {1, 2, 3, 4};
    const mlt_engine::MltFrameCache::Frame frame = bgra;
    const mlt_engine::MltFrameCacheKey key(utils::Digest32{1, 2, 3});
    main->cache.frame_cache()->lock()->insert_memory(key, frame);
    EXPECT_EQ(editor->cache.frame_cache()->lock()->lookup_memory(key), frame);

    // A permit taken in one window is missing in the other.
    auto permit = editor->render.render_slots->try_acquire();
    ASSERT_TRUE(permit);
    EXPECT_EQ(main->render.render_slots->available_permits(), RENDER_SLOTS - 1);

    // Sequence versions count per window.
    EXPECT_EQ(main->bump_sequence_version(), 1u);
    EXPECT_EQ(main->bump_sequence_version(), 2u);
    EXPECT_EQ(editor->cache.sequence_version(), 0u);
    EXPECT_EQ(editor->bump_sequence_version(), 1u);
}

TEST(AppState, SiblingSharesTheCatalogueHandleOnlyOnceItIsSet) {
    const auto main = make_main_state();
    EXPECT_FALSE(main->sibling(project_named("a"), 100)->project.local_catalog.get());

    ASSERT_TRUE(main->project.local_catalog.set(LocalProjectCatalog::unavailable("no data folder")));
    EXPECT_FALSE(main->project.local_catalog.set(LocalProjectCatalog::unavailable("second")));
    const auto catalog = main->sibling(project_named("b"), 100)->project.local_catalog.get();
    ASSERT_TRUE(catalog);
    EXPECT_TRUE(catalog->same_catalog(*main->project.local_catalog.get()));
    EXPECT_EQ(catalog->repository().error(), "no data folder");
}

TEST(AppState, DomainsStartEmptyWithTheirStartValues) {
    const auto state = make_main_state();
    // (Each guard is named: the compiler mishandles temporaries inside
    // co_await expressions.)
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project_id = co_await state->project.project_id.read();
        EXPECT_FALSE(*project_id);
        auto storage_mode = co_await state->project.storage_mode.read();
        EXPECT_FALSE(*storage_mode);
        auto stamp = co_await state->project.entry_layout_stamp.lock();
        EXPECT_FALSE(*stamp);
        auto git_repo = co_await state->project.git_repo.read();
        EXPECT_FALSE(*git_repo);
        auto workspace_watcher = co_await state->project.workspace_watcher.read();
        EXPECT_FALSE(*workspace_watcher);
        auto media_by_id = co_await state->project.media_by_id.read();
        EXPECT_TRUE(media_by_id->empty());
        auto server_link = co_await state->session.server_link.read();
        EXPECT_FALSE(*server_link);
        auto busy = co_await state->playback.busy.lock();
        EXPECT_FALSE(*busy);
        auto undo = co_await state->project.undo.lock();
        EXPECT_EQ(undo->max_entries(), DEFAULT_UNDO_LIMIT);
        for (int i = 0; i < 105; ++i) undo->push("edit " + std::to_string(i), {}, {});
        EXPECT_EQ(undo->size(), DEFAULT_UNDO_LIMIT);
        EXPECT_EQ(undo->entries().front().label, "edit 5");
    }());
    EXPECT_TRUE(state->project.timeline_journal()->empty());
    EXPECT_FALSE(*state->project.project_watcher.lock());
    EXPECT_TRUE(state->project.text_file_watcher.is_idle());
    EXPECT_EQ(state->session.perf_samples->size(), 0u);
    EXPECT_FALSE(state->session.scrub_trace->copy());

    // Two caches under four decoders: the first two on one, the last two on
    // the domain's own; only the first decoder is not exact.
    const auto& d = state->playback.decoders;
    EXPECT_EQ(d[0]->lock()->frame_cache(), d[1]->lock()->frame_cache());
    EXPECT_EQ(d[2]->lock()->frame_cache(), state->playback.frame_cache);
    EXPECT_EQ(d[3]->lock()->frame_cache(), state->playback.frame_cache);
    EXPECT_NE(d[0]->lock()->frame_cache(), state->playback.frame_cache);
    EXPECT_FALSE(d[0]->lock()->exact());
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(d[i]->lock()->exact());
}

TEST(AppState, InstallingAStorageModeClearsTheLayoutStamp) {
    const auto state = make_main_state();
    runtime::block_on([&]() -> runtime::Task<void> {
        {
            auto stamp = co_await state->project.entry_layout_stamp.lock();
            stamp->emplace(commands::project::EntryLayoutStamp{"/p/e", 1, 2, ProjectStorageMode::SplitWorkspace});
        }
        co_await state->project.install_storage_mode(ProjectStorageMode::SplitWorkspace);
        auto mode = co_await state->project.storage_mode.read();
        EXPECT_EQ(*mode, ProjectStorageMode::SplitWorkspace);
        auto stamp = co_await state->project.entry_layout_stamp.lock();
        EXPECT_FALSE(*stamp);
    }());
    EXPECT_EQ(debug_text(std::nullopt), "None");
    EXPECT_EQ(debug_text(ProjectStorageMode::CorruptSplit), "CorruptSplit");
}

TEST(AppState, BumpCancelsOnlyRendersOfOlderVersions) {
    const auto state = make_main_state();
    auto flag = [] { return std::make_shared<std::atomic<bool>>(false); };

    // No render registered: the bump only counts.
    EXPECT_EQ(state->bump_sequence_version(), 1u);

    auto& cancellation = state->cache.render_cancellation();
    const auto current = flag();
    auto current_lease = cancellation.register_render(1, current);
    EXPECT_FALSE(*current);
    const auto stale = flag();
    auto stale_lease = cancellation.register_render(0, stale);
    EXPECT_TRUE(*stale) << "a render of an older version is cancelled at registration";
    EXPECT_FALSE(*current);

    const auto replacing = flag();
    auto replacing_lease = cancellation.register_render(1, replacing);
    EXPECT_TRUE(*current) << "a newer registration replaces the previous render";
    EXPECT_FALSE(*replacing);

    EXPECT_EQ(state->bump_sequence_version(), 2u);
    EXPECT_TRUE(*replacing);
}

// Renders registered while other threads move the version on: whatever the
// interleaving, every render started for a version older than the final one
// ends cancelled.
TEST(AppState, RendersOfOlderVersionsEndCancelledUnderConcurrentBumps) {
    const auto state = make_main_state();
    struct Render {
        std::shared_ptr<std::atomic<bool>> cancel;
        std::uint64_t version;
        std::shared_ptr<PlaybackRenderLease> lease;
    };
    constexpr int kRegistrars = 4;
    constexpr int kPerRegistrar = 2000;
    std::vector<std::vector<Render>> renders(kRegistrars);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int b = 0; b < 3; ++b) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 1500; ++i) state->bump_sequence_version();
        });
    }
    for (int r = 0; r < kRegistrars; ++r) {
        threads.emplace_back([&, r] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kPerRegistrar; ++i) {
                Render render{std::make_shared<std::atomic<bool>>(false), state->cache.sequence_version(), nullptr};
                render.lease = std::make_shared<PlaybackRenderLease>(
                    state->cache.render_cancellation().register_render(render.version, render.cancel));
                renders[static_cast<std::size_t>(r)].push_back(std::move(render));
            }
        });
    }
    // One render before any bump, so an older render exists even when the
    // scheduler runs every bump before the registrars start.
    Render first{std::make_shared<std::atomic<bool>>(false), state->cache.sequence_version(), nullptr};
    first.lease = std::make_shared<PlaybackRenderLease>(
        state->cache.render_cancellation().register_render(first.version, first.cancel));
    renders[0].push_back(first);
    go.store(true);
    for (auto& t : threads) t.join();

    const std::uint64_t final_version = state->cache.sequence_version();
    ASSERT_EQ(final_version, 4500u);
    std::size_t older = 0;
    for (const auto& list : renders) {
        for (const Render& render : list) {
            if (render.version < final_version) {
                ++older;
                EXPECT_TRUE(*render.cancel) << "render of version " << render.version;
            }
        }
    }
    EXPECT_GT(older, 0u);
}

bool prune_thread_running() {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string name;
        std::ifstream(task.path() / "comm") >> name;
        if (name == "frame-prune") return true;
    }
    return false;
}

TEST(AppState, CreateBuildsTheUntitledProjectsStateAndPrunesOtherVersions) {
    char pattern[] = "/tmp/tavik-app-state-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path home = pattern;
    ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
    const auto root = runtime_cache::frame_root();
    ASSERT_TRUE(root.string().starts_with(home.string())) << root;
    EXPECT_EQ(root.filename(), "frames-v3");
    // frames/<version>/frames-v3: the versions sit side by side.
    const auto frames = root.parent_path().parent_path();
    EXPECT_EQ(frames.filename(), "frames");
    // An older version's folder is the cache's own (marked) and holds only
    // frame files; a folder without the marker is somebody else's.
    ASSERT_EQ(mlt_engine::frame_cache::claim_directory(frames / "0.0.1-old" / "frames-v3"), true);
    std::ofstream(frames / "0.0.1-old" / "frames-v3" / (std::string(64, 'a') + ".sbgra")) << "frame";
    std::filesystem::create_directories(frames / "unmarked" / "seg");
    std::filesystem::create_directories(root);
    std::ofstream(frames / "keep.txt") << "x";

    const auto state = AppState::create(app_setup::untitled_project(), DEFAULT_UNDO_LIMIT);
    EXPECT_EQ(stored_name(*state), "Untitled");
    EXPECT_EQ((*state->cache.frame_cache()->lock()).memory_budget(), 1073741824u);
    EXPECT_TRUE((*state->cache.frame_cache()->lock()).disk().routed()) << "the disk tier follows the runtime cache";
    EXPECT_EQ((*state->cache.frame_cache()->lock()).disk().current_root(), root);

    // The pruning runs on its own thread; wait for it to end, since it
    // still walks the folders after the old version's is gone.
    for (int i = 0; i < 500 && (std::filesystem::exists(frames / "0.0.1-old") || prune_thread_running()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(prune_thread_running());
    EXPECT_FALSE(std::filesystem::exists(frames / "0.0.1-old"));
    EXPECT_TRUE(std::filesystem::exists(frames / "unmarked" / "seg"));
    EXPECT_TRUE(std::filesystem::exists(root));
    EXPECT_TRUE(std::filesystem::exists(frames / "keep.txt"));
    std::filesystem::remove_all(home);
}

TEST(AppState, UntitledProjectIsEmptyWithDefaultSettings) {
    const types::ProjectState project = app_setup::untitled_project();
    EXPECT_EQ(project.project_info.name, "Untitled");
    EXPECT_FALSE(project.project_info.file_path);
    EXPECT_LE(project.project_info.created_at, project.project_info.modified_at);
    EXPECT_TRUE(project.media_items.empty() && project.media_folders.empty() && project.sequences.empty());
    EXPECT_FALSE(project.active_sequence_id);
    EXPECT_FALSE(project.is_dirty);
    EXPECT_EQ(project.project_settings, types::ProjectSettings{});
}

}  // namespace
}  // namespace tavik::state::app
