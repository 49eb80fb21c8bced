#pragma once
// Chat media of a hosted agent session on the server, and this user's local
// copies of them: list a session's media, change one item's metadata, and
// fetch one item into the synced chat media folder (one sub-folder per
// session, the file named by the media id), answering the copy's path.
//
// Ids become one path segment of the request and one file name of the
// cache: both are checked first, and nothing the server sends names a file.
// A copy is downloaded into a temporary of its own in the same folder,
// forced to disk and renamed into place, so a broken download never leaves
// a partial copy behind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::agent::chat_media {

// root/<session id>/<media id>.<ext>. Ids must be non-empty, not "." or
// "..", and only ASCII letters, digits, "-", "_" and "." (Io "Invalid chat
// media id: <quoted id>"). The extension is the name's text after its last
// ".", lower-cased, when it is 1 to 5 ASCII letters or digits; "png"
// otherwise.
std::expected<std::filesystem::path, ServerError> cached_media_path(const std::filesystem::path& root,
                                                                    std::string_view session_id,
                                                                    std::string_view media_id,
                                                                    const std::optional<std::string>& name);

// A body that ended at `written` bytes when `announced` were promised is a
// Network error "chat media download ended at <w> of <a> bytes".
std::expected<void, ServerError> whole_body(std::uint64_t written, std::optional<std::uint64_t> announced);

runtime::Task<std::expected<nlohmann::json, ServerError>> list_chat_media(const TavikServerClient& client,
                                                                          std::string session_id);
// PATCH …/media/<media id> with {"metadata": metadata}.
runtime::Task<std::expected<nlohmann::json, ServerError>> patch_chat_media(const TavikServerClient& client,
                                                                           std::string session_id,
                                                                           std::string media_id,
                                                                           nlohmann::json metadata);

// The cached copy's path as text, downloading it first when the cache has
// no regular file there. A copy once complete is never fetched again.
runtime::Task<std::expected<std::string, ServerError>> cache_chat_media(const TavikServerClient& client,
                                                                        std::filesystem::path root,
                                                                        std::string session_id,
                                                                        std::string media_id,
                                                                        std::optional<std::string> name);

}  // namespace tavik::server::agent::chat_media
