#pragma once
// Anchors tie a beat of a graphic to a moment of a media clip's source or to
// one spoken word of a caption cue; tracked paths carry the samples of a
// point followed in a clip. The text forms ("clip:<id>@<seconds>",
// "word:<cue id>#<index>", the sample text "t,x,y;t,x,y"), the mapping
// between timeline time and a clip's source time that keeps an anchor in
// place while clips are moved, trimmed or split, and the process-wide cache
// of what each graphic file contributes to placements.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/uuid.hpp"

namespace tavik::types {
struct Sequence;
}
namespace tavik::types::clip {
struct Clip;
}
namespace tavik::types::caption {
struct CaptionCue;
}

namespace tavik::graphic_anchor {

struct Anchor {
    enum class Kind { Clip, Word };
    Kind kind = Kind::Clip;
    utils::Uuid id;              // the clip's or the cue's id
    double source_secs = 0;      // clip anchors
    std::uint64_t word_index = 0;  // word anchors

    static std::optional<Anchor> parse(std::string_view text);
    std::string format() const;
    // The timeline seconds at which the anchored moment plays in `sequence`.
    std::optional<double> timeline_secs(const types::Sequence& sequence) const;
    bool operator==(const Anchor&) const = default;
};

// What an anchoring request ties a beat to.
enum class AnchorTarget { Clip, Word };

using Sample = std::array<double, 3>;  // t, x, y
std::string format_samples(const std::vector<Sample>& samples);
std::vector<Sample> parse_samples(std::string_view text);

// ---- time mapping ------------------------------------------------------------
// A clip plays its source at a static speed above 0, else (keyframed, zero,
// negative) at rate 1.

// The clip's source seconds at timeline seconds `secs`, when it plays then.
std::optional<double> source_at(const types::clip::Clip& clip, double secs);

// The timeline seconds at which that source moment of the clip plays; after
// a split, in the piece of the same media nearest the anchored one (on its
// track first, then on any track).
std::optional<double> source_on_timeline(const types::Sequence& sequence, const utils::Uuid& clip_id,
                                         double source_secs);

// The media clip seen under the graphic at `secs`: the nearest visible video
// track below the graphic's, then the ones above, never the graphic's own
// media.
const types::clip::Clip* clip_under(const types::Sequence& sequence, const types::clip::Clip& graphic,
                                    double secs);

// The timeline seconds of each word of the cue, proportional to the words'
// byte offsets in the text without override blocks and line breaks.
std::vector<double> word_times(const types::caption::CaptionCue& cue);

// What plays (clip mode) or is spoken (word mode) under the graphic at
// timeline seconds `secs`.
std::optional<Anchor> anchor_at(const types::Sequence& sequence, const types::clip::Clip& graphic, bool word,
                                double secs);

// ---- documents ---------------------------------------------------------------

struct TrackedPath {
    std::string name;  // the element's data-track
    utils::Uuid clip;  // the media clip whose picture was tracked
    std::vector<Sample> samples;
    bool operator==(const TrackedPath&) const = default;
};

struct DocumentAnchors {
    std::vector<std::pair<std::string, Anchor>> beats;  // beat id, anchor; document order
    std::vector<TrackedPath> tracked;
    double duration_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const DocumentAnchors&) const = default;
};

// Empty when the text has no structure.
DocumentAnchors document_anchors(std::string_view html);

// The anchors of a graphic file, read again only when the file's stamp
// (length and modification time) changed. The value stays valid for its
// holder after the entry is replaced.
std::shared_ptr<const DocumentAnchors> anchors_of(const std::filesystem::path& path);

}  // namespace tavik::graphic_anchor
