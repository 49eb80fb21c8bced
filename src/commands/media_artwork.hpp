#pragma once
// Artwork for audio-only items, which have no picture of their own to make a
// thumbnail from: a picture file or a `data:image/…;base64,` URL, checked
// against small limits, stored as a PNG at its own size in the item's
// thumbnail cache file, recorded as its thumbnail and announced with
// `thumbnail-ready`, like a generated thumbnail.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media_artwork {

inline constexpr std::size_t kMaxDataUrlChars = 0x600000;       // 6 MiB of text
inline constexpr std::uint64_t kMaxArtworkBytes = 4194304;      // 4 MiB, read or decoded
inline constexpr std::uint32_t kMaxArtworkSide = 2048;

// Blocking. The picture's bytes (decoded from the data URL, or read from
// the file, which must be a regular file) as a PNG of the same size.
// EditRejected "Thumbnail exceeds 4 MiB", "Invalid thumbnail data URL",
// "Invalid thumbnail dimensions", or the decoder's, reader's or base64
// message. PNG, JPEG, GIF, WebP, BMP and TIFF are recognised.
Result<std::vector<std::uint8_t>> artwork_png(const std::string& source);

// The command: under the window's lifecycle lock, for the project the page
// believes is open (compared after resolving links), an audio-only item of
// the bin or of the loaded entries. Answers the artwork file's path.
runtime::Task<Result<std::string>> set_media_thumbnail(std::shared_ptr<state::app::AppState> state,
                                                       platform::AppHandle* app, std::string media_id,
                                                       std::string picture, std::string expected_project_root);

// Binds set_media_thumbnail.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media_artwork
