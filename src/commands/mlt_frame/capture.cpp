#include "commands/mlt_frame/capture.hpp"

#include "mlt_engine/frame_grid.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::mlt_frame {

std::shared_ptr<state::app::AppState> foreground_state(const platform::AppHandle& app) {
    const auto session = state::try_foreground_session(app.managed());
    return session ? session->shared_state() : nullptr;
}

runtime::Task<Result<MltFrameInput>> capture_mlt_frame_input(platform::AppHandle* app, utils::Uuid sequence_id,
                                                             bool preview_effects) {
    auto state = app ? foreground_state(*app) : nullptr;
    if (!state) co_return std::unexpected(TavikError(error_kind::PlaybackError{"MLT frame project snapshot unavailable"}));
    co_return co_await capture_mlt_frame_input_from(std::move(state), sequence_id, preview_effects);
}

runtime::Task<Result<std::optional<MltFrameInput>>> capture_mlt_frame_input_for(platform::AppHandle* app,
                                                                                utils::Uuid sequence_id,
                                                                                bool preview_effects) {
    auto state = app ? foreground_state(*app) : nullptr;
    if (!state) co_return std::optional<MltFrameInput>{};
    auto input = co_await capture_mlt_frame_input_from(std::move(state), sequence_id, preview_effects);
    if (!input) co_return std::unexpected(std::move(input.error()));
    co_return std::optional<MltFrameInput>(std::move(*input));
}

runtime::Task<Result<MltFrameInput>> capture_mlt_frame_input_from(std::shared_ptr<state::app::AppState> state,
                                                                  utils::Uuid sequence_id, bool preview_effects) {
    MltFrameInput input;
    // Counters first: an edit that lands while the project is read leaves
    // the input older than the domain, so its work is refused, never the
    // other way round.
    input.sequence_version = state->cache.sequence_version();
    input.generation = state->cache.generation();
    input.preview_effects = preview_effects;
    {
        auto proxy_mode = co_await state->playback.proxy_mode.lock();
        input.use_proxies = *proxy_mode;
    }
    {
        auto project = co_await state->project.project.read();
        const types::Sequence* found = nullptr;
        for (const types::Sequence& sequence : project->sequences) {
            if (sequence.id == sequence_id) {
                found = &sequence;
                break;
            }
        }
        if (!found) {
            co_return std::unexpected(
                TavikError(error_kind::PlaybackError{"sequence " + sequence_id.to_string() + " not found"}));
        }
        input.sequence = *found;
        input.sequences = project->sequences;
        input.media_items = project->media_items;
    }
    auto grid = mlt_engine::MltFrameGrid::from_sequence(input.sequence);
    if (!grid) co_return std::unexpected(TavikError::io(grid.error().to_string()));
    input.width = input.sequence.width;
    input.height = input.sequence.height;
    input.fps_num = grid->fps_num;
    input.fps_den = grid->fps_den;
    input.frame_count = grid->frame_count;
    co_return input;
}

std::optional<std::vector<std::filesystem::path>> eligible_resources(const MltFrameInput&) { return std::nullopt; }

}  // namespace tavik::commands::mlt_frame
