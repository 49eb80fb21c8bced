#pragma once
// `admin_get_dashboard_data`: the administrators' dashboard data, handed to
// the page exactly as the server sent it.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::admin {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::admin
