// A frame whose image comes from a callback that records what a filter
// asked of it, and a way to call a filter's own get-image as MLT would
// (MLT's frame hides a failure behind its fall-back picture).
#pragma once

#include <framework/mlt.h>

#include <cstdint>
#include <vector>

namespace tavik::module::test {

struct Upstream {
    int width = 4;
    int height = 2;
    int format = mlt_image_rgba;
    int asked_format = -1;
    int asked_writable = -1;
    int error = 0;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(4 * 2 * 4);
};

struct FilterRun {
    int status = -1;
    int format = -1;
    bool full_range = false;
};

// Runs `filter` on a frame over `upstream`, asking for `format`.
FilterRun run_filter_image(mlt_filter filter, Upstream& upstream, int format, int writable = 0);

} // namespace tavik::module::test
