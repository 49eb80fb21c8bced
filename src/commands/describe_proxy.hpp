#pragma once
// Small stand-alone videos of a media file for AI description: one frame a
// second, the longest side at most 512 pixels, H.264 in MP4, with the
// file's content hash. Proxies are cached in the user's cache folder, keyed
// by the file's identity (so an unchanged file reuses its proxy), and
// removed after an hour. Renders of one source are serialised; renders of
// different sources share the window's MLT render permits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "utils/json/json.hpp"

namespace tavik::types {
struct MediaItem;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::describe_proxy {

// The shape of a proxy.
struct ProxyPlanRequest {
    std::optional<std::pair<double, double>> range;  // seconds; absent: the whole file
    std::uint32_t max_edge = 512;                    // pixels, longest output side
    std::uint32_t frame_duration_ms = 1000;          // one output frame lasts this long
    bool audio = true;
    std::uint8_t quality = 32;  // 1..100, higher is better
};

// What extract_describe_proxy renders.
inline constexpr ProxyPlanRequest kDescribeRequest{};

struct ProxyPlan {
    mlt::timeline::TimelineSpec spec;
    mlt::timeline::ExportOptions options;
};

// The x264 constant-rate factor for a quality of 1..100: 100 is 0 (lossless),
// 1 is 51, linear between.
std::uint8_t crf_for_quality(std::uint8_t quality);

// The item's one-clip render contract resized to fit the request's edge
// (never enlarged, even sizes, square pixels at the source's display
// aspect), timed at one frame per frame duration, with H.264 settings.
// EditRejected "media \"{file name}\" has no video stream" for media without
// a picture; PlaybackError "MLT describe source plan failed: {}" when the
// item's contract cannot be built.
Result<ProxyPlan> mlt_proxy_plan(const types::MediaItem& item, const ProxyPlanRequest& request);

// The first 32 digits of the file's identity key. Io "stat failed: {}".
Result<std::string> source_key(const std::filesystem::path& path);

// The process-wide mutex of one source key (made on first use, kept).
std::shared_ptr<runtime::AsyncMutex> source_lock(const std::string& key);

// Removes the folder's entries modified more than `max_age` ago; entries
// dated in the future stay. Failures are ignored.
void prune_stale_proxies(const std::filesystem::path& folder,
                         std::chrono::seconds max_age = std::chrono::seconds(3600));

// <cache>/describe_proxy, private to the user. Io "create describe proxy dir
// failed: {}".
Result<std::filesystem::path> proxy_dir();

struct DescribeUploadInputs {
    std::string proxy_path;
    std::string content_hash;

    friend bool operator==(const DescribeUploadInputs&, const DescribeUploadInputs&) = default;
};

// The proxy of one project media file (made when there is none yet for the
// file as it is now) and the file's content hash.
runtime::Task<Result<DescribeUploadInputs>> extract_describe_proxy(std::shared_ptr<state::ProjectSession> session,
                                                                   std::shared_ptr<mlt::MltRuntime> runtime,
                                                                   std::string file_path);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::describe_proxy

template <>
struct tavik::json::Codec<tavik::commands::describe_proxy::DescribeUploadInputs>
    : tavik::json::Record<tavik::commands::describe_proxy::DescribeUploadInputs, "DescribeUploadInputs"> {
    using E = tavik::commands::describe_proxy::DescribeUploadInputs;
    static constexpr auto fields = std::tuple{
        field<"proxyPath">(&E::proxy_path),
        field<"contentHash">(&E::content_hash),
    };
};

// Compiled once, in describe_proxy.cpp.
TAVIK_JSON_EXTERN(tavik::commands::describe_proxy::DescribeUploadInputs);
