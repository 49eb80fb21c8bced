// The gain curves of the audio fade and the audio crossfade.
#pragma once

extern "C" {

// x is clamped to [0, 1]. Curve 2 is equal power, 3 exponential, any other
// value linear.
double tavik_audio_fade_gain(int curve, double x);
// About 10^(-5 (1 - x)): 0 dB at 1, -100 dB at 0, never exactly silent.
double tavik_audio_exponential_fade_gain(double x);

} // extern "C"
