#include "media_embeddings/error.hpp"

#include "base/error.hpp"
#include "utils/debug_quote.hpp"

namespace tavik::media_embeddings {

namespace {
std::string_view prefix(EmbeddingError::Kind kind) {
    switch (kind) {
        case EmbeddingError::Kind::Cache: return "Local media search cache: ";
        case EmbeddingError::Kind::Download: return "Local media search download: ";
        case EmbeddingError::Kind::Decode: return "Local media search decode: ";
        case EmbeddingError::Kind::Image: return "Local media search image: ";
        default: return "Local media search: ";
    }
}
std::string_view name(EmbeddingError::Kind kind) {
    switch (kind) {
        case EmbeddingError::Kind::Invalid: return "Invalid";
        case EmbeddingError::Kind::Io: return "Io";
        case EmbeddingError::Kind::Json: return "Json";
        case EmbeddingError::Kind::Cache: return "Cache";
        case EmbeddingError::Kind::Download: return "Download";
        case EmbeddingError::Kind::Decode: return "Decode";
        case EmbeddingError::Kind::Image: return "Image";
    }
    return "Invalid";
}
}  // namespace

std::string EmbeddingError::display() const { return std::string(prefix(kind_)) + detail_; }

std::string EmbeddingError::debug() const {
    return std::string(name(kind_)) + "(" + utils::debug_quoted(detail_) + ")";
}

TavikError EmbeddingError::to_tavik() const { return TavikError::internal(display()); }

}  // namespace tavik::media_embeddings
