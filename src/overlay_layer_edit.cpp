#include "overlay_layer_edit.hpp"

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

}  // namespace tavik::overlay_layer_edit
