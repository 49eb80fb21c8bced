// The source view's cache invalidation through the dispatcher, against the
// real source worker.

#include "commands/source_scrub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "mlt_engine/session/source_session.hpp"
#include "mlt_engine/source_session/worker.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/mlt_engine/media_worker_fixture.hpp"

namespace tavik::commands::source_scrub {
namespace {

using mlt_engine::session::MltSourceSessionManager;
using namespace mlt_engine::testing;

std::string invalidate(ipc::CommandDispatcher& dispatcher, ipc::testing::FakeApp& app) {
    ipc::testing::Recorder recorder;
    EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("invalidate_source_scrub_cache", nlohmann::json::object(),
                                                          "main", &app, recorder)));
    return ipc::testing::show(recorder.wait());
}

TEST(InvalidateSourceScrubCache, DropsTheOpenSourceOrSaysWhyNot) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    ipc::testing::FakeApp app;
    EXPECT_EQ(invalidate(dispatcher, app),
              R"(error:"state not managed for field `sourceSessions` on command `invalidate_source_scrub_cache`")");

    auto indexes = private_indexes();
    {
        mlt_engine::MltDiagnostics diagnostics;
        auto started = mlt_engine::source_session::start(mlt::test::real_runtime(), diagnostics, {indexes.get()});
        ASSERT_TRUE(started) << started.error().message();
        auto sessions = std::make_shared<MltSourceSessionManager>(std::move(*started));
        app.managed().manage(sessions);
        auto media = make_clip(test_folder(), "pattern.mp4", pattern_arguments(1.0));
        ASSERT_TRUE(sessions->ensure(media));
        ASSERT_TRUE(sessions->render_frame_at_seconds(media.file_path, 0.5));

        EXPECT_EQ(invalidate(dispatcher, app), "json:null");
        // Served in order: the frame request after it finds nothing open.
        const auto after = sessions->render_frame_at_seconds(media.file_path, 0.5);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().code(), "sourceNotCompiled");
    }
    indexes->wait_for_background();

    // A session whose worker has gone.
    ipc::testing::FakeApp stopped_app;
    mlt_engine::MltDiagnostics diagnostics;
    auto stopped = MltSourceSessionManager::start_without_audio(diagnostics, [](auto context) {
        auto gone = std::move(context.requests);
    });
    ASSERT_TRUE(stopped);
    auto sessions = std::make_shared<MltSourceSessionManager>(std::move(*stopped));
    stopped_app.managed().manage(sessions);
    // Once a request has found the queue gone, so does every later one.
    EXPECT_EQ(sessions->ensure(types::MediaItem{}).error().code(), "workerStopped");
    EXPECT_EQ(invalidate(dispatcher, stopped_app),
              R"(error:{"code":"PlaybackError","details":"invalidate MLT source session failed: the MLT source worker stopped unexpectedly"})");
}

}  // namespace
}  // namespace tavik::commands::source_scrub
