// The blocking render tasks over scripted workers and a frame cache in a
// scratch folder. The observed export runs on the real runtime in
// blocking_tasks_real_runtime_test.cpp.

#include "mlt_engine/blocking_tasks.hpp"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame_cache/frame_fixture.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "base/panic.hpp"
#include "state/managed.hpp"
#include "support/scratch_dir.hpp"
#include "support/scripted_render_sessions.hpp"
#include "support/scripted_worker.hpp"

namespace tavik::mlt_engine::blocking_tasks {
namespace {

namespace fs = std::filesystem;
using frame_cache::testing::key_of;
using frame_cache::testing::make_frame;

TEST(ClearSessionFrames, EmptiesMemoryAndRemovesThisRunsFilesOnly) {
    test::ScratchDir dir("blocking-clear");
    const fs::path root = dir.path() / "frames-v3";
    runtime::BlockingLocked<MltFrameCache> cache(std::in_place, "mlt_frame_cache", root, 1 << 20, 1 << 20);
    const auto theirs = frame_cache::MltFrameDisk::create(root, 1 << 20);  // another process's store
    const auto file = [&](std::uint8_t k) { return root / (key_of(k).file_stem() + ".sbgra"); };
    {
        auto frames = cache.lock();
        frames->insert_memory(key_of(1), std::make_shared<MltFrameCache::BgraFrame>(make_frame(4, 2)));
        ASSERT_TRUE(frames->disk().store_if(key_of(1), make_frame(4, 2), [] { return true; }));
    }
    ASSERT_TRUE(theirs.store_if(key_of(2), make_frame(4, 2), [] { return true; }));

    clear_session_frames(cache);

    EXPECT_EQ(cache.lock()->memory_frames(), 0u);
    EXPECT_FALSE(fs::exists(file(1)));
    EXPECT_TRUE(fs::exists(file(2)));
    // Nothing left of this run: a second clear is a no-op.
    clear_session_frames(cache);
    EXPECT_TRUE(fs::exists(file(2)));
}

// The managed state with its scripted sessions.
struct ManagedSessions {
    state::ManagedState managed;
    test::ScriptedRenderSessions scripted{managed};
    test::ScriptedWorker& program = scripted.program;
    std::vector<std::unique_ptr<test::ScriptedWorker>>& frame_workers = scripted.frame_workers;
};

TEST(ReleaseGraphs, InvalidatesEveryGraphOfTheManagedSessions) {
    ManagedSessions sessions;
    ASSERT_TRUE(release_program_graphs(sessions.managed));
    EXPECT_EQ(sessions.program.served(), (std::vector<std::string>{"invalidateAll"}));
    ASSERT_TRUE(release_frame_session_graphs(sessions.managed));
    for (const auto& worker : sessions.frame_workers) {
        EXPECT_EQ(worker->served(), (std::vector<std::string>{"invalidateAll"}));
    }
    // A worker gone is the session's error, answered as the task's result.
    sessions.program.die_at_next_request();
    const auto stopped = release_program_graphs(sessions.managed);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code(), "workerStopped");
}

TEST(ReleaseGraphs, AManagerNeverRegisteredEndsTheTask) {
    const state::ManagedState empty;
    // A panic ends the task off the main thread; run there as the pool would.
    for (const auto release : {&release_program_graphs, &release_frame_session_graphs}) {
        bool panicked = false;
        std::thread task([&] {
            try {
                (void)release(empty);
            } catch (const PanicError&) {
                panicked = true;
            }
        });
        task.join();
        EXPECT_TRUE(panicked);
    }
}

// A thumbnail worker that numbers each frame by its time in tenths, and
// answers an empty batch with the worker's own error.
session::ThumbnailWorkerEntry numbering_worker() {
    return [](session::MediaWorkerContext<session::ThumbnailRequest> context) {
        for (;;) {
            auto next = context.requests.receive();
            if (!std::holds_alternative<session::ThumbnailRequest>(next)) return;
            auto* batch =
                std::get_if<session::thumbnail_request::RenderBatch>(&std::get<session::ThumbnailRequest>(next));
            if (batch == nullptr) return;
            EXPECT_FALSE(batch->size.has_value()) << "samples come at the source's own size";
            EXPECT_EQ(batch->priority, 1u) << "samples ride the background lane";
            std::vector<mlt::timeline::BgraFrame> frames;
            for (const double t : batch->times) {
                mlt::timeline::BgraFrame frame;
                frame.frame = static_cast<std::uint32_t>(t * 10);
                frames.push_back(std::move(frame));
            }
            batch->reply.send(std::move(frames));
        }
    };
}

TEST(SceneSamples, RendersEverySampleTimeThroughTheThumbnailClient) {
    MltDiagnostics diagnostics;
    std::optional<session::MltThumbnailClient> client;
    {
        auto manager =
            session::MltThumbnailSessionManager::start_with_diagnostics(std::nullopt, diagnostics, numbering_worker());
        ASSERT_TRUE(manager);
        const auto frames = scene_samples(manager->client(), types::MediaItem{}, {0.5, 2.0, 3.5});
        ASSERT_TRUE(frames);
        ASSERT_EQ(frames->size(), 3u);
        EXPECT_EQ((*frames)[0].frame, 5u);
        EXPECT_EQ((*frames)[2].frame, 35u);
        client = manager->client();
    }
    const auto after = scene_samples(*client, types::MediaItem{}, {1.0});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message(), "the MLT thumbnail worker stopped unexpectedly");
}

TEST(ObservedExport, OperationNames) {
    EXPECT_STREQ(operation_name(ObservedExport::LinkVideoJoin), "linkVideoJoin");
    EXPECT_STREQ(operation_name(ObservedExport::WatchProxy), "watchProxy");
    EXPECT_STREQ(operation_name(ObservedExport::ReferenceFit), "referenceFit");
    EXPECT_STREQ(operation_name(ObservedExport::DescribeProxy), "describeProxy");
}

}  // namespace
}  // namespace tavik::mlt_engine::blocking_tasks
