#include "mlt_engine/session/mlt_error_codes.hpp"

#include <string>
#include <variant>

namespace tavik::mlt_engine::session {

namespace {

namespace k = mlt::mlt_error_kind;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

MltErrorCode classify_mlt_error(const mlt::MltError& error) {
    return std::visit(
        Overloaded{
            [](const k::AudioOutput&) { return MltErrorCode{"audioOutputCoordinatorFailed", false}; },
            [](const k::AlreadyInitialized&) { return MltErrorCode{"alreadyInitialized", false}; },
            [](const k::LibraryNotFound&) { return MltErrorCode{"libraryNotFound", false}; },
            [](const k::LibraryLoad&) { return MltErrorCode{"libraryLoadFailed", false}; },
            [](const k::WarpAnalysisLibraryNotFound&) { return MltErrorCode{"warpAnalysisLibraryNotFound", false}; },
            [](const k::WarpAnalysisMissingSymbol&) { return MltErrorCode{"warpAnalysisMissingSymbol", false}; },
            [](const k::MissingSymbol&) { return MltErrorCode{"missingSymbol", false}; },
            [](const k::InvalidPath&) { return MltErrorCode{"invalidPath", false}; },
            [](const k::InvalidString&) { return MltErrorCode{"invalidString", false}; },
            [](const k::FactoryInitialization&) { return MltErrorCode{"factoryInitializationFailed", false}; },
            [](const k::InvalidVersionString&) { return MltErrorCode{"invalidVersion", false}; },
            [](const k::UnsupportedVersion&) { return MltErrorCode{"unsupportedVersion", false}; },
            [](const k::MissingServices&) { return MltErrorCode{"missingServices", false}; },
            [](const k::InvalidTimeline&) { return MltErrorCode{"invalidTimeline", false}; },
            [](const k::InvalidWarpAnalysisInput&) { return MltErrorCode{"invalidWarpAnalysisInput", false}; },
            [](const k::WarpAnalysisOperation&) { return MltErrorCode{"warpAnalysisOperationFailed", false}; },
            [](const k::WarpAnalysisCancelled&) { return MltErrorCode{"warpAnalysisCancelled", true}; },
            [](const k::ServiceCreation& e) {
                // MLT's "loader" producer opens media files: failing to
                // create it means the source could not be opened, which a
                // later attempt may cure.
                if (e.service == "loader" && e.kind == "producer") return MltErrorCode{"sourceUnavailable", true};
                return MltErrorCode{"serviceCreationFailed", false};
            },
            [](const k::Operation&) { return MltErrorCode{"operationFailed", false}; },
            [](const k::FrameOutOfRange&) { return MltErrorCode{"frameOutOfRange", true}; },
            [](const k::InvalidVideoFrame&) { return MltErrorCode{"invalidVideoFrame", false}; },
            [](const k::InvalidAudioFrame&) { return MltErrorCode{"invalidAudioFrame", false}; },
            [](const k::MediaProbe&) { return MltErrorCode{"mediaProbeFailed", false}; },
            [](const k::PresentationIndexTimedOut&) { return MltErrorCode{"presentationIndexTimedOut", true}; },
            [](const k::PixelFormatAlphaUnavailable&) { return MltErrorCode{"pixelFormatAlphaUnavailable", false}; },
            [](const k::AudioAnalysisCancelled&) { return MltErrorCode{"audioAnalysisCancelled", true}; },
            [](const k::ExportTimeout&) { return MltErrorCode{"exportTimeout", false}; },
            [](const k::ExportCancelled&) { return MltErrorCode{"exportCancelled", true}; },
            [](const k::RenderAborted&) { return MltErrorCode{"renderAborted", true}; },
            [](const k::InvalidExportOutput&) { return MltErrorCode{"invalidExportOutput", false}; },
        },
        error.kind());
}

bool is_cancellation_kind(const mlt::MltError& error) {
    return error.is<k::WarpAnalysisCancelled>() || error.is<k::AudioAnalysisCancelled>() ||
           error.is<k::ExportCancelled>();
}

void finish_mlt_observation(MltOperationObservation observation, const std::expected<void, mlt::MltError>& result) {
    if (result) {
        observation.record(MltOperationOutcome::ok());
        return;
    }
    const mlt::MltError& error = result.error();
    if (is_cancellation_kind(error) || error.is<k::RenderAborted>()) {
        observation.record(MltOperationOutcome::cancelled());
        return;
    }
    const MltErrorCode code = classify_mlt_error(error);
    observation.record(MltOperationOutcome::error(std::string(code.code), error.message(), code.retryable, false));
}

}  // namespace tavik::mlt_engine::session
