#include "media_embeddings/sampling_refresh.hpp"

#include "media/probe.hpp"
#include "types/media.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"

namespace tavik::media_embeddings::sampling {

std::expected<types::MediaItem, std::string> refresh_source(const mlt::MltRuntime& runtime,
                                                            const types::MediaItem& item) {
    auto qos = utils::process::BackgroundQosGuard::enter();
    const std::string path = utils::lossy_utf8(item.file_path);
    auto probed = commands::media::probe_media_with_metadata_at(runtime, path, mlt::RenderPriority::Background);
    if (!probed) return std::unexpected(probed.error().to_string());
    types::MediaItem fresh = item;
    fresh.media_info = probed->media_info;
    return fresh;
}

}  // namespace tavik::media_embeddings::sampling
