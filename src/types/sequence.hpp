#pragma once
// One timeline of a project: its output format, ordered tracks, markers,
// the caption documents kept beside the tracks with the active one, its
// colour pipeline and master volume. A plain value: it owns everything it
// holds and checks none of it (the render compiler refuses what it cannot
// render). Content hashes are taken over its compact text, so equal
// sequences always write the same bytes.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "types/caption/document.hpp"
#include "types/color_pipeline.hpp"
#include "types/marker.hpp"
#include "types/sequence_enums.hpp"
#include "types/time.hpp"
#include "types/track.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {

struct Sequence {
    utils::Uuid id;
    std::string name;
    std::uint32_t width = 0;  // frame size in pixels
    std::uint32_t height = 0;
    double fps = 0;
    std::uint32_t sample_rate = 0;  // Hz
    float pixel_aspect_ratio = 1.0f;
    FieldOrder field_order = FieldOrder::Progressive;
    std::optional<bool> audio_time_units;  // carried, not interpreted here
    std::vector<Track> tracks;
    std::vector<Marker> markers;
    std::vector<caption::CaptionDocument> caption_documents;
    std::optional<utils::Uuid> active_caption_document_id;
    SequenceColorSettings color;
    // Read from older documents and compared, never written: a sequence
    // loses it at its next save.
    std::uint64_t version = 0;
    double master_volume = 1.0;  // gain on the whole mix

    // The latest clip end on any track (0/1 without clips): the first of the
    // greatest timeline_out values, compared as doubles, taken as stored.
    Time duration() const;

    friend bool operator==(const Sequence&, const Sequence&) = default;
};

}  // namespace tavik::types

namespace tavik::types::detail {
inline bool never_written(const std::uint64_t&) { return true; }
}  // namespace tavik::types::detail

// `subtitle_documents` and `active_subtitle_document_id` are older names of
// the caption keys: either name fills the field, and the second of the two
// is a repeated key.
template <>
struct tavik::json::Codec<tavik::types::Sequence>
    : tavik::json::Record<tavik::types::Sequence, "Sequence"> {
    using S = tavik::types::Sequence;
    static constexpr auto fields = std::tuple{
        field<"id">(&S::id),
        field<"name">(&S::name),
        field<"width">(&S::width),
        field<"height">(&S::height),
        field<"fps">(&S::fps),
        field<"sample_rate">(&S::sample_rate),
        field<"pixel_aspect_ratio">(&S::pixel_aspect_ratio).with_default(),
        field<"field_order">(&S::field_order).with_default(),
        field<"audio_time_units">(&S::audio_time_units).with_default().skip_if_absent(),
        field<"tracks">(&S::tracks),
        field<"markers">(&S::markers).with_default(),
        field<"caption_documents", alias<"subtitle_documents">>(&S::caption_documents)
            .with_default(),
        field<"active_caption_document_id", alias<"active_subtitle_document_id">>(
            &S::active_caption_document_id)
            .with_default()
            .skip_if_absent(),
        field<"color">(&S::color).with_default(),
        field<"version">(&S::version).with_default().skip_if(&tavik::types::detail::never_written),
        field<"master_volume">(&S::master_volume).with_default(),
    };
};

// Compiled once, in sequence.cpp.
TAVIK_JSON_EXTERN(tavik::types::Sequence);
