#pragma once
// The page's creative-asset commands that this back end serves: the local
// path of an asset's media file, downloaded once into the per-account cache.

#include <string_view>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::creative_assets {

// 1 to 256 bytes, the first an ASCII letter or digit, the rest ASCII
// letters, digits, ".", "_", ":" or "-".
bool is_safe_stable_id(std::string_view id);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::creative_assets
