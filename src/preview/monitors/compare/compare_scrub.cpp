#include "preview/monitors/compare/compare_scrub.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "preview/monitors/compare/descriptor.hpp"
#include "preview/monitors/program/mlt_paint.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame/compare.hpp"
#include "mlt_engine/frame/locks.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "commands/perf.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::metal_preview::compare {

namespace {

using Clock = std::chrono::steady_clock;
namespace presented = mlt_frame::presented;

// The compare view always shows effects on at its right: variant 0.
constexpr std::uint8_t kCompareVariant = 0;

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void record_trace(state::app::AppState& state, std::string_view route, Clock::time_point start, double time) {
    perf::record_program_scrub_with_pts(*state.session.scrub_trace, route, std::nullopt, false, millis_since(start),
                                        time);
}

// The frame capture's render hands back the pair without the counters it
// captured; they are read here, under the proxy-mode lock, right after the
// render said its input was current. Every proxy toggle raises the sequence
// revision under that lock, so an unchanged revision means the mode read is
// the one the halves were rendered with.
runtime::Task<Result<std::optional<CompareFrames>>> render_with_counters(
    platform::AppHandle* app, utils::Uuid sequence_id, double time, std::uint64_t expected_revision,
    std::shared_ptr<std::atomic<bool>> cancel, bool try_only) {
    auto rendering =
        mlt_frame::compare::render_mlt_compare_frames(app, sequence_id, time, expected_revision, cancel, try_only);
    auto rendered = co_await std::move(rendering);
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));
    if (!*rendered) co_return std::optional<CompareFrames>{};
    auto state = app ? mlt_frame::foreground_state(*app) : nullptr;
    if (!state) co_return std::optional<CompareFrames>{};
    auto mode = co_await mlt_frame::lock_for(state->playback.proxy_mode, try_only);
    if (!mode || !*mode) co_return std::optional<CompareFrames>{};
    CompareFrames frames;
    frames.proxy_mode = **mode;
    frames.sequence_revision = state->cache.sequence_version();
    frames.cache_epoch = state->cache.generation();
    mode.reset();
    if (frames.sequence_revision != expected_revision) co_return std::optional<CompareFrames>{};
    frames.left = std::move((*rendered)->effects_off);
    frames.right = std::move((*rendered)->effects_on);
    co_return std::optional<CompareFrames>(std::move(frames));
}

std::shared_ptr<const CompareServices> services_for(platform::AppHandle* app) {
    if (app) {
        if (auto managed = app->managed().get<CompareServices>()) return managed;
    }
    static const auto app_services = std::make_shared<const CompareServices>(app_compare_services());
    return app_services;
}

}  // namespace

CompareServices app_compare_services() {
    CompareServices services;
    services.render_frames = &render_with_counters;
    services.paint_black = [](preview::MetalPreviewState& preview, std::uint64_t generation, std::uint64_t key) {
        return program::mlt_paint::paint_black_if_latest(preview, generation, key);
    };
    return services;
}

runtime::Task<Result<bool>> run_mlt_compare_scrub(platform::AppHandle* app,
                                                  std::shared_ptr<preview::MetalPreviewState> preview,
                                                  std::string sequence_id, double time, float split, bool try_only) {
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<const CompareServices> services = services_for(app);
    std::shared_ptr<state::app::AppState> state = app ? mlt_frame::foreground_state(*app) : nullptr;
    if (!state || !preview) co_return false;

    auto building = build_compare_descriptor(state, sequence_id, time, split, try_only);
    Result<std::optional<CompareDescriptor>> built = co_await std::move(building);
    if (!built) co_return std::unexpected(std::move(built.error()));
    if (!*built) co_return false;
    const CompareDescriptor& described = **built;
    const std::optional<utils::Uuid> sequence_uuid = utils::Uuid::parse(sequence_id);
    if (!sequence_uuid) co_return false;  // the descriptor build parsed it already

    const std::optional<CompareTicket> ticket = submit_compare(*preview, described);
    if (!ticket) co_return false;
    const std::uint64_t surface_generation = preview->scheduler().surface_epoch.load(std::memory_order_acquire);
    const std::uint64_t revision = described.right.edit_version;

    if (described.past_end) {
        Result<bool> black = services->paint_black(*preview, ticket->generation, ticket->compare_key);
        if (!black) co_return std::unexpected(std::move(black.error()));
        if (!*black) co_return false;
        presented::publish_presented_program_frame(
            {presented::PresentedBlank{described.right.canvas.width, described.right.canvas.height}, *sequence_uuid,
             revision, surface_generation, time, kCompareVariant});
        record_trace(*state, "compare_black", start, time);
        co_return true;
    }

    auto rendering = services->render_frames(app, *sequence_uuid, time, revision, ticket->cancel, try_only);
    Result<std::optional<CompareFrames>> rendered = co_await std::move(rendering);
    // A newer Program request took over: whatever the render brought, even
    // its error, no longer concerns anyone.
    if (ticket->cancel && ticket->cancel->load(std::memory_order_acquire)) co_return false;
    if (!rendered) {
        // An edit made meanwhile explains the failure: not an error.
        if (state->cache.sequence_version() != revision) co_return false;
        co_return std::unexpected(std::move(rendered.error()));
    }
    if (!*rendered) co_return false;
    const CompareFrames& frames = **rendered;

    auto mode = co_await mlt_frame::lock_for(state->playback.proxy_mode, try_only);
    if (!mode || !*mode) co_return false;
    const bool proxy_mode = **mode;
    mode.reset();
    if (proxy_mode != frames.proxy_mode) co_return false;

    Result<bool> painted = paint_mlt_compare(*preview, ticket->generation, ticket->compare_key, frames, split);
    if (!painted) co_return std::unexpected(std::move(painted.error()));
    if (!*painted) co_return false;
    presented::publish_presented_program_frame({presented::PresentedCompare{split, frames.left, frames.right},
                                                *sequence_uuid, frames.sequence_revision, surface_generation, time,
                                                kCompareVariant});
    record_trace(*state, "compare_mlt", start, time);
    co_return true;
}

}  // namespace tavik::commands::metal_preview::compare
