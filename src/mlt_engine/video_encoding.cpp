#include "mlt_engine/video_encoding.hpp"

#include <string>

namespace tavik::mlt_engine::video_encoding {

std::string_view LongGopEncoder::codec_name() const {
    switch (kind_) {
        case VideoToolbox: return "h264_videotoolbox";
        case MediaFoundation: return "h264_mf";
        case OpenH264: return "libopenh264";
        case X264: return "libx264";
    }
    return "libx264";
}

void LongGopEncoder::apply_h264_bitrate(mlt::timeline::ExportOptions& options, std::string_view bitrate) const {
    options.video_codec = std::string(codec_name());
    options.video_bitrate = std::string(bitrate);
    switch (kind_) {
        case VideoToolbox: options.constant_bit_rate = true; break;
        case MediaFoundation: options.rate_control = "cbr"; break;
        case OpenH264: options.consumer_properties["rc_mode"] = "bitrate"; break;
        case X264: {
            // libx264 holds a rate only inside a rate buffer: minimum and
            // maximum at the target over one second of buffer, with filler
            // (CBR HRD) so easy pictures do not undershoot it.
            const std::string rate(bitrate);
            options.consumer_properties["minrate"] = rate;
            options.consumer_properties["maxrate"] = rate;
            options.consumer_properties["bufsize"] = rate;
            options.consumer_properties["x264-params"] = "nal-hrd=cbr";
            break;
        }
    }
}

}  // namespace tavik::mlt_engine::video_encoding
