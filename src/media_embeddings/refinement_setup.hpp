#pragma once
// The durable record that the user asked for search refinement once: the
// background refinement installs and prepares the reranker only after it
// finds this marker. The marker `setup-requested` in the refinement folder
// holds the setup identity's bytes, nothing more.

#include <filesystem>
#include <string_view>

#include "media_embeddings/error.hpp"

namespace tavik::media_embeddings::refinement_setup {

// Contract, reranker model digest, engine version and build profile.
inline constexpr std::string_view kSetupIdentity =
    "learned-asr-pair-v1:e4c2472ca5a85b815ecbcb1f74acd7e8930951f738c4e9d501153b6b4315d642:0.3.36:"
    "cpu-metal-cache-default-v1";

// Whether the marker holds exactly `identity`; any failure reads as false.
bool requested(const std::filesystem::path& folder, std::string_view identity);
// Stores `identity` through a temporary file and a rename.
Expected<void> remember(const std::filesystem::path& folder, std::string_view identity);

}  // namespace tavik::media_embeddings::refinement_setup
