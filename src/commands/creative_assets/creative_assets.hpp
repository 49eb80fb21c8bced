#pragma once
// The page's creative asset family: an asset's media file cached per
// account, the asset changes, reading, copies and generation receipts, the
// creative space operations and their media, and My Library (registered
// from personal_asset_library.hpp). The bodies live in creative_assets/;
// this adapter only binds them to their rows.

#include "base/error.hpp"
#include "tavik-production-contract/validation.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::creative_assets {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::creative_assets
