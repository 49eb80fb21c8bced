#pragma once
// The download cache that generation results and chat attachments go
// through: a URL is fetched once into $XDG_CACHE_HOME/tavik/ai-studio/
// downloads-v1 (0700, this user's own folder rather than the shared /tmp)
// and every later call for the same URL answers the finished file.
//
// An entry is "<key>.<ext>", the key the lower-case SHA-256 of the URL as
// given (a different query is a different key), the extension one of png,
// jpg, webp, mp4, webm, mov, bin. A download streams into the hidden
// ".<key>.<uuid>.part" (created new, 0600) and is renamed into place only
// once complete and not empty, so a reader never sees half a file. Callers
// for one key wait on one lock and make one transfer; another process that
// shares the folder either finds the entry or publishes its own copy.
//
// Files leave the cache only when the user clears it; nothing here expires
// them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "server/server_error.hpp"

namespace tavik::server {

class TavikServerClient;

inline constexpr std::chrono::seconds kCacheDownloadTimeout{120};
// Nothing the generation service hands out comes near this; a body that
// would grow past it is stopped rather than filling the disk.
inline constexpr std::uint64_t kMaxCachedDownloadBytes = std::uint64_t{8} << 30;

// The cache folder (not created); Io when the user's cache folder cannot
// be resolved.
std::expected<std::filesystem::path, ServerError> cache_dir();

// The finished entry of `key` in `folder`: "<key>.<ext>" with a cache
// extension, a regular file (not a link) of more than 0 bytes. None when
// there is none or the folder cannot be listed.
std::optional<std::filesystem::path> cached_path(const std::filesystem::path& folder, std::string_view key);

// The extension for a content type, by case-sensitive substring tests in
// order: png; jpeg or jpg as jpg; webp; mp4; webm; mov or quicktime as mov;
// anything else, or none, bin.
std::string_view content_type_to_ext(const std::optional<std::string>& content_type);

// The extension the URL's last path segment names (the text before "?",
// after the segment's last "."), ASCII lower case: mp4, mov, png, jpg,
// webm, webp, and jpeg as jpg; none otherwise.
std::optional<std::string_view> ext_from_url(std::string_view url);

// The lower-case SHA-256 of the URL text.
std::string cache_key(std::string_view url);

// One lock per key from a process-wide registry that holds them weakly and
// forgets the keys nobody holds on every call.
std::shared_ptr<runtime::AsyncMutex> download_lock(const std::string& key);

// Removes the partial file it names when it goes away (errors ignored),
// unless it was released after the rename.
class PendingDownload {
public:
    explicit PendingDownload(std::filesystem::path partial) : partial_(std::move(partial)) {}
    PendingDownload(const PendingDownload&) = delete;
    PendingDownload& operator=(const PendingDownload&) = delete;
    ~PendingDownload();
    const std::filesystem::path& path() const { return partial_; }
    void release() { partial_.clear(); }

private:
    std::filesystem::path partial_;
};

// Grants the page read access to a finished cache file and answers its path
// as text (invalid UTF-8 replaced). Io "download is not a complete regular
// file" for a link, a partial or an empty file; "download is outside its
// managed cache" for a file anywhere but directly in the cache folder.
std::expected<std::string, ServerError> completed_download_path(const std::filesystem::path& path);
// Whether completed_download_path granted `path`.
bool download_read_granted(const std::filesystem::path& path);

// The cached download of `url` on the client's API client (its default
// headers, no bearer, 120 s): the finished entry's path as text. A 2xx
// answer with an empty body is Network "download returned an empty body"
// and leaves nothing; other statuses server_error_from_status.
runtime::Task<std::expected<std::string, ServerError>> download_to_temp(const TavikServerClient& client,
                                                                        std::string url);

}  // namespace tavik::server
