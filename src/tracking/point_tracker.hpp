#pragma once
// Follows one point of a picture from frame to frame on the luma plane, for
// pinning a graphic to something that moves in the video. A 25 × 25 patch is
// matched by normalised cross-correlation within ±24 pixels of the last
// position, with a template refreshed on very good matches; a narrow ±2
// pixel search with the very first patch (the anchor) corrects the result
// so that the track does not drift. Plain single-threaded arithmetic; all
// state lives in the tracker value.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavik::point_tracker {

inline constexpr int patch_radius = 12;  // a patch covers centre ± 12
inline constexpr int patch_side = 2 * patch_radius + 1;
inline constexpr std::size_t patch_values = patch_side * patch_side;  // 625
inline constexpr int search_radius = 24;
inline constexpr int anchor_radius = 2;
inline constexpr double lost_below = 0.6;        // main score under this loses the track
inline constexpr double anchor_at_least = 0.8;   // anchor score needed to correct
inline constexpr double refresh_at_least = 0.95; // main score that refreshes the template

// One byte a pixel, rows without padding. An image whose bytes end before
// width × height has only its complete rows; nothing reads past the bytes.
struct LumaImage {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The values of a patch minus their mean, divided by their Euclidean norm:
// they sum to 0 and their squares to 1.
using Patch = std::array<double, patch_values>;

struct Match {
    double x = 0;
    double y = 0;
    double score = 0;  // the correlation, at most 1
};

// The luma (Rec. 709 weights) of `height` rows of BGRA pixels, each row the
// next `stride` bytes of the input. Alpha is ignored. A row whose first
// width × 4 bytes are not all in the input, and every row after it, is not
// produced.
std::vector<std::uint8_t> luma_of_bgra(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                       std::uint32_t height, std::uint64_t stride);

// The patch centred on whole pixel (x, y); none when it does not lie wholly
// inside the image or is featureless (a luma deviation below 25 on average).
std::optional<Patch> normalized_patch(const LumaImage& image, std::int64_t x, std::int64_t y);

// The best match of `patch` at centres within `radius` of (cx, cy) in x and
// in y, refined to a fraction of a pixel; the first of equal scores in
// row-major order wins. None when no centre there gives a patch.
std::optional<Match> best_near(const Patch& patch, const LumaImage& image, std::int64_t cx,
                               std::int64_t cy, std::int64_t radius);

class Tracker {
public:
    // Starts on the detail at pixel (x, y) of `image` (fractions kept as an
    // offset); none when no usable reference patch can be taken there.
    static std::optional<Tracker> start(const LumaImage& image, double x, double y);

    // The tracked point in the next frame and the main match's score, or
    // none when the point is lost (the tracker is then unchanged).
    std::optional<Match> follow(const LumaImage& image);

    double position_x() const { return position_x_; }
    double position_y() const { return position_y_; }

private:
    Tracker() = default;

    Patch template_{};
    Patch anchor_{};
    double position_x_ = 0;
    double position_y_ = 0;
    double offset_x_ = 0;
    double offset_y_ = 0;
    double anchor_offset_x_ = 0;
    double anchor_offset_y_ = 0;
};

}  // namespace tavik::point_tracker
