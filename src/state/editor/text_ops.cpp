#include "state/editor/text_ops.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/text_position_ops.hpp"
#include "state/editor/validation.hpp"
#include "types/clip/item.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::state::editor {

namespace {

namespace ce = commands::edit;
using types::DimensionValue;
using types::clip::ClipItem;
using types::clip::TextClip;
using Refusal = std::expected<void, TavikError>;

// The track a creating command puts its clip on, after the checks every
// creating command shares: the track exists, and a named id is not taken (a
// second clip behind one id would make undo remove the wrong one).
std::expected<std::size_t, TavikError> creation_track(const types::Sequence& sequence,
                                                      const utils::Uuid& track_id,
                                                      const std::optional<utils::Uuid>& clip_id) {
    const auto track = find_track(sequence, track_id);
    if (!track) return rejected(track_not_found(track_id));
    if (clip_id && find_clip(sequence, *clip_id)) return rejected("Clip already exists: " + clip_id->to_string());
    return *track;
}

EditOutcome place(types::Sequence& sequence, std::size_t track, ClipItem clip) {
    const utils::Uuid id = clip.id();
    auto& clips = sequence.tracks[track].clips;
    clips.push_back(std::move(clip));
    sort_clips(clips);
    return one(ce::RemoveClips{{id}, false});
}

TextClip new_title(const ce::AddTextClip& cmd, const utils::Uuid& id) {
    TextClip c;
    c.id = id;
    c.track_id = cmd.track_id;
    c.timeline_in = cmd.timeline_in;
    c.timeline_out = cmd.timeline_out;
    c.content = cmd.content;
    c.font_family = "Arial";
    c.font_size = 80;
    c.font_color = "#FFFFFF";
    c.line_height = 1.0f;
    c.letter_spacing = 0.0f;
    c.text_align = types::clip::TextAlign::Center;
    c.position = types::Static<types::Position>{{DimensionValue::percent(50), DimensionValue::percent(50)}};
    c.scale = types::Static<types::Scale>{{DimensionValue::percent(100), DimensionValue::percent(100)}};
    c.opacity = types::Static<double>{1.0};
    c.rotation = types::Static<double>{0.0};
    return c;
}

EditOutcome add_text_clip(types::Sequence& sequence, const ce::AddTextClip& cmd) {
    const auto track = creation_track(sequence, cmd.track_id, cmd.clip_id);
    if (!track) return std::unexpected(track.error());
    // Titles may overlap other clips of their track: no overlap test.
    return place(sequence, *track, new_title(cmd, cmd.clip_id.value_or(utils::Uuid::v4())));
}

EditOutcome add_color_matte(types::Sequence& sequence, const ce::AddColorMatte& cmd) {
    const auto track = creation_track(sequence, cmd.track_id, cmd.clip_id);
    if (!track) return std::unexpected(track.error());
    if (!validate_no_overlap(sequence.tracks[*track].clips, cmd.timeline_in, cmd.timeline_out, std::nullopt)) {
        return rejected("color_matte_overlap: Color matte clip would overlap an existing clip");
    }
    types::clip::ColorMatteClip c;
    c.id = cmd.clip_id.value_or(utils::Uuid::v4());
    c.track_id = cmd.track_id;
    c.timeline_in = cmd.timeline_in;
    c.timeline_out = cmd.timeline_out;
    c.color = cmd.color;
    c.opacity = types::Static<double>{1.0};
    return place(sequence, *track, std::move(c));
}

EditOutcome add_adjustment_layer(types::Sequence& sequence, const ce::AddAdjustmentLayer& cmd) {
    const auto track = creation_track(sequence, cmd.track_id, cmd.clip_id);
    if (!track) return std::unexpected(track.error());
    if (!validate_no_overlap(sequence.tracks[*track].clips, cmd.timeline_in, cmd.timeline_out, std::nullopt)) {
        return rejected("adjustment_layer_overlap: Adjustment layer would overlap an existing clip");
    }
    types::clip::AdjustmentLayerClip c;
    c.id = cmd.clip_id.value_or(utils::Uuid::v4());
    c.track_id = cmd.track_id;
    c.timeline_in = cmd.timeline_in;
    c.timeline_out = cmd.timeline_out;
    c.opacity = types::Static<double>{1.0};
    return place(sequence, *track, std::move(c));
}

EditOutcome set_color_matte_color(types::Sequence& sequence, const ce::SetColorMatteColor& cmd) {
    const auto at = find_clip(sequence, cmd.clip_id);
    if (!at) return rejected(clip_not_found(cmd.clip_id));
    auto* matte = sequence.tracks[at->track].clips[at->clip].get_if<types::clip::ColorMatteClip>();
    if (matte == nullptr) {
        return rejected("color_matte_required: SetColorMatteColor only applies to color matte clips");
    }
    ce::SetColorMatteColor inverse{cmd.clip_id, std::exchange(matte->color, cmd.color)};
    return one(std::move(inverse));
}

// The clip a setting command changes; `name` is the command's own.
template <class K>
std::expected<TextClip*, TavikError> text_clip(types::Sequence& sequence, const K& cmd, std::string_view name) {
    return find_text_clip_mut(sequence, cmd.clip_id, name);
}

EditOutcome set_text_style(types::Sequence& sequence, const ce::SetTextStyle& cmd) {
    auto clip = text_clip(sequence, cmd, "SetTextStyle");
    if (!clip) return std::unexpected(clip.error());
    TextClip& c = **clip;
    ce::SetTextStyle inverse{};
    inverse.clip_id = cmd.clip_id;
    restyle(cmd.font_family, c.font_family, inverse.font_family);
    restyle(cmd.font_size, c.font_size, inverse.font_size);
    restyle(cmd.font_color, c.font_color, inverse.font_color);
    restyle(cmd.bold, c.bold, inverse.bold);
    restyle(cmd.italic, c.italic, inverse.italic);
    restyle(cmd.underline, c.underline, inverse.underline);
    restyle(cmd.strikeout, c.strikeout, inverse.strikeout);
    restyle(cmd.line_height, c.line_height, inverse.line_height);
    restyle(cmd.letter_spacing, c.letter_spacing, inverse.letter_spacing);
    if (cmd.font_weight) {
        // A clip without a weight gives an inverse without one: the command
        // has no way to say "no weight", so undo keeps the weight set here.
        inverse.font_weight = c.font_weight;
        c.font_weight = cmd.font_weight;
    }
    return one(std::move(inverse));
}

Refusal check_hex(const std::string& color) { return validate_hex_color(color); }

// Durations are checked in the order enter, emphasis, exit; a step without
// one leaves its length to the painter.
Refusal check_motion(const std::optional<types::clip::TextMotion>& motion) {
    if (!motion) return {};
    for (const auto* step : {&motion->enter, &motion->emphasis, &motion->exit}) {
        if (!*step || !(*step)->duration) continue;
        const double d = *(*step)->duration;
        if (!std::isfinite(d) || !(d > 0)) {
            return rejected("Motion length " + json::display_float(d) + " must be a positive number of seconds");
        }
    }
    return {};
}

bool is_empty(const types::clip::TextMotion& m) { return !m.enter && !m.emphasis && !m.exit; }

EditOutcome set_text_strokes(types::Sequence& sequence, const ce::SetTextStrokes& cmd) {
    for (const auto& stroke : cmd.strokes) {
        if (auto ok = validate_text_stroke(stroke); !ok) return std::unexpected(ok.error());
    }
    auto clip = text_clip(sequence, cmd, "SetTextStrokes");
    if (!clip) return std::unexpected(clip.error());
    TextClip& c = **clip;
    ce::SetTextStrokes inverse{cmd.clip_id, {}};
    if (c.stroke) inverse.strokes.push_back(*c.stroke);
    // Further outlines without a first one (left by removing the first
    // outline) are no list this command can write: the undo puts them back
    // behind a stand-in first outline and then removes that one.
    const bool headless = !c.stroke && !c.extra_strokes.empty();
    if (headless) inverse.strokes.push_back(c.extra_strokes.front());
    inverse.strokes.insert(inverse.strokes.end(), c.extra_strokes.begin(), c.extra_strokes.end());
    if (cmd.strokes.empty()) {
        c.stroke.reset();
        c.extra_strokes.clear();
    } else {
        c.stroke = cmd.strokes.front();
        c.extra_strokes.assign(cmd.strokes.begin() + 1, cmd.strokes.end());
    }
    InverseList undo = one(std::move(inverse));
    if (headless) undo.push_back(ce::SetTextStroke{cmd.clip_id, std::nullopt});
    return undo;
}

}  // namespace

std::expected<TextClip*, TavikError> find_text_clip_mut(types::Sequence& sequence, const utils::Uuid& clip_id,
                                                        std::string_view command_name) {
    const auto at = find_clip(sequence, clip_id);
    if (!at) return rejected(clip_not_found(clip_id));
    auto* clip = sequence.tracks[at->track].clips[at->clip].get_if<TextClip>();
    if (clip == nullptr) return rejected(std::string(command_name) + " only applies to text clips");
    return clip;
}

EditOutcome dispatch_text(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<ce::AddTextClip>(&command)) return add_text_clip(sequence, *c);
    if (const auto* c = std::get_if<ce::AddColorMatte>(&command)) return add_color_matte(sequence, *c);
    if (const auto* c = std::get_if<ce::AddAdjustmentLayer>(&command)) return add_adjustment_layer(sequence, *c);
    if (const auto* c = std::get_if<ce::SetColorMatteColor>(&command)) return set_color_matte_color(sequence, *c);
    if (const auto* c = std::get_if<ce::SetTextStyle>(&command)) return set_text_style(sequence, *c);
    if (const auto* c = std::get_if<ce::SetTextStrokes>(&command)) return set_text_strokes(sequence, *c);
    if (const auto* c = std::get_if<ce::SetTextContent>(&command)) {
        auto clip = text_clip(sequence, *c, "SetTextContent");
        if (!clip) return std::unexpected(clip.error());
        return one(ce::SetTextContent{c->clip_id, std::exchange((*clip)->content, c->content)});
    }
    if (const auto* c = std::get_if<ce::SetTextStroke>(&command)) {
        if (auto ok = validate_text_stroke(c->stroke); !ok) return std::unexpected(ok.error());
        auto clip = text_clip(sequence, *c, "SetTextStroke");
        if (!clip) return std::unexpected(clip.error());
        return one(ce::SetTextStroke{c->clip_id, std::exchange((*clip)->stroke, c->stroke)});
    }
    if (const auto* c = std::get_if<ce::SetTextMotion>(&command)) {
        if (auto ok = check_motion(c->motion); !ok) return std::unexpected(ok.error());
        auto clip = text_clip(sequence, *c, "SetTextMotion");
        if (!clip) return std::unexpected(clip.error());
        std::optional<types::clip::TextMotion> motion = c->motion;
        if (motion && is_empty(*motion)) motion.reset();
        return one(ce::SetTextMotion{c->clip_id, std::exchange((*clip)->motion, std::move(motion))});
    }
    if (const auto* c = std::get_if<ce::SetTextShadow>(&command)) {
        if (c->shadow) {
            if (auto ok = check_hex(c->shadow->color); !ok) return std::unexpected(ok.error());
        }
        auto clip = text_clip(sequence, *c, "SetTextShadow");
        if (!clip) return std::unexpected(clip.error());
        return one(ce::SetTextShadow{c->clip_id, std::exchange((*clip)->shadow, c->shadow)});
    }
    if (const auto* c = std::get_if<ce::SetTextBackground>(&command)) {
        if (c->background) {
            if (auto ok = check_hex(c->background->color); !ok) return std::unexpected(ok.error());
        }
        auto clip = text_clip(sequence, *c, "SetTextBackground");
        if (!clip) return std::unexpected(clip.error());
        return one(ce::SetTextBackground{c->clip_id, std::exchange((*clip)->background, c->background)});
    }
    if (const auto* c = std::get_if<ce::SetTextAlign>(&command)) {
        auto clip = text_clip(sequence, *c, "SetTextAlign");
        if (!clip) return std::unexpected(clip.error());
        return one(ce::SetTextAlign{c->clip_id, std::exchange((*clip)->text_align, c->text_align)});
    }
    if (const auto* c = std::get_if<ce::SetTextBoxSize>(&command)) {
        auto clip = text_clip(sequence, *c, "SetTextBoxSize");
        if (!clip) return std::unexpected(clip.error());
        TextClip& t = **clip;
        return one(ce::SetTextBoxSize{c->clip_id, std::exchange(t.box_width, c->box_width),
                                      std::exchange(t.box_height, c->box_height)});
    }
    if (const auto* c = std::get_if<ce::SetTextPosition>(&command)) {
        auto clip = find_title_clip_mut(sequence, c->clip_id, "SetTextPosition");
        if (!clip) return std::unexpected(clip.error());
        TextClip& t = **clip;
        const types::Position old = first_position(t.position);
        t.position = types::Static<types::Position>{{c->x, c->y}};
        return one(ce::SetTextPosition{c->clip_id, old.x, old.y});
    }
    return std::unexpected(TavikError::internal("unexpected command in dispatch_text"));
}

}  // namespace tavik::state::editor
