#pragma once
// A frame of plain 8-bit 4:2:0 media turned into BGRA without MLT's
// compositor: MLT delivers the decoded planes as they are, and they are
// written as BGRA straight into the frame's buffer (planar_bgra.hpp, or a
// threaded libswscale on processors without AVX2). MLT converts to
// RGBA on one thread and the compositor copies that over the black
// background, so a ruler click spends most of its time there; for the graphs
// served here the picture is the same to the byte.
//
// Only graphs whose picture is one untouched media clip at a time qualify
// (decided when the graph compiles), and each frame must come from a source
// that MLT hands over unaltered: 8-bit 4:2:0 in the sequence's own matrix, at
// the sequence's size, unrotated, with square pixels (checked on the frame
// before it decodes). Everything else keeps MLT's own conversion.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tavik-mlt/api.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline::direct_bgra {

// Which playlist holds the picture and the timeline frames its clips cover;
// owns the scaler it reuses from frame to frame.
class Plan {
public:
    Plan(std::size_t playlist, std::vector<std::pair<std::uint32_t, std::uint32_t>> covered);
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    ~Plan();

    // The graph's playlist (0 is the background) whose frames are the picture.
    std::size_t playlist() const { return playlist_; }
    // Whether a clip shows at `frame`; a blank keeps MLT's background.
    bool covers(std::uint32_t frame) const;

    // The planes MLT delivered (Y, then U and V at half size, rows packed)
    // as BGRA into `destination`, resized to width × height × 4: through
    // planar_bgra.hpp where the processor runs it, else the scaler.
    std::expected<void, MltError> convert(const std::uint8_t* yuv420p, int width, int height,
                                          bool full_range, std::vector<std::uint8_t>& destination);
    // The same bytes through the threaded libswscale.
    std::expected<void, MltError> convert_with_scaler(const std::uint8_t* yuv420p, int width, int height,
                                                      bool full_range, std::vector<std::uint8_t>& destination);

private:
    struct Scaler;
    std::size_t playlist_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> covered_;  // [start, end)
    std::unique_ptr<Scaler> scaler_;
};

// The plan for a compiled spec, or none when its picture can need more than
// one untouched media clip: another video track, a clip-edge transition, a
// filter, a transform, a crop, a colour override, a retimed or faded clip,
// a non-Rec. 709 or linear or interlaced or non-square-pixel sequence. The
// caller compiles it over opaque black, without an output LUT.
std::shared_ptr<Plan> plan(const TimelineSpec& spec);

// The source's range when MLT will hand this frame's planes over unaltered
// at width × height: its one video stream is yuv420p or yuvj420p, in the
// sequence's Rec. 709 matrix, of that size, unrotated, square pixels.
// `false` is limited range, `true` full. MLT's own "full_range" frame
// property cannot be used: it reads 1 for limited-range sources too.
std::optional<bool> source_full_range(const MltApi& api, MltProperties frame, int width,
                                      int height);

}  // namespace tavik::mlt::timeline::direct_bgra
