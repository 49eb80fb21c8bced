#pragma once
// The source raster of a transform drag: the dragged clip's own picture at
// the drag frame, untransformed, at the media's native size, rendered from a
// one-clip copy of the sequence. The latest raster is kept in one
// process-wide slot keyed by everything it depends on, including the status
// of the media and proxy files on disk, so repeating a drag renders nothing
// and a rewritten file renders again.
//
//   auto raster_sequence = source_raster_sequence(sequence, clip_id, media);
//   auto raster = render_source_raster(&runtime, *raster_sequence, media, 24, false, false, std::nullopt);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::commands::metal_preview::program::spatial_baseline {

using SharedBgraFrame = std::shared_ptr<const mlt::timeline::BgraFrame>;

// The identity of one file on disk, from a status query that follows
// symbolic links: a replaced file changes device or inode, a rewritten one
// its size, modification or status-change time.
struct FileStamp {
    std::uint32_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_secs = 0;
    std::int64_t changed_nanos = 0;
    std::uint64_t size = 0;
    std::int64_t modified_secs = 0;
    std::int64_t modified_nanos = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// None when the file cannot be queried or has no modification time.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Files a picture was rendered from, in order; an absent stamp equals only
// an absent stamp.
using StampedFiles = std::vector<std::pair<std::string, std::optional<FileStamp>>>;

// A copy of `sequence` at the media's native size that holds only the clip,
// untransformed, with its revision counter at 0. The first failing check
// decides: "source baseline requires square pixels", "source raster
// unavailable", "selected media clip is not unique", "selected clip is not
// visible video".
std::expected<types::Sequence, std::string> source_raster_sequence(const types::Sequence& sequence,
                                                                   const utils::Uuid& clip_id,
                                                                   const types::MediaItem& media);

struct SourceRasterKey {
    StampedFiles files;
    types::Sequence sequence;
    types::MediaItem media;
    std::uint32_t frame_index = 0;
    bool proxy_mode = false;

    // None when the media file cannot be stamped: such a raster is neither
    // looked up nor stored. In proxy mode the proxy (and its tile file)
    // join the files, stamped or not.
    static std::optional<SourceRasterKey> capture(const types::Sequence& raster_sequence,
                                                  const types::MediaItem& media, std::uint32_t frame_index,
                                                  bool proxy_mode);

    // The cheap fields first.
    friend bool operator==(const SourceRasterKey& a, const SourceRasterKey& b);
};

// The slot's raster when its key equals one captured now; waits while a
// render holds the slot.
SharedBgraFrame cached_source_raster(const types::Sequence& raster_sequence, const types::MediaItem& media,
                                     std::uint32_t frame_index, bool proxy_mode);

// The slot's raster when it still fits, else `cut_source` or a render of
// frame `frame_index` (a background render with `prewarm`). The slot is
// emptied before rendering and filled only when the files did not change
// during the render. Renders are serialised process-wide. Failures: "source
// raster cache poisoned", "MLT runtime unavailable" (no runtime and no cut
// frame), the compile or MLT error's text.
std::expected<SharedBgraFrame, std::string> render_source_raster(const mlt::MltRuntime* runtime,
                                                                 const types::Sequence& raster_sequence,
                                                                 const types::MediaItem& media,
                                                                 std::uint32_t frame_index, bool proxy_mode,
                                                                 bool prewarm,
                                                                 std::optional<mlt::timeline::BgraFrame> cut_source);

// Whether the slot holds a raster (tests and diagnostics).
bool source_raster_slot_filled();

}  // namespace tavik::commands::metal_preview::program::spatial_baseline
