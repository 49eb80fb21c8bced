#include "media_embeddings/inference.hpp"

#include <nlohmann/json.hpp>

#include "media_embeddings/index.hpp"
#include "utils/json/value.hpp"

namespace tavik::media_embeddings::inference {

namespace {
Expected<std::vector<float>> floats(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected(EmbeddingError::json(std::string("missing field `") + key + "`"));
    auto read = json::from_value<std::vector<float>>(*it);
    if (!read) return std::unexpected(EmbeddingError::json(read.error().to_string()));
    return std::move(*read);
}
}  // namespace

Expected<WindowEmbedding> decode(const nlohmann::json& reply, bool speech_requested) {
    if (!reply.is_object()) return std::unexpected(EmbeddingError::json("invalid type: expected a reply object"));
    auto vector = floats(reply, "vector");
    if (!vector) return std::unexpected(vector.error());
    if (!index::valid_vector(*vector)) return invalid("Invalid model vector");
    WindowEmbedding out{std::move(*vector), std::nullopt};
    auto speech = reply.find("speech");
    if (speech_requested && speech == reply.end()) return invalid("Missing speech analysis receipt");
    if (speech == reply.end() || speech->is_null()) return out;
    if (!speech_requested) return invalid("Unrequested speech analysis");
    if (!speech->is_object()) return std::unexpected(EmbeddingError::json("invalid type: expected a speech object"));
    auto speech_vector = floats(*speech, "vector");
    if (!speech_vector) return std::unexpected(speech_vector.error());
    auto t = speech->find("transcript");
    if (t == speech->end()) return std::unexpected(EmbeddingError::json("missing field `transcript`"));
    auto transcript = json::from_value<speech::Transcript>(*t);
    if (!transcript) return std::unexpected(EmbeddingError::json(transcript.error().to_string()));
    if (!index::valid_vector(*speech_vector) || !transcript->valid()) return invalid("Invalid speech analysis");
    out.speech = SpeechEmbedding{std::move(*speech_vector), std::move(*transcript)};
    return out;
}

}  // namespace tavik::media_embeddings::inference
