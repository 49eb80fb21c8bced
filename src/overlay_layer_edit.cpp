#include "overlay_layer_edit.hpp"

#include "graphic_edit.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"

namespace tavik::overlay_layer_edit {

Result<ClipGraphic> clip_graphic(const types::ProjectState& project, const utils::Uuid& clip_id) {
    const types::clip::Clip* found = nullptr;
    for (const auto& sequence : project.sequences) {
        for (const auto& track : sequence.tracks) {
            for (const auto& item : track.clips) {
                const auto* clip = item.get_if<types::clip::Clip>();
                if (clip != nullptr && clip->id == clip_id) {
                    found = clip;
                    break;
                }
            }
            if (found != nullptr) break;
        }
        if (found != nullptr) break;
    }
    if (found == nullptr) {
        return std::unexpected(TavikError::edit_rejected("no clip " + clip_id.to_string() + " on a timeline"));
    }
    for (const auto& item : project.media_items) {
        if (item.id == found->media_ref && item.media_info.codec_video == "html-composition") {
            return ClipGraphic{item.id, item.file_path};
        }
    }
    return std::unexpected(TavikError::edit_rejected("clip " + clip_id.to_string() + " does not show a graphic"));
}

namespace {

runtime::Task<Result<ClipGraphic>> clip_graphic_now(const state::ProjectSession& session, utils::Uuid clip_id) {
    auto project = co_await session.state().project.project.read();
    co_return clip_graphic(*project, clip_id);
}

}  // namespace

runtime::Task<Result<ipc::JsonText>> update_overlay_layer(std::shared_ptr<state::ProjectSession> session,
                                                          utils::Uuid clip_id, graphic_edit::TextEdit redraw,
                                                          LayerState layer_state) {
    auto shown = co_await clip_graphic_now(*session, clip_id);
    if (!shown) co_return std::unexpected(std::move(shown.error()));

    // The transaction checks the graphic again under its own locks; a clip
    // changed in between gets its errors.
    auto edited = co_await graphic_edit::apply_text_edit(session->shared_state(), "Edit Text Overlay",
                                                         shown->media_id, clip_id, false, std::move(redraw));
    if (!edited) co_return std::unexpected(std::move(edited.error()));

    // From here on the edit is committed; a failure only spoils the answer.
    auto now = co_await clip_graphic_now(*session, clip_id);
    if (!now) co_return std::unexpected(std::move(now.error()));
    auto read = [path = now->path] { return graphic_edit::read_graphic_text(path); };
    auto text = co_await runtime::spawn_blocking(std::move(read));
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto layer = layer_state(edited->media_id, *text);
    if (!layer) co_return std::unexpected(std::move(layer.error()));
    if (!*layer) co_return std::unexpected(TavikError::internal("the redrawn overlay lost its spec"));

    auto edit = edited->to_json();
    if (!edit) co_return std::unexpected(std::move(edit.error()));
    co_return ipc::JsonText{"{\"edit\":" + edit->text + ",\"layer\":" + (*layer)->text + "}"};
}

}  // namespace tavik::overlay_layer_edit
