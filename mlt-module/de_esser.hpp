// De-esser: a split-band compressor that subtracts part of a band-passed
// sibilance band when its level rises above a threshold.
#pragma once

extern "C" {

struct tavik_de_esser_parameters {
    double frequency;
    double q;
    double reduction;
    double threshold;
};

struct tavik_de_esser_context;

tavik_de_esser_context* tavik_de_esser_context_new();
void tavik_de_esser_context_free(tavik_de_esser_context* context);
void tavik_de_esser_context_reset(tavik_de_esser_context* context);
int tavik_de_esser_validate(const tavik_de_esser_parameters* parameters, int rate, int channels);
// In place on interleaved floats; 0 on success, 1 on invalid input.
int tavik_de_esser_process_f32le(tavik_de_esser_context* context, float* samples, int sample_count, int channels,
                                 int rate, const tavik_de_esser_parameters* parameters);

} // extern "C"
