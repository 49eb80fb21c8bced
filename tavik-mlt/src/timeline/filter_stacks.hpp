#pragma once
// A clip's whole effect list on its producer, in order, with the input
// colour stage placed after the leading input LUTs; the chain wrapper for
// Posterize Time; the colour-masked stack; the track-matte configuration.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline {

Status attach_video_filter_stack(Graph& graph, MltProducer producer,
                                 const std::vector<VideoFilterSpec>& filters, std::uint32_t start,
                                 std::uint32_t length, const std::optional<InputColorSpec>& input,
                                 bool skip_input_color);

// An adjustment layer's effects: every filter from frame 0, no input stage.
Status attach_working_video_filter_stack(Graph& graph, MltProducer producer,
                                         const std::vector<VideoFilterSpec>& filters,
                                         std::uint32_t length);

// As the plain stack, but a Posterize Time effect wraps the producer in a
// chain with the posterize link; the producer is consumed and the one to
// use from then on (the chain, or the producer itself) is returned. On
// failure the producer has been closed.
std::expected<MltProducer, MltError> wrap_video_filter_stack(
    Graph& graph, MltProducer producer, const std::vector<VideoFilterSpec>& filters,
    std::uint32_t start, std::uint32_t length, const std::optional<InputColorSpec>& input,
    bool skip_input_color, std::string_view clip_label);

Status attach_masked_video_filter_stack(Graph& graph, MltProducer producer, const ClipSpec& clip,
                                        const ColorMaskSpec& mask,
                                        const std::optional<InputColorSpec>& input,
                                        bool skip_input_color);

// Sets the track matte filter's range, mode, matte frame and matte producer,
// and attaches it to the clip's producer.
Status configure_track_matte(Graph& graph, MltFilter filter, std::uint32_t first, std::uint32_t last,
                             std::uint8_t mode, bool reverse, std::uint32_t matte_frame,
                             MltProducer matte_producer, MltProducer clip_producer);

}  // namespace tavik::mlt::timeline
