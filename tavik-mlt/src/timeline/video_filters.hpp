#pragma once
// One video effect of a clip as MLT filters on the clip's producer, over the
// frames it covers on the producer's clock.

#include <cstdint>

#include "tavik-mlt/timeline/graph.hpp"
#include "tavik-mlt/timeline/video_filter.hpp"

namespace tavik::mlt::timeline {

Status attach_video_filter(Graph& graph, MltProducer producer, const VideoFilterSpec& spec,
                           std::uint32_t start, std::uint32_t length);

// The stabiliser's correction table handed to `tavik.warp_stabilizer`; the
// graph keeps the table's bytes as long as the filter lives.
Status attach_warp_stabilizer(Graph& graph, MltProducer producer, const WarpStabilizerTable& table,
                              std::uint32_t start, std::uint32_t length);

namespace corner_pin_filter {
Status attach(Graph& graph, MltProducer producer, const VideoFilterSpec& spec, std::uint32_t start,
              std::uint32_t length);
}
namespace four_color_gradient {
Status attach_four_color_gradient(Graph& graph, MltProducer producer, const VideoFilterSpec& spec,
                                  std::uint32_t start, std::uint32_t length);
}
namespace ultra_key {
Status attach_ultra_key(Graph& graph, MltProducer producer, const VideoFilterSpec& spec,
                        std::uint32_t start, std::uint32_t length);
}
namespace texture_filters {
Status attach(Graph& graph, MltProducer producer, const VideoFilterSpec& spec, std::uint32_t start,
              std::uint32_t length);
}

}  // namespace tavik::mlt::timeline
