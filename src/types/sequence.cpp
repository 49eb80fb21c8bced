#include "types/sequence.hpp"
#include "utils/json/value.hpp"

namespace tavik::types {

Time Sequence::duration() const {
    Time latest{0, 1};
    for (const Track& track : tracks) {
        for (const clip::ClipItem& item : track.clips) {
            const Time out = item.timeline_out();
            if (out > latest) latest = out;
        }
    }
    return latest;
}

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::Sequence);
