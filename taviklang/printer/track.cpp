// The track printer and the items it writes itself (gaps, markers, graphics
// groups), the clip and transition printer, and a clip's or preset's audio.
#include <array>

#include "taviklang/parser/audio_members.hpp"
#include "taviklang/printer/lines.hpp"
#include "taviklang/printer/printer.hpp"

namespace taviklang::printer {
namespace {


using lines::optional;

constexpr std::array<std::string_view, 4> kCrossfadeCurves{"linear", "exponential", "logarithmic", "equal_power"};

template <class T>
void print_audio_effect_block(std::string& out, const T& settings) {
    using Info = parser::AudioEffectInfo<T>;
    out += kIndent3;
    out += Info::word;
    out += " {\n";
    for (const auto& field : Info::fields) {
        optional(settings.*field.field, [&](double v) { lines::number(out, lines::spaces(16), field.key, v); });
    }
    out += kIndent3;
    out += "}\n";
}

void print_marker(const ast::MarkerNode& marker, std::string& out) {
    out += "    marker {\n";
    optional(marker.id, [&](const auto& v) { lines::quoted(out, kIndent2, "id", v); });
    lines::duration(out, kIndent2, "at", marker.at);
    optional(marker.end, [&](const auto& v) { lines::duration(out, kIndent2, "end", v); });
    lines::quoted(out, kIndent2, "label", marker.label);
    optional(marker.notes, [&](const auto& v) { lines::quoted(out, kIndent2, "notes", v); });
    optional(marker.marker_type, [&](auto v) { lines::word(out, kIndent2, "type", ast::word(v)); });
    optional(marker.color, [&](auto v) { lines::word(out, kIndent2, "color", ast::word(v)); });
    out += "    }\n";
}

void print_gap(const ast::GapNode& gap, std::string& out) {
    out += "    gap {\n";
    lines::duration(out, kIndent2, "duration", gap.duration);
    out += "    }\n";
}

// The group's members open at the group's own column. Its transform takes
// the blocks the group reader reads; a `rotation:` line it would skip.
void print_graphics_group(const ast::GraphicsGroup& group, std::string& out) {
    out += "    graphics_group {\n";
    optional(group.id, [&](const auto& v) { lines::quoted(out, kIndent2, "id", v); });
    optional(group.in, [&](const auto& v) { lines::duration(out, kIndent2, "in", v); });
    optional(group.out, [&](const auto& v) { lines::duration(out, kIndent2, "out", v); });
    optional(group.opacity, [&](const auto& v) { lines::animatable(out, kIndent2, "opacity", v); });
    optional(group.spatial.position, [&](const auto& v) { lines::spatial_block(out, kIndent2, "position", v); });
    optional(group.spatial.scale, [&](const auto& v) { lines::spatial_block(out, kIndent2, "scale", v); });
    optional(group.spatial.rotation, [&](const auto& v) { lines::animatable_block(out, kIndent2, "rotation", v); });
    for (const auto& item : group.items) {
        if (const auto* shape = std::get_if<ast::ShapeNode>(&item)) print_shape(*shape, out);
        if (const auto* text = std::get_if<ast::TextNode>(&item)) print_text(*text, out);
    }
    out += "    }\n";
}

}  // namespace

void print_audio_ops(const ast::AudioOps& ops, std::string& out) {
    if (ops == ast::AudioOps{}) return;
    out += "        audio {\n";
    optional(ops.volume, [&](const auto& v) { lines::animatable(out, kIndent3, "volume", v); });
    optional(ops.fade_in, [&](const auto& v) { lines::duration(out, kIndent3, "fade_in", v); });
    optional(ops.fade_out, [&](const auto& v) { lines::duration(out, kIndent3, "fade_out", v); });
    if (ops.mute) out += "            mute: true\n";
    if (ops.effects_chain.empty() && ops.eq) print_audio_effect_block(out, *ops.eq);
    if (const auto& crossfade = ops.crossfade) {
        out += "            crossfade {\n";
        lines::duration(out, lines::spaces(16), "duration", crossfade->duration);
        optional(crossfade->curve, [&](auto v) {
            lines::word(out, lines::spaces(16), "curve", kCrossfadeCurves[static_cast<std::size_t>(v)]);
        });
        out += "            }\n";
    }
    if (!ops.effects_chain.empty()) {
        for (const ast::AudioEffect& effect : ops.effects_chain) {
            std::visit([&](const auto& settings) { print_audio_effect_block(out, settings); }, effect.ops);
        }
    } else {
        parser::for_each_audio_effect([&](auto info) {
            using Info = decltype(info);
            if constexpr (!std::is_same_v<typename Info::T, ast::EqOps>) {
                optional(ops.*Info::slot, [&](const auto& settings) { print_audio_effect_block(out, settings); });
            }
        });
    }
    optional(ops.pan, [&](const auto& v) { lines::animatable(out, kIndent3, "pan", v); });
    optional(ops.pitch, [&](const auto& v) { lines::animatable(out, kIndent3, "pitch", v); });
    optional(ops.channel, [&](auto v) { lines::count(out, kIndent3, "channel", v); });
    optional(ops.channel_map, [&](const auto& v) { lines::raw(out, kIndent3, "channel_map", v); });
    out += "        }\n";
}

namespace {

// Writes through `write` into `out`, or, under an indent, into a scratch
// text re-indented into `out`: one item at a time, so the scratch stays
// small however long the track.
template <class Write>
void emit(std::string& out, std::string_view indent, std::string& scratch, Write write) {
    if (indent.empty()) {
        write(out);
        return;
    }
    scratch.clear();
    write(scratch);
    lines::append_indented(out, scratch, indent);
}

void print_track_head(const ast::TrackBlock& track, std::string& out) {
    // A nameless track is written with the empty name: `track {` does not parse.
    out += "track ";
    out += track.name.empty() ? std::string("\"\"") : print_ident_or_string(track.name);
    out += " {\n";
    optional(track.id, [&](const auto& v) { lines::quoted(out, kIndent1, "id", v); });
    if (track.adjustment.value_or(false)) out += "    type: adjustment\n";
    optional(track.enabled, [&](bool v) { lines::flag(out, kIndent1, "enabled", v); });
    optional(track.mute, [&](bool v) { lines::flag(out, kIndent1, "mute", v); });
    optional(track.solo, [&](bool v) { lines::flag(out, kIndent1, "solo", v); });
    optional(track.locked, [&](bool v) { lines::flag(out, kIndent1, "locked", v); });
    optional(track.volume, [&](const auto& v) { lines::animatable(out, kIndent1, "volume", v); });
    optional(track.pan, [&](const auto& v) { lines::animatable(out, kIndent1, "pan", v); });
    if (const auto& ducking = track.ducking) {
        out += "    ducking {\n";
        lines::raw(out, kIndent2, "trigger", ducking->trigger);
        optional(ducking->amount, [&](double v) { lines::number(out, kIndent2, "amount", v); });
        optional(ducking->attack, [&](const auto& v) { lines::duration(out, kIndent2, "attack", v); });
        optional(ducking->release, [&](const auto& v) { lines::duration(out, kIndent2, "release", v); });
        out += "    }\n";
    }
}

void print_item(const ast::TrackItem& item, std::string& out) {
    std::visit(
        [&](const auto& node) {
            using Node = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<Node, ast::ClipNode>) print_clip(node, out);
            if constexpr (std::is_same_v<Node, ast::TransitionNode>) print_transition(node, kIndent1, out);
            if constexpr (std::is_same_v<Node, ast::TextNode>) print_text(node, out);
            if constexpr (std::is_same_v<Node, ast::ShapeNode>) print_shape(node, out);
            if constexpr (std::is_same_v<Node, ast::MarkerNode>) print_marker(node, out);
            if constexpr (std::is_same_v<Node, ast::GapNode>) print_gap(node, out);
            if constexpr (std::is_same_v<Node, ast::GraphicsGroup>) print_graphics_group(node, out);
        },
        item.item);
}

// After this many items a track's text is projected from their mean size.
constexpr std::size_t kItemsBeforeProjection = 64;

// The text grows by doubling: at 100,000 clips its last steps copy tens of
// megabytes and touch twice the pages the text needs, more so the closer the
// text lies above a power of two. Room for the rest of the track, projected
// from the items written so far with an eighth to spare, is taken once.
void reserve_for_rest(std::string& out, std::size_t items_start, std::size_t items, std::size_t rest) {
    const std::size_t mean = (out.size() - items_start) / items;
    const std::size_t projected = out.size() + rest * mean + rest * mean / 8;
    if (projected > out.capacity()) out.reserve(projected);
}

}  // namespace

void print_track_indented(const ast::TrackBlock& track, std::string_view indent, std::string& out) {
    std::string scratch;
    emit(out, indent, scratch, [&](std::string& to) { print_track_head(track, to); });
    const std::size_t items_start = out.size();
    for (std::size_t i = 0; i < track.items.size(); ++i) {
        if (i == kItemsBeforeProjection) reserve_for_rest(out, items_start, i, track.items.size() - i);
        emit(out, indent, scratch, [&](std::string& to) { print_item(track.items[i], to); });
    }
    out += indent;
    out += "}\n";
}

void print_track(const ast::TrackBlock& track, std::string& out) { print_track_indented(track, {}, out); }

void print_clip(const ast::ClipNode& clip, std::string& out) {
    out += "    clip ";
    if (!clip.asset.empty()) {
        out += '@';
        out += print_ident_or_string(clip.asset);
        out += ' ';
    }
    out += "{\n";
    optional(clip.id, [&](const auto& v) { lines::quoted(out, kIndent2, "id", v); });
    optional(clip.enabled, [&](bool v) { lines::flag(out, kIndent2, "enabled", v); });
    optional(clip.link, [&](const auto& v) { lines::quoted(out, kIndent2, "link", v); });
    for (const std::string& name : clip.apply) lines::reference(out, kIndent2, "apply", name);
    optional(clip.timeline_in, [&](const auto& v) { lines::duration(out, kIndent2, "timeline_in", v); });
    optional(clip.in, [&](const auto& v) { lines::duration(out, kIndent2, "in", v); });
    optional(clip.out, [&](const auto& v) { lines::duration(out, kIndent2, "out", v); });
    optional(clip.audio_in, [&](const auto& v) { lines::duration(out, kIndent2, "audio_in", v); });
    optional(clip.audio_out, [&](const auto& v) { lines::duration(out, kIndent2, "audio_out", v); });
    optional(clip.speed, [&](const auto& v) { lines::animatable(out, kIndent2, "speed", v); });
    optional(clip.offset, [&](const auto& v) { lines::duration(out, kIndent2, "offset", v); });
    optional(clip.reverse, [&](bool v) { lines::flag(out, kIndent2, "reverse", v); });
    optional(clip.retime, [&](auto v) { lines::word(out, kIndent2, "retime", ast::word(v)); });
    if (clip.freeze) {
        out += "        freeze {\n";
        lines::duration(out, kIndent3, "at", clip.freeze->at);
        lines::duration(out, kIndent3, "duration", clip.freeze->duration);
        out += "        }\n";
    }
    optional(clip.loop, [&](auto v) { lines::count(out, kIndent2, "loop", v); });
    if (clip.spatial) {
        optional(clip.spatial->crop, [&](const auto& v) { lines::spatial_block(out, kIndent2, "crop", v); });
        optional(clip.spatial->scale, [&](const auto& v) { lines::spatial_block(out, kIndent2, "scale", v); });
        optional(clip.spatial->position, [&](const auto& v) { lines::spatial_block(out, kIndent2, "position", v); });
        optional(clip.spatial->rotation, [&](const auto& v) { lines::animatable(out, kIndent2, "rotation", v); });
        optional(clip.spatial->flip, [&](auto v) { lines::word(out, kIndent2, "flip", ast::word(v)); });
        // A keyframed anchor takes the keyframes form of the position block.
        optional(clip.spatial->anchor, [&](const auto& v) { lines::spatial_block(out, kIndent2, "anchor", v); });
    }
    optional(clip.opacity, [&](const auto& v) { lines::animatable(out, kIndent2, "opacity", v); });
    optional(clip.fit, [&](auto v) { lines::word(out, kIndent2, "fit", ast::word(v)); });
    optional(clip.background, [&](const auto& v) { lines::quoted(out, kIndent2, "background", v); });
    optional(clip.blend, [&](auto v) { lines::word(out, kIndent2, "blend", ast::word(v)); });
    if (clip.color && has_color_ops(*clip.color)) print_color_ops(*clip.color, kIndent2, out);
    optional(clip.audio, [&](const auto& v) { print_audio_ops(v, out); });
    for (const ast::Effect& effect : clip.effects) print_effect(effect, kIndent2, out);
    optional(clip.chroma_key, [&](const auto& v) { print_chroma_key(v, kIndent2, out); });
    optional(clip.lens_correction, [&](const auto& v) { print_lens_correction(v, kIndent2, out); });
    optional(clip.stabilize, [&](const auto& v) { print_stabilize(v, kIndent2, out); });
    optional(clip.matte, [&](const auto& v) { print_matte(v, kIndent2, out); });
    for (const ast::MaskNode& mask : clip.masks) print_mask(mask, kIndent2, out);
    optional(clip.transition, [&](const auto& v) { print_transition(v, kIndent2, out); });
    out += "    }\n";
}

void print_transition(const ast::TransitionNode& transition, std::string_view indent, std::string& out) {
    const std::string_view inner = lines::spaces(indent.size() + 4);
    out += indent;
    out += "transition {\n";
    lines::word(out, inner, "type", ast::word(transition.transition_type));
    lines::duration(out, inner, "duration", transition.duration);
    // Written for every alignment: a missing line reads back as end.
    lines::word(out, inner, "align", ast::word(transition.align));
    optional(transition.direction, [&](auto v) { lines::word(out, inner, "direction", ast::word(v)); });
    optional(transition.softness, [&](double v) { lines::number(out, inner, "feather", v); });
    out += indent;
    out += "}\n";
}

}  // namespace taviklang::printer
