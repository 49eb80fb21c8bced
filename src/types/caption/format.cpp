#include "types/caption/format.hpp"

#include <ostream>
#include <string>

namespace tavik::types::caption {

std::optional<CaptionFormat> from_extension(std::string_view extension) {
    // ASCII only: a non-ASCII letter never folds onto a format name.
    std::string lowered(extension);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lowered == "srt") return CaptionFormat::Srt;
    if (lowered == "vtt" || lowered == "webvtt") return CaptionFormat::Vtt;
    if (lowered == "ass" || lowered == "ssa") return CaptionFormat::Ass;
    if (lowered == "sbv") return CaptionFormat::Sbv;
    return std::nullopt;
}

std::string_view debug_name(CaptionFormat format) {
    switch (format) {
        case CaptionFormat::Srt: return "Srt";
        case CaptionFormat::Vtt: return "Vtt";
        case CaptionFormat::Ass: return "Ass";
        case CaptionFormat::Sbv: return "Sbv";
    }
    return "<unknown>";
}

std::ostream& operator<<(std::ostream& os, CaptionFormat format) {
    return os << debug_name(format);
}

}  // namespace tavik::types::caption
