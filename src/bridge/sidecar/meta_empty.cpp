#include "bridge/sidecar/meta_empty.hpp"

namespace tavik::bridge::sidecar::meta_empty {

bool is_meta_empty(const AppMeta& m) {
    const bool no_name = !m.name || m.name->empty();
    const bool no_values = !m.scratch_disk_path && !m.proxy_profile && !m.project_color &&
                           !m.active_sequence_id && !m.server;
    const bool no_lists = m.media_folders.empty() && m.sequence_ids.empty() &&
                          m.vfx_previews.empty();
    const bool no_maps =
        m.track_ui.empty() && m.media_clip_names.empty() && m.media_color.empty() &&
        m.media_sar.empty() && m.media_folder_ids.empty() && m.sequence_color.empty() &&
        m.sequence_audio_time_units.empty() && m.sequence_pixel_aspect_ratio.empty() &&
        m.sequence_field_order.empty() && m.sequence_master_volume.empty() &&
        m.clip_effects.empty() && m.clip_state.empty() && m.sequence_markers.empty() &&
        m.sequence_active_caption.empty() && m.sequence_captions.empty();
    return no_name && no_values && no_lists && no_maps;
}

}  // namespace tavik::bridge::sidecar::meta_empty
