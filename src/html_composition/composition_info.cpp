#include "html_composition/composition_info.hpp"

#include "html_composition/probe.hpp"

namespace tavik::html_composition {

bool restore_composition_info(types::MediaItem& media_item) {
    auto probed = probe_for_import(media_item.file_path);
    if (!probed || !*probed) return false;
    const CompositionInfo& info = **probed;
    types::MediaInfo& media = media_item.media_info;
    media.codec_video = "html-composition";
    media.codec_audio.clear();
    media.duration = info.duration_secs;
    media.width = info.width;
    media.height = info.height;
    media.fps = info.fps;
    media.pixel_aspect_ratio = 1.0;
    media.has_audio = false;
    media.channels = 0;
    media.sample_rate = 0;
    return true;
}

}  // namespace tavik::html_composition
