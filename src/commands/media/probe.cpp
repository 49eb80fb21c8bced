#include "commands/media/probe.hpp"

#include <mutex>

#include "tavik-mlt/src/media_probe.hpp"

namespace tavik::commands::media {

namespace {

struct ProbeRuntimeCell {
    std::mutex mutex;
    std::optional<mlt::MltRuntime> runtime;
};

ProbeRuntimeCell& cell() {
    // Lives until the process ends, like the runtime it holds.
    static auto* cell = new ProbeRuntimeCell();
    return *cell;
}

}  // namespace

void install_probe_runtime(const mlt::MltRuntime& runtime) {
    auto& probe = cell();
    std::lock_guard held(probe.mutex);
    if (!probe.runtime) probe.runtime = runtime;
}

std::optional<mlt::MltRuntime> probe_runtime() {
    auto& probe = cell();
    std::lock_guard held(probe.mutex);
    return probe.runtime;
}

Result<ProbedMedia> probe_media_with_metadata_at(const mlt::MltRuntime& runtime, const std::filesystem::path& path) {
    auto probed = runtime.probe_media_with_priority(path, mlt::RenderPriority::Background);
    if (!probed) return std::unexpected(TavikError(error_kind::MediaProbe{probed.error().message(), {}}));
    ProbedMedia out;
    types::MediaInfo& info = out.media_info;
    info.duration = probed->duration_seconds;
    if (const auto& video = probed->video) {
        info.width = video->width;
        info.height = video->height;
        info.pixel_aspect_ratio = video->sample_aspect_ratio > 0 ? video->sample_aspect_ratio : 1.0;
        info.fps = video->frame_rate;
        info.codec_video = video->codec;
        out.display_rotation_degrees = static_cast<std::int16_t>(video->rotation);
        out.display_flip_horizontal = video->mirrored;
    }
    if (const auto& audio = probed->audio) {
        info.has_audio = true;
        info.codec_audio = audio->codec;
        info.channels = audio->channels;
        info.sample_rate = audio->sample_rate;
    }
    return out;
}

}  // namespace tavik::commands::media
