#include "state/editor/text_position_ops.hpp"

#include <string>
#include <variant>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_outcome.hpp"

namespace tavik::state::editor {

std::expected<types::clip::TextClip*, TavikError> find_title_clip_mut(types::Sequence& sequence,
                                                                      const utils::Uuid& clip_id,
                                                                      std::string_view command_name) {
    const auto at = find_clip(sequence, clip_id);
    if (!at) return rejected(clip_not_found(clip_id));
    auto* clip = sequence.tracks[at->track].clips[at->clip].get_if<types::clip::TextClip>();
    if (clip == nullptr) return rejected(std::string(command_name) + " only applies to text/title clips");
    return clip;
}

types::Position first_position(const types::AnimatableValue<types::Position>& position) {
    if (const auto* s = std::get_if<types::Static<types::Position>>(&position)) return s->value;
    const auto& keys = std::get<types::Animated<types::Position>>(position).keyframes;
    if (keys.empty()) return {types::DimensionValue::percent(50), types::DimensionValue::percent(50)};
    return keys.front().value;
}

}  // namespace tavik::state::editor
