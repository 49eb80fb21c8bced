#pragma once
// The one way local-model material comes from the product server: a plain
// GET of the catalogue or of a package manifest on the server base URL,
// with a client of its own for every call. The product-server client's
// cookies, bearer token and headers never ride along; no redirect is
// followed; the whole exchange has 15 seconds and the body its byte limit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace tavik::local_models {

inline constexpr std::string_view kCatalogPath = "/v0/local-models/catalog";
inline constexpr std::uint64_t kCatalogByteLimit = 8 * 1024 * 1024;
inline constexpr std::string_view kCapabilityHeader = "X-Tavik-Local-Recipe-Capabilities";
// The recipe contracts this build can execute, told to the server with
// catalogue requests only.
inline constexpr std::string_view kRecipeCapabilities =
    "resolution-output-v1,comfyui-0.37-image-v1,comfyui-0.37-video-v2,comfyui-0.37-video-r2v-v1,"
    "comfyui-0.45-h3-image-v1,comfyui-0.45-h3-omni-v1";

// The server base URL with every trailing "/" removed.
std::string server_base(std::string_view base_url);

// The body, or one message. `path` is the catalogue path or a path of the
// package route.
runtime::Task<std::expected<std::string, std::string>> fetch_bytes(std::string base_url, std::string path,
                                                                    std::uint64_t limit);

namespace detail {
// The blocking exchange with its time limit, for the task above and for
// tests that cannot wait fifteen seconds.
std::expected<std::string, std::string> fetch_bytes_blocking(std::string_view base_url, std::string_view path,
                                                             std::uint64_t limit, std::chrono::milliseconds timeout);
}  // namespace detail

}  // namespace tavik::local_models
