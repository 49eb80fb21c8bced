#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "mlt_engine/session/source_session.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"

namespace tavik::mlt_engine::session {
namespace {

namespace mwe = media_worker_error;

mlt::timeline::BgraFrame numbered(std::uint32_t frame) {
    mlt::timeline::BgraFrame out;
    out.frame = frame;
    return out;
}

// A source worker holding the one path it opened, answering the way the
// real one does for requests about other paths.
void serve_source(SourceWorkerContext context) {
    std::optional<std::string> open;
    for (;;) {
        auto next = context.requests.receive();
        if (!std::holds_alternative<SourceRequest>(next)) return;
        auto& request = std::get<SourceRequest>(next);
        if (std::holds_alternative<source_request::Shutdown>(request)) return;
        if (auto* ensure = std::get_if<source_request::Ensure>(&request)) {
            open = ensure->media.file_path;
            ensure->reply.send(MltSourceGraphStatus{0, 50, false});
        } else if (auto* render = std::get_if<source_request::RenderFrameAtSeconds>(&request)) {
            if (open != render->path) {
                render->reply.send(std::unexpected(
                    MltSourceSessionError(MediaWorker::Source, mwe::SourceNotCompiled{render->path})));
            } else {
                render->reply.send(numbered(static_cast<std::uint32_t>(render->seconds * 25)));
            }
        } else if (auto* stop = std::get_if<source_request::StopPlayback>(&request)) {
            // Dies on a stop, dropping the request unanswered.
            (void)stop;
            return;
        } else if (std::holds_alternative<source_request::Invalidate>(request)) {
            open.reset();
        }
    }
}

TEST(MltSourceSessionManager, ServesOneRequestAtATimeAndRecordsUnderTheSourceMonitor) {
    MltDiagnostics diagnostics;
    auto manager = MltSourceSessionManager::start_without_audio(diagnostics, serve_source);
    ASSERT_TRUE(manager);
    types::MediaItem media;
    media.file_path = "/media/a.mov";
    ASSERT_TRUE(manager->ensure(media));
    const auto frame = manager->render_frame_at_seconds("/media/a.mov", 1.0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frame, 25u);
    const auto other = manager->render_frame_at_seconds("/media/b.mov", 1.0);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "source graph is not compiled for /media/b.mov");

    // The worker dies on the stop; from then on every call says so.
    const auto stopped = manager->stop_playback("/media/a.mov");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "the MLT source worker stopped unexpectedly");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(manager->pull_playback("/media/a.mov"));
    EXPECT_FALSE(manager->invalidate());

    const auto snapshot = diagnostics.snapshot();
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(snapshot.sessions[0].kind, MltSessionKind::SourceMonitor);
    EXPECT_EQ(snapshot.sessions[0].frame_timing.count, 3u);  // two renders and the pull
    EXPECT_EQ(snapshot.recent_errors.front().code, "sourceNotCompiled");
    EXPECT_EQ(snapshot.recent_errors.back().code, "workerStopped");
    EXPECT_EQ(snapshot.cancelled, 0u);
}

TEST(MltThumbnailSessionManager, ClientsOutliveNothingButTheirWorker) {
    MltDiagnostics diagnostics;
    std::optional<MltThumbnailClient> client;
    {
        auto manager = MltThumbnailSessionManager::start_with_diagnostics(
            std::nullopt, diagnostics, [](MediaWorkerContext<ThumbnailRequest> context) {
                for (;;) {
                    auto next = context.requests.receive();
                    if (!std::holds_alternative<ThumbnailRequest>(next)) return;
                    auto* batch = std::get_if<thumbnail_request::RenderBatch>(&std::get<ThumbnailRequest>(next));
                    if (batch == nullptr) return;
                    std::vector<mlt::timeline::BgraFrame> frames;
                    for (const double t : batch->times) frames.push_back(numbered(static_cast<std::uint32_t>(t * 10)));
                    batch->reply.send(std::move(frames));
                }
            });
        ASSERT_TRUE(manager);
        client = manager->client();
        const auto frames = client->render_frames_inner(types::MediaItem{}, {0.5, 1.5}, std::nullopt);
        ASSERT_TRUE(frames);
        ASSERT_EQ(frames->size(), 2u);
        EXPECT_EQ((*frames)[1].frame, 15u);
    }
    const auto after = client->render_frames_inner(types::MediaItem{}, {0.5}, std::nullopt);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message(), "the MLT thumbnail worker stopped unexpectedly");
    const auto snapshot = diagnostics.snapshot();
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(snapshot.sessions[0].kind, MltSessionKind::Thumbnail);
    EXPECT_EQ(snapshot.sessions[0].last_operation, std::optional<std::string>("renderBatch"));
}

}  // namespace
}  // namespace tavik::mlt_engine::session
