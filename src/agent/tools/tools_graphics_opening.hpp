#pragma once
// Whether a graphic opens on nothing where the reference it is cut against
// already shows something: a cut is seen from its first frame, so a graphic
// whose time 0 is nearly empty while the reference at the aligned second
// shows type or objects reads as a late start. The preview tool adds the
// issue after its layout and motion issues.
//
//   auto issue = opening(reference_at_x, graphic_at_0, x);   // {"kind": "opens_empty", …} or none

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "html_composition/frames.hpp"
#include "html_composition/images.hpp"

namespace tavik::commands::agent_tools::tools_graphics_opening {

using Picture = html_composition_frames::RgbaPicture;

// Every picture is examined at this size on its longer side, so the check
// costs the same for any frame size.
inline constexpr std::uint32_t kExaminedSide = 192;
// A pixel is an edge when its grey differences to the right and below,
// added, exceed this.
inline constexpr int kEdgeContrast = 24;
// The reference counts as showing something from this share of edges on.
inline constexpr double kShownShare = 0.01;
// The graphic is nearly empty below this fraction of the reference's share.
inline constexpr double kEmptyFraction = 0.25;

inline constexpr std::string_view kOpensEmpty = "opens_empty";
inline constexpr std::string_view kOpensEmptyText = "time 0 is nearly empty";

// The size a width × height picture is examined at: its longer side 192
// (a longer side under 2 counting as 1), both sides rounded half away from
// zero and at least 2.
struct ExaminedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ExaminedSize&, const ExaminedSize&) = default;
};
ExaminedSize examined_size(std::uint32_t width, std::uint32_t height);

// The share (0 to 1) of edge pixels of the picture's grey at the examined
// size; alpha is ignored. A picture whose bytes fall short of its size
// counts the missing pixels as black.
double drawn(const Picture& picture);

// The "opens_empty" issue when the reference at second `x` shows something
// (drawn ≥ 0.01) and the graphic's time-0 picture less than a quarter of
// it; none otherwise.
std::optional<nlohmann::json> opening(const Picture& reference_image, const Picture& graphic_image, double x);

// How much the graphic's own frame draws (the engine's premultiplied BGRA):
// the larger share of the frame over flat black and over flat white.
// Whatever a page draws differs from at least one of the two, and a
// transparent page that draws nothing is flat over both; over the preview's
// checkerboard every empty page would count as drawn.
double drawn_frame(const html_composition_frames::HtmlFrame& frame);

// `opening` with the graphic's time-0 frame measured by `drawn_frame`.
std::optional<nlohmann::json> opening_frame(const Picture& reference_image,
                                            const html_composition_frames::HtmlFrame& graphic_frame, double x);

}  // namespace tavik::commands::agent_tools::tools_graphics_opening
