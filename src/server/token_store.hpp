#pragma once
// Where the sign-in credentials live on disk: the credential folder (the
// application's configuration folder, 0700) holds "refresh_token_v2" and the
// small per-installation files beside it. Credential files are created 0600
// and written atomically; their contents are never logged.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server::token_store {

inline constexpr std::string_view kRefreshTokenFile = "refresh_token_v2";

// Records the configuration folder as the credential folder, once per
// process (later calls change nothing). Without one it logs that the refresh
// token will not persist.
void set_credential_dir(platform::AppHandle* app);

// The file `name` in the credential folder; none while no folder is set.
std::optional<std::filesystem::path> sibling_path(std::string_view name);

// The stored refresh token; none when no folder is set, or the file is
// missing or empty. Blocking.
std::optional<std::string> load_refresh_token();

// Stores `token` (0600, atomically). Fails with a text that never holds the
// token.
runtime::Task<std::expected<void, std::string>> save_refresh_token(std::string token);

}  // namespace tavik::server::token_store
