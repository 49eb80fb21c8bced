#pragma once
// The media pool's records: the probed facts of a file (MediaInfo), how the
// preview can play it (Playability), the bins (MediaFolder) and the items
// themselves (MediaItem). Paths are held as their bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/color_pipeline.hpp"
#include "types/path_json.hpp"
#include "types/proxy_profile.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {

struct MediaInfo {
    double duration = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double pixel_aspect_ratio = 1.0;
    double fps = 0;
    std::string codec_video;  // "html-composition" marks an HTML composition
    std::string codec_audio;
    bool has_audio = false;
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;

    // Nothing known about the file.
    static MediaInfo placeholder() { return {}; }

    // Floats compare numerically: 0.0 equals -0.0, NaN equals nothing.
    friend bool operator==(const MediaInfo&, const MediaInfo&) = default;
};

enum class Playability { DirectPlay, NeedsProxy, Unsupported };

// A bin of the media pool; the tree is kept by the folder commands, not here.
struct MediaFolder {
    utils::Uuid id;
    std::string name;
    std::optional<utils::Uuid> parent_id;

    friend bool operator==(const MediaFolder&, const MediaFolder&) = default;
};

struct MediaItem {
    utils::Uuid id;
    std::string file_path;
    std::string file_name;
    std::optional<std::string> clip_name;
    MediaInfo media_info;
    std::int16_t display_rotation_degrees = 0;
    bool display_flip_horizontal = false;
    std::optional<std::string> thumbnail_path;  // cache pointer
    bool is_offline = false;
    std::optional<utils::Uuid> folder_id;
    std::optional<std::string> proxy_path;      // cache pointer
    std::optional<ProxyProfile> proxy_profile;  // cache pointer; never in JSON
    std::optional<std::string> description;
    std::vector<std::string> tags;
    std::optional<std::string> transcript;
    MediaColorMetadata color;
    std::optional<Playability> playability;

    // Path fields compare by components (`/m//a.mov` equals `/m/a.mov/`).
    friend bool operator==(const MediaItem& a, const MediaItem& b);
};

// A copy without the three machine-local cache pointers.
MediaItem without_cache_pointers(const MediaItem& item);
// Takes over `live`'s cache pointers, dropping the item's own.
void adopt_cache_pointers(MediaItem& item, const MediaItem& live);

}  // namespace tavik::types

namespace tavik::json {

template <>
struct Codec<types::MediaInfo> : Record<types::MediaInfo, "MediaInfo"> {
    using M = types::MediaInfo;
    static constexpr auto fields = std::tuple{
        field<"duration">(&M::duration),
        field<"width">(&M::width),
        field<"height">(&M::height),
        field<"pixel_aspect_ratio", alias<"sample_aspect_ratio">>(&M::pixel_aspect_ratio)
            .with_default(),
        field<"fps">(&M::fps),
        field<"codec_video">(&M::codec_video),
        field<"codec_audio">(&M::codec_audio),
        field<"has_audio">(&M::has_audio),
        field<"channels">(&M::channels),
        field<"sample_rate">(&M::sample_rate),
    };
};

template <>
struct Codec<types::Playability> : Enum<types::Playability, "Playability"> {
    using P = types::Playability;
    static constexpr auto variants = names<P>({{P::DirectPlay, "direct_play"},
                                               {P::NeedsProxy, "needs_proxy"},
                                               {P::Unsupported, "unsupported"}});
};

template <>
struct Codec<types::MediaFolder> : Record<types::MediaFolder, "MediaFolder"> {
    using F = types::MediaFolder;
    static constexpr auto fields = std::tuple{
        field<"id">(&F::id),
        field<"name">(&F::name),
        field<"parent_id">(&F::parent_id),
    };
};

// Array form: the first eight values required (`thumbnail_path` may be null),
// the rest may be left off. `proxy_profile` is machine-local: never written,
// and a key of that name is skipped like any unknown one.
template <>
struct Codec<types::MediaItem> : Record<types::MediaItem, "MediaItem"> {
    using I = types::MediaItem;
    static constexpr auto fields = std::tuple{
        field<"id">(&I::id),
        field<"file_path">(&I::file_path),
        field<"file_name">(&I::file_name),
        field<"clip_name">(&I::clip_name),
        field<"media_info">(&I::media_info),
        field<"display_rotation_degrees">(&I::display_rotation_degrees).with_default(),
        field<"display_flip_horizontal">(&I::display_flip_horizontal).with_default(),
        field<"thumbnail_path">(&I::thumbnail_path),
        field<"is_offline">(&I::is_offline).with_default(),
        field<"folder_id">(&I::folder_id).with_default(),
        field<"proxy_path">(&I::proxy_path).with_default(),
        field<"description">(&I::description).with_default(),
        field<"tags">(&I::tags).with_default(),
        field<"transcript">(&I::transcript).with_default(),
        field<"color">(&I::color).with_default(),
        field<"playability">(&I::playability).with_default(),
    };
    static std::optional<Error> unwritable(const types::MediaItem& item);

    template <class W>
    static bool write(W& w, const types::MediaItem& item) {
        if (auto e = unwritable(item)) return w.fail(std::move(*e));
        return Record::write(w, item);
    }
};

}  // namespace tavik::json

// Compiled once, in media.cpp.
TAVIK_JSON_EXTERN(tavik::types::MediaInfo);
TAVIK_JSON_EXTERN(tavik::types::MediaFolder);
TAVIK_JSON_EXTERN(tavik::types::MediaItem);
