#include "persistence/ai_studio/ai_studio_graph_overrides.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace tavik::commands::project {

namespace {

std::shared_mutex overrides_mutex;
std::map<std::string, std::string, std::less<>> overrides;  // guarded by overrides_mutex

}  // namespace

void set_graph_read_override(std::string key, std::string text) {
    std::unique_lock lock(overrides_mutex);
    overrides.insert_or_assign(std::move(key), std::move(text));
}

std::optional<std::string> graph_read_override(std::string_view key) {
    std::shared_lock lock(overrides_mutex);
    const auto it = overrides.find(key);
    if (it == overrides.end()) return std::nullopt;
    return it->second;
}

void clear_graph_read_overrides() {
    std::unique_lock lock(overrides_mutex);
    overrides.clear();
}

}  // namespace tavik::commands::project
