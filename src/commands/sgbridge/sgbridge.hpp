#pragma once
// The page's commands over a team's ShotGrid bridge, and the pull of one
// version's media into the calling window's project folder.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "ipc/args.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::sgbridge {

// A ShotGrid id as the page sends it: a signed 64-bit JSON integer.
struct ShotgridId {
    std::int64_t value = 0;
};

// "Footage/SG/{shot code}/{file name}", both trimmed of Unicode white
// space, or none when that path would not be a safe project-relative one.
std::optional<std::string> pull_dest_rel(std::string_view shot_code, std::string_view file_name);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::sgbridge

namespace tavik::ipc {

template <>
struct JsonArg<commands::sgbridge::ShotgridId> {
    static std::expected<commands::sgbridge::ShotgridId, std::string> read(const nlohmann::json& value) {
        auto number = JsonArg<std::int64_t>::read(value);
        if (!number) return std::unexpected(std::move(number.error()));
        return commands::sgbridge::ShotgridId{*number};
    }
};

}  // namespace tavik::ipc
