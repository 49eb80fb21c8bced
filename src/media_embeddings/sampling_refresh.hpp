#pragma once
// The media item as its file is now: indexing probes the file again before
// it samples, so windows are cut from the duration and streams the file
// really has, not from what the project remembered at import.

#include <expected>
#include <string>

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::types {
struct MediaItem;
}

namespace tavik::media_embeddings::sampling {

// A copy of `item` with a fresh probe as its media info, or the probe
// error's text. Blocks; yields MLT decoding to foreground work and runs at
// background priority.
std::expected<types::MediaItem, std::string> refresh_source(const mlt::MltRuntime& runtime,
                                                            const types::MediaItem& item);

}  // namespace tavik::media_embeddings::sampling
