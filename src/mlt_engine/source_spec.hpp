#pragma once
// One media item rendered on its own (source monitor, thumbnails, cards,
// analyses, media jobs): a one-track, one-clip render contract whose
// profile follows the media itself. Also how a media file is named as a
// clip source, which the sequence compiler shares.

#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "tavik-mlt/timeline/source.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/media.hpp"

namespace tavik::mlt_engine {

struct MltSourceSpecError {
    struct Offline {
        std::string name;  // the media's file name
        friend bool operator==(const Offline&, const Offline&) = default;
    };
    struct InvalidMetadata {
        std::string name;
        std::string reason;
        friend bool operator==(const InvalidMetadata&, const InvalidMetadata&) = default;
    };
    using Kind = std::variant<Offline, InvalidMetadata>;

    Kind kind;

    static MltSourceSpecError offline(std::string name) { return {Offline{std::move(name)}}; }
    static MltSourceSpecError invalid_metadata(std::string name, std::string reason) {
        return {InvalidMetadata{std::move(name), std::move(reason)}};
    }

    // "source media \"a.mov\" is offline",
    // "source media \"a.mov\" has invalid metadata: {reason}".
    std::string to_string() const;

    friend bool operator==(const MltSourceSpecError&, const MltSourceSpecError&) = default;
};

// The media at `rate` frames per second (30 when the rate is not a finite
// number above 0); audio-only media at 30 fps on a 640x360 profile. A proxy
// that arrived through project sync is rendered in place of the file.
std::expected<mlt::timeline::TimelineSpec, MltSourceSpecError> build_source_timeline_spec_at_rate(
    const types::MediaItem& media, double rate);

// The media at its own rate, then counted in milliseconds: a thumbnail
// position in milliseconds is a frame number of this contract.
std::expected<mlt::timeline::TimelineSpec, MltSourceSpecError> build_thumbnail_timeline_spec(
    const types::MediaItem& media);

// The graph the offline audio analyses render: media with pictures at their
// own rate, as the source monitor plays them; sound alone of 3 s or more one
// frame a second, since MLT's cost of a frame hardly depends on how many
// samples it carries (shorter sound at 30), its frames counted up so the
// graph reaches the end of the sound.
std::expected<mlt::timeline::TimelineSpec, MltSourceSpecError> build_audio_analysis_timeline_spec(
    const types::MediaItem& media);

// `path` as a still-image source when the media is a still image, else as a
// media file source.
mlt::timeline::ClipSource media_clip_source(const types::MediaItem& media, const std::filesystem::path& path);

}  // namespace tavik::mlt_engine
