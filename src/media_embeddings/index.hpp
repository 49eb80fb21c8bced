#pragma once
// Embedding vectors and the embedded parts of a source window.

#include <span>
#include <string>
#include <vector>

namespace tavik::media_embeddings::index {

inline constexpr std::size_t kDimensions = 256;

// 256 finite values whose sum of squares lies within 0.01 of 1.
bool valid_vector(std::span<const float> values);

// One embedded part of a window: its own vector ("video-audio", "video",
// "audio", "image") or its transcript's ("speech").
struct Segment {
    std::string modality;
    std::vector<float> vector;
    double source_in = 0;
    double source_out = 0;
};

}  // namespace tavik::media_embeddings::index
