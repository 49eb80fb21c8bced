#include "state/editor/caption_ops.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/validation.hpp"

namespace tavik::state::editor {

namespace {

namespace ce = commands::edit;
using types::Time;
using types::clip::CaptionClip;

// The caption clips' undo removes them with `RemoveClips`, which refuses on
// a locked track; a clip laid there could never be taken back.
std::optional<std::unexpected<TavikError>> refuse_locked(const types::Track& track) {
    if (track.is_locked) return rejected("track_locked: Track " + track.id.to_string() + " is locked");
    return std::nullopt;
}

CaptionClip new_caption_clip(const ce::AddCaptionClip& cmd, const utils::Uuid& id) {
    CaptionClip clip;
    clip.id = id;
    clip.track_id = cmd.track_id;
    clip.timeline_in = cmd.timeline_in;
    clip.timeline_out = cmd.timeline_out;
    clip.content = cmd.content;
    clip.font_family = "Arial";
    clip.font_size = 80;
    clip.font_color = "#FFFFFF";
    clip.typography_transform = {.scale_x = 100, .scale_y = 100, .spacing = 0, .angle = 0};
    clip.text_align = types::clip::TextAlign::Center;
    clip.wrap_style = types::clip::CaptionWrapStyle::EndOfLine;
    clip.vertical_anchor = 1.0f;
    clip.position = types::Static<types::Position>{
        types::Position{types::DimensionValue::percent(50), types::DimensionValue::percent(85)}};
    return clip;
}

EditOutcome add_caption_clip(types::Sequence& sequence, const ce::AddCaptionClip& cmd) {
    const auto at = find_track(sequence, cmd.track_id);
    if (!at) return rejected(track_not_found(cmd.track_id));
    if (auto refusal = refuse_locked(sequence.tracks[*at])) return *refusal;
    // A second clip behind a named id would make undo remove the wrong one.
    if (cmd.clip_id && find_clip(sequence, *cmd.clip_id)) {
        return rejected("Clip already exists: " + cmd.clip_id->to_string());
    }
    const utils::Uuid id = cmd.clip_id.value_or(utils::Uuid::v4());
    auto& clips = sequence.tracks[*at].clips;
    clips.emplace_back(new_caption_clip(cmd, id));
    sort_clips(clips);
    return one(ce::RemoveClips{{id}, false});
}

EditOutcome restore_caption_clip(types::Sequence& sequence, const ce::RestoreCaptionClip& cmd) {
    const auto at = find_track(sequence, cmd.caption.track_id);
    if (!at) return rejected(track_not_found(cmd.caption.track_id));
    auto& clips = sequence.tracks[*at].clips;
    clips.emplace_back(cmd.caption);
    sort_clips(clips);
    return one(ce::RemoveClips{{cmd.caption.id}, false});
}

EditOutcome split_caption(types::Sequence& sequence, const ce::SplitCaption& cmd) {
    const auto pos = find_clip(sequence, cmd.clip_id);
    if (!pos) return rejected(clip_not_found(cmd.clip_id));
    auto& track = sequence.tracks[pos->track];
    const auto* clip = track.clips[pos->clip].get_if<CaptionClip>();
    if (clip == nullptr) return rejected("SplitCaption only applies to caption clips");
    if (!(cmd.at > clip->timeline_in && cmd.at < clip->timeline_out)) {
        return rejected("Split point must be inside the caption clip");
    }
    if (auto refusal = refuse_locked(track)) return *refusal;

    CaptionClip before = *clip;
    CaptionClip right = before;
    right.id = caption_split_id(before.id, cmd.at);
    right.timeline_in = cmd.at;
    track.clips[pos->clip].get_if<CaptionClip>()->timeline_out = cmd.at;
    track.clips.emplace_back(std::move(right));
    sort_clips(track.clips);

    InverseList undo;
    put(undo, ce::RemoveClips{{before.id, caption_split_id(before.id, cmd.at)}, false});
    put(undo, ce::RestoreCaptionClip{std::move(before)});
    return undo;
}

EditOutcome apply_track_style(types::Sequence& sequence, const ce::ApplyTrackStyle& cmd) {
    const auto at = find_track(sequence, cmd.track_id);
    if (!at) return rejected(track_not_found(cmd.track_id));
    auto& clips = sequence.tracks[*at].clips;

    InverseList undo;
    for (const auto& item : clips) {
        const auto* c = item.get_if<CaptionClip>();
        if (c == nullptr) continue;
        put(undo, ce::SetCaptionStyle{c->id, c->font_family, c->font_size, c->font_color, c->bold, c->italic});
        put(undo, ce::SetCaptionAlign{c->id, c->text_align});
        put(undo, ce::SetCaptionStroke{c->id, c->stroke});
        put(undo, ce::SetCaptionShadow{c->id, c->shadow});
        put(undo, ce::SetCaptionBackground{c->id, c->background});
        put(undo, ce::SetCaptionStyleId{c->id, c->style_id});
    }
    for (auto& item : clips) {
        auto* c = item.get_if<CaptionClip>();
        if (c == nullptr) continue;
        apply_style_fields(*c, cmd.style);
        c->style_id = cmd.style.id;
    }
    return undo;
}

// The setters: the payload check first, then the lookup, then one field
// group replaced, answering the same command with the old values.
template <class K, class Change>
EditOutcome set_field(types::Sequence& sequence, const K& cmd, std::string_view name, Change&& change) {
    auto clip = find_caption_clip_mut(sequence, cmd.clip_id, name);
    if (!clip) return std::unexpected(std::move(clip.error()));
    return one(change(**clip));
}

std::expected<void, TavikError> check_color_of(const auto& decoration) {
    if (!decoration) return {};
    return validate_hex_color(decoration->color);
}

EditOutcome set_caption_style(types::Sequence& sequence, const ce::SetCaptionStyle& cmd) {
    if (cmd.font_color) {
        if (auto ok = validate_hex_color(*cmd.font_color); !ok) return std::unexpected(std::move(ok.error()));
    }
    return set_field(sequence, cmd, "SetCaptionStyle", [&](CaptionClip& c) {
        ce::SetCaptionStyle old{.clip_id = c.id};
        // Only the given fields, so undo leaves the others alone.
        if (cmd.font_family) old.font_family = std::exchange(c.font_family, *cmd.font_family);
        if (cmd.font_size) old.font_size = std::exchange(c.font_size, *cmd.font_size);
        if (cmd.font_color) old.font_color = std::exchange(c.font_color, *cmd.font_color);
        if (cmd.bold) old.bold = std::exchange(c.bold, *cmd.bold);
        if (cmd.italic) old.italic = std::exchange(c.italic, *cmd.italic);
        return old;
    });
}

}  // namespace

utils::Uuid caption_split_id(const utils::Uuid& clip_id, const Time& at) {
    // "cap-split", then the exact time: 8 bytes of numerator and 4 of
    // denominator, little-endian.
    constexpr std::string_view kPrefix = "cap-split";
    std::array<char, kPrefix.size() + 12> name{};
    std::copy(kPrefix.begin(), kPrefix.end(), name.begin());
    const auto num = static_cast<std::uint64_t>(at.num);
    for (std::size_t i = 0; i < 8; ++i) name[kPrefix.size() + i] = static_cast<char>((num >> (8 * i)) & 0xff);
    for (std::size_t i = 0; i < 4; ++i) name[kPrefix.size() + 8 + i] = static_cast<char>((at.den >> (8 * i)) & 0xff);
    return utils::Uuid::v5(clip_id, std::string_view(name.data(), name.size()));
}

std::expected<CaptionClip*, TavikError> find_caption_clip_mut(types::Sequence& sequence,
                                                              const utils::Uuid& clip_id,
                                                              std::string_view command_name) {
    const auto pos = find_clip(sequence, clip_id);
    if (!pos) return rejected(clip_not_found(clip_id));
    auto* clip = sequence.tracks[pos->track].clips[pos->clip].get_if<CaptionClip>();
    if (clip == nullptr) return rejected(std::string(command_name) + " only applies to caption clips");
    return clip;
}

void apply_style_fields(CaptionClip& clip, const types::clip::TextStyle& style) {
    clip.font_family = style.font_family;
    clip.font_size = style.font_size;
    clip.font_color = style.font_color;
    clip.bold = style.bold;
    clip.italic = style.italic;
    clip.text_align = style.text_align;
    clip.stroke = style.stroke;
    clip.shadow = style.shadow;
    clip.background = style.background;
}

EditOutcome dispatch_caption_clip(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<ce::AddCaptionClip>(&command)) return add_caption_clip(sequence, *c);
    if (const auto* c = std::get_if<ce::RestoreCaptionClip>(&command)) return restore_caption_clip(sequence, *c);
    if (const auto* c = std::get_if<ce::SplitCaption>(&command)) return split_caption(sequence, *c);
    if (const auto* c = std::get_if<ce::ApplyTrackStyle>(&command)) return apply_track_style(sequence, *c);
    if (const auto* c = std::get_if<ce::SetCaptionStyle>(&command)) return set_caption_style(sequence, *c);
    if (const auto* c = std::get_if<ce::SetCaptionContent>(&command)) {
        return set_field(sequence, *c, "SetCaptionContent", [&](CaptionClip& clip) {
            return ce::SetCaptionContent{clip.id, std::exchange(clip.content, c->content)};
        });
    }
    if (const auto* c = std::get_if<ce::SetCaptionStroke>(&command)) {
        if (auto ok = validate_text_stroke(c->stroke); !ok) return std::unexpected(std::move(ok.error()));
        return set_field(sequence, *c, "SetCaptionStroke", [&](CaptionClip& clip) {
            return ce::SetCaptionStroke{clip.id, std::exchange(clip.stroke, c->stroke)};
        });
    }
    if (const auto* c = std::get_if<ce::SetCaptionShadow>(&command)) {
        if (auto ok = check_color_of(c->shadow); !ok) return std::unexpected(std::move(ok.error()));
        return set_field(sequence, *c, "SetCaptionShadow", [&](CaptionClip& clip) {
            return ce::SetCaptionShadow{clip.id, std::exchange(clip.shadow, c->shadow)};
        });
    }
    if (const auto* c = std::get_if<ce::SetCaptionBackground>(&command)) {
        if (auto ok = check_color_of(c->background); !ok) return std::unexpected(std::move(ok.error()));
        return set_field(sequence, *c, "SetCaptionBackground", [&](CaptionClip& clip) {
            return ce::SetCaptionBackground{clip.id, std::exchange(clip.background, c->background)};
        });
    }
    if (const auto* c = std::get_if<ce::SetCaptionAlign>(&command)) {
        return set_field(sequence, *c, "SetCaptionAlign", [&](CaptionClip& clip) {
            return ce::SetCaptionAlign{clip.id, std::exchange(clip.text_align, c->text_align)};
        });
    }
    if (const auto* c = std::get_if<ce::SetCaptionStyleId>(&command)) {
        return set_field(sequence, *c, "SetCaptionStyleId", [&](CaptionClip& clip) {
            return ce::SetCaptionStyleId{clip.id, std::exchange(clip.style_id, c->style_id)};
        });
    }
    return std::unexpected(TavikError::internal("unexpected command in dispatch_caption_clip"));
}

}  // namespace tavik::state::editor
