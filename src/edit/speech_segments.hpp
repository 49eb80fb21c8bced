#pragma once
// A stretch of audible speech in a media file, as the speech detector
// reports it: start and end in seconds of the media's own time, and the
// highest level inside it.

#include <tuple>

#include "utils/json/json.hpp"

namespace tavik::commands::speech_segments {

struct SpeechSegment {
    double start_secs = 0;
    double end_secs = 0;
    double peak_dbfs = 0;
    friend bool operator==(const SpeechSegment&, const SpeechSegment&) = default;
};

}  // namespace tavik::commands::speech_segments

template <>
struct tavik::json::Codec<tavik::commands::speech_segments::SpeechSegment>
    : tavik::json::Record<tavik::commands::speech_segments::SpeechSegment, "SpeechSegment"> {
    using S = tavik::commands::speech_segments::SpeechSegment;
    static constexpr auto fields = std::tuple{
        field<"start_secs">(&S::start_secs),
        field<"end_secs">(&S::end_secs),
        field<"peak_dbfs">(&S::peak_dbfs),
    };
};

// Compiled once, in speech_segments.cpp.
TAVIK_JSON_EXTERN(tavik::commands::speech_segments::SpeechSegment);
