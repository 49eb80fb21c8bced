#pragma once
// The product server's catalogue of generation models below
// /v0/generation-models/: one GET each, the answer passed on as JSON. The
// plain reads act for the signed-in user (one recovery after a 401); the
// scoped read asks the same resource under a credential team. The vendor
// marks go without a bearer.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::generation_models {

using Json = runtime::Task<std::expected<nlohmann::json, ServerError>>;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Client = TavikServerClient;

// One attempt: GET {base}/v0/generation-models/{resource}?{pairs} with the
// user's bearer and X-Tavik-Client-Version.
Json get_model_resource_once(const Client& client, std::string resource, Pairs query);

Json get_image_model_capabilities(const Client& client);
Json get_video_model_capabilities(const Client& client);
Json get_audio_model_capabilities(const Client& client);
// The model id is encoded as one segment; only what cannot stand as one
// ("", "." and "..") is refused.
Json list_image_styles(const Client& client, std::string model_id);
Json list_video_preset_voices(const Client& client, std::string model_id);
Json search_audio_voices(const Client& client, std::string query, std::string language, std::string gender);
// `resource` as the caller built it; `extra` then credential_team_id.
Json get_scoped_model_resource(const Client& client, std::string credential_team_id, std::string resource,
                               Pairs extra);
Json get_scoped_model_capabilities(const Client& client, std::string credential_team_id, std::string resource);
// The page's unscoped capability read of "llm", "video-extend" or "v2v":
// one attempt (a 401 comes back as NotAuthenticated, not retried) with the
// effective bearer; only "video-extend" and "v2v" send
// X-Tavik-Client-Version, as the server tells those catalogues apart by it.
Json get_unscoped_model_capabilities(const Client& client, std::string kind);
// No bearer, one attempt; a 401 is Unauthorized.
Json get_vendor_marks(const Client& client);

// "image/{model}/styles" and "video/{model}/voices", the id one encoded
// segment ("", "." and ".." refused).
std::expected<std::string, ServerError> image_styles_resource(std::string_view model_id);
std::expected<std::string, ServerError> video_voices_resource(std::string_view model_id);

}  // namespace tavik::server::generation_models
