// The document printer: comments, includes and the top-level blocks in their
// fixed order, and the blocks only the document holds (project, assets,
// presets, captions, sequences, multicams).
#include "taviklang/printer/printer.hpp"

#include "taviklang/parser/letter.hpp"
#include "taviklang/printer/lines.hpp"

namespace taviklang::printer {
namespace {


using lines::optional;

void block_end(std::string& out, const std::vector<std::string>& trailing) {
    out += "}\n";
    splice_block_trailing(out, trailing);
    out += '\n';
}

void print_project(const ast::ProjectBlock& project, std::string& out) {
    emit_leading_comments(project.leading_comments, out);
    out += "project {\n";
    optional(project.width, [&](auto v) { lines::count(out, kIndent1, "width", v); });
    optional(project.height, [&](auto v) { lines::count(out, kIndent1, "height", v); });
    optional(project.fps, [&](double v) {
        lines::start(out, kIndent1, "fps");
        append_whole_number(out, v);
        out += '\n';
    });
    optional(project.sample_rate, [&](auto v) { lines::count(out, kIndent1, "sample_rate", v); });
    if (project.loudness) {
        out += "    loudness {\n";
        optional(project.loudness->target, [&](double v) { lines::number(out, kIndent2, "target", v); });
        optional(project.loudness->range, [&](double v) { lines::number(out, kIndent2, "range", v); });
        optional(project.loudness->peak, [&](double v) { lines::number(out, kIndent2, "peak", v); });
        out += "    }\n";
    }
    if (const auto& e = project.export_settings) {
        out += "    export {\n";
        optional(e->format, [&](const auto& v) { lines::raw(out, kIndent2, "format", v); });
        optional(e->codec, [&](const auto& v) { lines::raw(out, kIndent2, "codec", v); });
        optional(e->bitrate, [&](const auto& v) { lines::quoted(out, kIndent2, "bitrate", v); });
        optional(e->quality, [&](auto v) { lines::count(out, kIndent2, "quality", v); });
        optional(e->profile, [&](const auto& v) { lines::raw(out, kIndent2, "profile", v); });
        optional(e->preset, [&](const auto& v) { lines::raw(out, kIndent2, "preset", v); });
        optional(e->audio_codec, [&](const auto& v) { lines::raw(out, kIndent2, "audio_codec", v); });
        optional(e->audio_bitrate, [&](const auto& v) { lines::quoted(out, kIndent2, "audio_bitrate", v); });
        optional(e->audio_sample_rate, [&](auto v) { lines::count(out, kIndent2, "audio_sample_rate", v); });
        optional(e->pixel_format, [&](const auto& v) { lines::raw(out, kIndent2, "pixel_format", v); });
        if (e->range_in || e->range_out) {
            out += "        range {\n";
            optional(e->range_in, [&](const auto& v) { lines::duration(out, kIndent3, "in", v); });
            optional(e->range_out, [&](const auto& v) { lines::duration(out, kIndent3, "out", v); });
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
        lines::append_quoted(out, items[i]);
    }
    out += "]\n";
}

void print_asset(const ast::AssetBlock& asset, std::string& out) {
    emit_leading_comments(asset.leading_comments, out);
    out += "asset ";
    out += print_ident_or_string(asset.name);
    out += " {\n";
    lines::word(out, kIndent1, "type", ast::word(asset.asset_type));
    lines::quoted(out, kIndent1, "file", asset.file);
    optional(asset.id, [&](const auto& v) { lines::quoted(out, kIndent1, "id", v); });
    optional(asset.description, [&](const auto& v) { lines::quoted(out, kIndent1, "description", v); });
    optional(asset.duration, [&](const auto& v) { lines::duration(out, kIndent1, "duration", v); });
    optional(asset.fps, [&](double v) {
        lines::start(out, kIndent1, "fps");
        append_whole_number(out, v);
        out += '\n';
    });
    optional(asset.width, [&](auto v) { lines::count(out, kIndent1, "width", v); });
    optional(asset.height, [&](auto v) { lines::count(out, kIndent1, "height", v); });
    optional(asset.channels, [&](auto v) { lines::count(out, kIndent1, "channels", v); });
    optional(asset.sample_rate, [&](auto v) { lines::count(out, kIndent1, "sample_rate", v); });
    if (!asset.tags.empty()) {
        lines::start(out, kIndent1, "tags");
        quoted_list(out, asset.tags);
    }
    optional(asset.family, [&](const auto& v) { lines::quoted(out, kIndent1, "family", v); });
    optional(asset.weight, [&](const auto& v) { lines::raw(out, kIndent1, "weight", v); });
    if (asset.language.size() == 1) {
        lines::quoted(out, kIndent1, "language", asset.language.front());
    } else if (asset.language.size() > 1) {
        lines::start(out, kIndent1, "language");
        quoted_list(out, asset.language);
    }
    block_end(out, asset.trailing_comments);
}

void print_preset(const ast::PresetBlock& preset, std::string& out) {
    emit_leading_comments(preset.leading_comments, out);
    out += "preset ";
    out += print_ident_or_string(preset.name);
    out += " {\n";
    // The nested blocks keep the indentation of the clip printers.
    if (preset.color && has_color_ops(*preset.color)) print_color_ops(*preset.color, kIndent2, out);
    optional(preset.audio, [&](const auto& v) { print_audio_ops(v, out); });
    for (const ast::Effect& effect : preset.effects) print_effect(effect, kIndent2, out);
    optional(preset.crop, [&](const auto& v) { lines::spatial_block(out, kIndent2, "crop", v); });
    optional(preset.scale, [&](const auto& v) { lines::spatial_block(out, kIndent2, "scale", v); });
    optional(preset.position, [&](const auto& v) { lines::spatial_block(out, kIndent2, "position", v); });
    optional(preset.anchor, [&](const auto& v) { lines::spatial_block(out, kIndent2, "anchor", v); });
    // The preset reads neither as a `P: n` line: both take the block form.
    optional(preset.rotation, [&](const auto& v) { lines::animatable_block(out, kIndent1, "rotation", v); });
    optional(preset.opacity, [&](const auto& v) { lines::animatable_block(out, kIndent1, "opacity", v); });
    optional(preset.fit, [&](auto v) { lines::word(out, kIndent1, "fit", ast::word(v)); });
    optional(preset.blend, [&](auto v) { lines::word(out, kIndent1, "blend", ast::word(v)); });
    block_end(out, preset.trailing_comments);
}

void print_caption(const ast::CaptionBlock& caption, std::string& out) {
    emit_leading_comments(caption.leading_comments, out);
    if (caption.name) {
        out += "caption ";
        lines::append_quoted(out, *caption.name);
        out += " {\n";
    } else {
        out += "caption {\n";
    }
    auto dimension_line = [&](std::string_view indent, std::string_view key, const ast::DimensionValue& v) {
        lines::start(out, indent, key);
        append_dimension(out, v);
        out += '\n';
    };
    optional(caption.id, [&](const auto& v) { lines::quoted(out, kIndent1, "id", v); });
    optional(caption.lang, [&](const auto& v) { lines::quoted(out, kIndent1, "lang", v); });
    optional(caption.kind, [&](auto v) { lines::word(out, kIndent1, "kind", ast::word(v)); });
    // "burn-in" is no identifier: it is written quoted.
    optional(caption.output, [&](auto v) {
        if (v == ast::CaptionOutput::BurnIn) {
            lines::quoted(out, kIndent1, "output", ast::word(v));
        } else {
            lines::word(out, kIndent1, "output", ast::word(v));
        }
    });
    optional(caption.format, [&](auto v) { lines::word(out, kIndent1, "format", ast::word(v)); });
    print_caption_style(caption.style, kIndent1, out);
    optional(caption.margin_v, [&](auto v) { lines::count(out, kIndent1, "margin_v", v); });
    optional(caption.position_x, [&](const auto& v) { dimension_line(kIndent1, "position_x", v); });
    optional(caption.position_y, [&](const auto& v) { dimension_line(kIndent1, "position_y", v); });
    optional(caption.width, [&](const auto& v) { dimension_line(kIndent1, "width", v); });
    optional(caption.height, [&](const auto& v) { dimension_line(kIndent1, "height", v); });
    optional(caption.line_break, [&](const auto& v) { lines::quoted(out, kIndent1, "line_break", v); });
    print_text_align(caption.style, kIndent1, out);
    for (const ast::CaptionEntry& entry : caption.entries) {
        out += "    [";
        ast::append_text(out, entry.start);
        out += " -> ";
        ast::append_text(out, entry.end);
        out += "] ";
        lines::append_quoted(out, entry.text);
        if (!entry.entry_style) {
            out += '\n';
            continue;
        }
        out += " {\n";
        const ast::CaptionEntryStyle& style = *entry.entry_style;
        print_caption_style(style.style, kIndent2, out);
        optional(style.margin_v, [&](auto v) { lines::count(out, kIndent2, "margin_v", v); });
        optional(style.position_x, [&](const auto& v) { dimension_line(kIndent2, "position_x", v); });
        optional(style.position_y, [&](const auto& v) { dimension_line(kIndent2, "position_y", v); });
        print_text_align(style.style, kIndent2, out);
        out += "    }\n";
    }
    block_end(out, caption.trailing_comments);
}

void print_sequence(const ast::SequenceBlock& sequence, std::string& out) {
    emit_leading_comments(sequence.leading_comments, out);
    out += "sequence ";
    out += print_ident_or_string(sequence.name);
    out += " {\n";
    optional(sequence.id, [&](const auto& v) { lines::quoted(out, kIndent1, "id", v); });
    optional(sequence.width, [&](auto v) { lines::count(out, kIndent1, "width", v); });
    optional(sequence.height, [&](auto v) { lines::count(out, kIndent1, "height", v); });
    optional(sequence.fps, [&](double v) { lines::number(out, kIndent1, "fps", v); });
    if (has_color_ops(sequence.color_ops)) print_color_ops(sequence.color_ops, kIndent1, out);
    for (const ast::Effect& effect : sequence.effects) print_effect(effect, kIndent1, out);
    optional(sequence.opacity, [&](const auto& v) { lines::animatable_block(out, kIndent1, "opacity", v); });
    for (const ast::TrackBlock& track : sequence.tracks) print_track_indented(track, kIndent1, out);
    block_end(out, sequence.trailing_comments);
}

void print_angle(const ast::AngleBlock& angle, std::string& out) {
    out += "    angle ";
    out += print_ident_or_string(angle.name);
    out += " {\n";
    lines::reference(out, kIndent2, "source", angle.source);
    optional(angle.offset, [&](const auto& v) { lines::duration(out, kIndent2, "offset", v); });
    optional(angle.available_range, [&](const auto& range) {
        lines::duration(out, kIndent2, "available_in", range.in);
        lines::duration(out, kIndent2, "available_out", range.out);
    });
    if (has_color_ops(angle.color)) print_color_ops(angle.color, kIndent3, out);
    // The angle reads its transform only as blocks.
    optional(angle.spatial.crop, [&](const auto& v) { lines::spatial_block(out, kIndent3, "crop", v); });
    optional(angle.spatial.scale, [&](const auto& v) { lines::spatial_block(out, kIndent3, "scale", v); });
    optional(angle.spatial.position, [&](const auto& v) { lines::spatial_block(out, kIndent3, "position", v); });
    optional(angle.spatial.rotation, [&](const auto& v) { lines::animatable_block(out, kIndent2, "rotation", v); });
    for (const ast::Effect& effect : angle.effects) print_effect(effect, kIndent2, out);
    out += "    }\n";
}

void print_multicam(const ast::MulticamBlock& multicam, std::string& out) {
    emit_leading_comments(multicam.leading_comments, out);
    out += "multicam ";
    out += print_ident_or_string(multicam.name);
    out += " {\n";
    auto name_line = [&](std::string_view key, const std::string& name) {
        lines::start(out, kIndent1, key);
        out += print_ident_or_string(name);
        out += '\n';
    };
    optional(multicam.sync, [&](auto v) { lines::word(out, kIndent1, "sync", ast::word(v)); });
    optional(multicam.default_angle, [&](const auto& v) { name_line("default_angle", v); });
    optional(multicam.audio, [&](const auto& v) { name_line("audio", v); });
    for (const ast::AngleBlock& angle : multicam.angles) print_angle(angle, out);
    if (!multicam.cuts.empty()) {
        out += "    cuts {\n";
        for (const ast::CutEntry& cut : multicam.cuts) {
            out += "        [";
            ast::append_text(out, cut.start);
            out += " -> ";
            ast::append_text(out, cut.end);
            out += "] ";
            out += print_ident_or_string(cut.angle);
            if (cut.audio_angle) {
                out += " audio: ";
                out += print_ident_or_string(*cut.audio_angle);
            }
            out += '\n';
            optional(cut.transition, [&](const auto& v) { print_transition(v, kIndent3, out); });
            if (has_color_ops(cut.color)) print_color_ops(cut.color, kIndent3, out);
            for (const ast::Effect& effect : cut.effects) print_effect(effect, kIndent3, out);
        }
        out += "    }\n";
    }
    block_end(out, multicam.trailing_comments);
}

// White_Space characters at the end are cut, looking back from the end
// only: a character that does not decode stops the cut.
void trim_trailing_white_space(std::string& out) {
    std::size_t end = out.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
        const auto [code_point, length] = parser::decode_utf8(out.data() + start, out.data() + end);
        if (length != end - start || !parser::is_white_space(code_point)) break;
        end = start;
    }
    out.resize(end);
}

void append_comment(std::string& out, std::string_view comment) {
    out += comment.empty() ? "//" : "// ";
    out += comment;
}

}  // namespace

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
    for (const ast::CaptionBlock& caption : file.captions) print_caption(caption, out);
    for (const ast::SequenceBlock& sequence : file.sequences) print_sequence(sequence, out);
    for (const ast::MulticamBlock& multicam : file.multicams) print_multicam(multicam, out);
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
