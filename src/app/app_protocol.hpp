#pragma once
// The `stream` scheme: how the page loads media bytes. Requests name a file
// by path; a per-request snapshot of the window's project (`StreamMediaAccess`)
// decides what may be served, and the answer honours HTTP byte ranges.
//
// `handle_stream_request` is plain code over files, testable without a
// display; the GTK shell registers the scheme and runs it on the blocking
// pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::app_protocol {

inline constexpr std::string_view STREAM_SCHEME = "stream";
inline constexpr std::uint64_t MIN_RANGE_BYTES = 262'144;
inline constexpr std::uint64_t MAX_RANGE_BYTES = 2'097'152;

class StreamMediaAccess {
public:
    // The empty snapshot: only completed generation downloads are served.
    StreamMediaAccess() = default;
    // Canonicalises the project root (left absent when that fails).
    StreamMediaAccess(std::optional<std::filesystem::path> project_root,
                      std::vector<std::filesystem::path> media_paths);
    StreamMediaAccess with_synced_chat_media(std::optional<std::filesystem::path> root) &&;
    // One window's project: its folder and the paths of every media item of
    // the document and of the project domain's map. The read locks are taken
    // one after the other, never two at once; none is held on return.
    static runtime::Task<StreamMediaAccess> from_state(state::app::AppState& state);

    // The canonical path to open when `requested` may be served.
    std::optional<std::filesystem::path> authorize(const std::filesystem::path& requested) const;

    const std::vector<std::filesystem::path>& media_paths() const { return media_paths_; }
    const std::optional<std::filesystem::path>& project_root() const { return project_root_; }
    const std::optional<std::filesystem::path>& chat_media_root() const { return chat_media_root_; }

private:
    std::vector<std::filesystem::path> media_paths_;
    std::optional<std::filesystem::path> project_root_;
    std::optional<std::filesystem::path> chat_media_root_;
};

namespace sidecar_media {
// Whether a path relative to the project folder is media the system keeps in
// its own folder (AI studio media, agent chat media, storage, trash files).
bool is_servable_sidecar_media(const std::filesystem::path& relative);
}  // namespace sidecar_media

// Where the generation client's completed downloads and the stabiliser's
// audio proxies are recognised. Their modules set these when they start;
// until then nothing is admitted through them.
using PathCheck = std::function<bool(const std::filesystem::path&)>;
using ProxyCheck = std::function<bool(const std::filesystem::path& candidate,
                                      const std::vector<std::filesystem::path>& sources)>;
void set_completed_download_check(PathCheck check);
void set_audio_proxy_check(ProxyCheck check);

std::string strip_windows_verbatim_prefix(std::string_view text);
bool is_allowed_origin(std::string_view origin);
std::string_view content_type_for(const std::filesystem::path& path);

struct StreamRequest {
    std::string uri;
    std::optional<std::string> origin;  // raw header values, when present
    std::optional<std::string> range;
};

struct StreamResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
    // A whole-file answer streams the file instead of `body`: `length` bytes
    // read from the start of `file`.
    utils::UniqueFd file;
    std::uint64_t file_length = 0;

    std::optional<std::string> header(std::string_view name) const;
};

// Serves one request on the calling thread with blocking file operations.
StreamResponse handle_stream_request(const StreamRequest& request, const StreamMediaAccess& access);

// The local-file scheme `asset:` ("asset://localhost/<percent-encoded
// path>"): a file is served whole only when its canonical path lies inside
// one of `roots` (the configured scope); else 403, and 404 for an address
// that is not ours. Content types as for `stream`.
inline constexpr std::string_view ASSET_SCHEME = "asset";
StreamResponse handle_asset_request(std::string_view uri, std::span<const std::filesystem::path> roots);
// The configured scope resolved against this user's cache folders; empty
// when they cannot be found (everything is then refused).
std::vector<std::filesystem::path> asset_scope_roots();

// Builds the snapshot for the window that asked, blocking the calling thread
// (a blocking-pool thread, never a task): the window's session's project
// widened with the synced chat media folder; the empty snapshot when the
// window has no session (or the registry is not managed yet).
StreamMediaAccess access_for_window(const platform::AppHandle& app, std::string_view window_label);

}  // namespace tavik::app_protocol
