#include "continuous_audio.hpp"

namespace tavik::module {

int fetch_f32le_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                      int* samples) {
    *format = mlt_audio_f32le;
    const int error = mlt_frame_get_audio(frame, buffer, format, frequency, channels, samples);
    if (error != 0) {
        return error;
    }
    return *buffer == nullptr || *samples <= 0 || *channels <= 0 || *format != mlt_audio_f32le ? 1 : 0;
}

} // namespace tavik::module
