#pragma once
// The kind of media a search query asks for ("a photo of …", "drone
// footage", "고양이 사진 찾아줘"), read from the query in English and Korean,
// and the test of whether a media item is of that kind. A query that names
// two media as alternatives, or negates one, asks for none: nothing is
// filtered rather than the wrong half.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::types {
struct MediaItem;
}

namespace tavik::media_embeddings::search_intent {

enum class RequestedMediumValue { Image, Video, Audio };

// Named like `types::MediaKind`: the values are reached as
// RequestedMedium::Image and the reading as RequestedMedium::from_query.
struct RequestedMedium {
    using enum RequestedMediumValue;
    // Pure; never fails.
    static std::optional<RequestedMediumValue> from_query(std::string_view query);
};

// Trimmed of Unicode white space and Unicode lower-cased: the text the
// intent and the bin's keyword search both read.
std::string lowered(std::string_view query);

// By the file's extension and its probed media info only. With no medium
// every item satisfies it.
bool satisfies(std::optional<RequestedMediumValue> medium, const types::MediaItem& item);

}  // namespace tavik::media_embeddings::search_intent
