#include "bridge/to_ast_track.hpp"

#include <cmath>
#include <limits>

#include "bridge/bridge_support.hpp"
#include "bridge/to_ast_anim.hpp"
#include "bridge/to_ast_clip.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;
namespace clip = types::clip;

namespace {

// The earlier clip's outgoing side carries the later clip's incoming
// transition when nothing else would: both media, butting exactly, and the
// earlier one without an outgoing transition of its own.
const types::Transition* promoted_transition(const clip::ClipItem& before, const clip::ClipItem& item) {
    const auto* prev = before.get_if<clip::Clip>();
    const auto* cur = item.get_if<clip::Clip>();
    if (!prev || !cur || prev->transition_out || !cur->transition_in) return nullptr;
    // Exact: times compare as reduced fractions, never as doubles.
    if (types::Time::from_rational(prev->timeline_out.num, prev->timeline_out.den) !=
        types::Time::from_rational(cur->timeline_in.num, cur->timeline_in.den)) {
        return nullptr;
    }
    return &*cur->transition_in;
}

std::optional<ast::AnimatableValue<double>> unless_static_near(const types::AnimatableValue<double>& value,
                                                               double neutral) {
    if (const auto* fixed = std::get_if<types::Static<double>>(&value)) {
        if (!(std::abs(fixed->value - neutral) > kEpsilon)) return std::nullopt;
    }
    return animatable_f64_to_ast(value);
}

}  // namespace

BridgeResult<ast::TrackBlock> track_to_ast(const types::Track& track, std::span<const types::MediaItem> media_items,
                                           const AssetNames& asset_names) {
    ast::TrackBlock block;
    for (std::size_t i = 0; i < track.clips.size(); ++i) {
        const clip::ClipItem& item = track.clips[i];
        if (i > 0 && !block.items.empty()) {
            if (const auto* transition = promoted_transition(track.clips[i - 1], item)) {
                if (auto* last = std::get_if<ast::ClipNode>(&block.items.back().item)) {
                    last->transition = transition_to_ast(*transition);
                }
            }
        }
        auto items = clip_item_to_ast(item, media_items, asset_names);
        if (!items) return std::unexpected(std::move(items.error()));
        for (auto& converted : *items) block.items.push_back(std::move(converted));
    }
    block.name = track.name;
    block.id = track.id.to_string();
    if (!track.is_visible) block.enabled = false;
    if (track.is_muted) block.mute = true;
    if (track.is_solo) block.solo = true;
    if (track.is_locked) block.locked = true;
    block.volume = unless_static_near(track.volume, 1);
    block.pan = unless_static_near(track.pan, 0);
    return block;
}

}  // namespace tavik::bridge
