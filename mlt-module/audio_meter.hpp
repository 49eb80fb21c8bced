// Peak and RMS levels of the left and right channels of interleaved float
// audio.
#pragma once

extern "C" {

struct tavik_audio_meter_levels {
    double left_peak_db;
    double right_peak_db;
    double left_rms_db;
    double right_rms_db;
};

// dBFS floored at -100. 0 on success, 1 for a stride or count below 1 or a
// null pointer.
int tavik_audio_meter_f32le(const float* samples, int sample_count, int stride, tavik_audio_meter_levels* levels);

} // extern "C"
