#pragma once
// The page's creative-asset commands that this back end serves: the local
// path of an asset's media file, downloaded once into the per-account cache.

#include "base/error.hpp"
#include "creative_assets/safe_id.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::creative_assets {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::creative_assets
