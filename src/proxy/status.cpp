#include "proxy/status.hpp"

#include "media_catalog/proxy.hpp"
#include "types/project.hpp"

namespace tavik::commands::proxy {

namespace mp = mlt_engine::proxy;

void reconnect_cached_proxies(types::ProjectState& project, const std::filesystem::path& cache_dir) {
    const types::ProxyProfile profile = project.project_settings.proxy_profile;
    for (types::MediaItem& item : project.media_items) {
        item.proxy_path = mp::find_cached_proxy(cache_dir, item, profile);
        item.proxy_profile = item.proxy_path ? std::optional(profile) : std::nullopt;
    }
}

}  // namespace tavik::commands::proxy
