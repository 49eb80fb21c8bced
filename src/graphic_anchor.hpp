#pragma once
// Anchors tie a beat of a graphic to a moment of a media clip's source or to
// one spoken word of a caption cue; tracked paths carry the samples of a
// point followed in a clip. Text forms only: "clip:<id>@<seconds>" and
// "word:<cue id>#<index>", and the sample text "t,x,y;t,x,y".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/uuid.hpp"

namespace tavik::graphic_anchor {

struct Anchor {
    enum class Kind { Clip, Word };
    Kind kind = Kind::Clip;
    utils::Uuid id;              // the clip's or the cue's id
    double source_secs = 0;      // clip anchors
    std::uint64_t word_index = 0;  // word anchors

    static std::optional<Anchor> parse(std::string_view text);
    std::string format() const;
    bool operator==(const Anchor&) const = default;
};

using Sample = std::array<double, 3>;  // t, x, y
std::string format_samples(const std::vector<Sample>& samples);
std::vector<Sample> parse_samples(std::string_view text);

}  // namespace tavik::graphic_anchor
