#pragma once
// Before a media item is decoded for a preview picture, its current proxy
// takes the place of its file, and the item describes the proxy (size,
// frame rate, colour), so that the decoders open the small proxy.
//
//   MediaItem item = ...;
//   if (substitute_proxy_media(item, proxy_mode)) ...item.file_path is the proxy...

namespace tavik::types {
struct MediaItem;
}

namespace tavik::commands::preview {

// True when the item now points at its proxy. With `proxy_mode` off only a
// proxy that came through project sync counts. Touches only `item`.
bool substitute_proxy_media(types::MediaItem& item, bool proxy_mode);

}  // namespace tavik::commands::preview
