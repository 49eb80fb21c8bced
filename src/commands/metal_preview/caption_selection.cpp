#include "commands/metal_preview/caption_selection.hpp"
#include "utils/json/value.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/project_sessions.hpp"
#include "types/caption/document.hpp"
#include "types/project.hpp"

namespace tavik::ipc {

// The array form of a selection must hold all thirteen values: the record
// reader alone would take twelve, reading the missing pivot as absent.
template <>
struct JsonArg<commands::metal_preview::caption_selection::CaptionSelectionInput> {
    using Input = commands::metal_preview::caption_selection::CaptionSelectionInput;
    static std::expected<Input, std::string> read(const nlohmann::json& value) {
        constexpr std::size_t kValues = commands::metal_preview::caption_selection::kSelectionValues;
        if (value.is_array() && value.size() != kValues) {
            return std::unexpected(
                fmt::format("invalid length {}, expected struct CaptionSelectionInput with {} elements", value.size(),
                            kValues));
        }
        auto out = tavik::json::from_value<Input>(value);
        if (!out) return std::unexpected(out.error().to_string());
        return std::move(*out);
    }
};

}  // namespace tavik::ipc

namespace tavik::commands::metal_preview::caption_selection {

namespace {

template <typename Item, typename Id>
const Item* find_by_id(const std::vector<Item>& items, const Id& id) {
    auto it = std::ranges::find_if(items, [&](const Item& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// The cue is copied under the project's read lock, which is held for the
// search alone.
runtime::Task<std::optional<types::caption::CaptionCue>> cue_from_project(
    std::shared_ptr<state::ProjectSession> session, utils::Uuid sequence_id, utils::Uuid cue_id) {
    auto project = co_await session->state().project.project.read();
    co_return active_caption_cue(*project, sequence_id, cue_id);
}

runtime::Task<ipc::Answer> selection_call(const ipc::IpcCall& call) {
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto selection = ipc::json_arg<CaptionSelectionInput>(call, "selection");
    if (!selection) co_return ipc::message_failure(selection.error().message);
    co_return ipc::to_answer(update_caption_selection(**state, *selection));
}

runtime::Task<ipc::Answer> drag_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "appState");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto drag = ipc::optional_json_arg<CaptionDragInput>(call, "drag");
    if (!drag) co_return ipc::message_failure(drag.error().message);
    auto dragged = preview_caption_drag(std::move(*session), std::move(*state), *drag);
    const bool set = co_await std::move(dragged);
    co_return ipc::json_answer(nlohmann::json(set));
}

}  // namespace

preview::CaptionSelectionChrome chrome_of(const CaptionSelectionInput& s) {
    return preview::CaptionSelectionChrome{
        .visible = s.visible,
        .x = s.x_percent,
        .y = s.y_percent,
        .width = s.width_percent,
        .height = s.height_percent,
        .anchor_x = s.horizontal_anchor.value_or(0.5F),
        .anchor_y = s.vertical_anchor,
        .angle_deg = s.angle_degrees,
        .rotation_x_deg = s.rotation_x_degrees,
        .rotation_y_deg = s.rotation_y_degrees,
        .perspective_distance = s.perspective_distance_percent,
        .pivot_x = s.rotation_pivot_x_percent.value_or(s.x_percent),
        .pivot_y = s.rotation_pivot_y_percent.value_or(s.y_percent),
    };
}

Result<void> update_caption_selection(preview::MetalPreviewState& state, const CaptionSelectionInput& selection) {
    // The chrome's lock is a plain mutex that cannot be left unusable, so
    // the replacement always succeeds; the next Program paint draws it.
    state.set_caption_selection(chrome_of(selection));
    return {};
}

std::optional<types::caption::CaptionCue> active_caption_cue(const types::ProjectState& project,
                                                             const utils::Uuid& sequence_id,
                                                             const utils::Uuid& cue_id) {
    const types::Sequence* sequence = find_by_id(project.sequences, sequence_id);
    if (sequence == nullptr || !sequence->active_caption_document_id) return std::nullopt;
    const auto* document = find_by_id(sequence->caption_documents, *sequence->active_caption_document_id);
    if (document == nullptr || !document->active_file_id) return std::nullopt;
    const auto* file = find_by_id(document->files, *document->active_file_id);
    if (file == nullptr) return std::nullopt;
    for (const auto& layer : file->layers) {
        if (const auto* cue = find_by_id(layer.cues, cue_id)) return *cue;
    }
    return std::nullopt;
}

runtime::Task<bool> preview_caption_drag(std::shared_ptr<state::ProjectSession> session,
                                         std::shared_ptr<preview::MetalPreviewState> state,
                                         std::optional<CaptionDragInput> drag) {
    preview::ProgramOverlay& overlay = state->program_overlay();
    if (!drag) {
        overlay.set_caption_drag(std::nullopt);
        co_return false;
    }
    // A drag in progress moves the copy its first call took, so the preview
    // follows the pointer without waiting for the project lock.
    if (auto current = overlay.caption_drag(); current && current->cue.id == drag->cue_id) {
        overlay.set_caption_drag(preview::CaptionDrag{std::move(current->cue), drag->dx, drag->dy});
        co_return true;
    }
    const std::optional<utils::Uuid> sequence = overlay.program_sequence();
    if (!sequence) co_return false;
    auto lookup = cue_from_project(std::move(session), *sequence, drag->cue_id);
    std::optional<types::caption::CaptionCue> cue = co_await std::move(lookup);
    if (!cue) {
        overlay.set_caption_drag(std::nullopt);
        co_return false;
    }
    overlay.set_caption_drag(preview::CaptionDrag{std::move(*cue), drag->dx, drag->dy});
    co_return true;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::register_async_handler(dispatcher, "update_caption_selection", &selection_call); !bound) {
        return bound;
    }
    return ipc::register_async_handler(dispatcher, "preview_caption_drag", &drag_call);
}

}  // namespace tavik::commands::metal_preview::caption_selection

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::caption_selection::CaptionSelectionInput);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::caption_selection::CaptionDragInput);
