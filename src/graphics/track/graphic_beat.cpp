#include "graphic_beat.hpp"

#include "graphic_edit_transaction.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"

namespace tavik::graphic_edit {

namespace {

// The first media clip with that id, over every sequence, with its sequence.
std::optional<std::pair<const types::Sequence*, const types::clip::Clip*>> find_clip(
    const types::ProjectState& project, const utils::Uuid& clip_id) {
    for (const auto& sequence : project.sequences) {
        for (const auto& track : sequence.tracks) {
            for (const auto& item : track.clips) {
                const auto* clip = item.get_if<types::clip::Clip>();
                if (clip != nullptr && clip->id == clip_id) return std::pair{&sequence, clip};
            }
        }
    }
    return std::nullopt;
}

// The anchor text of what plays or is spoken under the clip at `at_secs`,
// worked out under read access to the project.
runtime::Task<Result<std::string>> anchor_text_at(std::shared_ptr<state::ProjectSession> session,
                                                  utils::Uuid clip_id, bool word, double at_secs) {
    auto project = co_await session->state().project.project.read();
    const auto found = find_clip(*project, clip_id);
    if (!found) co_return std::unexpected(TavikError::edit_rejected("no clip " + clip_id.to_string() + " on a timeline"));
    const auto anchor = graphic_anchor::anchor_at(*found->first, *found->second, word, at_secs);
    if (!anchor) {
        co_return std::unexpected(TavikError::edit_rejected(word ? "no caption is spoken at the playhead"
                                                                 : "no clip plays under the graphic at the playhead"));
    }
    co_return anchor->format();
}

}  // namespace

runtime::Task<Result<ipc::JsonText>> anchor_graphic_beat(std::shared_ptr<state::ProjectSession> session,
                                                         utils::Uuid media_id, utils::Uuid clip_id, std::string beat,
                                                         std::optional<graphic_anchor::AnchorTarget> target,
                                                         double at_secs) {
    std::optional<std::string> anchor_text;
    if (target) {
        const bool word = *target == graphic_anchor::AnchorTarget::Word;
        auto text = co_await anchor_text_at(session, clip_id, word, at_secs);
        if (!text) co_return std::unexpected(std::move(text.error()));
        anchor_text = std::move(*text);
    }
    GraphicEdit edit;
    edit.ops.push_back(graphic_document::patch::SetAnchor{std::move(beat), std::move(anchor_text)});
    edit.media_id = media_id;
    edit.clip_id = clip_id;
    auto result = co_await apply_edit(session->shared_state(), "Anchor Graphic Beat", std::move(edit), false);
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return result->to_json();
}

}  // namespace tavik::graphic_edit
