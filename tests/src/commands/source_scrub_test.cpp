// The source view's commands through the dispatcher: half-size frames of
// media items from the thumbnail session in the binary frame record, and
// the cache invalidation against the real source worker.

#include "commands/source_scrub.hpp"

#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "thumbnails/thumbnail_limits.hpp"
#include "src/commands/media_frame_command_fixture.hpp"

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

struct FrameRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double time = 0;
    std::size_t pixel_bytes = 0;
};

// The little-endian header of the binary frame record.
std::optional<FrameRecord> read_record(const std::vector<std::uint8_t>& body) {
    if (body.size() < 16) return std::nullopt;
    FrameRecord record;
    std::memcpy(&record.width, body.data(), 4);
    std::memcpy(&record.height, body.data() + 4, 4);
    std::memcpy(&record.time, body.data() + 8, 8);
    record.pixel_bytes = body.size() - 16;
    return record;
}

class ScrubSourceFrame : public commands::testing::MediaFrameCommandTest {
protected:
    void SetUp() override {
        MediaFrameCommandTest::SetUp();
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    ipc::Answer scrub(const std::string& id, double time) {
        return call(dispatcher_, "scrub_source_frame", {{"mediaId", id}, {"timeSecs", time}});
    }
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ScrubSourceFrame, FramesComeAtHalfSizeWithTheRequestedTime) {
    struct Case {
        std::uint32_t width, height;
        std::uint32_t half_width, half_height;
    };
    const Case cases[] = {{1920, 1080, 960, 540}, {3, 3, 2, 2}, {5, 5, 3, 3}, {1, 1, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const types::MediaItem media = item((dir_.path() / "clip.mov").string(), c.width, c.height);
        add_to_bin(media);
        const auto record = read_record(bytes_of(scrub(media.id.to_string(), 1.234)));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->width, c.half_width);
        EXPECT_EQ(record->height, c.half_height);
        EXPECT_EQ(record->time, 1.234);
        EXPECT_EQ(record->pixel_bytes, std::size_t(c.half_width) * c.half_height * 4);
        std::lock_guard lock(script_->mutex);
        // Rendered at the item's own size, waited on.
        EXPECT_EQ(script_->sizes.back().width, c.width);
        EXPECT_EQ(script_->priorities.back(), 0);
    }
    // The fake's frames are grey 0x80 everywhere: RGBA of the same.
    const types::MediaItem media = item((dir_.path() / "clip.mov").string(), 4, 2);
    add_to_loaded(media);  // known only to the loaded media
    const auto body = bytes_of(scrub(media.id.to_string(), 0.5));
    ASSERT_EQ(body.size(), 16u + 2 * 2 * 4);
    EXPECT_EQ(body[16], 0x80);
}

TEST_F(ScrubSourceFrame, NothingToShowLookupsAndRenderFailures) {
    const types::MediaItem audio = item((dir_.path() / "sound.wav").string(), 0, 0);
    add_to_bin(audio);
    EXPECT_EQ(ipc::testing::show(scrub(audio.id.to_string(), 1.0)), "bytes:0");
    const std::string unknown = utils::Uuid::v4().to_string();
    EXPECT_EQ(ipc::testing::show(scrub(unknown, 1.0)),
              error("MediaNotFound", {{"media_id", unknown}, {"path", ""}}));
    {
        // A bad id is refused before any lock: this one is held meanwhile.
        auto held = runtime::block_on(state_->playback.proxy_mode.lock());
        const std::string bad = ipc::testing::show(scrub("nope", 1.0));
        EXPECT_TRUE(bad.starts_with(R"(error:{"code":"EditRejected","details":"invalid media_id: )")) << bad;
    }
    EXPECT_EQ(script_->renders(), 0u);

    const types::MediaItem media = item((dir_.path() / "clip.mov").string(), 64, 36);
    add_to_bin(media);
    struct Case {
        thumbnail::testing::Scripted answer;
        std::string expected;
    };
    const Case cases[] = {
        // No retry and no RenderAborted here: every session error is a render failure.
        {thumbnail::testing::Scripted::aborted,
         error("Internal", "MLT thumbnail render failed: MLT frame render was aborted by its caller")},
        {thumbnail::testing::Scripted::no_frame, error("Internal", "MLT thumbnail returned no frame")},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(script_->mutex);
            script_->script = {c.answer};
        }
        const std::size_t before = script_->renders();
        EXPECT_EQ(ipc::testing::show(scrub(media.id.to_string(), 1.0)), c.expected);
        EXPECT_EQ(script_->renders() - before, 1u);
    }
    EXPECT_EQ(thumbnail::MLT_THUMBNAIL_LANE.available_permits(), 1u);
}

}  // namespace
}  // namespace tavik::commands::source_scrub
