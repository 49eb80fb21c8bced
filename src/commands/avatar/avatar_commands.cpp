#include "commands/avatar/avatar_commands.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "server/avatar.hpp"

namespace tavik::commands::avatar {

namespace {

runtime::Task<std::expected<std::vector<std::uint8_t>, std::string>> fetch_avatar_image(std::string url) {
    co_return co_await server::fetch_avatar_image(std::move(url));
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "fetch_avatar_image", &fetch_avatar_image, ipc::arg::json<std::string>("url"));
}

}  // namespace tavik::commands::avatar
