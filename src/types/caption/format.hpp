#pragma once
// The caption file formats read and written: SubRip, WebVTT, ASS (which
// covers SSA too) and SBV. JSON and IPC take only the four exact names;
// file extensions also know "webvtt" and "ssa", in any ASCII case.
//
//   from_extension("WebVTT") == CaptionFormat::Vtt
//   json::from_text<CaptionFormat>("\"webvtt\"")   // fails

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::types::caption {

enum class CaptionFormat : std::uint8_t { Srt, Vtt, Ass, Sbv };

// The format an extension (given without its dot) names: A-Z are lowered,
// nothing is trimmed, and only the whole text counts (".srt", "srt " and
// "vtt2" name none).
std::optional<CaptionFormat> from_extension(std::string_view extension);

// "Srt", "Vtt", "Ass", "Sbv": the names messages show to users.
std::string_view debug_name(CaptionFormat format);
std::ostream& operator<<(std::ostream& os, CaptionFormat format);

}  // namespace tavik::types::caption

template <>
struct tavik::json::Codec<tavik::types::caption::CaptionFormat>
    : tavik::json::Enum<tavik::types::caption::CaptionFormat, "CaptionFormat"> {
    using F = tavik::types::caption::CaptionFormat;
    static constexpr auto variants =
        names<F>({{F::Srt, "srt"}, {F::Vtt, "vtt"}, {F::Ass, "ass"}, {F::Sbv, "sbv"}});
};
