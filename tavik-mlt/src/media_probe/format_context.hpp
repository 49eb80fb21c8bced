#pragma once
// Ownership of an opened FFmpeg input, for the probes that open a file
// themselves.

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavik::mlt::media_probe {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputContext = std::unique_ptr<AVFormatContext, InputCloser>;

}  // namespace tavik::mlt::media_probe
