#pragma once
// The developer QA commands. They serve development builds only; in this
// build the synchronous ones refuse every call.

#include "error.hpp"
#include "ipc/args.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::dev_qa {

inline constexpr std::string_view kDevelopmentOnly = "QA is available only in development builds.";

// Both fail with Io kDevelopmentOnly; nothing is read, captured or closed.
Result<void> dev_qa_read(const ipc::CallingWindow& window);
Result<void> dev_qa_quit(const ipc::CallingWindow& window);

// Binds dev_qa_read and dev_qa_quit.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::dev_qa
