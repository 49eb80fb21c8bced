#include "ai_studio/media/clipboard_payload.hpp"

#include <fmt/format.h>

#include "utils/base64.hpp"

namespace tavik::commands::ai_studio_media {

Result<std::vector<std::uint8_t>> decode_clipboard_payload(std::string_view base64) {
    const auto rejected = [](std::string message) { return std::unexpected(TavikError::edit_rejected(std::move(message))); };
    if (const auto size = utils::base64_decoded_size(base64); size && *size > kClipboardPayloadLimit) {
        return rejected(fmt::format("clipboard payload is {} bytes, over the {} limit", *size, kClipboardPayloadLimit));
    }
    auto bytes = utils::base64_decode_strict(base64);
    if (!bytes) return rejected(fmt::format("clipboard payload is not base64: {}", bytes.error()));
    if (bytes->empty()) return rejected("clipboard payload is empty");
    return std::move(*bytes);
}

}  // namespace tavik::commands::ai_studio_media
