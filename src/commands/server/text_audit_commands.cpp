#include "commands/server/text_audit_commands.hpp"

#include <memory>
#include <string>
#include <vector>

#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "server/client.hpp"
#include "server/text_audit.hpp"

namespace tavik::commands {

namespace {

runtime::Task<std::expected<nlohmann::json, std::string>> server_text_audit(
    std::vector<tavik::server::TextAuditFrameInput> frames, std::string prompt,
    std::shared_ptr<tavik::server::TavikServerClient> client) {
    auto answer = co_await tavik::server::text_audit(*client, std::move(frames), std::move(prompt));
    co_return shown(std::move(answer));
}

}  // namespace

Result<void> register_text_audit_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "server_text_audit", &server_text_audit,
                             ipc::arg::json<std::vector<tavik::server::TextAuditFrameInput>>("frames"),
                             ipc::arg::json<std::string>("prompt"),
                             ipc::arg::state<tavik::server::TavikServerClient>("serverClient"));
}

}  // namespace tavik::commands
