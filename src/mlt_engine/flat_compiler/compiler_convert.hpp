#pragma once
// One editor clip as one entry of the flat resolved timeline: media clips,
// colour mattes and adjustment clips as segments, the transitions between
// neighbouring media segments, titles and captions as text entries.

#include <utility>
#include <vector>

#include "mlt_engine/flat_compiler/compiler_convert_audio.hpp"
#include "taviklang/resolve/timeline.hpp"
#include "types/clip/caption_clip.hpp"
#include "types/clip/media.hpp"
#include "types/clip/special.hpp"
#include "types/clip/text_clip.hpp"
#include "types/media.hpp"
#include "types/transition.hpp"

namespace tavik::state::compiler_convert {

namespace rt = taviklang::resolve::timeline;

rt::RenderSegment build_render_segment(const types::clip::Clip& clip, const types::MediaItem& media,
                                       bool track_is_audio,
                                       const compiler_convert_audio::TrackAudioContext& track_audio);
rt::RenderSegment build_color_matte_segment(const types::clip::ColorMatteClip& matte);
rt::RenderSegment build_adjustment_segment(const types::clip::AdjustmentLayerClip& adjustment);

// The editor blend mode in the language; none for Normal and Dissolve.
std::optional<taviklang::ast::BlendMode> convert_blend_mode(types::clip::BlendMode mode);
taviklang::ast::TransitionType convert_transition_kind(types::TransitionType type);

struct TransitionBounds {
    types::Time start;
    types::Time end;
    friend bool operator==(const TransitionBounds&, const TransitionBounds&) = default;
};
TransitionBounds transition_bounds_at_cut(const types::Time& cut, const types::Transition& transition);

// The outgoing and incoming transitions of neighbouring pairs whose cut
// meets (within a microsecond) the transition's reach.
void collect_transitions(const std::vector<compiler_convert_audio::ClipSegment>& pairs,
                         std::vector<rt::ResolvedTransition>& out);

rt::ResolvedText build_resolved_text(const types::clip::TextClip& text, std::uint32_t width, std::uint32_t height);
rt::ResolvedText build_resolved_caption(const types::clip::CaptionClip& caption, std::uint32_t width,
                                        std::uint32_t height);

}  // namespace tavik::state::compiler_convert
