#pragma once
// The small JPEG still the page sends with a generation recommendation:
// checked (size, JPEG header, sides of 2 to 512 pixels), written to a
// private temporary file, uploaded through the server client and removed.
//
//   auto url = co_await gen_upload_recommendation_frame(client, base64_text);

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::recommendation_frame {

inline constexpr std::size_t kMaxBase64Length = 349528;
inline constexpr std::size_t kMaxFrameBytes = 262144;

// The JPEG bytes, unchanged, or the refusal's text.
std::expected<std::vector<std::uint8_t>, std::string> decode_frame(std::string_view jpeg_base64);

// The uploaded file's URL, or the failure's text.
runtime::Task<std::expected<std::string, std::string>> gen_upload_recommendation_frame(
    std::shared_ptr<server::TavikServerClient> client, std::string jpeg_base64);

// Binds gen_upload_recommendation_frame.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::recommendation_frame
