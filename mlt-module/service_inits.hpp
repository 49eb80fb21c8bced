// The constructors of the module's services, as MLT's factory calls them.
#pragma once

#include <framework/mlt.h>

extern "C" {

#define TAVIK_SERVICE_INIT(name) void* name(mlt_profile, mlt_service_type, const char*, const void*)

TAVIK_SERVICE_INIT(tavik_rgba_init);
TAVIK_SERVICE_INIT(tavik_frames_init);
TAVIK_SERVICE_INIT(tavik_color_basic_init);
TAVIK_SERVICE_INIT(tavik_color_key_init);
TAVIK_SERVICE_INIT(tavik_color_pass_init);
TAVIK_SERVICE_INIT(tavik_channel_mixer_init);
TAVIK_SERVICE_INIT(tavik_cineon_init);
TAVIK_SERVICE_INIT(tavik_timecode_init);
TAVIK_SERVICE_INIT(tavik_lens_flare_init);
TAVIK_SERVICE_INIT(tavik_four_color_gradient_init);
TAVIK_SERVICE_INIT(tavik_ultra_key_init);
TAVIK_SERVICE_INIT(tavik_warp_stabilizer_init);
TAVIK_SERVICE_INIT(tavik_background_normalize_init);
TAVIK_SERVICE_INIT(tavik_corner_pin_init);
TAVIK_SERVICE_INIT(tavik_basic_3d_init);
TAVIK_SERVICE_INIT(tavik_drop_shadow_init);
TAVIK_SERVICE_INIT(tavik_lighting_effects_init);
TAVIK_SERVICE_INIT(tavik_magnify_init);
TAVIK_SERVICE_INIT(tavik_mirror_init);
TAVIK_SERVICE_INIT(tavik_wave_init);
TAVIK_SERVICE_INIT(tavik_track_matte_init);
TAVIK_SERVICE_INIT(tavik_display_transform_init);
TAVIK_SERVICE_INIT(tavik_find_edges_init);
TAVIK_SERVICE_INIT(tavik_working_space_init);
TAVIK_SERVICE_INIT(tavik_color_tone_init);
TAVIK_SERVICE_INIT(tavik_color_wheels_init);
TAVIK_SERVICE_INIT(tavik_creative_init);
TAVIK_SERVICE_INIT(tavik_gaussian_blur_init);
TAVIK_SERVICE_INIT(tavik_lut_init);
TAVIK_SERVICE_INIT(tavik_rgb_curves_init);
TAVIK_SERVICE_INIT(tavik_hue_sat_curves_init);
TAVIK_SERVICE_INIT(tavik_hsl_secondary_init);
TAVIK_SERVICE_INIT(tavik_vignette_init);
TAVIK_SERVICE_INIT(tavik_mosaic_init);
TAVIK_SERVICE_INIT(tavik_orientation_init);
TAVIK_SERVICE_INIT(tavik_posterize_init);
TAVIK_SERVICE_INIT(tavik_block_dissolve_init);
TAVIK_SERVICE_INIT(tavik_film_texture_init);
TAVIK_SERVICE_INIT(tavik_sharpen_init);
TAVIK_SERVICE_INIT(tavik_levels_init);
TAVIK_SERVICE_INIT(tavik_primaries_init);
TAVIK_SERVICE_INIT(tavik_tint_init);
TAVIK_SERVICE_INIT(tavik_adjustment_source_init);
TAVIK_SERVICE_INIT(tavik_adjustment_mix_init);
TAVIK_SERVICE_INIT(tavik_audio_meter_init);
TAVIK_SERVICE_INIT(tavik_subtitle_feed_init);
TAVIK_SERVICE_INIT(tavik_audio_fade_init);
TAVIK_SERVICE_INIT(tavik_pitch_init);
TAVIK_SERVICE_INIT(tavik_de_noise_init);
TAVIK_SERVICE_INIT(tavik_de_esser_init);
TAVIK_SERVICE_INIT(tavik_posterize_time_init);
TAVIK_SERVICE_INIT(tavik_adjustment_transition_init);
TAVIK_SERVICE_INIT(tavik_transition_init);
TAVIK_SERVICE_INIT(tavik_audio_crossfade_init);

#undef TAVIK_SERVICE_INIT

// Registration steps that prepare process-wide state; 0 when done.
int tavik_gl_effect_context_register(void);
int tavik_transition_register(void);
// Nonzero once the compositor's routines are installed in the GPU plan.
int tavik_transition_hooks_installed(void);

// Video transitions (every kind but the compositor's).
int tavik_transition_mix_get_image(mlt_frame a_frame, uint8_t** image, mlt_image_format* format, int* width,
                                   int* height, int writable);

mlt_properties tavik_metadata(mlt_service_type type, const char* name, void* data);

} // extern "C"
