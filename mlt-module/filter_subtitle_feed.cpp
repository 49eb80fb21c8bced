// tavik.subtitle_feed: publishes the cue showing at each frame in the
// frame's `subtitles` properties, under this filter's feed key, for the
// export consumer. Image and audio are left alone.
#include "filter_subtitle_feed.hpp"
#include "filter_skeleton.hpp"
#include "service_inits.hpp"

#include <framework/mlt.h>

#include <algorithm>

namespace {

// The cue showing at `position`: the last one starting at or before it,
// when the position is below its end.
const tavik_subtitle_cue* active_cue(mlt_filter filter, mlt_position position) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    int size = 0;
    const auto* cues = static_cast<const tavik_subtitle_cue*>(mlt_properties_get_data(properties, "tavik.cues", &size));
    int count = mlt_properties_get_int(properties, "tavik.cue_count");
    if (cues == nullptr || count <= 0) {
        return nullptr;
    }
    // A size given with the data bounds the count: a count beyond the array
    // would read past it.
    if (size > 0) {
        count = std::min(count, size / static_cast<int>(sizeof(tavik_subtitle_cue)));
    }
    const tavik_subtitle_cue* end = cues + count;
    const tavik_subtitle_cue* after = std::upper_bound(
        cues, end, position, [](mlt_position p, const tavik_subtitle_cue& cue) { return p < cue.start; });
    if (after == cues) {
        return nullptr;
    }
    const tavik_subtitle_cue* candidate = after - 1;
    return position < candidate->end ? candidate : nullptr;
}

mlt_frame subtitle_feed_process(mlt_filter filter, mlt_frame frame) {
    mlt_properties frame_properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties filter_properties = MLT_FILTER_PROPERTIES(filter);
    const tavik_subtitle_cue* cue = active_cue(filter, mlt_frame_get_position(frame));

    auto subtitles = static_cast<mlt_properties>(mlt_properties_get_data(frame_properties, "subtitles", nullptr));
    if (subtitles == nullptr) {
        mlt_properties fresh = mlt_properties_new();
        if (fresh == nullptr) {
            return frame;
        }
        mlt_properties_set_data(frame_properties, "subtitles", fresh, 0,
                                reinterpret_cast<mlt_destructor>(mlt_properties_close), nullptr);
        subtitles = static_cast<mlt_properties>(mlt_properties_get_data(frame_properties, "subtitles", nullptr));
    }
    mlt_properties entry = mlt_properties_new();
    if (entry == nullptr) {
        return frame;
    }
    const char* lang = mlt_properties_get(filter_properties, "lang");
    mlt_properties_set(entry, "lang", lang != nullptr ? lang : "und");
    if (cue != nullptr) {
        const mlt_position in = std::max(0, mlt_properties_get_position(frame_properties, "in"));
        mlt_properties_set_position(entry, "start", cue->start - in);
        mlt_properties_set_position(entry, "end", cue->end - in);
        mlt_properties_set(entry, "text", cue->text != nullptr ? cue->text : "");
    } else {
        mlt_properties_set_position(entry, "start", -1);
        mlt_properties_set_position(entry, "end", -1);
        mlt_properties_set(entry, "text", "");
    }
    const char* feed = mlt_properties_get(filter_properties, "feed");
    // The frame's subtitles take their own reference; ours is dropped below.
    mlt_properties_inc_ref(entry);
    mlt_properties_set_data(subtitles, feed != nullptr ? feed : "0", entry, 0,
                            reinterpret_cast<mlt_destructor>(mlt_properties_close), nullptr);
    mlt_properties_close(entry);
    return frame;
}

} // namespace

extern "C" {

void* tavik_subtitle_feed_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = tavik::module::new_filter(subtitle_feed_process, {});
    if (filter == nullptr) {
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set(properties, "feed", "0");
    mlt_properties_set(properties, "lang", "und");
    return filter;
}

} // extern "C"
