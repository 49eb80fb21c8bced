#include "bridge/to_ast_track_matte.hpp"

#include <algorithm>

#include "types/video_effect.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;
namespace clip = types::clip;

namespace {

const types::effect_kind::TrackMatteKey* first_track_matte(const clip::Clip& c) {
    for (const auto& effect : c.effects) {
        if (const auto* key = std::get_if<types::effect_kind::TrackMatteKey>(&effect.params)) return key;
    }
    return nullptr;
}

// Overlap compared as seconds, as the track view draws it.
bool overlaps(const clip::ClipItem& item, const clip::Clip& c) {
    return item.timeline_in().to_seconds() < c.timeline_out.to_seconds() &&
           item.timeline_out().to_seconds() > c.timeline_in.to_seconds();
}

void set_matte(std::vector<ast::TrackBlock>& blocks, const std::string& clip_id, const ast::ClipMatte& matte) {
    for (auto& block : blocks) {
        for (auto& item : block.items) {
            auto* node = std::get_if<ast::ClipNode>(&item.item);
            if (node && node->id && *node->id == clip_id) node->matte = matte;
        }
    }
}

}  // namespace

void resolve_track_matte_in_tracks(const types::Sequence& sequence, std::vector<ast::TrackBlock>& track_blocks,
                                   const AssetNames& asset_names) {
    const auto& tracks = sequence.tracks;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        for (const auto& item : tracks[i].clips) {
            const auto* c = item.get_if<clip::Clip>();
            if (!c) continue;
            const auto* key = first_track_matte(*c);
            if (!key || key->matte == i || key->matte >= tracks.size()) continue;
            const auto& matte_clips = tracks[key->matte].clips;
            const auto source =
                std::ranges::find_if(matte_clips, [&](const clip::ClipItem& other) { return overlaps(other, *c); });
            if (source == matte_clips.end()) continue;
            const auto* media = source->get_if<clip::Clip>();
            if (!media) continue;
            const auto name = asset_names.find(media->media_ref);
            if (name == asset_names.end()) continue;
            ast::ClipMatte matte{name->second, key->composite == 1 ? ast::MatteType::Luma : ast::MatteType::Alpha,
                                 std::nullopt};
            if (key->reverse) matte.invert = true;
            set_matte(track_blocks, c->id.to_string(), matte);
        }
    }
}

}  // namespace tavik::bridge
