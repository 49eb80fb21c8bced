#include "preview/monitors/program/spatial_baseline.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "preview/monitors/program/spatial_sources.hpp"
#include "mlt_engine/compiler/compile_sequence.hpp"
#include "media_catalog/proxy.hpp"
#include "preview/scrub_diag.hpp"
#include "types/clip/item.hpp"
#include "types/track.hpp"

namespace tavik::commands::metal_preview::program::spatial_baseline {

namespace {

// The one slot; `broken` once a failure escaped while it was held, since
// the entry may then be half replaced.
struct RasterSlot {
    std::mutex mutex;
    bool broken = false;                                                   // guarded by mutex
    std::optional<std::pair<SourceRasterKey, SharedBgraFrame>> entry;     // guarded by mutex
};

RasterSlot& source_raster() {
    static RasterSlot slot;
    return slot;
}

std::string text(std::string_view s) { return std::string(s); }

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::expected<SharedBgraFrame, std::string> render_locked(RasterSlot& slot, const mlt::MltRuntime* runtime,
                                                          const types::Sequence& raster_sequence,
                                                          const types::MediaItem& media, std::uint32_t frame_index,
                                                          bool proxy_mode, bool prewarm,
                                                          std::optional<mlt::timeline::BgraFrame> cut_source) {
    auto key = SourceRasterKey::capture(raster_sequence, media, frame_index, proxy_mode);
    if (key && slot.entry && slot.entry->first == *key) return slot.entry->second;
    // Whatever the slot held is stale now, even if this render fails.
    slot.entry.reset();

    SharedBgraFrame raster;
    if (cut_source) {
        raster = std::make_shared<const mlt::timeline::BgraFrame>(std::move(*cut_source));
    } else {
        if (runtime == nullptr) return std::unexpected(text("MLT runtime unavailable"));
        const auto compile_start = std::chrono::steady_clock::now();
        auto graph = mlt_engine::compiler::compile_sequence(*runtime, raster_sequence, std::span(&media, 1),
                                                            spatial_sources::source_options(proxy_mode));
        if (!graph) return std::unexpected(graph.error().message());
        if (prewarm) graph->set_priority(mlt::RenderPriority::Background);
        const auto render_start = std::chrono::steady_clock::now();
        auto frame = graph->render_bgra_frame(frame_index);
        const auto render_end = std::chrono::steady_clock::now();
        if (preview::scrub_diag_enabled()) {
            preview::scrub_diag::write_diagnostic(fmt::format("spatial_source_raster compile_ms={:.1f} render_ms={:.1f}",
                                                              ms_between(compile_start, render_start),
                                                              ms_between(render_start, render_end)));
        }
        if (!frame) return std::unexpected(frame.error().message());
        raster = std::make_shared<const mlt::timeline::BgraFrame>(std::move(*frame));
    }

    // A media or proxy file rewritten during the render leaves the slot empty.
    if (key) {
        auto again = SourceRasterKey::capture(raster_sequence, media, frame_index, proxy_mode);
        if (again && *again == *key) slot.entry.emplace(std::move(*key), raster);
    }
    return raster;
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &st) != 0) return std::nullopt;
    if ((st.stx_mask & STATX_MTIME) == 0) return std::nullopt;
    FileStamp stamp;
    // The kernel's own packing of a device number into 32 bits.
    stamp.device = (st.stx_dev_major << 20) | (st.stx_dev_minor & 0xfffff);
    stamp.inode = st.stx_ino;
    stamp.changed_secs = st.stx_ctime.tv_sec;
    stamp.changed_nanos = st.stx_ctime.tv_nsec;
    stamp.size = st.stx_size;
    stamp.modified_secs = st.stx_mtime.tv_sec;
    stamp.modified_nanos = st.stx_mtime.tv_nsec;
    return stamp;
}

std::expected<types::Sequence, std::string> source_raster_sequence(const types::Sequence& sequence,
                                                                   const utils::Uuid& clip_id,
                                                                   const types::MediaItem& media) {
    if (sequence.pixel_aspect_ratio != 1.0f || media.media_info.pixel_aspect_ratio != 1.0) {
        return std::unexpected(text("source baseline requires square pixels"));
    }
    if (media.media_info.width == 0 || media.media_info.height == 0 || media.is_offline) {
        return std::unexpected(text("source raster unavailable"));
    }
    types::Sequence copy = sequence;
    copy.width = media.media_info.width;
    copy.height = media.media_info.height;
    for (types::Track& track : copy.tracks) {
        std::erase_if(track.clips, [&](const types::clip::ClipItem& item) {
            const auto* clip = item.get_if<types::clip::Clip>();
            return clip == nullptr || clip->id != clip_id || clip->media_ref != media.id;
        });
    }
    std::erase_if(copy.tracks, [](const types::Track& track) { return track.clips.empty(); });
    if (copy.tracks.size() != 1 || copy.tracks[0].clips.size() != 1) {
        return std::unexpected(text("selected media clip is not unique"));
    }
    types::Track& track = copy.tracks[0];
    if (!track.is_visible || track.track_type != types::TrackType::Video) {
        return std::unexpected(text("selected clip is not visible video"));
    }
    // Untransformed, the clip fills the frame at its native size; the GPU
    // applies the transform while dragging.
    track.clips[0].get_if<types::clip::Clip>()->spatial = types::SpatialOps{};
    // Keys compare content: the edit counter would make every copy differ.
    copy.version = 0;
    return copy;
}

std::optional<SourceRasterKey> SourceRasterKey::capture(const types::Sequence& raster_sequence,
                                                        const types::MediaItem& media, std::uint32_t frame_index,
                                                        bool proxy_mode) {
    auto stamp = file_stamp(media.file_path);
    if (!stamp) return std::nullopt;
    SourceRasterKey key;
    key.files.emplace_back(media.file_path, stamp);
    if (proxy_mode && media.proxy_path) {
        key.files.emplace_back(*media.proxy_path, file_stamp(*media.proxy_path));
        if (auto tile = mlt_engine::proxy::tile_proxy_path(*media.proxy_path)) {
            key.files.emplace_back(tile->string(), file_stamp(*tile));
        }
    }
    key.sequence = raster_sequence;
    key.media = media;
    key.frame_index = frame_index;
    key.proxy_mode = proxy_mode;
    return key;
}

bool operator==(const SourceRasterKey& a, const SourceRasterKey& b) {
    return a.frame_index == b.frame_index && a.proxy_mode == b.proxy_mode && a.sequence == b.sequence &&
           a.media == b.media && a.files == b.files;
}

SharedBgraFrame cached_source_raster(const types::Sequence& raster_sequence, const types::MediaItem& media,
                                     std::uint32_t frame_index, bool proxy_mode) {
    const auto key = SourceRasterKey::capture(raster_sequence, media, frame_index, proxy_mode);
    if (!key) return nullptr;
    RasterSlot& slot = source_raster();
    std::lock_guard lock(slot.mutex);
    if (slot.broken || !slot.entry || !(slot.entry->first == *key)) return nullptr;
    return slot.entry->second;
}

std::expected<SharedBgraFrame, std::string> render_source_raster(const mlt::MltRuntime* runtime,
                                                                 const types::Sequence& raster_sequence,
                                                                 const types::MediaItem& media,
                                                                 std::uint32_t frame_index, bool proxy_mode,
                                                                 bool prewarm,
                                                                 std::optional<mlt::timeline::BgraFrame> cut_source) {
    RasterSlot& slot = source_raster();
    // Held for the whole render: source rasters render one at a time and a
    // lookup waits for the render in progress.
    std::lock_guard lock(slot.mutex);
    if (slot.broken) return std::unexpected(text("source raster cache poisoned"));
    try {
        return render_locked(slot, runtime, raster_sequence, media, frame_index, proxy_mode, prewarm,
                             std::move(cut_source));
    } catch (...) {
        slot.broken = true;
        slot.entry.reset();
        throw;
    }
}

bool source_raster_slot_filled() {
    RasterSlot& slot = source_raster();
    std::lock_guard lock(slot.mutex);
    return slot.entry.has_value();
}

}  // namespace tavik::commands::metal_preview::program::spatial_baseline
