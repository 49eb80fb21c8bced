#pragma once
// What a clip shows or plays. Nine kinds; the variant index is the kind's
// number. Media sources (MediaFile, StillImage, OrientedMedia) are the only
// ones that accept an input colour override.

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>

#include "tavik-mlt/timeline/boxed.hpp"

namespace tavik::mlt::timeline {

struct TimelineSpec;

namespace clip_source {

struct MediaFile {
    std::filesystem::path path;
    friend bool operator==(const MediaFile& a, const MediaFile& b);
};

// Read by the compositor as a static source.
struct StillImage {
    std::filesystem::path path;
    friend bool operator==(const StillImage& a, const StillImage& b);
};

// A media file whose display orientation the system applies itself; never
// the identity (0 degrees without a flip).
struct OrientedMedia {
    std::filesystem::path path;
    std::int32_t source_width = 0;   // stored frame size
    std::int32_t source_height = 0;
    std::uint16_t rotation_degrees = 0;  // 0, 90, 180 or 270
    bool flip_horizontal = false;
    friend bool operator==(const OrientedMedia& a, const OrientedMedia& b);
};

// A solid colour as MLT colour text ("0x00000000", "#000000").
struct Color {
    std::string color;
    friend bool operator==(const Color&, const Color&) = default;
};

// A generated RGBA picture that does not change over time.
struct RgbaStill {
    std::filesystem::path path;
    friend bool operator==(const RgbaStill& a, const RgbaStill& b);
};

// A generated RGBA asset whose picture may change from frame to frame.
struct RgbaAnimated {
    std::filesystem::path path;
    friend bool operator==(const RgbaAnimated& a, const RgbaAnimated& b);
};

// Frames rendered by the application on request.
struct HostFrames {
    std::string request;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const HostFrames&, const HostFrames&) = default;
};

// A whole timeline used as a source; validated when its own graph compiles.
struct Nested {
    Boxed<TimelineSpec> timeline;
    friend bool operator==(const Nested&, const Nested&) = default;
};

// Shows nothing itself; its video filters apply to everything below it.
struct Adjustment {
    friend bool operator==(const Adjustment&, const Adjustment&) = default;
};

}  // namespace clip_source

struct ClipSource {
    using Kind = std::variant<clip_source::MediaFile, clip_source::StillImage,
                              clip_source::OrientedMedia, clip_source::Color,
                              clip_source::RgbaStill, clip_source::RgbaAnimated,
                              clip_source::HostFrames, clip_source::Nested,
                              clip_source::Adjustment>;

    Kind kind;

    template <class K>
        requires(!std::is_same_v<std::remove_cvref_t<K>, ClipSource> &&
                 std::is_constructible_v<Kind, K &&>)
    ClipSource(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT: implicit by design

    template <class K> const K* as() const { return std::get_if<K>(&kind); }
    template <class K> bool is() const { return std::holds_alternative<K>(kind); }

    // MediaFile, StillImage or OrientedMedia.
    bool is_media() const {
        return is<clip_source::MediaFile>() || is<clip_source::StillImage>() ||
               is<clip_source::OrientedMedia>();
    }

    friend bool operator==(const ClipSource&, const ClipSource&) = default;
};

}  // namespace tavik::mlt::timeline
