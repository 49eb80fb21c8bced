#pragma once
// The OpenTimelineIO subset we write and read: one timeline holding one
// stack of tracks (and the timeline's markers); a track holds clips, gaps
// and transitions, and, as OpenTimelineIO's own files do, stacks or tracks
// nested in it, which are only read. Media references and everything
// free-form (metadata, effects, a marker's colour object) stay JSON values.
//
//   OtioTimeline t = …;
//   tavik::json::Result<std::string> text = write_document(t);
//   tavik::json::Result<OtioTimeline> back = read_document(*text);
//   back.error().to_string();  // "missing field `tracks` at line 1 column 2"
//
// Records are written in field order with every field present (absent
// optionals as null); JSON values are written with their keys sorted.
// Reading skips unknown keys, refuses duplicates and reads an item's
// "OTIO_SCHEMA" tag wherever it stands. A number that JSON cannot hold fails
// the write. The bare words OpenTimelineIO writes for non-finite numbers
// (NaN, Inf, -Inf, Infinity) are not JSON: the reader takes each as null.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

namespace taviklang::interchange {

struct RationalTime {
    std::string schema = "RationalTime.1";
    double value = 0;  // in units of 1/rate second; may be fractional
    double rate = 0;
    friend bool operator==(const RationalTime&, const RationalTime&) = default;
};

struct TimeRange {
    std::string schema = "TimeRange.1";
    RationalTime start_time;
    RationalTime duration;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

struct OtioMarker {
    std::string schema = "Marker.2";  // OpenTimelineIO's reader needs it to know the object
    std::optional<std::string> name;
    std::optional<TimeRange> marked_range;
    // A colour name ("RED") as we write it; later OpenTimelineIO versions
    // write a "Color.1" object, kept here as read.
    std::optional<nlohmann::json> color;
    std::optional<std::string> comment;
    std::optional<nlohmann::json> metadata;
    friend bool operator==(const OtioMarker&, const OtioMarker&) = default;
};

struct OtioClip {
    std::optional<std::string> name;
    std::optional<TimeRange> source_range;
    std::optional<nlohmann::json> media_reference;
    std::optional<std::map<std::string, nlohmann::json>> media_references;
    std::optional<std::string> active_media_reference_key;
    std::vector<nlohmann::json> effects;
    std::vector<OtioMarker> markers;
    std::optional<bool> enabled;
    std::optional<nlohmann::json> metadata;

    // The media location: "media_reference"'s text "target_url", else that
    // of the active (or "DEFAULT_MEDIA") member of "media_references".
    std::optional<std::string> target_url() const;

    friend bool operator==(const OtioClip&, const OtioClip&) = default;
};

struct OtioGap {
    std::optional<std::string> name;
    std::optional<TimeRange> source_range;
    std::vector<nlohmann::json> effects;
    std::vector<OtioMarker> markers;
    std::optional<nlohmann::json> metadata;
    friend bool operator==(const OtioGap&, const OtioGap&) = default;
};

struct OtioTransition {
    std::optional<std::string> name;
    std::optional<RationalTime> in_offset;
    std::optional<RationalTime> out_offset;
    std::optional<std::string> transition_type;
    std::optional<nlohmann::json> metadata;
    friend bool operator==(const OtioTransition&, const OtioTransition&) = default;
};

struct OtioTrack;

// A stack of tracks: the timeline's own, or one nested inside a track as an
// item (read only; the import keeps its place as a gap).
struct OtioStack {
    std::string schema = "Stack.1";
    std::optional<std::string> name;
    std::vector<OtioTrack> children;
    std::optional<TimeRange> source_range;
    std::vector<OtioMarker> markers;  // on the timeline's stack: the timeline's markers
    std::optional<nlohmann::json> metadata;
    // Set only for a track nested in a track, which is read as a stack
    // whose "children" are that track's items (read by their range alone).
    std::optional<std::string> kind;
    friend bool operator==(const OtioStack&, const OtioStack&) = default;
};

// Tagged by "OTIO_SCHEMA" inside the item's object: "Clip.1" (also read:
// "Clip.2"), "Gap.1", "Transition.1", "Stack.1" (also read: "Track.1", a
// track nested in a track).
using OtioItem = std::variant<OtioClip, OtioGap, OtioTransition, OtioStack>;

// The read default of a track's "OTIO_SCHEMA" and "kind".
std::string schema_track();
std::string default_video_kind();

struct OtioTrack {
    std::string schema = schema_track();
    std::optional<std::string> name;
    std::string kind = default_video_kind();
    std::vector<OtioItem> children;
    std::optional<TimeRange> source_range;
    std::vector<nlohmann::json> effects;
    std::vector<OtioMarker> markers;
    std::optional<nlohmann::json> metadata;

    static OtioTrack make(std::optional<std::string> name, std::string kind, std::vector<OtioItem> children);

    friend bool operator==(const OtioTrack&, const OtioTrack&) = default;
};

struct OtioTimeline {
    std::string schema = "Timeline.1";
    std::optional<std::string> name;
    OtioStack tracks;
    std::optional<RationalTime> global_start_time;
    std::optional<nlohmann::json> metadata;
    friend bool operator==(const OtioTimeline&, const OtioTimeline&) = default;
};

// A reference to a media file. Clips carry it as a JSON value (to_value).
struct OtioExternalRef {
    std::string schema = "ExternalReference.1";
    std::optional<std::string> name;
    std::string target_url;
    std::optional<TimeRange> available_range;
    std::optional<nlohmann::json> metadata;

    static OtioExternalRef make(std::string target_url);

    // An object of all five fields (absent ones as null); fails only on a
    // number JSON cannot hold.
    tavik::json::Result<nlohmann::json> to_value() const;

    friend bool operator==(const OtioExternalRef&, const OtioExternalRef&) = default;
};

// The document's text: two spaces per level, no final line break.
tavik::json::Result<std::string> write_document(const OtioTimeline& timeline);

// All or nothing; errors end in " at line L column C". `non_finite`, when
// given, counts the non-finite number words taken as null.
tavik::json::Result<OtioTimeline> read_document(std::string_view text, std::size_t* non_finite = nullptr);

}  // namespace taviklang::interchange

// ---- codecs ----------------------------------------------------------------

template <>
struct tavik::json::Codec<taviklang::interchange::RationalTime>
    : tavik::json::Record<taviklang::interchange::RationalTime, "RationalTime"> {
    using T = taviklang::interchange::RationalTime;
    static constexpr auto fields = std::tuple{field<"OTIO_SCHEMA">(&T::schema).with_default(),
                                              field<"value">(&T::value), field<"rate">(&T::rate)};
};

template <>
struct tavik::json::Codec<taviklang::interchange::TimeRange>
    : tavik::json::Record<taviklang::interchange::TimeRange, "TimeRange"> {
    using T = taviklang::interchange::TimeRange;
    static constexpr auto fields = std::tuple{field<"OTIO_SCHEMA">(&T::schema).with_default(),
                                              field<"start_time">(&T::start_time),
                                              field<"duration">(&T::duration)};
};

template <>
struct tavik::json::Codec<taviklang::interchange::OtioMarker>
    : tavik::json::Record<taviklang::interchange::OtioMarker, "OtioMarker"> {
    using T = taviklang::interchange::OtioMarker;
    static constexpr auto fields = std::tuple{
        field<"OTIO_SCHEMA">(&T::schema).with_default(), field<"name">(&T::name).with_default(), field<"marked_range">(&T::marked_range).with_default(),
        field<"color">(&T::color).with_default(), field<"comment">(&T::comment).with_default(),
        field<"metadata">(&T::metadata).with_default()};
};

template <>
struct tavik::json::Codec<taviklang::interchange::OtioClip>
    : tavik::json::Record<taviklang::interchange::OtioClip, "OtioClip"> {
    using T = taviklang::interchange::OtioClip;
    static constexpr auto fields = std::tuple{
        field<"name">(&T::name).with_default(),
        field<"source_range">(&T::source_range).with_default(),
        field<"media_reference">(&T::media_reference).with_default(),
        field<"media_references">(&T::media_references).with_default(),
        field<"active_media_reference_key">(&T::active_media_reference_key).with_default(),
        field<"effects">(&T::effects).with_default(),
        field<"markers">(&T::markers).with_default(),
        field<"enabled">(&T::enabled).with_default(),
        field<"metadata">(&T::metadata).with_default()};
};

template <>
struct tavik::json::Codec<taviklang::interchange::OtioGap>
    : tavik::json::Record<taviklang::interchange::OtioGap, "OtioGap"> {
    using T = taviklang::interchange::OtioGap;
    static constexpr auto fields = std::tuple{
        field<"name">(&T::name).with_default(), field<"source_range">(&T::source_range).with_default(),
        field<"effects">(&T::effects).with_default(), field<"markers">(&T::markers).with_default(),
        field<"metadata">(&T::metadata).with_default()};
};

template <>
struct tavik::json::Codec<taviklang::interchange::OtioTransition>
    : tavik::json::Record<taviklang::interchange::OtioTransition, "OtioTransition"> {
    using T = taviklang::interchange::OtioTransition;
    static constexpr auto fields = std::tuple{
        field<"name">(&T::name).with_default(), field<"in_offset">(&T::in_offset).with_default(),
        field<"out_offset">(&T::out_offset).with_default(),
        field<"transition_type">(&T::transition_type).with_default(),
        field<"metadata">(&T::metadata).with_default()};
};

template <>
struct tavik::json::Codec<taviklang::interchange::OtioItem>
    : tavik::json::TaggedEnum<taviklang::interchange::OtioItem, "OtioItem", "OTIO_SCHEMA"> {
    static constexpr auto tags = std::array<std::string_view, 4>{"Clip.1", "Gap.1", "Transition.1", "Stack.1"};
    static constexpr auto aliases = std::array{TagAlias{"Clip.2", 0}, TagAlias{"Track.1", 3}};
};

template <>
struct tavik::json::Codec<taviklang::interchange::OtioTrack>
    : tavik::json::Record<taviklang::interchange::OtioTrack, "OtioTrack"> {
    using T = taviklang::interchange::OtioTrack;
    static constexpr auto fields = std::tuple{
        field<"OTIO_SCHEMA">(&T::schema).with_default(), field<"name">(&T::name).with_default(),
        field<"kind">(&T::kind).with_default(), field<"children">(&T::children).with_default(),
        field<"source_range">(&T::source_range).with_default(),
        field<"effects">(&T::effects).with_default(), field<"markers">(&T::markers).with_default(),
        field<"metadata">(&T::metadata).with_default()};
};

template <>
struct tavik::json::Codec<taviklang::interchange::OtioStack>
    : tavik::json::Record<taviklang::interchange::OtioStack, "OtioStack"> {
    using T = taviklang::interchange::OtioStack;
    static constexpr auto fields = std::tuple{
        field<"OTIO_SCHEMA">(&T::schema).with_default(), field<"name">(&T::name).with_default(),
        field<"children">(&T::children).with_default(),
        field<"source_range">(&T::source_range).with_default(),
        field<"markers">(&T::markers).with_default(), field<"metadata">(&T::metadata).with_default(),
        field<"kind">(&T::kind).with_default().skip_if_absent()};
};

template <>
struct tavik::json::Codec<taviklang::interchange::OtioTimeline>
    : tavik::json::Record<taviklang::interchange::OtioTimeline, "OtioTimeline"> {
    using T = taviklang::interchange::OtioTimeline;
    static constexpr auto fields = std::tuple{
        field<"OTIO_SCHEMA">(&T::schema).with_default(), field<"name">(&T::name).with_default(),
        field<"tracks">(&T::tracks),
        field<"global_start_time">(&T::global_start_time).with_default(),
        field<"metadata">(&T::metadata).with_default()};
};

template <>
struct tavik::json::Codec<taviklang::interchange::OtioExternalRef>
    : tavik::json::Record<taviklang::interchange::OtioExternalRef, "OtioExternalRef"> {
    using T = taviklang::interchange::OtioExternalRef;
    static constexpr auto fields = std::tuple{
        field<"OTIO_SCHEMA">(&T::schema), field<"name">(&T::name),
        field<"target_url">(&T::target_url), field<"available_range">(&T::available_range),
        field<"metadata">(&T::metadata)};
};

// Compiled once, in otio_types.cpp.
TAVIK_JSON_EXTERN(taviklang::interchange::RationalTime);
TAVIK_JSON_EXTERN(taviklang::interchange::TimeRange);
TAVIK_JSON_EXTERN(taviklang::interchange::OtioMarker);
TAVIK_JSON_EXTERN(taviklang::interchange::OtioClip);
TAVIK_JSON_EXTERN(taviklang::interchange::OtioGap);
TAVIK_JSON_EXTERN(taviklang::interchange::OtioTransition);
TAVIK_JSON_EXTERN(taviklang::interchange::OtioItem);
TAVIK_JSON_EXTERN(taviklang::interchange::OtioTrack);
TAVIK_JSON_EXTERN(taviklang::interchange::OtioStack);
TAVIK_JSON_EXTERN(taviklang::interchange::OtioTimeline);
TAVIK_JSON_EXTERN(taviklang::interchange::OtioExternalRef);
