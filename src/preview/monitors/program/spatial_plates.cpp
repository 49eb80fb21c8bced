#include "preview/monitors/program/spatial_plates.hpp"

#include <variant>

#include "types/clip/item.hpp"
#include "types/color_pipeline.hpp"
#include "types/track.hpp"
#include "types/video_effect.hpp"

namespace tavik::commands::metal_preview::program::spatial_plates {

namespace {

namespace d = preview::descriptor;
using types::clip::BlendMode;

struct LayerPlace {
    std::uint32_t track = 0;
    bool adjustment = false;
    bool blended = false;  // a blend mode other than normal
};

// Titles and shapes carry no blend mode: they always draw normally.
LayerPlace place_of(const d::ActiveClipLayer& layer) {
    struct {
        LayerPlace operator()(const std::unique_ptr<d::ActiveMediaLayer>& l) const {
            return {l->z_index, false, l->blend_mode != BlendMode::Normal};
        }
        LayerPlace operator()(const std::unique_ptr<d::ActiveTextLayerItem>& l) const {
            return {l->layer.z_order, false, false};
        }
        LayerPlace operator()(const std::unique_ptr<d::ActiveShapeLayer>& l) const { return {l->z_index, false, false}; }
        LayerPlace operator()(const std::unique_ptr<d::ActiveAdjustmentLayer>& l) const {
            return {l->z_index, true, false};
        }
        LayerPlace operator()(const std::unique_ptr<d::ActiveSolidLayer>& l) const {
            return {l->z_index, false, l->blend_mode != BlendMode::Normal};
        }
    } visitor;
    return std::visit(visitor, layer);
}

bool display_referred_rec709(const types::SequenceColorSettings& color) {
    return std::holds_alternative<types::SdrRec709Display>(color.working_space) && color.display.text() == "rec709";
}

// Any media clip of any track, shown or not: a matte reads its source track
// whatever the plate split leaves of it.
bool has_track_matte(const types::Sequence& sequence) {
    for (const types::Track& track : sequence.tracks) {
        for (const types::clip::ClipItem& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr) continue;
            for (const types::VideoEffect& effect : clip->effects) {
                if (effect.enabled && std::holds_alternative<types::effect_kind::TrackMatteKey>(effect.params)) {
                    return true;
                }
            }
        }
    }
    return false;
}

// A copy whose tracks on `emptied` sides lose their items; audio keeps its
// clips so the plate renders the same mix, and no track is removed so track
// indices stay those of the sequence.
template <typename Emptied>
types::Sequence plate_of(const types::Sequence& sequence, Emptied emptied) {
    types::Sequence plate = sequence;
    for (std::size_t i = 0; i < plate.tracks.size(); ++i) {
        types::Track& track = plate.tracks[i];
        if (track.track_type != types::TrackType::Audio && emptied(static_cast<std::uint32_t>(i))) {
            track.clips.clear();
        }
    }
    return plate;
}

}  // namespace

std::expected<PlateSequences, std::string> plate_sequences(const types::Sequence& sequence,
                                                           std::span<const d::ActiveClipLayer> layers,
                                                           std::uint32_t dragged_track) {
    bool below = false;
    bool above = false;
    for (const d::ActiveClipLayer& layer : layers) {
        const LayerPlace place = place_of(layer);
        if (place.track < dragged_track) {
            below = true;
        } else if (place.track > dragged_track) {
            if (place.adjustment) return std::unexpected(std::string("an adjustment layer above the dragged clip"));
            if (place.blended) return std::unexpected(std::string("a blended layer above the dragged clip"));
            above = true;
        }
    }
    if (!below && !above) return PlateSequences{};
    if (!display_referred_rec709(sequence.color)) {
        return std::unexpected(std::string("plates need the display-referred Rec.709 working space"));
    }
    if (has_track_matte(sequence)) return std::unexpected(std::string("a track matte reads across the plate split"));

    PlateSequences plates;
    if (below) plates.below = plate_of(sequence, [&](std::uint32_t i) { return i >= dragged_track; });
    if (above) plates.above = plate_of(sequence, [&](std::uint32_t i) { return i <= dragged_track; });
    return plates;
}

}  // namespace tavik::commands::metal_preview::program::spatial_plates
