#include "mlt_engine/frame/capture.hpp"

#include "mlt_engine/frame/frame_support.hpp"
#include "mlt_engine/frame/locks.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::mlt_frame {

namespace {

// The generation of the frame-session lane that renders with or without
// effects; 0 when the sessions are not running (the compile then fails on
// its own).
std::uint64_t lane_generation(platform::AppHandle* app, bool preview_effects_enabled) {
    auto frames = app ? app->managed().get<mlt_engine::session::MltFrameSessionManager>() : nullptr;
    if (!frames) return 0;
    mlt_engine::compiler::MltCompileOptions options;
    options.effects = preview_effects_enabled;
    return frames->preview_session(options).generation();
}

}  // namespace

std::shared_ptr<state::app::AppState> foreground_state(const platform::AppHandle& app) {
    const auto session = state::try_foreground_session(app.managed());
    return session ? session->shared_state() : nullptr;
}

runtime::Task<Result<std::optional<MltFrameInput>>> capture_mlt_frame_input_for(platform::AppHandle* app,
                                                                                utils::Uuid sequence_id,
                                                                                bool preview_effects_enabled,
                                                                                bool non_blocking) {
    auto state = app ? foreground_state(*app) : nullptr;
    if (!state) co_return std::unexpected(playback("MLT frame project snapshot unavailable"));
    co_return co_await capture_mlt_frame_input_from(std::move(state), sequence_id, preview_effects_enabled,
                                                    non_blocking, lane_generation(app, preview_effects_enabled));
}

runtime::Task<Result<MltFrameInput>> capture_mlt_frame_input(platform::AppHandle* app, utils::Uuid sequence_id,
                                                             bool preview_effects_enabled) {
    auto input = co_await capture_mlt_frame_input_for(app, sequence_id, preview_effects_enabled, false);
    if (!input) co_return std::unexpected(std::move(input.error()));
    // A waiting capture always ends with an input.
    co_return std::move(**input);
}

runtime::Task<Result<std::optional<MltFrameInput>>> capture_mlt_frame_input_from(
    std::shared_ptr<state::app::AppState> state, utils::Uuid sequence_id, bool preview_effects_enabled,
    bool non_blocking, std::uint64_t graph_generation) {
    MltFrameInput input;
    input.preview_effects_enabled = preview_effects_enabled;
    input.graph_generation = graph_generation;
    {
        // Taken and released before the project lock: the two are never
        // held together.
        auto proxy_mode = co_await lock_for(state->playback.proxy_mode, non_blocking);
        if (!proxy_mode) co_return std::optional<MltFrameInput>{};
        input.proxy_mode = **proxy_mode;
    }
    auto project = co_await read_project_for(state->project.project, non_blocking);
    if (!project) co_return std::optional<MltFrameInput>{};
    const types::ProjectState& held = **project;
    const types::Sequence* found = nullptr;
    for (const types::Sequence& sequence : held.sequences) {
        if (sequence.id == sequence_id) {
            found = &sequence;
            break;
        }
    }
    if (!found) co_return std::unexpected(playback("sequence " + sequence_id.to_string() + " not found"));
    auto grid = mlt_engine::MltFrameGrid::from_sequence(*found);
    if (!grid) co_return std::unexpected(playback("MLT frame grid failed: " + grid.error().to_string()));
    input.sequence = *found;
    input.fps_num = grid->fps_num;
    input.fps_den = grid->fps_den;
    input.frame_count = grid->frame_count;
    input.sequences = held.sequences;
    input.media = held.media_items;
    // Read with the copy, under the same guard: an edit commits under the
    // write lock and raises the version after, so a version read here is
    // never newer than the copied project.
    input.cache_instance = state->cache.domain_id();
    input.cache_epoch = state->cache.generation();
    input.sequence_version = state->cache.sequence_version();
    co_return std::optional<MltFrameInput>(std::move(input));
}

runtime::Task<std::optional<bool>> input_is_current_in(std::shared_ptr<state::app::AppState> state,
                                                       const MltFrameInput& input, bool non_blocking) {
    bool proxy_mode = false;
    {
        auto held = co_await lock_for(state->playback.proxy_mode, non_blocking);
        if (!held) co_return std::nullopt;
        proxy_mode = **held;
    }
    // The domain's id too: another window's counters may stand at the same
    // values while its project is a different one.
    co_return state->cache.domain_id() == input.cache_instance &&
        state->cache.sequence_version() == input.sequence_version &&
        state->cache.generation() == input.cache_epoch && proxy_mode == input.proxy_mode && !input.cancelled();
}

runtime::Task<std::optional<bool>> input_is_current_for(platform::AppHandle* app, const MltFrameInput& input,
                                                        bool non_blocking) {
    auto state = app ? foreground_state(*app) : nullptr;
    // Without a window nothing rendered from the input can be shown.
    if (!state) co_return false;
    co_return co_await input_is_current_in(std::move(state), input, non_blocking);
}

std::optional<std::vector<std::filesystem::path>> eligible_resources(const MltFrameInput&) { return std::nullopt; }

}  // namespace tavik::commands::mlt_frame
