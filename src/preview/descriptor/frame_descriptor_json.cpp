// The codecs of "preview/descriptor/frame_descriptor_json.hpp", compiled once for the whole program.

#include "preview/descriptor/frame_descriptor_json.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::Canvas);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::TransitionMaskWire);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::TextStrokeWire);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::TextShadowWire);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::TextBackgroundWire);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::NestedRef);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::MediaLayerSpec);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::TextLayerSpec);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::ColorMatteLayer);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::AdjustmentLayer);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::NestedLayer);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::DescriptorLayer);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::ResolvedCaptionStyle);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::CaptionEntry);
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::FrameDescriptor);
