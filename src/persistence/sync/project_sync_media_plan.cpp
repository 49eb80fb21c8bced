#include "persistence/sync/project_sync_media_plan.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "persistence/sync/project_sync_media_derivatives.hpp"
#include "types/media_kind.hpp"

namespace tavik::commands::project::project_sync_media_plan {

namespace {

std::atomic<std::uint64_t> large_video_limit{kLargeVideoBytes};

namespace wants {
std::mutex MUTEX;
std::map<utils::Uuid, std::map<utils::Uuid, Want>> WANTS;
}  // namespace wants

bool plan_is_large_video(const types::MediaItem& item, std::uint64_t size) {
    return size > large_video_bytes() && types::MediaKind::from_path(item.file_path) == types::MediaKind::Video &&
           item.media_info.width != 0 && item.media_info.duration > 0;
}

}  // namespace

std::uint64_t large_video_bytes() { return large_video_limit.load(); }
void set_large_video_bytes(std::uint64_t bytes) { large_video_limit.store(bytes); }

void set_want(const utils::Uuid& project_id, const utils::Uuid& media_id, std::optional<Want> value) {
    std::lock_guard held(wants::MUTEX);
    auto& project = wants::WANTS[project_id];
    if (value) {
        project[media_id] = std::move(*value);
    } else {
        project.erase(media_id);
    }
}

std::map<utils::Uuid, Want> wants_of(const utils::Uuid& project_id) {
    std::lock_guard held(wants::MUTEX);
    auto it = wants::WANTS.find(project_id);
    return it == wants::WANTS.end() ? std::map<utils::Uuid, Want>{} : it->second;
}

OriginalPlan plan_original(const types::MediaItem& item, const std::string& media_key,
                           const std::optional<LocalFacts>& local,
                           const std::vector<server::collab_media::MediaEntry>& entries,
                           const std::optional<Want>& item_want) {
    auto listed = [&](const std::string& key) {
        return std::ranges::any_of(entries, [&](const auto& e) { return e.rel_path == key; });
    };
    if (local) {
        if (!plan_is_large_video(item, local->size)) return plan::Original{};
        plan::ShareDerivatives share{local->content_hash, {}};
        for (std::string key : {poster_key(media_key, local->content_hash), proxy_key(media_key, local->content_hash)}) {
            if (!listed(key)) share.keys.push_back(std::move(key));
        }
        return share;
    }
    auto entry = std::ranges::find_if(entries, [&](const auto& e) { return e.rel_path == media_key; });
    if (entry == entries.end()) return plan::Original{};
    const bool requested = item_want && std::holds_alternative<want::OriginalRequested>(*item_want);
    if (!plan_is_large_video(item, entry->size) || requested) return plan::Original{};
    const std::string hash = entry->content_hash.value_or(std::string());
    plan::BringDerivatives bring{hash, {}};
    const std::string poster = poster_key(media_key, hash);
    const std::string proxy = proxy_key(media_key, hash);
    for (const auto& e : entries) {
        if (e.rel_path == poster || e.rel_path == proxy) bring.entries.push_back(e);
    }
    return bring;
}

}  // namespace tavik::commands::project::project_sync_media_plan
