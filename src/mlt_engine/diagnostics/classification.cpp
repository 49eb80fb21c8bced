#include "mlt_engine/diagnostics/classification.hpp"

#include <variant>

#include "mlt_engine/frame_trace.hpp"

namespace tavik::mlt_engine::diagnostics::classification {

namespace {

namespace k = mlt::mlt_error_kind;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

using C = MltErrorClassification;

}  // namespace

MltErrorClassification mlt_error_classification(const mlt::MltError& error) {
    return std::visit(
        Overloaded{
            [](const k::AudioOutput&) { return C{"audioOutputCoordinatorFailed", false}; },
            [](const k::AlreadyInitialized&) { return C{"alreadyInitialized", false}; },
            [](const k::LibraryNotFound&) { return C{"libraryNotFound", false}; },
            [](const k::LibraryLoad&) { return C{"libraryLoadFailed", false}; },
            [](const k::WarpAnalysisLibraryNotFound&) { return C{"warpAnalysisLibraryNotFound", false}; },
            [](const k::WarpAnalysisMissingSymbol&) { return C{"warpAnalysisMissingSymbol", false}; },
            [](const k::MissingSymbol&) { return C{"missingSymbol", false}; },
            [](const k::InvalidPath&) { return C{"invalidPath", false}; },
            [](const k::InvalidString&) { return C{"invalidString", false}; },
            [](const k::FactoryInitialization&) { return C{"factoryInitializationFailed", false}; },
            [](const k::InvalidVersionString&) { return C{"invalidVersion", false}; },
            [](const k::UnsupportedVersion&) { return C{"unsupportedVersion", false}; },
            [](const k::MissingServices&) { return C{"missingServices", false}; },
            [](const k::InvalidTimeline&) { return C{"invalidTimeline", false}; },
            [](const k::InvalidWarpAnalysisInput&) { return C{"invalidWarpAnalysisInput", false}; },
            [](const k::WarpAnalysisOperation&) { return C{"warpAnalysisOperationFailed", false}; },
            [](const k::WarpAnalysisCancelled&) { return C{"warpAnalysisCancelled", true}; },
            [](const k::ServiceCreation& e) {
                // MLT's "loader" producer opens media files: failing to
                // create it means the source could not be opened, which a
                // later attempt may cure. Compared exactly, case included.
                if (e.service == "loader" && e.kind == "producer") return C{"sourceUnavailable", true};
                return C{"serviceCreationFailed", false};
            },
            [](const k::Operation&) { return C{"operationFailed", false}; },
            [](const k::FrameOutOfRange&) { return C{"frameOutOfRange", true}; },
            [](const k::InvalidVideoFrame&) { return C{"invalidVideoFrame", false}; },
            [](const k::InvalidAudioFrame&) { return C{"invalidAudioFrame", false}; },
            [](const k::MediaProbe&) { return C{"mediaProbeFailed", false}; },
            [](const k::PresentationIndexTimedOut&) { return C{"presentationIndexTimedOut", true}; },
            [](const k::PixelFormatAlphaUnavailable&) { return C{"pixelFormatAlphaUnavailable", false}; },
            [](const k::AudioAnalysisCancelled&) { return C{"audioAnalysisCancelled", true}; },
            [](const k::ExportTimeout&) { return C{"exportTimeout", false}; },
            [](const k::ExportCancelled&) { return C{"exportCancelled", true}; },
            [](const k::RenderAborted&) { return C{"renderAborted", true}; },
            [](const k::InvalidExportOutput&) { return C{"invalidExportOutput", false}; },
        },
        error.kind());
}

bool is_cancelled_operation(const mlt::MltError& error) {
    return error.is<k::WarpAnalysisCancelled>() || error.is<k::AudioAnalysisCancelled>() ||
           error.is<k::ExportCancelled>() || error.is<k::RenderAborted>();
}

void finish_mlt_observation(MltOperationObservation& observation, const mlt::MltError* error) {
    if (error == nullptr) {
        observation.record(MltOperationOutcome::ok());
    } else if (is_cancelled_operation(*error)) {
        observation.record(MltOperationOutcome::cancelled());
    } else {
        const auto classified = mlt_error_classification(*error);
        observation.record(
            MltOperationOutcome::error(std::string(classified.code), error->message(), classified.retryable, false));
    }
    observation.finish();
}

bool playback_stage_diag_enabled() { return frame_trace_switches().stage_diagnostics; }

}  // namespace tavik::mlt_engine::diagnostics::classification
