#pragma once
// The two start-up profiles of an embedding worker: the full media worker
// and the lighter one that only embeds query text.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavik::media_embeddings::profile {

enum class Profile { Media, Query };

std::string_view text(Profile profile);
// Whether a worker's ready message fits the profile it was started with.
bool accepts(Profile profile, const nlohmann::json& message);

}  // namespace tavik::media_embeddings::profile
