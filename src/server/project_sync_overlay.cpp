#include "server/project_sync_overlay.hpp"

#include <mutex>

namespace tavik::commands::project::project_sync {

namespace {

namespace overlays {
struct Overlays {
    std::mutex mutex;
    std::map<types::project_model::ProjectId, ProjectWideSync> records;
};
Overlays& OVERLAYS() {
    static Overlays held;
    return held;
}
}  // namespace overlays

}  // namespace

nlohmann::json to_tree(const MediaTransfer& transfer) {
    nlohmann::json out = nlohmann::json::object();
    out["direction"] = transfer.direction;
    out["done"] = transfer.done;
    out["total"] = transfer.total;
    out["current"] = transfer.current ? nlohmann::json(*transfer.current) : nlohmann::json();
    return out;
}

void update_overlay(const types::project_model::ProjectId& project_id,
                    const std::function<void(ProjectWideSync&)>& change) {
    auto& held = overlays::OVERLAYS();
    std::lock_guard lock(held.mutex);
    change(held.records[project_id]);
}

std::optional<ProjectWideSync> find_project_wide_overlay(const types::project_model::ProjectId& project_id) {
    auto& held = overlays::OVERLAYS();
    std::lock_guard lock(held.mutex);
    const auto found = held.records.find(project_id);
    if (found == held.records.end()) return std::nullopt;
    return found->second;
}

ProjectWideSync project_wide_overlay(const types::project_model::ProjectId& project_id) {
    return find_project_wide_overlay(project_id).value_or(ProjectWideSync{});
}

namespace {
namespace waiting_counter {
struct Held {
    std::mutex mutex;
    WaitingSavesCounter counter;
};
Held& HELD() {
    static Held held;
    return held;
}
}  // namespace waiting_counter
}  // namespace

void set_waiting_saves_counter(WaitingSavesCounter counter) {
    auto& held = waiting_counter::HELD();
    std::lock_guard lock(held.mutex);
    held.counter = std::move(counter);
}

std::uint32_t waiting_saves(const state::local_project_repository::ProjectSyncState& state) {
    const auto* synced = state.mode.synced();
    if (synced == nullptr || !state.server_origin) return 0;
    WaitingSavesCounter counter;
    {
        auto& held = waiting_counter::HELD();
        std::lock_guard lock(held.mutex);
        counter = held.counter;
    }
    return counter ? counter(state.project_id, synced->account_id, *state.server_origin) : 0;
}

namespace {
namespace production_waiting_counter {
struct Held {
    std::mutex mutex;
    WaitingEditsCounter counter;
};
Held& HELD() {
    static Held held;
    return held;
}
}  // namespace production_waiting_counter
}  // namespace

void set_waiting_edits_counter(WaitingEditsCounter counter) {
    auto& held = production_waiting_counter::HELD();
    std::lock_guard lock(held.mutex);
    held.counter = std::move(counter);
}

WaitingProductionEdits waiting_edits(const state::local_project_repository::ProjectSyncState& state) {
    const auto* synced = state.mode.synced();
    if (synced == nullptr || !state.server_origin) return {};
    WaitingEditsCounter counter;
    {
        auto& held = production_waiting_counter::HELD();
        std::lock_guard lock(held.mutex);
        counter = held.counter;
    }
    return counter ? counter(state.project_id, synced->account_id, *state.server_origin) : WaitingProductionEdits{};
}

}  // namespace tavik::commands::project::project_sync
