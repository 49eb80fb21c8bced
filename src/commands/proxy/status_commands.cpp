#include "commands/proxy/status_commands.hpp"
#include "utils/json/value.hpp"

#include <system_error>
#include <vector>

#include "proxy/validation.hpp"
#include "ipc/bind.hpp"
#include "media_catalog/proxy.hpp"
#include "media_catalog/proxy_identity.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/project.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::proxy {

namespace fs = std::filesystem;
namespace mp = mlt_engine::proxy;

namespace {

bool regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The tile's verdict: none when no tile is needed, else whether it validates.
std::optional<bool> tile_validates(const mlt::MltRuntime& runtime, const fs::path& main_proxy,
                                   const types::MediaItem& item, types::ProxyProfile profile) {
    if (profile != types::ProxyProfile::Quality) return std::nullopt;
    const auto size = mp::tile_proxy_dimensions(item);
    if (!size) return std::nullopt;
    const auto tile = mp::tile_proxy_path(main_proxy);
    if (!tile || !regular_file(*tile)) return false;
    return validate_proxy_for_dimensions(runtime, *tile, item, profile, size->width, size->height).has_value();
}

}  // namespace

bool tile_proxy_is_current(const mlt::MltRuntime& runtime, const fs::path& main_proxy, const types::MediaItem& item,
                           types::ProxyProfile profile) {
    return tile_validates(runtime, main_proxy, item, profile).value_or(true);
}

bool adaptive_tile_is_stale(const mlt::MltRuntime& runtime, const fs::path& main_proxy,
                            const types::MediaItem& item, types::ProxyProfile profile) {
    return !tile_proxy_is_current(runtime, main_proxy, item, profile);
}

ProxyStatus proxy_status_of(const mlt::MltRuntime& runtime, const types::MediaItem& item,
                            types::ProxyProfile profile) {
    ProxyStatus status{item.id.to_string(), false, std::nullopt, false};
    if (!item.proxy_path) return status;
    const fs::path recorded = *item.proxy_path;
    const auto current = mp::current_proxy_path(item);
    if (current && mp::is_synced_proxy(*current)) {
        status.has_proxy = true;
        status.proxy_path = utils::lossy_utf8(*item.proxy_path);
        return status;
    }
    std::error_code error;
    (void)fs::status(recorded, error);
    if (error) {
        status.is_stale = true;
        return status;
    }
    status.has_proxy = true;
    status.proxy_path = utils::lossy_utf8(*item.proxy_path);
    const auto size = mp::proxy_dimensions(item, profile);
    const bool fresh = item.proxy_profile == profile && current &&
                       validate_proxy_for_dimensions(runtime, recorded, item, profile, size.width, size.height) &&
                       !adaptive_tile_is_stale(runtime, recorded, item, profile);
    status.is_stale = !fresh;
    return status;
}

namespace {

runtime::Task<Result<std::vector<ProxyStatus>>> get_proxy_status(std::shared_ptr<state::ProjectSession> session,
                                                                 std::shared_ptr<mlt::MltRuntime> runtime) {
    std::vector<types::MediaItem> items;
    types::ProxyProfile profile{};
    {
        auto project = co_await session->state().project.project.read();
        items = project->media_items;
        profile = project->project_settings.proxy_profile;
    }
    // The probes block; they run one after the other off the async workers.
    // The work is a named local: see spawn_blocking on GCC 12 and temporaries.
    auto probe_all = [&items, profile, runtime] {
        std::vector<ProxyStatus> out;
        out.reserve(items.size());
        for (const types::MediaItem& item : items) out.push_back(proxy_status_of(*runtime, item, profile));
        return Result<std::vector<ProxyStatus>>(std::move(out));
    };
    co_return co_await runtime::spawn_blocking(std::move(probe_all));
}

runtime::Task<Result<bool>> get_proxy_mode(std::shared_ptr<state::ProjectSession> session) {
    auto mode = co_await session->state().playback.proxy_mode.lock();
    co_return *mode;
}

runtime::Task<Result<bool>> toggle_proxy_mode(std::shared_ptr<state::ProjectSession> session) {
    state::app::AppState& state = session->state();
    auto mode = co_await state.playback.proxy_mode.lock();
    *mode = !*mode;
    // Previews compiled with or without proxies must compile again.
    state.bump_sequence_version();
    co_return *mode;
}

}  // namespace

Result<void> register_status_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "get_proxy_status", &get_proxy_status, ipc::arg::session("state"),
                                       ipc::arg::state<mlt::MltRuntime>("mltRuntime"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "get_proxy_mode", &get_proxy_mode, ipc::arg::session("state"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "toggle_proxy_mode", &toggle_proxy_mode, ipc::arg::session("state"));
}

}  // namespace tavik::commands::proxy

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::proxy::ProxyStatus);
