#include "mlt_engine/session/frame_request.hpp"

#include <utility>

#include "mlt_engine/session/gpu_present.hpp"

namespace tavik::mlt_engine::session {

namespace {

namespace tl = mlt::timeline;

std::shared_ptr<const std::atomic<bool>> flag_or_never(const CancelFlag& cancel) {
    if (cancel) return cancel;
    return std::make_shared<const std::atomic<bool>>(false);
}

std::expected<preview::RenderedFrame, MltSessionError> as_rendered(std::expected<tl::BgraFrame, mlt::MltError> frame) {
    if (!frame) return std::unexpected(render_failure(std::move(frame.error())));
    return preview::RenderedFrame(std::move(*frame));
}

std::expected<preview::RenderedFrame, MltSessionError> as_rendered(
    std::expected<preview::RenderedFrame, mlt::MltError> frame) {
    if (!frame) return std::unexpected(render_failure(std::move(frame.error())));
    return std::move(*frame);
}

std::int32_t signed_size(std::uint32_t value) { return static_cast<std::int32_t>(value); }

}  // namespace

MltSessionError render_failure(mlt::MltError error) {
    if (error.is<mlt::mlt_error_kind::RenderAborted>()) return MltSessionError::cancelled();
    return MltSessionError(std::move(error));
}

std::expected<preview::RenderedFrame, MltSessionError> render_frame_at_index(CachedGraph& cached,
                                                                             std::uint32_t index,
                                                                             const FrameTarget& target,
                                                                             const CancelFlag& cancel) {
    auto flag = flag_or_never(cancel);
    if (const auto* present = std::get_if<preview::GpuPresentTarget>(&target)) {
        return as_rendered(preview::render_frame_for_gpu_present_cancellable(cached.graph, index, *present, flag));
    }
    const auto& cpu = std::get<CpuTarget>(target);
    if (cpu.size) {
        return as_rendered(cached.graph.render_bgra_frame_at_size_cancellable(
            index, signed_size(cpu.size->width), signed_size(cpu.size->height), flag));
    }
    return as_rendered(cached.graph.render_bgra_frame_cancellable(index, flag));
}

std::expected<CachedGraph*, MltSessionError> checked_graph(CachedGraphs& graphs, const utils::Uuid& sequence_id,
                                                           std::uint64_t revision, const GraphOptions& options) {
    const auto found = graphs.find(sequence_id);
    if (found == graphs.end()) return std::unexpected(MltSessionError(session_error::GraphNotFound{sequence_id}));
    CachedGraph& cached = found->second;
    if (cached.revision != revision) {
        return std::unexpected(
            MltSessionError(session_error::StaleGraph{sequence_id, revision, cached.revision}));
    }
    if (!options_accept(cached.options, options)) {
        return std::unexpected(MltSessionError(session_error::StaleGraphOptions{sequence_id}));
    }
    return &cached;
}

std::expected<FrameAtSeconds, MltSessionError> render_frame_at_seconds(CachedGraphs& graphs,
                                                                       const SecondsRequest& request) {
    auto checked = checked_graph(graphs, request.sequence_id, request.revision, request.options);
    if (!checked) return std::unexpected(std::move(checked.error()));
    CachedGraph& cached = **checked;

    auto index = cached.graph.frame_index_at_seconds(request.seconds);
    if (!index) return std::unexpected(MltSessionError(std::move(index.error())));
    if (request.skip_if_unchanged_from && *request.skip_if_unchanged_from == *index) {
        return FrameAtSeconds{*index, std::nullopt};
    }

    std::expected<preview::RenderedFrame, MltSessionError> frame = std::unexpected(MltSessionError::cancelled());
    if (request.present && request.cancel) {
        frame = as_rendered(preview::render_frame_for_gpu_present_cancellable(cached.graph, *index,
                                                                             *request.present, request.cancel));
    } else if (request.size && request.cancel) {
        frame = as_rendered(cached.graph.render_bgra_frame_at_size_cancellable(
            *index, signed_size(request.size->width), signed_size(request.size->height), request.cancel));
    } else if (request.size) {
        // Without a flag nothing can stop it; the predicate reads the
        // (absent) flag all the same, as every sized render does.
        const CancelFlag none = request.cancel;
        frame = as_rendered(cached.graph.render_bgra_frame_at_size_unless(
            *index, signed_size(request.size->width), signed_size(request.size->height),
            [none] { return none && none->load(std::memory_order_acquire); }));
    } else if (request.cancel) {
        frame = as_rendered(cached.graph.render_bgra_frame_cancellable(*index, request.cancel));
    } else {
        frame = as_rendered(cached.graph.render_bgra_frame(*index));
    }
    if (!frame) return std::unexpected(std::move(frame.error()));
    return FrameAtSeconds{*index, std::move(*frame)};
}

}  // namespace tavik::mlt_engine::session
