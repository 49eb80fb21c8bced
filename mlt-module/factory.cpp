// The module's entry: MLT calls mlt_register once when it scans the
// repository; every service is registered here, in one table.
#include "service_inits.hpp"

#include "producer_caches.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

struct ServiceEntry {
    mlt_service_type type;
    const char* name;
    void* (*init)(mlt_profile, mlt_service_type, const char*, const void*);
    bool has_metadata;
};

constexpr std::array<ServiceEntry, 56> kServices = {{
    {mlt_service_producer_type, "tavik.rgba", tavik_rgba_init, false},
    {mlt_service_producer_type, "tavik.frames", tavik_frames_init, false},
    {mlt_service_filter_type, "tavik.color_basic", tavik_color_basic_init, true},
    {mlt_service_filter_type, "tavik.color_key", tavik_color_key_init, true},
    {mlt_service_filter_type, "tavik.color_pass", tavik_color_pass_init, true},
    {mlt_service_filter_type, "tavik.channel_mixer", tavik_channel_mixer_init, true},
    {mlt_service_filter_type, "tavik.cineon", tavik_cineon_init, true},
    {mlt_service_filter_type, "tavik.timecode", tavik_timecode_init, true},
    {mlt_service_filter_type, "tavik.lens_flare", tavik_lens_flare_init, true},
    {mlt_service_filter_type, "tavik.four_color_gradient", tavik_four_color_gradient_init, true},
    {mlt_service_filter_type, "tavik.ultra_key", tavik_ultra_key_init, true},
    {mlt_service_filter_type, "tavik.warp_stabilizer", tavik_warp_stabilizer_init, true},
    {mlt_service_filter_type, "tavik.background_normalize", tavik_background_normalize_init, true},
    {mlt_service_filter_type, "tavik.corner_pin", tavik_corner_pin_init, true},
    {mlt_service_filter_type, "tavik.basic_3d", tavik_basic_3d_init, true},
    {mlt_service_filter_type, "tavik.drop_shadow", tavik_drop_shadow_init, true},
    {mlt_service_filter_type, "tavik.lighting_effects", tavik_lighting_effects_init, true},
    {mlt_service_filter_type, "tavik.magnify", tavik_magnify_init, true},
    {mlt_service_filter_type, "tavik.mirror", tavik_mirror_init, true},
    {mlt_service_filter_type, "tavik.wave", tavik_wave_init, true},
    {mlt_service_filter_type, "tavik.track_matte", tavik_track_matte_init, true},
    {mlt_service_filter_type, "tavik.display_transform", tavik_display_transform_init, true},
    {mlt_service_filter_type, "tavik.find_edges", tavik_find_edges_init, true},
    {mlt_service_filter_type, "tavik.working_space", tavik_working_space_init, true},
    {mlt_service_filter_type, "tavik.color_tone", tavik_color_tone_init, true},
    {mlt_service_filter_type, "tavik.color_wheels", tavik_color_wheels_init, true},
    {mlt_service_filter_type, "tavik.creative", tavik_creative_init, true},
    {mlt_service_filter_type, "tavik.gaussian_blur", tavik_gaussian_blur_init, true},
    {mlt_service_filter_type, "tavik.lut", tavik_lut_init, true},
    {mlt_service_filter_type, "tavik.rgb_curves", tavik_rgb_curves_init, true},
    {mlt_service_filter_type, "tavik.hue_sat_curves", tavik_hue_sat_curves_init, true},
    {mlt_service_filter_type, "tavik.hsl_secondary", tavik_hsl_secondary_init, true},
    {mlt_service_filter_type, "tavik.vignette", tavik_vignette_init, true},
    {mlt_service_filter_type, "tavik.mosaic", tavik_mosaic_init, true},
    {mlt_service_filter_type, "tavik.orientation", tavik_orientation_init, true},
    {mlt_service_filter_type, "tavik.posterize", tavik_posterize_init, true},
    {mlt_service_filter_type, "tavik.block_dissolve", tavik_block_dissolve_init, true},
    {mlt_service_filter_type, "tavik.grain", tavik_film_texture_init, true},
    {mlt_service_filter_type, "tavik.glow", tavik_film_texture_init, true},
    {mlt_service_filter_type, "tavik.sharpen", tavik_sharpen_init, true},
    {mlt_service_filter_type, "tavik.levels", tavik_levels_init, true},
    {mlt_service_filter_type, "tavik.primaries", tavik_primaries_init, true},
    {mlt_service_filter_type, "tavik.tint", tavik_tint_init, true},
    {mlt_service_filter_type, "tavik.adjustment_source", tavik_adjustment_source_init, false},
    {mlt_service_filter_type, "tavik.adjustment_mix", tavik_adjustment_mix_init, true},
    {mlt_service_filter_type, "tavik.audio_meter", tavik_audio_meter_init, true},
    {mlt_service_filter_type, "tavik.subtitle_feed", tavik_subtitle_feed_init, true},
    {mlt_service_filter_type, "tavik.audio_fade", tavik_audio_fade_init, true},
    {mlt_service_filter_type, "tavik.pitch", tavik_pitch_init, true},
    {mlt_service_filter_type, "rbpitch", tavik_pitch_init, true},
    {mlt_service_filter_type, "tavik.de_noise", tavik_de_noise_init, true},
    {mlt_service_filter_type, "tavik.de_esser", tavik_de_esser_init, true},
    {mlt_service_link_type, "tavik.posterize_time", tavik_posterize_time_init, true},
    {mlt_service_transition_type, "tavik.adjustment", tavik_adjustment_transition_init, false},
    {mlt_service_transition_type, "tavik.transition", tavik_transition_init, true},
    {mlt_service_transition_type, "tavik.audio_crossfade", tavik_audio_crossfade_init, true},
}};

// Filters whose file is "filter_" + the name after "tavik." (rows 3-33 and
// 35-43; the mosaic reaches its file through the fall-back).
constexpr std::string_view kNamedFilters[] = {
    "color_basic", "color_key", "color_pass", "channel_mixer", "cineon", "timecode", "lens_flare",
    "four_color_gradient", "ultra_key", "warp_stabilizer", "background_normalize", "corner_pin", "basic_3d",
    "drop_shadow", "lighting_effects", "magnify", "mirror", "wave", "track_matte", "display_transform",
    "find_edges", "working_space", "color_tone", "color_wheels", "creative", "gaussian_blur", "lut",
    "rgb_curves", "hue_sat_curves", "hsl_secondary", "vignette", "orientation", "posterize",
    "block_dissolve", "grain", "glow", "sharpen", "levels", "primaries", "tint",
};

struct FixedFile {
    std::string_view name;
    const char* file;
};

constexpr FixedFile kFixedFiles[] = {
    {"tavik.audio_meter", "filter_audio_meter.yml"},
    {"tavik.subtitle_feed", "filter_subtitle_feed.yml"},
    {"tavik.audio_fade", "filter_audio_fade.yml"},
    {"tavik.pitch", "filter_pitch.yml"},
    {"rbpitch", "filter_pitch.yml"},
    {"tavik.de_noise", "filter_de_noise.yml"},
    {"tavik.de_esser", "filter_de_esser.yml"},
    {"tavik.posterize_time", "link_posterize_time.yml"},
    {"tavik.transition", "transition_tavik.yml"},
    {"tavik.audio_crossfade", "transition_audio_crossfade.yml"},
};

constexpr std::string_view kPrefix = "tavik.";
constexpr std::string_view kAdjustmentPrefix = "tavik.adjustment_";
constexpr const char* kFallbackFile = "filter_mosaic.yml";

// Writes the metadata file name for a service name into `out`.
void metadata_file_for(const char* name, char* out, size_t size) {
    if (name == nullptr) {
        std::snprintf(out, size, "%s", kFallbackFile);
        return;
    }
    const std::string_view view(name);
    if (view.starts_with(kPrefix)) {
        const std::string_view rest = view.substr(kPrefix.size());
        for (std::string_view filter : kNamedFilters) {
            if (rest == filter) {
                std::snprintf(out, size, "filter_%.*s.yml", static_cast<int>(rest.size()), rest.data());
                return;
            }
        }
    }
    if (view.starts_with(kAdjustmentPrefix)) {
        std::snprintf(out, size, "%s", "filter_adjustment.yml");
        return;
    }
    for (const FixedFile& entry : kFixedFiles) {
        if (view == entry.name) {
            std::snprintf(out, size, "%s", entry.file);
            return;
        }
    }
    std::snprintf(out, size, "%s", kFallbackFile);
}

} // namespace

extern "C" {

mlt_properties tavik_metadata(mlt_service_type, const char* name, void*) {
    char file[64];
    metadata_file_for(name, file, sizeof file);
    const char* data = mlt_environment("MLT_DATA");
    char path[1024];
    const int length = std::snprintf(path, sizeof path, "%s/tavik/%s", data != nullptr ? data : "", file);
    if (length < 0 || length >= static_cast<int>(sizeof path)) {
        return nullptr;
    }
    return mlt_properties_parse_yaml(path);
}

MLT_REPOSITORY {
    tavik_create_producer_caches();
    tavik_gl_effect_context_register();
    tavik_transition_register();
    for (const ServiceEntry& service : kServices) {
        MLT_REGISTER(service.type, service.name, service.init);
        if (service.has_metadata) {
            MLT_REGISTER_METADATA(service.type, service.name, tavik_metadata, nullptr);
        }
    }
}

} // extern "C"
