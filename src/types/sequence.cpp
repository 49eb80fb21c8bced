#include "types/sequence.hpp"

namespace tavik::types {

Time Sequence::duration() const {
    Time latest{0, 1};
    for (const Track& track : tracks) {
        for (const clip::ClipItem& item : track.clips) {
            const Time out = item.timeline_out();
            if (out.to_seconds() > latest.to_seconds()) latest = out;
        }
    }
    return latest;
}

}  // namespace tavik::types
