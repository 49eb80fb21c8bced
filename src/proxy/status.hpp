#pragma once
// The reattachment of proxies already in the cache to a project's media
// items, which opening a project folder does before any window holds it.
// The status commands are status_commands.hpp.

#include <filesystem>

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::proxy {

// Points every media item at its cached proxy for the project's profile in
// `cache_dir`, or at none (a missing source included). Blocking: one key per
// item.
void reconnect_cached_proxies(types::ProjectState& project, const std::filesystem::path& cache_dir);

}  // namespace tavik::commands::proxy
