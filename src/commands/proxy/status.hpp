#pragma once
// Proxies already rendered into a project's cache, reattached to its media
// items while the project document is being assembled.

#include <filesystem>

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::proxy {

// Meant to point each media item at its cached proxy in `cache_dir` (or at
// none). Proxy identities are not computed yet, so every item keeps what it
// has: the workspace open then never attaches a proxy of another file.
void reconnect_cached_proxies(types::ProjectState& project, const std::filesystem::path& cache_dir);

}  // namespace tavik::commands::proxy
