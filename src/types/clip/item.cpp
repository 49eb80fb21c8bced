#include "types/clip/item.hpp"
#include "utils/json/value.hpp"

#include <ostream>

namespace tavik::types::clip {

std::string_view debug_name(ClipKind kind) {
    switch (kind) {
        case ClipKind::Media: return "Media";
        case ClipKind::Text: return "Text";
        case ClipKind::Caption: return "Caption";
        case ClipKind::ColorMatte: return "ColorMatte";
        case ClipKind::Adjustment: return "Adjustment";
        case ClipKind::Nested: return "Nested";
    }
    return "?";
}

std::string to_debug_string(const ClipItem& item) {
    return std::string(debug_name(item.kind())) + "(" +
           item.visit([](const auto& record) { return to_debug_string(record); }) + ")";
}

std::ostream& operator<<(std::ostream& os, const ClipItem& item) {
    return os << to_debug_string(item);
}

}  // namespace tavik::types::clip

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::clip::ClipItem::Records);
