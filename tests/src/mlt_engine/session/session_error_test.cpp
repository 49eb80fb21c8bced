#include "mlt_engine/session/session_error.hpp"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "mlt_engine/session/media_worker_error.hpp"
#include "mlt_engine/session/mlt_error_codes.hpp"

namespace tavik::mlt_engine::session {
namespace {

namespace k = mlt::mlt_error_kind;
namespace se = session_error;
namespace mwe = media_worker_error;

const utils::Uuid kErrorSequence = *utils::Uuid::parse("6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f");

TEST(MltSessionError, CodesTextsAndFlags) {
    struct Case {
        std::function<MltSessionError()> make;
        const char* code;
        const char* text;
        bool retryable;
        bool fatal;
    };
    const std::vector<Case> cases = {
        {[] { return MltSessionError(se::WorkerStart{"Resource temporarily unavailable"}); }, "workerStartFailed",
         "failed to start the MLT graph worker: Resource temporarily unavailable", false, true},
        {[] { return MltSessionError::worker_stopped(); }, "workerStopped", "the MLT graph worker stopped unexpectedly",
         false, true},
        {[] { return MltSessionError::busy(); }, "busy", "MLT session worker busy", true, false},
        {[] { return MltSessionError(se::GraphNotFound{kErrorSequence}); }, "graphNotFound",
         "sequence 6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f has no compiled MLT graph", true, false},
        {[] { return MltSessionError(se::StaleGraph{kErrorSequence, 7, 6}); }, "staleGraph",
         "sequence 6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f graph revision is stale: requested 7, compiled 6", true, false},
        {[] { return MltSessionError(se::StaleGraphOptions{kErrorSequence}); }, "staleGraphOptions",
         "sequence 6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f graph options changed before render", true, false},
        {[] { return MltSessionError(se::AudioReplacementPending{kErrorSequence}); }, "audioReplacementPending",
         "sequence 6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f already has a pending audio replacement", true, false},
        {[] { return MltSessionError(se::AudioReplacementNotFound{kErrorSequence, 12}); }, "audioReplacementNotFound",
         "sequence 6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f has no audio replacement transaction 12", true, false},
        {[] { return MltSessionError(se::AudioReplacementRollback{"seek failed", "restore failed"}); },
         "audioReplacementRollbackFailed",
         "audio replacement failed (seek failed); restoring the prior audio also failed (restore failed)", false, false},
        {[] { return MltSessionError(mlt::MltError(k::FrameOutOfRange{90, 80})); }, "frameOutOfRange",
         "frame 90 is outside the compiled timeline duration 80", true, false},
    };
    for (const auto& c : cases) {
        const auto error = c.make();
        SCOPED_TRACE(c.code);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.text);
        EXPECT_EQ(error.retryable(), c.retryable);
        EXPECT_EQ(error.fatal(), c.fatal);
        EXPECT_FALSE(error.is_cancellation());
    }
    EXPECT_EQ(MltSessionError::cancelled().message(), "the MLT frame request was cancelled before render");
}

TEST(MltErrorCodes, TheLoaderProducerIsASourceThatCouldNotBeOpened) {
    EXPECT_EQ(classify_mlt_error(mlt::MltError::service_creation("producer", "loader", "a.mov")).code,
              "sourceUnavailable");
    EXPECT_TRUE(classify_mlt_error(mlt::MltError::service_creation("producer", "loader", "a.mov")).retryable);
    EXPECT_EQ(classify_mlt_error(mlt::MltError::service_creation("filter", "loader", "a.mov")).code,
              "serviceCreationFailed");
    EXPECT_EQ(classify_mlt_error(mlt::MltError::service_creation("producer", "Loader", "a.mov")).code,
              "serviceCreationFailed");
    // Export cancelled has a code but is a cancellation; an aborted render is not.
    EXPECT_TRUE(is_cancellation_kind(mlt::MltError(k::ExportCancelled{})));
    EXPECT_FALSE(is_cancellation_kind(mlt::MltError(k::RenderAborted{})));
    EXPECT_EQ(classify_mlt_error(mlt::MltError(k::ExportCancelled{})).code, "exportCancelled");
}

TEST(MltErrorCodes, FinishingAnObservationRecordsCancellationsApartFromFailures) {
    MltDiagnostics diagnostics;
    const auto finish = [&](std::expected<void, mlt::MltError> result) {
        MltOperationObservation observation = diagnostics.begin_operation(MltSessionKind::Proxy, "watchProxy", false);
        diagnostics::classification::finish_mlt_observation(observation, result);
    };
    finish({});
    finish(std::unexpected(mlt::MltError(k::ExportCancelled{})));
    finish(std::unexpected(mlt::MltError(k::RenderAborted{})));
    finish(std::unexpected(mlt::MltError(k::WarpAnalysisCancelled{})));
    finish(std::unexpected(mlt::MltError(k::AudioAnalysisCancelled{})));
    finish(std::unexpected(mlt::MltError::service_creation("producer", "loader", "a.mov")));
    finish(std::unexpected(mlt::MltError(k::ExportTimeout{300})));

    const auto snapshot = diagnostics.snapshot();
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(snapshot.sessions[0].completed, 7u);
    EXPECT_EQ(snapshot.sessions[0].cancelled, 4u);
    EXPECT_EQ(snapshot.sessions[0].errors, 2u);
    EXPECT_EQ(snapshot.in_flight, 0u);
    ASSERT_EQ(snapshot.recent_errors.size(), 2u);
    EXPECT_EQ(snapshot.recent_errors[0].code, "sourceUnavailable");
    EXPECT_TRUE(snapshot.recent_errors[0].retryable);
    EXPECT_EQ(snapshot.recent_errors[0].operation, "watchProxy");
    EXPECT_EQ(snapshot.recent_errors[1].code, "exportTimeout");
    EXPECT_EQ(snapshot.recent_errors[1].message, "MLT export timed out after 300 seconds");
    EXPECT_FALSE(snapshot.recent_errors[1].retryable);
    EXPECT_FALSE(snapshot.recent_errors[1].fatal);
}

TEST(MediaWorkerError, EachWorkerNamesItselfAndNoneIsACancellation) {
    struct Case {
        MediaWorker worker;
        std::function<MediaWorkerError::Kind()> kind;
        const char* code;
        const char* text;
        bool retryable;
        bool fatal;
    };
    const std::vector<Case> cases = {
        {MediaWorker::Source, [] { return MediaWorkerError::Kind(mwe::WorkerStart{"no threads"}); }, "workerStartFailed",
         "failed to start the MLT source worker: no threads", false, true},
        {MediaWorker::Thumbnail, [] { return MediaWorkerError::Kind(mwe::WorkerStopped{}); }, "workerStopped",
         "the MLT thumbnail worker stopped unexpectedly", false, true},
        {MediaWorker::VideoCard, [] { return MediaWorkerError::Kind(mwe::WorkerStopped{}); }, "workerStopped",
         "the MLT video card worker stopped unexpectedly", false, true},
        {MediaWorker::Source, [] { return MediaWorkerError::Kind(mwe::SourceNotCompiled{"/m/a.mov"}); },
         "sourceNotCompiled", "source graph is not compiled for /m/a.mov", true, false},
        {MediaWorker::Source, [] { return MediaWorkerError::Kind(mwe::PlaybackNotStarted{"/m/a.mov"}); },
         "playbackNotStarted", "source playback is not running for /m/a.mov", true, false},
        {MediaWorker::Source, [] { return MediaWorkerError::Kind(mwe::InvalidTime{2.0}); }, "invalidTime",
         "invalid source playback time 2.0", false, false},
        {MediaWorker::Thumbnail, [] { return MediaWorkerError::Kind(mwe::InvalidTime{std::nan("")}); }, "invalidTime",
         "invalid thumbnail time NaN", false, false},
        {MediaWorker::Thumbnail,
         [] { return MediaWorkerError::Kind(mwe::SourceSpec{MltSourceSpecError::offline("a.mov")}); },
         "sourceSpecFailed", "source media \"a.mov\" is offline", false, false},
        {MediaWorker::Thumbnail, [] { return MediaWorkerError::Kind(mwe::DeferredForKeyframes{}); },
         "deferredForKeyframes", "thumbnail deferred until the source's keyframes are indexed", true, false},
        {MediaWorker::VideoCard, [] { return MediaWorkerError::Kind(mwe::SourceNotOpen{"/m/b.mov"}); }, "sourceNotOpen",
         "video card source is not open for /m/b.mov", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const MediaWorkerError error(c.worker, c.kind());
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.text);
        EXPECT_EQ(error.retryable(), c.retryable);
        EXPECT_EQ(error.fatal(), c.fatal);
    }
    // An MLT cancellation is still recorded as an error by these workers.
    MltDiagnostics diagnostics;
    {
        auto observation = diagnostics.begin_operation(MltSessionKind::SourceMonitor, "renderFrame", true);
        const MediaWorkerError error(MediaWorker::Source, mwe::Mlt{mlt::MltError(k::ExportCancelled{})});
        finish_media_observation(observation, &error);
    }
    const auto snapshot = diagnostics.snapshot();
    ASSERT_EQ(snapshot.recent_errors.size(), 1u);
    EXPECT_EQ(snapshot.recent_errors[0].code, "exportCancelled");
    EXPECT_EQ(snapshot.cancelled, 0u);
}

}  // namespace
}  // namespace tavik::mlt_engine::session
