#pragma once
// Bytes the page pastes, sent as base64 text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavik::commands::ai_studio_media {

inline constexpr std::size_t kClipboardPayloadLimit = 134217728;  // 128 MiB

// Strict RFC 4648 base64 (standard alphabet, padded). Refuses text that is
// not base64 ("clipboard payload is not base64: {}"), that decodes to
// nothing ("clipboard payload is empty") or to more than the limit
// ("clipboard payload is {} bytes, over the {} limit"); the size is known
// from the text's length, so an oversized payload is refused before it is
// decoded. All EditRejected.
Result<std::vector<std::uint8_t>> decode_clipboard_payload(std::string_view base64);

}  // namespace tavik::commands::ai_studio_media
