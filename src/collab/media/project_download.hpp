#pragma once
// The one way a file named by the server or a peer enters a project folder:
// every media download (collaboration media down, the media pass, an
// installed timeline's files) goes through `download_into_project`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "server/transfer.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::collab_media {

inline constexpr std::string_view kUnsafePathRefused = "unsafe path refused";
inline constexpr std::string_view kOutsideProjectRefused = "the destination leads outside the project folder";

// What a listing entry or a peer's document says of one file.
struct RemoteFile {
    std::string key;  // project-relative, "/" separators
    std::string url;
    std::uint64_t size = 0;            // the body may not grow past it
    std::optional<std::string> content_hash;  // lower-case BLAKE3 hex; none or empty: not checked
};

// Refuses a key that `is_downloadable_key` rejects (kUnsafePathRefused)
// and a destination whose deepest existing folder resolves outside `root`
// (kOutsideProjectRefused), before any request. Otherwise streams the body
// beside `root` joined with the key, stopped once it passes `size`, and
// replaces the destination only when the body is exactly `size` bytes and
// its digest equals `content_hash`; every failure leaves the destination as it was. Answers
// the destination and the bytes written.
struct Arrived {
    std::filesystem::path destination;
    std::uint64_t bytes = 0;
};
runtime::Task<std::expected<Arrived, std::string>> download_into_project(const server::TavikServerClient& client,
                                                                         std::filesystem::path root, RemoteFile file,
                                                                         server::DownloadProgress progress = {});

// The checks alone (blocking): the destination when both hold.
std::expected<std::filesystem::path, std::string> download_destination(const std::filesystem::path& root,
                                                                       std::string_view key);

}  // namespace tavik::commands::collab_media
