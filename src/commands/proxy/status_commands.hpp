#pragma once
// Which media items have usable proxies and the window's proxy mode, and
// the commands that answer them. The reattachment of cached proxies is
// status.hpp.

#include <filesystem>
#include <string>
#include <optional>

#include "base/error.hpp"
#include "types/media.hpp"
#include "types/proxy_profile.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::proxy {

// One media item's proxy as the page sees it.
struct ProxyStatus {
    std::string media_id;
    bool has_proxy = false;
    std::optional<std::string> proxy_path;
    bool is_stale = false;
    friend bool operator==(const ProxyStatus&, const ProxyStatus&) = default;
};

// True when `profile` needs no tile proxy for `item` or the tile file beside
// `main_proxy` validates at the tile size.
bool tile_proxy_is_current(const mlt::MltRuntime& runtime, const std::filesystem::path& main_proxy,
                           const types::MediaItem& item, types::ProxyProfile profile);
// The opposite answer, as the status reports it.
bool adaptive_tile_is_stale(const mlt::MltRuntime& runtime, const std::filesystem::path& main_proxy,
                            const types::MediaItem& item, types::ProxyProfile profile);

// The status of one copied item for the project's `profile`.
ProxyStatus proxy_status_of(const mlt::MltRuntime& runtime, const types::MediaItem& item,
                            types::ProxyProfile profile);

// get_proxy_status, get_proxy_mode, toggle_proxy_mode.
Result<void> register_status_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::proxy

template <>
struct tavik::json::Codec<tavik::commands::proxy::ProxyStatus>
    : tavik::json::Record<tavik::commands::proxy::ProxyStatus, "ProxyStatus"> {
    using S = tavik::commands::proxy::ProxyStatus;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&S::media_id),
        field<"has_proxy">(&S::has_proxy),
        field<"proxy_path">(&S::proxy_path),
        field<"is_stale">(&S::is_stale),
    };
};

// Compiled once, in status_commands.cpp.
TAVIK_JSON_EXTERN(tavik::commands::proxy::ProxyStatus);
