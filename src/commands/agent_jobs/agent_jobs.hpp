#pragma once
// The page's reads of a hosted chat session's background jobs: one page of
// jobs, one page of job events (the page polls), the server's job kinds.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::agent_jobs {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_jobs
