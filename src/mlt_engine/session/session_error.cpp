#include "mlt_engine/session/session_error.hpp"

#include <fmt/format.h>

#include "mlt_engine/session/mlt_error_codes.hpp"
#include "mlt_engine/session/visit_support.hpp"

namespace tavik::mlt_engine::session {

namespace se = session_error;

std::string MltSessionError::code() const {
    return std::visit(
        Overloaded{
            [](const se::WorkerStart&) -> std::string { return "workerStartFailed"; },
            [](const se::WorkerStopped&) -> std::string { return "workerStopped"; },
            [](const se::Busy&) -> std::string { return "busy"; },
            [](const se::Cancelled&) -> std::string { return "cancelled"; },
            [](const se::GraphNotFound&) -> std::string { return "graphNotFound"; },
            [](const se::StaleGraph&) -> std::string { return "staleGraph"; },
            [](const se::StaleGraphOptions&) -> std::string { return "staleGraphOptions"; },
            [](const se::AudioReplacementPending&) -> std::string { return "audioReplacementPending"; },
            [](const se::AudioReplacementNotFound&) -> std::string { return "audioReplacementNotFound"; },
            [](const se::AudioReplacementRollback&) -> std::string {
                return "audioReplacementRollbackFailed";
            },
            [](const se::Compile&) -> std::string { return "compileFailed"; },
            [](const se::Render& render) -> std::string {
                return std::string(classify_mlt_error(render.error).code);
            },
        },
        kind_);
}

bool MltSessionError::retryable() const {
    return std::visit(
        Overloaded{
            [](const se::Busy&) { return true; },
            [](const se::GraphNotFound&) { return true; },
            [](const se::StaleGraph&) { return true; },
            [](const se::StaleGraphOptions&) { return true; },
            [](const se::AudioReplacementPending&) { return true; },
            [](const se::AudioReplacementNotFound&) { return true; },
            [](const se::Render& render) { return classify_mlt_error(render.error).retryable; },
            [](const auto&) { return false; },
        },
        kind_);
}

bool MltSessionError::fatal() const { return is<se::WorkerStart>() || is<se::WorkerStopped>(); }

std::string MltSessionError::message() const {
    return std::visit(
        Overloaded{
            [](const se::WorkerStart& e) {
                return fmt::format("failed to start the MLT graph worker: {}", e.io_error);
            },
            [](const se::WorkerStopped&) {
                return std::string("the MLT graph worker stopped unexpectedly");
            },
            [](const se::Busy&) { return std::string("MLT session worker busy"); },
            [](const se::Cancelled&) {
                return std::string("the MLT frame request was cancelled before render");
            },
            [](const se::GraphNotFound& e) {
                return fmt::format("sequence {} has no compiled MLT graph", e.sequence_id.to_string());
            },
            [](const se::StaleGraph& e) {
                return fmt::format("sequence {} graph revision is stale: requested {}, compiled {}",
                                   e.sequence_id.to_string(), e.requested, e.compiled);
            },
            [](const se::StaleGraphOptions& e) {
                return fmt::format("sequence {} graph options changed before render",
                                   e.sequence_id.to_string());
            },
            [](const se::AudioReplacementPending& e) {
                return fmt::format("sequence {} already has a pending audio replacement",
                                   e.sequence_id.to_string());
            },
            [](const se::AudioReplacementNotFound& e) {
                return fmt::format("sequence {} has no audio replacement transaction {}",
                                   e.sequence_id.to_string(), e.transaction_id);
            },
            [](const se::AudioReplacementRollback& e) {
                return fmt::format(
                    "audio replacement failed ({}); restoring the prior audio also failed ({})", e.start,
                    e.rollback);
            },
            [](const se::Compile& e) { return e.error.message(); },
            [](const se::Render& e) { return e.error.message(); },
        },
        kind_);
}

bool MltSessionError::is_cancellation() const {
    if (is<se::Cancelled>()) return true;
    const auto* render = as<se::Render>();
    return render != nullptr && is_cancellation_kind(render->error);
}

MltSessionError gpu_frame_for_cpu_request() {
    // MLT's error has no plain-message kind; the invalid-video-frame kind
    // carries the text.
    return se::Render{mlt::MltError(
        mlt::mlt_error_kind::InvalidVideoFrame{"GPU-resident frame for a CPU render request"})};
}

}  // namespace tavik::mlt_engine::session
