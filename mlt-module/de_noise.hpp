// De-noise: a continuously estimated noise spectrum turned into a
// suppression curve, applied as a short minimum-phase filter rebuilt every
// 32 samples; transients bypass it briefly.
#pragma once

extern "C" {

struct tavik_de_noise_context;

tavik_de_noise_context* tavik_de_noise_context_new();
void tavik_de_noise_context_free(tavik_de_noise_context* context);
void tavik_de_noise_context_reset(tavik_de_noise_context* context);
int tavik_de_noise_validate(const double* strength, int rate, int channels);
// In place on interleaved floats; 0 on success, 1 on invalid input.
int tavik_de_noise_process_f32le(tavik_de_noise_context* context, float* samples, int sample_count, int channels,
                                 int rate, const double* strength);

} // extern "C"
