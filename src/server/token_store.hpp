#pragma once
// Where the sign-in credentials live on disk: the credential folder (the
// application's configuration folder, 0700) holds "refresh_token_v2" and the
// small per-installation files beside it. Every function blocks on file I/O
// and none reports a failure: problems are logged (never with the token)
// and the in-memory token stays authoritative for the running process.
//
// A save creates its temporary exclusively with mode 0600 before the first
// byte, under a name unique to this process, and renames it into place; one
// save runs at a time in the process. So a reader (or another process
// sharing the folder) only ever sees a whole token in a file nobody else may
// read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform {
class AppHandle;
}

namespace tavik::server::token_store {

inline constexpr std::string_view kRefreshTokenFile = "refresh_token_v2";
inline constexpr std::string_view kLegacyRefreshTokenFile = "refresh_token";

// Records the configuration folder as the credential folder, once per
// process (later calls change nothing). Without one it logs that the refresh
// token will not persist.
void set_credential_dir(platform::AppHandle* app);

// The file `name` in the credential folder; none while no folder is set.
std::optional<std::filesystem::path> sibling_path(std::string_view name);

// The stored refresh token: "refresh_token_v2", else the legacy file. A file
// that is empty or only white space holds no token; otherwise its whole
// content, untrimmed, is the token.
std::optional<std::string> load();
std::optional<std::string> load_path(const std::filesystem::path& path);

// Persists `token` in "refresh_token_v2" (0600, atomically, durably).
void save(const std::string& token);
// Saves `token` unless load() already answers it.
void save_if_changed(const std::string& token);

// Deletes the stored token, but only files that still hold exactly `token`:
// another process sharing the folder may have stored a newer one.
void clear_if_matches(const std::string& token);
void clear_path(const std::filesystem::path& path);
// True when the content matched and the deletion was attempted.
bool clear_path_if_matches(const std::filesystem::path& path, const std::string& token);

}  // namespace tavik::server::token_store
