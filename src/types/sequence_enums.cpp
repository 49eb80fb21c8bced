#include "types/sequence_enums.hpp"

#include <ostream>

namespace tavik::types {

std::string_view debug_name(TrackType type) {
    switch (type) {
        case TrackType::Video:
            return "Video";
        case TrackType::Audio:
            return "Audio";
        case TrackType::Caption:
            return "Caption";
        case TrackType::Subtitle:
            return "Subtitle";
    }
    return "TrackType(?)";
}

std::ostream& operator<<(std::ostream& os, TrackType type) { return os << debug_name(type); }

}  // namespace tavik::types
