#include "persistence/sync/team_authority_order.hpp"

#include <map>
#include <mutex>

namespace tavik::commands::project::team_authority_order {

namespace {

struct OrderGates {
    std::mutex lock;
    bool unusable = false;
    std::map<types::project_model::ProjectId, std::shared_ptr<runtime::AsyncMutex>> by_project;
};

OrderGates& order_gates() {
    static OrderGates gates;
    return gates;
}

// The project's gate, created when missing; none once the map is unusable.
std::shared_ptr<runtime::AsyncMutex> order_gate_of(const types::project_model::ProjectId& project_id) {
    OrderGates& gates = order_gates();
    std::lock_guard held(gates.lock);
    if (gates.unusable) return nullptr;
    try {
        auto& gate = gates.by_project[project_id];
        if (!gate) gate = std::make_shared<runtime::AsyncMutex>();
        return gate;
    } catch (...) {
        // A half-made insert leaves the map in doubt for the rest of the run.
        gates.unusable = true;
        return nullptr;
    }
}

}  // namespace

runtime::Task<std::expected<OrderGuard, std::string>> lock(types::project_model::ProjectId project_id) {
    std::shared_ptr<runtime::AsyncMutex> gate = order_gate_of(project_id);
    if (!gate) co_return std::unexpected(std::string("Team authority ordering unavailable"));
    runtime::AsyncMutex::Guard held = co_await gate->lock();
    co_return OrderGuard(std::move(gate), std::move(held));
}

std::size_t gate_count() {
    OrderGates& gates = order_gates();
    std::lock_guard held(gates.lock);
    return gates.by_project.size();
}

namespace testing {
void poison() {
    std::lock_guard held(order_gates().lock);
    order_gates().unusable = true;
}
void heal() {
    std::lock_guard held(order_gates().lock);
    order_gates().unusable = false;
}
std::size_t waiting(const types::project_model::ProjectId& project_id) {
    std::shared_ptr<runtime::AsyncMutex> gate;
    {
        std::lock_guard held(order_gates().lock);
        auto found = order_gates().by_project.find(project_id);
        if (found == order_gates().by_project.end()) return 0;
        gate = found->second;
    }
    return gate->waiting();
}
}  // namespace testing

}  // namespace tavik::commands::project::team_authority_order
