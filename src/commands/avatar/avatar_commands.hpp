#pragma once
// `fetch_avatar_image`: the bytes of a user's avatar picture, which the
// page cannot load itself, as a JSON array of numbers.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::avatar {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::avatar
