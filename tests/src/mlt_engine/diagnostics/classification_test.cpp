#include "mlt_engine/diagnostics/classification.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tavik::mlt_engine::diagnostics::classification {
namespace {

namespace k = mlt::mlt_error_kind;

struct Row {
    mlt::MltError error;
    const char* code;
    bool retryable;
};

std::vector<Row> table() {
    std::vector<Row> rows;
    const auto add = [&](mlt::MltError error, const char* code, bool retryable) {
        rows.push_back(Row{std::move(error), code, retryable});
    };
    add(k::AudioOutput{"device gone"}, "audioOutputCoordinatorFailed", false);
    add(k::AlreadyInitialized{}, "alreadyInitialized", false);
    add(k::LibraryNotFound{"libmlt-7.so.7"}, "libraryNotFound", false);
    add(k::LibraryLoad{"/x/libmlt.so", {}}, "libraryLoadFailed", false);
    add(k::WarpAnalysisLibraryNotFound{"a"}, "warpAnalysisLibraryNotFound", false);
    add(k::WarpAnalysisMissingSymbol{"s", {}}, "warpAnalysisMissingSymbol", false);
    add(k::MissingSymbol{"mlt_factory_init", {}}, "missingSymbol", false);
    add(k::InvalidPath{"/x"}, "invalidPath", false);
    add(k::InvalidString{"resource"}, "invalidString", false);
    add(k::FactoryInitialization{}, "factoryInitializationFailed", false);
    add(k::InvalidVersionString{}, "invalidVersion", false);
    add(k::UnsupportedVersion{"7.0.0", "7.12.0"}, "unsupportedVersion", false);
    add(k::MissingServices{"avformat"}, "missingServices", false);
    add(k::InvalidTimeline{"empty"}, "invalidTimeline", false);
    add(k::InvalidWarpAnalysisInput{"r"}, "invalidWarpAnalysisInput", false);
    add(k::WarpAnalysisOperation{"track", 3}, "warpAnalysisOperationFailed", false);
    add(k::WarpAnalysisCancelled{}, "warpAnalysisCancelled", true);
    add(k::ServiceCreation{"producer", "loader", "a.mp4"}, "sourceUnavailable", true);
    add(k::ServiceCreation{"filter", "loader", "a.mp4"}, "serviceCreationFailed", false);
    add(k::ServiceCreation{"producer", "Loader", "a.mp4"}, "serviceCreationFailed", false);
    add(k::ServiceCreation{"producer", "avformat", "a.mp4"}, "serviceCreationFailed", false);
    add(k::Operation{"seek", -1}, "operationFailed", false);
    add(k::FrameOutOfRange{10, 5}, "frameOutOfRange", true);
    add(k::InvalidVideoFrame{"no image"}, "invalidVideoFrame", false);
    add(k::InvalidAudioFrame{"no audio"}, "invalidAudioFrame", false);
    add(k::MediaProbe{"/a.mp4", "bad"}, "mediaProbeFailed", false);
    add(k::PresentationIndexTimedOut{"/a.mp4", 400}, "presentationIndexTimedOut", true);
    add(k::PixelFormatAlphaUnavailable{"yuv420p"}, "pixelFormatAlphaUnavailable", false);
    add(k::AudioAnalysisCancelled{}, "audioAnalysisCancelled", true);
    add(k::ExportTimeout{300}, "exportTimeout", false);
    add(k::ExportCancelled{}, "exportCancelled", true);
    add(k::RenderAborted{}, "renderAborted", true);
    add(k::InvalidExportOutput{"/o.mp4", "exists"}, "invalidExportOutput", false);
    return rows;
}

TEST(MltErrorClassification, EveryKindHasItsCodeAndRetryHint) {
    for (const auto& row : table()) {
        SCOPED_TRACE(row.code);
        const auto classified = mlt_error_classification(row.error);
        EXPECT_EQ(classified.code, row.code) << row.error.message();
        EXPECT_EQ(classified.retryable, row.retryable) << row.error.message();
    }
}

TEST(MltErrorClassification, ObservationsAreFinishedWithTheirOutcome) {
    MltDiagnostics diagnostics;
    const auto finish = [&](const mlt::MltError* error) {
        auto observation = diagnostics.begin_operation(MltSessionKind::Export, "export", false);
        finish_mlt_observation(observation, error);
        EXPECT_TRUE(observation.finished());
    };
    finish(nullptr);
    // Given up, not failed, although the table gives these codes.
    std::vector<mlt::MltError> cancelled;
    cancelled.emplace_back(k::ExportCancelled{});
    cancelled.emplace_back(k::RenderAborted{});
    cancelled.emplace_back(k::WarpAnalysisCancelled{});
    cancelled.emplace_back(k::AudioAnalysisCancelled{});
    for (const auto& error : cancelled) finish(&error);
    const mlt::MltError unavailable(k::ServiceCreation{"producer", "loader", "gone.mp4"});
    finish(&unavailable);
    const std::expected<void, mlt::MltError> timed_out = std::unexpected(mlt::MltError(k::ExportTimeout{300}));
    {
        auto observation = diagnostics.begin_operation(MltSessionKind::Export, "export", false);
        finish_mlt_observation(observation, timed_out);
    }

    const auto snapshot = diagnostics.snapshot();
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    const auto& export_kind = snapshot.sessions.front();
    EXPECT_EQ(export_kind.requests, 7u);
    EXPECT_EQ(export_kind.completed, 7u);  // every finished operation, whatever its outcome
    EXPECT_EQ(export_kind.cancelled, 4u);
    EXPECT_EQ(export_kind.errors, 2u);
    EXPECT_EQ(export_kind.in_flight, 0u);
    ASSERT_EQ(snapshot.recent_errors.size(), 2u);
    EXPECT_EQ(snapshot.recent_errors[0].code, "sourceUnavailable");
    EXPECT_TRUE(snapshot.recent_errors[0].retryable);
    EXPECT_FALSE(snapshot.recent_errors[0].fatal);
    EXPECT_EQ(snapshot.recent_errors[0].message, unavailable.message());
    EXPECT_EQ(snapshot.recent_errors[1].code, "exportTimeout");
    EXPECT_EQ(snapshot.recent_errors[1].message, "MLT export timed out after 300 seconds");
}

}  // namespace
}  // namespace tavik::mlt_engine::diagnostics::classification
