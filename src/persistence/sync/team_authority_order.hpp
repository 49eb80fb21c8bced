#pragma once
// The per-project ordering of team authority operations: configuring a team
// binding, activating it, opening a shared project and the team workspace
// commands each hold their project's gate from start to end, across every
// wait for the server, so two of them never interleave on one project.
// Which server answers still count is the team authority table's business
// (project_sync_authority.hpp); this lock only orders whole operations.
//
// Gates are created on first use and never removed. A guard owns its gate,
// so it may be moved into another task and released there.
//
//   auto order = co_await team_authority_order::lock(project);
//   if (!order) co_return std::unexpected(TavikError::io(order.error()));

#include <expected>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::project::team_authority_order {

// A held gate. Dropping it (or release()) lets the next waiter in.
class OrderGuard {
public:
    OrderGuard() = default;
    OrderGuard(std::shared_ptr<runtime::AsyncMutex> gate, runtime::AsyncMutex::Guard held)
        : gate_(std::move(gate)), held_(std::move(held)) {}
    OrderGuard(OrderGuard&&) noexcept = default;
    OrderGuard& operator=(OrderGuard&& other) noexcept {
        if (this != &other) {
            held_ = std::move(other.held_);  // unlocks our gate before the reference to it goes
            gate_ = std::move(other.gate_);
        }
        return *this;
    }
    ~OrderGuard() { held_.release(); }
    bool owns_lock() const { return held_.owns_lock(); }
    void release() { held_.release(); }

private:
    std::shared_ptr<runtime::AsyncMutex> gate_;  // declared first: outlives `held_`
    runtime::AsyncMutex::Guard held_;
};

// The project's gate, once it is free; waiters are served in arrival
// order. "Team authority ordering unavailable" once the gate map failed
// while it was being changed.
runtime::Task<std::expected<OrderGuard, std::string>> lock(types::project_model::ProjectId project_id);

// How many gates exist (one per project ever locked in this process).
std::size_t gate_count();

namespace testing {
// Makes the gate map unusable, as a failure while it was held would.
void poison();
void heal();
// Tasks parked on the project's gate (0 without a gate).
std::size_t waiting(const types::project_model::ProjectId& project_id);
}  // namespace testing

}  // namespace tavik::commands::project::team_authority_order
