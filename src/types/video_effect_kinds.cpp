// The codecs of "types/video_effect_kinds.hpp", compiled once for the whole program.

#include "types/video_effect_kinds.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Grain);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Glow);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::GaussianBlur);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Sharpen);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::BrightnessContrast);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::ColorBalance);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::HueSaturation);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Mirror);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Wave);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::FindEdges);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Posterize);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Crop);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Level);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::LightingEffects);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::CameraBlur);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::ChannelMixer);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::FourColorGradient);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::ColorPass);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::UltraKey);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Median);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Basic3D);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::PosterizeTime);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::BlockDissolve);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::CineonConverter);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Timecode);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::LumetriColor);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Tint);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::CornerPin);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Magnify);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::WarpStabilizer);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::LensFlare);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::ColorKey);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::TrackMatteKey);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::DropShadow);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::Mosaic);
TAVIK_JSON_INSTANTIATE(tavik::types::effect_kind::AutoReframe);
TAVIK_JSON_INSTANTIATE(tavik::types::VideoEffectParams);
