#include "preview/monitors/program/playback/start/program_graph.hpp"

#include <string>

#include "preview/monitors/program/playback/cache/foreground.hpp"
#include "preview/monitors/program/playback/cache/inputs.hpp"
#include "preview/monitors/program/playback_graph.hpp"
#include "platform/app_handle.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::playback::start {

Result<std::uint64_t> ensure_start_program_graph(platform::AppHandle& app, std::string_view sequence_id,
                                                 bool effects) {
    if (!utils::Uuid::parse(sequence_id)) {
        return std::unexpected(TavikError(
            error_kind::PlaybackError{"invalid sequence_id: not a UUID: " + std::string(sequence_id)}));
    }
    // The program lane's graph, which program audio plays and names by the
    // same options.
    return program::ensure_program_graph(app, sequence_id, effects);
}

bool start_sequence_has_audible_audio(platform::AppHandle& app, std::string_view sequence_id) {
    const std::optional<utils::Uuid> uuid = utils::Uuid::parse(sequence_id);
    if (!uuid) return false;
    auto inputs = cache::load_playback_inputs(app, *uuid);
    if (!inputs) return false;
    return cache::sequence_has_audible_audio(inputs->sequence, inputs->media_items);
}

}  // namespace tavik::commands::metal_preview::program::playback::start
