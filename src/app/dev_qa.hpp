#pragma once
// The developer QA commands. They serve development builds only; in this
// build the synchronous ones refuse every call.

#include "base/error.hpp"
#include "ipc/args.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::dev_qa {

inline constexpr std::string_view kDevelopmentOnly = "QA is available only in development builds.";
inline constexpr std::string_view kCaptureDevelopmentOnly =
    "Screen capture is available in macOS development QA. Attach an image file instead.";

// Both fail with Io kDevelopmentOnly; nothing is read, captured or closed.
Result<void> dev_qa_read(const ipc::CallingWindow& window);
Result<void> dev_qa_quit(const ipc::CallingWindow& window);

// Fail with Io kDevelopmentOnly and kCaptureDevelopmentOnly; the arguments
// are read and ignored.
runtime::Task<Result<void>> dev_qa_submit(ipc::CallingWindow window, std::string verdict, std::string note,
                                          std::optional<nlohmann::json> attachments);
runtime::Task<Result<void>> dev_qa_capture(ipc::CallingWindow window);

// Binds the four commands.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::dev_qa
