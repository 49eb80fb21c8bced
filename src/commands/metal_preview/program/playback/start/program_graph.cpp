#include "commands/metal_preview/program/playback/start/program_graph.hpp"

#include <string>

#include "commands/metal_preview/program/playback/cache/foreground.hpp"
#include "commands/metal_preview/program/playback/cache/inputs.hpp"
#include "commands/metal_preview/program/playback_graph.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::playback::start {

namespace {

namespace ms = mlt_engine::session;

TavikError playback_error(std::string text) { return error_kind::PlaybackError{std::move(text)}; }

}  // namespace

Result<std::uint64_t> ensure_start_program_graph(platform::AppHandle& app, std::string_view sequence_id,
                                                 bool effects) {
    const std::optional<utils::Uuid> uuid = utils::Uuid::parse(sequence_id);
    if (!uuid) return std::unexpected(playback_error("invalid sequence_id: not a UUID: " + std::string(sequence_id)));
    GraphCompile compile = [&app, &uuid, effects]() -> Result<GraphCompileOutcome> {
        std::shared_ptr<state::app::AppState> state = cache::foreground_app_state(app);
        if (!state) return std::unexpected(playback_error("no project window is open"));
        const std::uint64_t revision = state->cache.sequence_version();
        auto inputs = cache::load_playback_inputs(app, *uuid);
        if (!inputs) return std::unexpected(inputs.error());
        auto session = app.managed().get<ms::MltSessionManager>();
        if (!session) {
            return std::unexpected(playback_error("MLT program graph compile failed: the program session is not running"));
        }
        ms::MltSessionCompileRequest request;
        request.sequence = std::move(inputs->sequence);
        request.sequences = std::move(inputs->sequences);
        request.media_items = std::move(inputs->media_items);
        request.revision = revision;
        request.options.use_proxies = inputs->proxy_mode;
        request.options.effects = effects;
        request.generation = session->generation();
        auto status = session->compile_request(std::move(request));
        if (!status) {
            return std::unexpected(playback_error("MLT program graph compile failed: " + status.error().message()));
        }
        // An edit while compiling: the graph may hold the older inputs.
        if (state->cache.sequence_version() != revision) return GraphCompileOutcome{GraphInputsChanged{}};
        return GraphCompileOutcome{status->revision};
    };
    return ensure_program_graph(compile);
}

bool start_sequence_has_audible_audio(platform::AppHandle& app, std::string_view sequence_id) {
    const std::optional<utils::Uuid> uuid = utils::Uuid::parse(sequence_id);
    if (!uuid) return false;
    auto inputs = cache::load_playback_inputs(app, *uuid);
    if (!inputs) return false;
    return cache::sequence_has_audible_audio(inputs->sequence, inputs->media_items);
}

}  // namespace tavik::commands::metal_preview::program::playback::start
