#include "types/ordering.hpp"

namespace tavik::types {

void sort_clips(std::vector<clip::ClipItem>& clips) {
    stable_sort_by_start(clips,
                         [](const clip::ClipItem& c) { return c.timeline_in().to_seconds(); });
}

void sort_markers(std::vector<Marker>& markers) {
    stable_sort_by_start(markers, [](const Marker& m) { return m.time_secs; });
}

}  // namespace tavik::types
