#pragma once
// What an export encodes and which part of the sequence it covers: the video
// and audio codecs, how video quality is governed, and the span.
//
//   json::from_text<ExportRange>(R"({"end_secs":7,"type":"custom","start_secs":2})")
//   // Custom{2.0, 7.0}, written back {"type":"custom","start_secs":2.0,"end_secs":7.0}
//
// The span's bounds are only read here; validation and the frame grid judge
// them.

#include <variant>

#include "utils/json/json.hpp"

namespace tavik::types::export_ {

enum class VideoCodec { H264, H265, ProRes, DnxHR, Exr };
enum class AudioCodec { Aac, Wav, Flac };
enum class QualityMode { Bitrate, Crf };

namespace range {
struct FullSequence {
    friend bool operator==(const FullSequence&, const FullSequence&) = default;
};
// From the settings' in point to their out point.
struct InOut {
    friend bool operator==(const InOut&, const InOut&) = default;
};
struct Custom {
    double start_secs = 0;
    double end_secs = 0;
    friend bool operator==(const Custom&, const Custom&) = default;
};
}  // namespace range

using ExportRange = std::variant<range::FullSequence, range::InOut, range::Custom>;

}  // namespace tavik::types::export_

namespace tavik::json {

template <>
struct Codec<types::export_::VideoCodec> : Enum<types::export_::VideoCodec, "VideoCodec"> {
    using V = types::export_::VideoCodec;
    static constexpr auto variants = names<V>({{V::H264, "H264"},
                                               {V::H265, "H265"},
                                               {V::ProRes, "ProRes"},
                                               {V::DnxHR, "DnxHR"},
                                               {V::Exr, "Exr"}});
};

template <>
struct Codec<types::export_::AudioCodec> : Enum<types::export_::AudioCodec, "AudioCodec"> {
    using A = types::export_::AudioCodec;
    static constexpr auto variants =
        names<A>({{A::Aac, "Aac"}, {A::Wav, "Wav"}, {A::Flac, "Flac"}});
};

template <>
struct Codec<types::export_::QualityMode> : Enum<types::export_::QualityMode, "QualityMode"> {
    using Q = types::export_::QualityMode;
    static constexpr auto variants = names<Q>({{Q::Bitrate, "bitrate"}, {Q::Crf, "crf"}});
};

template <>
struct Codec<types::export_::range::FullSequence>
    : Record<types::export_::range::FullSequence, "variant ExportRange::FullSequence"> {
    static constexpr auto fields = std::tuple{};
};

template <>
struct Codec<types::export_::range::InOut>
    : Record<types::export_::range::InOut, "variant ExportRange::InOut"> {
    static constexpr auto fields = std::tuple{};
};

template <>
struct Codec<types::export_::range::Custom>
    : Record<types::export_::range::Custom, "variant ExportRange::Custom"> {
    using C = types::export_::range::Custom;
    static constexpr auto fields = std::tuple{
        field<"start_secs">(&C::start_secs),
        field<"end_secs">(&C::end_secs),
    };
};

template <>
struct Codec<types::export_::ExportRange>
    : TaggedEnum<types::export_::ExportRange, "ExportRange", "type"> {
    static constexpr auto tags =
        std::array<std::string_view, 3>{"full_sequence", "in_out", "custom"};
};

}  // namespace tavik::json

// Compiled once, in range.cpp.
TAVIK_JSON_EXTERN(tavik::types::export_::range::FullSequence);
TAVIK_JSON_EXTERN(tavik::types::export_::range::InOut);
TAVIK_JSON_EXTERN(tavik::types::export_::range::Custom);
TAVIK_JSON_EXTERN(tavik::types::export_::ExportRange);
