#pragma once
// The server's media index of a collaboration project and its edits: list,
// rename (rekey), move to and from the server trash, purge, and the trash
// listing. Every operation is one attempt (`*_once`) run through the
// client's request frame, which re-authenticates once and tries once more
// after NotAuthenticated. Bodies of the edit routes' answers are not read.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::collab_media {

// One file of the index. The optional texts read absent and null alike;
// callers treat an absent one as empty.
struct MediaEntry {
    std::string rel_path;
    std::uint64_t size = 0;
    std::optional<std::string> content_hash;  // lower-case BLAKE3 hex
    std::string download_url;
    std::optional<std::string> uploaded_by;
    std::optional<std::string> thumb_url;
    std::optional<std::string> trashed_at;  // the trash listing only
    std::optional<std::string> trashed_by;  // the trash listing only

    friend bool operator==(const MediaEntry&, const MediaEntry&) = default;
};

struct MediaListResponse {
    std::vector<MediaEntry> media;  // absent: empty
    friend bool operator==(const MediaListResponse&, const MediaListResponse&) = default;
};

// "/v0/collab/projects/<id>/media" + `suffix`, the id percent-encoded so
// that it stays one path segment whatever it holds ("", "." and ".."
// refused).
std::expected<std::string, ServerError> media_route(std::string_view project_id, std::string_view suffix = {});

// GET `route`: a 2xx answer whose body reads as MediaListResponse (else the
// decoding error); 401 NotAuthenticated; other statuses as the server
// client maps them.
runtime::Task<std::expected<MediaListResponse, ServerError>> collab_media_get_once(const TavikServerClient& client,
                                                                                    std::string route);
runtime::Task<std::expected<MediaListResponse, ServerError>> collab_media_get(const TavikServerClient& client,
                                                                               std::string route);

// GET /v0/collab/projects/{}/media: the entries in the server's order.
runtime::Task<std::expected<std::vector<MediaEntry>, ServerError>> list_collab_media(
    const TavikServerClient& client, std::string project_id);

// GET /v0/collab/projects/{}/media/trash: the trashed entries.
runtime::Task<std::expected<std::vector<MediaEntry>, ServerError>> list_trashed_collab_media(
    const TavikServerClient& client, std::string project_id);

// POST `route` with {content_hash, rel_path, s3_key, size}: binds an object
// uploaded with upload_file_keyed under `rel_path`.
runtime::Task<std::expected<void, ServerError>> collab_media_bind_once(const TavikServerClient& client,
                                                                       std::string route, std::string rel_path,
                                                                       std::string s3_key, std::uint64_t size,
                                                                       std::string content_hash);
runtime::Task<std::expected<void, ServerError>> bind_collab_media(const TavikServerClient& client,
                                                                  std::string project_id, std::string rel_path,
                                                                  std::string s3_key, std::uint64_t size,
                                                                  std::string content_hash);
// POST /v0/collab/projects/{}/media/bind-task with {content_hash, rel_path, task_id}.
runtime::Task<std::expected<void, ServerError>> bind_collab_media_task(const TavikServerClient& client,
                                                                       std::string project_id, std::string task_id,
                                                                       std::string rel_path,
                                                                       std::string content_hash);

// POST `route` with {"rel_path": rel_path} (trash and restore).
runtime::Task<std::expected<void, ServerError>> collab_media_move_once(const TavikServerClient& client,
                                                                       std::string route, std::string rel_path);
runtime::Task<std::expected<void, ServerError>> collab_media_move(const TavikServerClient& client, std::string route,
                                                                  std::string rel_path);
runtime::Task<std::expected<void, ServerError>> trash_collab_media(const TavikServerClient& client,
                                                                   std::string project_id, std::string rel_path);
runtime::Task<std::expected<void, ServerError>> restore_collab_media(const TavikServerClient& client,
                                                                     std::string project_id, std::string rel_path);

// POST /v0/collab/projects/{}/media/rekey with {"from_rel_path", "to_rel_path"}.
runtime::Task<std::expected<void, ServerError>> collab_media_rekey_once(const TavikServerClient& client,
                                                                        std::string project_id, std::string from,
                                                                        std::string to);
runtime::Task<std::expected<void, ServerError>> rekey_collab_media(const TavikServerClient& client,
                                                                   std::string project_id, std::string from,
                                                                   std::string to);

// DELETE /v0/collab/projects/{}/media?rel_path=<encoded>.
runtime::Task<std::expected<void, ServerError>> collab_media_purge_once(const TavikServerClient& client,
                                                                        std::string project_id, std::string rel_path);
runtime::Task<std::expected<void, ServerError>> purge_collab_media(const TavikServerClient& client,
                                                                   std::string project_id, std::string rel_path);

}  // namespace tavik::server::collab_media

namespace tavik::json {

template <>
struct Codec<server::collab_media::MediaEntry> : Record<server::collab_media::MediaEntry, "MediaEntry"> {
    using E = server::collab_media::MediaEntry;
    static constexpr auto fields = std::tuple{
        field<"rel_path">(&E::rel_path),
        field<"size">(&E::size),
        field<"content_hash">(&E::content_hash),
        field<"download_url">(&E::download_url),
        field<"uploaded_by">(&E::uploaded_by),
        field<"thumb_url">(&E::thumb_url),
        field<"trashed_at">(&E::trashed_at).skip_if_absent(),
        field<"trashed_by">(&E::trashed_by).skip_if_absent(),
    };
};

template <>
struct Codec<server::collab_media::MediaListResponse>
    : Record<server::collab_media::MediaListResponse, "MediaListResponse"> {
    using L = server::collab_media::MediaListResponse;
    static constexpr auto fields = std::tuple{field<"media">(&L::media).with_default()};
};

}  // namespace tavik::json

// Compiled once, in collab_media.cpp.
TAVIK_JSON_EXTERN(tavik::server::collab_media::MediaEntry);
TAVIK_JSON_EXTERN(tavik::server::collab_media::MediaListResponse);
