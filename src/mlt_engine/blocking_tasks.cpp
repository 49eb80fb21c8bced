#include "mlt_engine/blocking_tasks.hpp"

#include <optional>
#include <utility>

#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "mlt_engine/session/mlt_error_codes.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "base/panic.hpp"
#include "state/managed.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine::blocking_tasks {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::mlt_engine::blocking_tasks";

template <typename Manager>
std::shared_ptr<Manager> managed_manager(const state::ManagedState& managed, std::string_view what) {
    std::shared_ptr<Manager> manager = managed.get<Manager>();
    check(manager != nullptr, what);
    return manager;
}

}  // namespace

const char* operation_name(ObservedExport operation) {
    switch (operation) {
        case ObservedExport::LinkVideoJoin: return "linkVideoJoin";
        case ObservedExport::WatchProxy: return "watchProxy";
        case ObservedExport::ReferenceFit: return "referenceFit";
        case ObservedExport::DescribeProxy: return "describeProxy";
    }
    return "proxyExport";
}

std::expected<void, mlt::MltError> observed_export(const mlt::MltRuntime& runtime, const MltDiagnostics& diagnostics,
                                                   ObservedExport operation, const mlt::timeline::TimelineSpec& spec,
                                                   const std::filesystem::path& output,
                                                   const mlt::timeline::ExportOptions& options) {
    const MltActiveSession active = diagnostics.begin_active_session(MltSessionKind::Proxy);
    MltOperationObservation observation =
        diagnostics.begin_operation(MltSessionKind::Proxy, operation_name(operation), false);
    std::expected<void, mlt::MltError> result = [&]() -> std::expected<void, mlt::MltError> {
        auto compiled = mlt::timeline::CompiledTimeline::compile(runtime, spec);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        // The graph goes as soon as the export has ended.
        mlt::timeline::CompiledTimeline graph = std::move(*compiled);
        return graph.export_to(output, options);
    }();
    diagnostics::classification::finish_mlt_observation(observation, result);
    return result;
}

session::MediaResult<std::vector<mlt::timeline::BgraFrame>> scene_samples(session::MltThumbnailClient client,
                                                                          types::MediaItem media,
                                                                          std::vector<double> times) {
    const session::MltThumbnailClient held = std::move(client);
    // Priority 1: the background lane, behind thumbnails a user waits for.
    return held.render_frames_inner(std::move(media), std::move(times), std::nullopt, 1);
}

void clear_session_frames(runtime::BlockingLocked<MltFrameCache>& cache) {
    std::optional<frame_cache::MltFrameDisk> disk;
    {
        auto frames = cache.lock();
        frames->clear_memory();
        disk = frames->disk();
    }
    const std::expected<std::size_t, frame_cache::FrameIoError> removed = disk->remove_session_frames();
    if (!removed) log::warn(kLogTarget, "failed to remove session MLT frame files", {{"error", removed.error().message}});
}

session::SessionResult<void> release_program_graphs(const state::ManagedState& managed) {
    return managed_manager<session::MltSessionManager>(managed, "the program graph session is not managed")
        ->invalidate_all();
}

session::SessionResult<void> release_frame_session_graphs(const state::ManagedState& managed) {
    return managed_manager<session::MltFrameSessionManager>(managed, "the frame session is not managed")
        ->invalidate_all();
}

}  // namespace tavik::mlt_engine::blocking_tasks
