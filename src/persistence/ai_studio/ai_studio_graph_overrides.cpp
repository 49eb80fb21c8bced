#include "persistence/ai_studio/ai_studio_graph_overrides.hpp"

#include <map>
#include <utility>

#include "runtime/guarded.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

// std::filesystem::path orders component by component, so "a//b" and "a/b"
// are one key.
using GraphOverrideMap = std::map<fs::path, std::string>;

runtime::RwLocked<GraphOverrideMap>& graph_override_store() {
    // Never destroyed: a task may still be finishing while statics go away.
    static auto* store = new runtime::RwLocked<GraphOverrideMap>;
    return *store;
}

}  // namespace

runtime::AsyncMutex& graph_write_lock() {
    static auto* lock = new runtime::AsyncMutex;
    return *lock;
}

runtime::Task<runtime::AsyncMutex::Guard> lock_graph_writes() { co_return co_await graph_write_lock().lock(); }

runtime::Task<void> set_graph_read_override(fs::path graph_path, std::string text) {
    auto overrides = co_await graph_override_store().write();
    overrides->insert_or_assign(std::move(graph_path), std::move(text));
}

runtime::Task<std::optional<std::string>> graph_read_override(fs::path graph_path) {
    auto overrides = co_await graph_override_store().read();
    const auto it = overrides->find(graph_path);
    if (it == overrides->end()) co_return std::nullopt;
    co_return std::optional<std::string>(it->second);
}

runtime::Task<void> remove_graph_read_override(fs::path graph_path) {
    auto overrides = co_await graph_override_store().write();
    overrides->erase(graph_path);
}

runtime::Task<void> clear_graph_read_overrides(std::optional<fs::path> closing_graph_path) {
    if (!closing_graph_path) co_return;
    auto overrides = co_await graph_override_store().write();
    overrides->erase(*closing_graph_path);
}

}  // namespace tavik::commands::project
