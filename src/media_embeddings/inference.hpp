#pragma once
// A worker reply turned into vectors, checked before anything uses them.

#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "media_embeddings/error.hpp"
#include "media_embeddings/speech.hpp"

namespace tavik::media_embeddings::inference {

struct SpeechEmbedding {
    std::vector<float> vector;
    speech::Transcript transcript;
};

struct WindowEmbedding {
    std::vector<float> vector;
    std::optional<SpeechEmbedding> speech;
};

Expected<WindowEmbedding> decode(const nlohmann::json& reply, bool speech_requested);

}  // namespace tavik::media_embeddings::inference
