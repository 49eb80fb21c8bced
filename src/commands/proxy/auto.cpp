#include "commands/proxy/auto.hpp"

#include <string>

#include "types/media_kind.hpp"
#include "utils/log.hpp"

namespace tavik::commands::proxy {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::proxy::auto";
constexpr std::uint64_t kLargePixels = 1920ULL * 1080ULL;

bool large_video(const types::MediaItem& item) {
    if (types::MediaKind::from_path(item.file_path) != types::MediaKind::Video) return false;
    if (!(item.media_info.duration > 0)) return false;
    return static_cast<std::uint64_t>(item.media_info.width) * item.media_info.height > kLargePixels;
}

}  // namespace

std::vector<utils::Uuid> auto_proxy_candidate_ids(const std::vector<types::MediaItem>& items) {
    std::vector<utils::Uuid> ids;
    for (const types::MediaItem& item : items) {
        if (item.is_offline || item.proxy_path) continue;
        const bool wanted = item.playability == types::Playability::NeedsProxy ||
                            (item.playability != types::Playability::Unsupported && large_video(item));
        if (wanted) ids.push_back(item.id);
    }
    return ids;
}

void spawn_auto_proxy_generation(platform::AppHandle* /*app*/, std::shared_ptr<state::app::AppState> /*state*/,
                                 std::vector<utils::Uuid> ids) {
    if (ids.empty()) {
        log::debug(kLogTarget, "auto proxy: no NeedsProxy item to queue");
        return;
    }
    log::info(kLogTarget, "auto proxy: queueing background proxies", {{"count", std::to_string(ids.size())}});
    // The proxy job runner is not part of this build; the batch is dropped.
    log::debug(kLogTarget, "auto proxy: no proxy job runner; batch dropped", {{"count", std::to_string(ids.size())}});
}

}  // namespace tavik::commands::proxy
