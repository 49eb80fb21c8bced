#include "taviklang/printer/printer.hpp"

#include <cmath>
#include <cstdint>

#include "taviklang/parser/audio_members.hpp"
#include "taviklang/parser/letter.hpp"
#include "taviklang/parser/spatial_members.hpp"
#include "utils/json/error.hpp"

namespace taviklang::printer {
namespace {

constexpr std::string_view kIndent1 = "    ";
constexpr std::string_view kIndent2 = "        ";
constexpr std::string_view kIndent3 = "            ";

void line_start(std::string& out, std::string_view indent, std::string_view key) {
    out += indent;
    out += key;
    out += ": ";
}

void number_line(std::string& out, std::string_view indent, std::string_view key, double value) {
    line_start(out, indent, key);
    append_number(out, value);
    out += '\n';
}

void count_line(std::string& out, std::string_view indent, std::string_view key, std::uint32_t value) {
    line_start(out, indent, key);
    out += std::to_string(value);
    out += '\n';
}

void quoted_line(std::string& out, std::string_view indent, std::string_view key, std::string_view text) {
    line_start(out, indent, key);
    out += '"';
    out += escape_str(text);
    out += "\"\n";
}

// Identifiers and numbers stay raw; any other text is quoted so the line
// reads back.
bool is_number_literal(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? "x" : text.substr(dot + 1);
    auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(whole) && (dot == std::string_view::npos || digits(fraction));
}

void raw_line(std::string& out, std::string_view indent, std::string_view key, std::string_view text) {
    line_start(out, indent, key);
    out += is_number_literal(text) ? std::string(text) : print_ident_or_string(text);
    out += '\n';
}

void word_line(std::string& out, std::string_view indent, std::string_view key, std::string_view word) {
    line_start(out, indent, key);
    out += word;
    out += '\n';
}

void bool_line(std::string& out, std::string_view indent, std::string_view key, bool value) {
    word_line(out, indent, key, value ? "true" : "false");
}

void duration_line(std::string& out, std::string_view indent, std::string_view key, const ast::Duration& d) {
    line_start(out, indent, key);
    ast::append_text(out, d);
    out += '\n';
}

template <class T, class Write>
void optional_line(const std::optional<T>& value, Write write) {
    if (value) write(*value);
}

void append_easing(std::string& out, const ast::EasingType& easing) {
    using Kind = ast::EasingType::Kind;
    switch (easing.kind) {
        case Kind::Linear: out += "linear"; return;
        case Kind::EaseIn: out += "ease-in"; return;
        case Kind::EaseOut: out += "ease-out"; return;
        case Kind::EaseInOut: out += "ease-in-out"; return;
        case Kind::Hold: out += "hold"; return;
        case Kind::CubicBezier:
            out += "bezier(";
            for (std::size_t i = 0; i < 4; ++i) {
                if (i > 0) out += ", ";
                append_number(out, easing.bezier[i]);
            }
            out += ')';
            return;
    }
}

void append_keyframe_head(std::string& out, const ast::Duration& time, const ast::EasingType& easing) {
    out += '[';
    ast::append_text(out, time);
    if (easing.kind != ast::EasingType::Kind::Linear) {
        out += ' ';
        append_easing(out, easing);
    }
    out += ']';
}

// A crop, scale, position or anchor block at the given indent; every member
// is written, zero ones included.
template <class T>
void spatial_block(std::string& out, std::string_view indent, std::string_view word,
                   const ast::AnimatableValue<T>& value) {
    using Members = parser::SpatialMembers<T>;
    const std::string inner = std::string(indent) + "    ";
    if (const auto* track = value.track(); track && track->keyframes.empty()) return;  // as for scalars
    out += indent;
    out += word;
    out += " {\n";
    if (const T* fixed = value.static_value()) {
        for (const auto& member : Members::members) {
            line_start(out, inner, member.key);
            append_dimension(out, (*fixed).*member.field);
            out += '\n';
        }
    } else {
        out += inner;
        out += "keyframes {\n";
        for (const ast::Keyframe<T>& keyframe : value.track()->keyframes) {
            out += inner;
            out += "    ";
            append_keyframe_head(out, keyframe.time, keyframe.easing);
            out += " { ";
            bool first = true;
            for (const auto& member : Members::members) {
                if (!first) out += ", ";
                first = false;
                out += member.key;
                out += ": ";
                append_dimension(out, keyframe.value.*member.field);
            }
            out += " }\n";
        }
        out += inner;
        out += "}\n";
    }
    out += indent;
    out += "}\n";
}

// `P: n`, or `P { keyframes { … } }` at the given indent.
void animatable_lines(std::string& out, std::string_view indent, std::string_view key,
                      const ast::AnimatableValue<double>& value) {
    if (const double* fixed = value.static_value()) {
        number_line(out, indent, key, *fixed);
        return;
    }
    // The grammar takes no empty keyframes block, and a list without keys
    // holds no value at any time: it is left out.
    if (value.track()->keyframes.empty()) return;
    out += indent;
    out += key;
    out += " {\n";
    out += indent;
    out += "    keyframes {\n";
    for (const ast::Keyframe<double>& keyframe : value.track()->keyframes) {
        out += indent;
        out += "        ";
        append_keyframe_head(out, keyframe.time, keyframe.easing);
        out += ' ';
        append_number(out, keyframe.value);
        out += '\n';
    }
    out += indent;
    out += "    }\n";
    out += indent;
    out += "}\n";
}

// The block form `P { value: n }` for holders that read no `P:` line.
void animatable_block(std::string& out, std::string_view indent, std::string_view key,
                      const ast::AnimatableValue<double>& value) {
    if (const double* fixed = value.static_value()) {
        out += indent;
        out += key;
        out += " {\n";
        number_line(out, std::string(indent) + "    ", "value", *fixed);
        out += indent;
        out += "}\n";
        return;
    }
    animatable_lines(out, indent, key, value);
}

void block_end(std::string& out, const std::vector<std::string>& trailing) {
    out += "}\n";
    splice_block_trailing(out, trailing);
    out += '\n';
}

void print_project(const ast::ProjectBlock& project, std::string& out) {
    emit_leading_comments(project.leading_comments, out);
    out += "project {\n";
    optional_line(project.width, [&](auto v) { count_line(out, kIndent1, "width", v); });
    optional_line(project.height, [&](auto v) { count_line(out, kIndent1, "height", v); });
    optional_line(project.fps, [&](double v) {
        line_start(out, kIndent1, "fps");
        append_whole_number(out, v);
        out += '\n';
    });
    optional_line(project.sample_rate, [&](auto v) { count_line(out, kIndent1, "sample_rate", v); });
    if (project.loudness) {
        out += "    loudness {\n";
        optional_line(project.loudness->target, [&](double v) { number_line(out, kIndent2, "target", v); });
        optional_line(project.loudness->range, [&](double v) { number_line(out, kIndent2, "range", v); });
        optional_line(project.loudness->peak, [&](double v) { number_line(out, kIndent2, "peak", v); });
        out += "    }\n";
    }
    if (const auto& e = project.export_settings) {
        out += "    export {\n";
        optional_line(e->format, [&](const auto& v) { raw_line(out, kIndent2, "format", v); });
        optional_line(e->codec, [&](const auto& v) { raw_line(out, kIndent2, "codec", v); });
        optional_line(e->bitrate, [&](const auto& v) { quoted_line(out, kIndent2, "bitrate", v); });
        optional_line(e->quality, [&](auto v) { count_line(out, kIndent2, "quality", v); });
        optional_line(e->profile, [&](const auto& v) { raw_line(out, kIndent2, "profile", v); });
        optional_line(e->preset, [&](const auto& v) { raw_line(out, kIndent2, "preset", v); });
        optional_line(e->audio_codec, [&](const auto& v) { raw_line(out, kIndent2, "audio_codec", v); });
        optional_line(e->audio_bitrate, [&](const auto& v) { quoted_line(out, kIndent2, "audio_bitrate", v); });
        optional_line(e->audio_sample_rate, [&](auto v) { count_line(out, kIndent2, "audio_sample_rate", v); });
        optional_line(e->pixel_format, [&](const auto& v) { raw_line(out, kIndent2, "pixel_format", v); });
        if (e->range_in || e->range_out) {
            out += "        range {\n";
            optional_line(e->range_in, [&](const auto& v) { duration_line(out, kIndent3, "in", v); });
            optional_line(e->range_out, [&](const auto& v) { duration_line(out, kIndent3, "out", v); });
            out += "        }\n";
        }
        out += "    }\n";
    }
    block_end(out, project.trailing_comments);
}

void quoted_list(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        out += escape_str(items[i]);
        out += '"';
    }
    out += "]\n";
}

void print_asset(const ast::AssetBlock& asset, std::string& out) {
    emit_leading_comments(asset.leading_comments, out);
    out += "asset ";
    out += print_ident_or_string(asset.name);
    out += " {\n";
    word_line(out, kIndent1, "type", ast::word(asset.asset_type));
    quoted_line(out, kIndent1, "file", asset.file);
    optional_line(asset.id, [&](const auto& v) { quoted_line(out, kIndent1, "id", v); });
    optional_line(asset.description, [&](const auto& v) { quoted_line(out, kIndent1, "description", v); });
    optional_line(asset.duration, [&](const auto& v) { duration_line(out, kIndent1, "duration", v); });
    optional_line(asset.fps, [&](double v) {
        line_start(out, kIndent1, "fps");
        append_whole_number(out, v);
        out += '\n';
    });
    optional_line(asset.width, [&](auto v) { count_line(out, kIndent1, "width", v); });
    optional_line(asset.height, [&](auto v) { count_line(out, kIndent1, "height", v); });
    optional_line(asset.channels, [&](auto v) { count_line(out, kIndent1, "channels", v); });
    optional_line(asset.sample_rate, [&](auto v) { count_line(out, kIndent1, "sample_rate", v); });
    if (!asset.tags.empty()) {
        line_start(out, kIndent1, "tags");
        quoted_list(out, asset.tags);
    }
    optional_line(asset.family, [&](const auto& v) { quoted_line(out, kIndent1, "family", v); });
    optional_line(asset.weight, [&](const auto& v) { raw_line(out, kIndent1, "weight", v); });
    if (asset.language.size() == 1) {
        quoted_line(out, kIndent1, "language", asset.language.front());
    } else if (asset.language.size() > 1) {
        line_start(out, kIndent1, "language");
        quoted_list(out, asset.language);
    }
    block_end(out, asset.trailing_comments);
}

void print_named_block(std::string_view keyword, const std::string& name, const std::vector<std::string>& leading,
                       const std::vector<std::string>& trailing, std::string& out) {
    emit_leading_comments(leading, out);
    out += keyword;
    out += ' ';
    out += print_ident_or_string(name);
    out += " {\n";
    block_end(out, trailing);
}

template <class T>
void print_audio_effect_block(std::string& out, const T& settings) {
    using Info = parser::AudioEffectInfo<T>;
    out += kIndent3;
    out += Info::word;
    out += " {\n";
    for (const auto& field : Info::fields) {
        optional_line(settings.*field.field, [&](double v) { number_line(out, "                ", field.key, v); });
    }
    out += kIndent3;
    out += "}\n";
}

void print_audio_ops(const ast::AudioOps& ops, std::string& out) {
    if (ops == ast::AudioOps{}) return;
    out += "        audio {\n";
    optional_line(ops.volume, [&](const auto& v) { animatable_lines(out, kIndent3, "volume", v); });
    optional_line(ops.fade_in, [&](const auto& v) { duration_line(out, kIndent3, "fade_in", v); });
    optional_line(ops.fade_out, [&](const auto& v) { duration_line(out, kIndent3, "fade_out", v); });
    if (ops.mute) out += "            mute: true\n";
    if (ops.effects_chain.empty() && ops.eq) print_audio_effect_block(out, *ops.eq);
    if (const auto& crossfade = ops.crossfade) {
        out += "            crossfade {\n";
        duration_line(out, "                ", "duration", crossfade->duration);
        static constexpr std::array<std::string_view, 4> kCurves{"linear", "exponential", "logarithmic",
                                                                 "equal_power"};
        optional_line(crossfade->curve, [&](auto v) {
            word_line(out, "                ", "curve", kCurves[static_cast<std::size_t>(v)]);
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
                optional_line(ops.*Info::slot, [&](const auto& settings) { print_audio_effect_block(out, settings); });
            }
        });
    }
    optional_line(ops.pan, [&](const auto& v) { animatable_lines(out, kIndent3, "pan", v); });
    optional_line(ops.pitch, [&](const auto& v) { animatable_lines(out, kIndent3, "pitch", v); });
    optional_line(ops.channel, [&](auto v) { count_line(out, kIndent3, "channel", v); });
    optional_line(ops.channel_map, [&](const auto& v) { raw_line(out, kIndent3, "channel_map", v); });
    out += "        }\n";
}

void print_preset(const ast::PresetBlock& preset, std::string& out) {
    emit_leading_comments(preset.leading_comments, out);
    out += "preset ";
    out += print_ident_or_string(preset.name);
    out += " {\n";
    // The nested blocks keep the indentation of the clip printers.
    optional_line(preset.audio, [&](const auto& v) { print_audio_ops(v, out); });
    optional_line(preset.crop, [&](const auto& v) { spatial_block(out, kIndent2, "crop", v); });
    optional_line(preset.scale, [&](const auto& v) { spatial_block(out, kIndent2, "scale", v); });
    optional_line(preset.position, [&](const auto& v) { spatial_block(out, kIndent2, "position", v); });
    optional_line(preset.anchor, [&](const auto& v) { spatial_block(out, kIndent2, "anchor", v); });
    // The preset reads neither as a `P: n` line: both take the block form.
    optional_line(preset.rotation, [&](const auto& v) { animatable_block(out, kIndent1, "rotation", v); });
    optional_line(preset.opacity, [&](const auto& v) { animatable_block(out, kIndent1, "opacity", v); });
    optional_line(preset.fit, [&](auto v) { word_line(out, kIndent1, "fit", ast::word(v)); });
    optional_line(preset.blend, [&](auto v) { word_line(out, kIndent1, "blend", ast::word(v)); });
    block_end(out, preset.trailing_comments);
}

// Every line of `text` with `indent` put before it.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out += indent;
        out += line;
        out += '\n';
        at = end + 1;
    }
}

void print_sequence(const ast::SequenceBlock& sequence, std::string& out) {
    emit_leading_comments(sequence.leading_comments, out);
    out += "sequence ";
    out += print_ident_or_string(sequence.name);
    out += " {\n";
    optional_line(sequence.id, [&](const auto& v) { quoted_line(out, kIndent1, "id", v); });
    optional_line(sequence.width, [&](auto v) { count_line(out, kIndent1, "width", v); });
    optional_line(sequence.height, [&](auto v) { count_line(out, kIndent1, "height", v); });
    optional_line(sequence.fps, [&](double v) { number_line(out, kIndent1, "fps", v); });
    optional_line(sequence.opacity, [&](const auto& v) { animatable_block(out, kIndent1, "opacity", v); });
    std::string track_text;
    for (const ast::TrackBlock& track : sequence.tracks) {
        track_text.clear();
        print_track(track, track_text);
        append_indented(out, track_text, kIndent1);
    }
    block_end(out, sequence.trailing_comments);
}

void print_marker(const ast::MarkerNode& marker, std::string& out) {
    out += "    marker {\n";
    optional_line(marker.id, [&](const auto& v) { quoted_line(out, kIndent2, "id", v); });
    duration_line(out, kIndent2, "at", marker.at);
    optional_line(marker.end, [&](const auto& v) { duration_line(out, kIndent2, "end", v); });
    quoted_line(out, kIndent2, "label", marker.label);
    optional_line(marker.notes, [&](const auto& v) { quoted_line(out, kIndent2, "notes", v); });
    optional_line(marker.marker_type, [&](auto v) { word_line(out, kIndent2, "type", ast::word(v)); });
    optional_line(marker.color, [&](auto v) { word_line(out, kIndent2, "color", ast::word(v)); });
    out += "    }\n";
}

void print_gap(const ast::GapNode& gap, std::string& out) {
    out += "    gap {\n";
    duration_line(out, kIndent2, "duration", gap.duration);
    out += "    }\n";
}

// Text wholly of White_Space characters at the end is cut; malformed
// bytes stop the cut.
void trim_trailing_white_space(std::string& out) {
    const std::string_view trimmed = parser::trim_white_space(out);
    if (trimmed.empty()) {
        out.clear();
        return;
    }
    const std::size_t keep = static_cast<std::size_t>(trimmed.data() - out.data()) + trimmed.size();
    out.resize(keep);
}

void append_comment(std::string& out, std::string_view comment) {
    out += comment.empty() ? "//" : "// ";
    out += comment;
}

}  // namespace

std::string escape_str(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string print_ident_or_string(std::string_view text) {
    bool identifier = !text.empty();
    const char* at = text.data();
    const char* end = text.data() + text.size();
    bool first = true;
    while (identifier && at < end) {
        const auto [code_point, length] = parser::decode_utf8(at, end);
        if (length == 0) {
            identifier = false;
            break;
        }
        const bool digit = code_point >= '0' && code_point <= '9';
        identifier = code_point == '_' || parser::is_letter(code_point) || (!first && digit);
        first = false;
        at += length;
    }
    if (identifier) return std::string(text);
    return "\"" + escape_str(text) + "\"";
}

void append_number(std::string& out, double value) {
    if (std::isinf(value) && value < 0) {
        // "-inf" is no value of the grammar; a literal past the largest
        // double reads back as negative infinity.
        out += "-1";
        out.append(309, '0');
        return;
    }
    out += tavik::json::display_float(value);
}

void append_whole_number(std::string& out, double value) {
    // Only whole values inside the 64-bit range take the integer form: a
    // saturated integer would read back as another value.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (std::isfinite(value) && std::trunc(value) == value && value < kLimit && value >= -kLimit) {
        out += std::to_string(static_cast<std::int64_t>(value));
        return;
    }
    append_number(out, value);
}

void append_dimension(std::string& out, const ast::DimensionValue& value) {
    if (value.unit == ast::DimensionValue::Unit::Percent) {
        append_number(out, value.value);
        out += '%';
    } else {
        append_whole_number(out, value.value);
    }
}

void emit_leading_comments(const std::vector<std::string>& comments, std::string& out) {
    for (const std::string& comment : comments) {
        append_comment(out, comment);
        out += '\n';
    }
}

void splice_block_trailing(std::string& out, const std::vector<std::string>& comments) {
    if (comments.empty()) return;
    if (out.ends_with('\n')) out.pop_back();
    out += ' ';
    for (std::size_t i = 0; i < comments.size(); ++i) {
        append_comment(out, comments[i]);
        out += '\n';
    }
}

void print_track(const ast::TrackBlock& track, std::string& out) {
    // A nameless track is written with the empty name: `track {` does not parse.
    out += "track ";
    out += track.name.empty() ? std::string("\"\"") : print_ident_or_string(track.name);
    out += " {\n";
    optional_line(track.id, [&](const auto& v) { quoted_line(out, kIndent1, "id", v); });
    if (track.adjustment.value_or(false)) out += "    type: adjustment\n";
    optional_line(track.enabled, [&](bool v) { bool_line(out, kIndent1, "enabled", v); });
    optional_line(track.mute, [&](bool v) { bool_line(out, kIndent1, "mute", v); });
    optional_line(track.solo, [&](bool v) { bool_line(out, kIndent1, "solo", v); });
    optional_line(track.locked, [&](bool v) { bool_line(out, kIndent1, "locked", v); });
    optional_line(track.volume, [&](const auto& v) { animatable_lines(out, kIndent1, "volume", v); });
    optional_line(track.pan, [&](const auto& v) { animatable_lines(out, kIndent1, "pan", v); });
    if (const auto& ducking = track.ducking) {
        out += "    ducking {\n";
        raw_line(out, kIndent2, "trigger", ducking->trigger);
        optional_line(ducking->amount, [&](double v) { number_line(out, kIndent2, "amount", v); });
        optional_line(ducking->attack, [&](const auto& v) { duration_line(out, kIndent2, "attack", v); });
        optional_line(ducking->release, [&](const auto& v) { duration_line(out, kIndent2, "release", v); });
        out += "    }\n";
    }
    for (const ast::TrackItem& item : track.items) {
        if (const auto* clip = std::get_if<ast::ClipNode>(&item.item)) print_clip(*clip, out);
        if (const auto* transition = std::get_if<ast::TransitionNode>(&item.item)) {
            print_transition(*transition, kIndent1, out);
        }
        if (const auto* marker = std::get_if<ast::MarkerNode>(&item.item)) print_marker(*marker, out);
        if (const auto* gap = std::get_if<ast::GapNode>(&item.item)) print_gap(*gap, out);
    }
    out += "}\n";
}

void print_clip(const ast::ClipNode& clip, std::string& out) {
    out += "    clip ";
    if (!clip.asset.empty()) {
        out += '@';
        out += print_ident_or_string(clip.asset);
        out += ' ';
    }
    out += "{\n";
    optional_line(clip.id, [&](const auto& v) { quoted_line(out, kIndent2, "id", v); });
    optional_line(clip.enabled, [&](bool v) { bool_line(out, kIndent2, "enabled", v); });
    optional_line(clip.link, [&](const auto& v) { quoted_line(out, kIndent2, "link", v); });
    for (const std::string& name : clip.apply) {
        line_start(out, kIndent2, "apply");
        out += '@';
        out += print_ident_or_string(name);
        out += '\n';
    }
    optional_line(clip.timeline_in, [&](const auto& v) { duration_line(out, kIndent2, "timeline_in", v); });
    optional_line(clip.in, [&](const auto& v) { duration_line(out, kIndent2, "in", v); });
    optional_line(clip.out, [&](const auto& v) { duration_line(out, kIndent2, "out", v); });
    optional_line(clip.audio_in, [&](const auto& v) { duration_line(out, kIndent2, "audio_in", v); });
    optional_line(clip.audio_out, [&](const auto& v) { duration_line(out, kIndent2, "audio_out", v); });
    optional_line(clip.speed, [&](const auto& v) { animatable_lines(out, kIndent2, "speed", v); });
    optional_line(clip.offset, [&](const auto& v) { duration_line(out, kIndent2, "offset", v); });
    optional_line(clip.reverse, [&](bool v) { bool_line(out, kIndent2, "reverse", v); });
    optional_line(clip.retime, [&](auto v) { word_line(out, kIndent2, "retime", ast::word(v)); });
    if (clip.freeze) {
        out += "        freeze {\n";
        duration_line(out, kIndent3, "at", clip.freeze->at);
        duration_line(out, kIndent3, "duration", clip.freeze->duration);
        out += "        }\n";
    }
    optional_line(clip.loop, [&](auto v) { count_line(out, kIndent2, "loop", v); });
    if (clip.spatial) {
        optional_line(clip.spatial->crop, [&](const auto& v) { spatial_block(out, kIndent2, "crop", v); });
        optional_line(clip.spatial->scale, [&](const auto& v) { spatial_block(out, kIndent2, "scale", v); });
        optional_line(clip.spatial->position, [&](const auto& v) { spatial_block(out, kIndent2, "position", v); });
        optional_line(clip.spatial->rotation, [&](const auto& v) { animatable_lines(out, kIndent2, "rotation", v); });
        optional_line(clip.spatial->flip, [&](auto v) { word_line(out, kIndent2, "flip", ast::word(v)); });
        // A keyframed anchor takes the keyframes form of the position block.
        optional_line(clip.spatial->anchor, [&](const auto& v) { spatial_block(out, kIndent2, "anchor", v); });
    }
    optional_line(clip.opacity, [&](const auto& v) { animatable_lines(out, kIndent2, "opacity", v); });
    optional_line(clip.fit, [&](auto v) { word_line(out, kIndent2, "fit", ast::word(v)); });
    optional_line(clip.background, [&](const auto& v) { quoted_line(out, kIndent2, "background", v); });
    optional_line(clip.blend, [&](auto v) { word_line(out, kIndent2, "blend", ast::word(v)); });
    optional_line(clip.audio, [&](const auto& v) { print_audio_ops(v, out); });
    optional_line(clip.transition, [&](const auto& v) { print_transition(v, kIndent2, out); });
    out += "    }\n";
}

void print_transition(const ast::TransitionNode& transition, std::string_view indent, std::string& out) {
    const std::string inner = std::string(indent) + "    ";
    out += indent;
    out += "transition {\n";
    word_line(out, inner, "type", ast::word(transition.transition_type));
    duration_line(out, inner, "duration", transition.duration);
    // Written for every alignment: a missing line reads back as end.
    word_line(out, inner, "align", ast::word(transition.align));
    optional_line(transition.direction, [&](auto v) { word_line(out, inner, "direction", ast::word(v)); });
    optional_line(transition.softness, [&](double v) { number_line(out, inner, "feather", v); });
    out += indent;
    out += "}\n";
}

std::string print(const ast::TavikFile& file) {
    std::string out;
    emit_leading_comments(file.leading_comments, out);
    if (!file.leading_comments.empty()) out += '\n';
    for (const ast::IncludeStmt& include : file.includes) {
        emit_leading_comments(include.leading_comments, out);
        out += "include \"";
        out += escape_str(include.path);
        out += "\"\n";
        splice_block_trailing(out, include.trailing_comments);
        // Comment lines right above the next include would read back as its
        // own; a blank line keeps them with this one.
        if (include.trailing_comments.size() > 1 && &include != &file.includes.back()) out += '\n';
    }
    if (!file.includes.empty()) out += '\n';
    if (file.project) print_project(*file.project, out);
    for (const ast::AssetBlock& asset : file.assets) print_asset(asset, out);
    for (const ast::PresetBlock& preset : file.presets) print_preset(preset, out);
    for (const ast::TrackBlock& track : file.tracks) {
        emit_leading_comments(track.leading_comments, out);
        print_track(track, out);
        splice_block_trailing(out, track.trailing_comments);
        out += '\n';
    }
    for (const ast::CaptionBlock& caption : file.captions) {
        emit_leading_comments(caption.leading_comments, out);
        out += "caption {\n";
        block_end(out, caption.trailing_comments);
    }
    for (const ast::SequenceBlock& sequence : file.sequences) print_sequence(sequence, out);
    for (const ast::MulticamBlock& multicam : file.multicams) {
        print_named_block("multicam", multicam.name, multicam.leading_comments, multicam.trailing_comments, out);
    }
    trim_trailing_white_space(out);
    if (!file.trailing_comments.empty()) {
        if (!out.empty()) out += "\n\n";
        for (std::size_t i = 0; i < file.trailing_comments.size(); ++i) {
            if (i > 0) out += '\n';
            append_comment(out, file.trailing_comments[i]);
        }
    }
    if (!out.empty()) {
        trim_trailing_white_space(out);
        out += '\n';
    }
    return out;
}

}  // namespace taviklang::printer
