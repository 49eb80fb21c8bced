#pragma once
// The creative-asset service under /v0/creative-assets: one JSON call, the
// download of an asset's media into a per-account cache, and the upload of
// a media file. All three act for an account captured at the start of the
// user's operation and check, before and after their network work, that it
// is still the signed-in one (AuthSessionChanged otherwise); none retries.
//
// Cache layout: {root}/{cache_scope(base URL, user)}/{sub-folder}/{stem}.{ext}.
// The sub-folder and the stem are each one plain name ("/", "\", "..",
// empty or a leading "." refused with Io before anything is sent or
// touched), so a caller's id can never reach another account's folder or
// leave the cache. A download streams into {uuid}.part beside its final
// name and is published by a hard link that never replaces a file already
// there: the first complete copy wins and later ones are dropped.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::server::creative_assets {

// The MIME type of a media file extension (any case), or none.
std::optional<std::string_view> media_mime(std::string_view extension);
// Lower-case SHA-256 hex of base URL, NUL, user id.
std::string cache_scope(std::string_view base_url, std::string_view user_id);
// The cache extension of a content type (already lower case, no
// parameters): the first of png, jpg, webp, gif, bmp, heic, heif, mp4, mov,
// webm, avi, mkv, mp3, wav, m4a, aac, flac, ogg, opus whose type it is.
std::optional<std::string_view> extension_for_content_type(std::string_view content_type);
// Whether `name` is one plain file name for the cache.
bool is_plain_name(std::string_view name);

using Client = TavikServerClient;

runtime::Task<std::expected<nlohmann::json, ServerError>> creative_asset_api(const Client& client,
                                                                             const AccountBearer& account,
                                                                             std::string method, std::string path,
                                                                             std::optional<nlohmann::json> body);

runtime::Task<std::expected<std::filesystem::path, ServerError>> cache_creative_media(
    const Client& client, const AccountBearer& account, std::string path, std::string sub_folder, std::string stem,
    std::filesystem::path cache_root);

runtime::Task<std::expected<nlohmann::json, ServerError>> upload_creative_media(
    const Client& client, const AccountBearer& account, std::string path, std::filesystem::path file,
    std::vector<std::pair<std::string, std::string>> fields);

}  // namespace tavik::server::creative_assets
