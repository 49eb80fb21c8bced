#include "caption/ass/write.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "caption/ass/auxiliary_sections.hpp"
#include "caption/ass/fields.hpp"
#include "caption/cue_time.hpp"
#include "caption/io/cue_order.hpp"
#include "caption/io/line_breaks.hpp"
#include "caption/io/markup.hpp"
#include "types/caption/caption_color.hpp"
#include "utils/font_util.hpp"

namespace tavik::caption::ass {

using types::caption::CaptionCue;
using types::caption::CaptionFile;
using types::caption::CaptionStyle;

namespace {

using io::one_line;

// Margins in script pixels: as stored for an ASS file, else the percentage
// of `side` (X for left and right, Y for vertical) rounded into 32 bits.
class MarginUnits {
public:
    MarginUnits(const CaptionFile& file, std::pair<double, double> resolution)
        : pixels_(file.source_format == types::caption::CaptionFormat::Ass),
          width_(resolution.first),
          height_(resolution.second) {}

    std::int32_t horizontal(std::int32_t m) const { return convert(m, width_); }
    std::int32_t vertical(std::int32_t m) const { return convert(m, height_); }

private:
    std::int32_t convert(std::int32_t m, double side) const {
        if (pixels_) return m;
        const double px = std::round(side * (static_cast<double>(m) / 100));
        if (!(px > std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
        if (!(px < std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
        return static_cast<std::int32_t>(px);
    }

    bool pixels_;
    double width_;
    double height_;
};

const char* on_off(bool on) { return on ? "-1" : "0"; }

// One comma-separated field of a Style or an event line before its text:
// on its line, and a comma in it would move every field after it, so it
// becomes ';'. Styles and the events naming them go through the same form.
std::string line_field(std::string_view text) {
    std::string out = one_line(text);
    for (char& c : out) {
        if (c == ',') c = ';';
    }
    return out;
}

void append_style(std::string& out, const CaptionStyle& s, const MarginUnits& margins) {
    using types::caption::caption_color_to_ass;
    out += fmt::format(
        "Style: {},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", line_field(s.name),
        line_field(s.font_family), s.font_size, caption_color_to_ass(s.primary_color),
        caption_color_to_ass(s.secondary_color), caption_color_to_ass(s.outline_color),
        caption_color_to_ass(s.back_color), on_off(s.bold), on_off(s.italic), on_off(s.underline),
        on_off(s.strikeout), format_ass_float(s.scale_x), format_ass_float(s.scale_y),
        format_ass_float(s.spacing), format_ass_float(s.angle), types::caption::ass_number(s.border_style),
        format_ass_float(s.outline), format_ass_float(s.shadow), types::caption::ass_number(s.alignment),
        margins.horizontal(s.margin_l), margins.horizontal(s.margin_r), margins.vertical(s.margin_v),
        s.encoding);
}

std::string ass_time(const types::Time& time) {
    const std::uint64_t c = whole_units(time, 100);
    return fmt::format("{}:{:02}:{:02}.{:02}", c / 360'000, (c / 6000) % 60, (c / 100) % 60, c % 100);
}

std::string escaped_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r') {
            out += "\\N";
        } else {
            out += c;
        }
    }
    return out;
}

void append_event(std::string& out, const CaptionFile& file, const io::PlacedCue& placed,
                  const std::vector<CaptionStyle>& styles, const MarginUnits& margins) {
    const CaptionCue& cue = *placed.cue;
    // A WebVTT text's markup becomes override tags, and the speaker of its
    // <v> tag the Name column.
    const std::string text = io::cue_text_for(file, cue, io::TextTarget::Ass);
    std::optional<std::string> name = cue.name;
    if (!name && file.source_format == types::caption::CaptionFormat::Vtt) name = io::vtt_voice(cue.text);
    std::string_view style_name = "Default";
    if (cue.style_id) {
        for (const CaptionStyle& style : styles) {
            if (style.id == *cue.style_id) {
                style_name = style.name;
                break;
            }
        }
    }
    out += fmt::format("{}: {},{},{},{},{},{:04},{:04},{:04},{},{}\n",
                       cue.is_dialogue ? "Dialogue" : "Comment", placed.z_index, ass_time(cue.start),
                       ass_time(cue.end), line_field(style_name), line_field(name.value_or("")),
                       margins.horizontal(cue.margin_l.value_or(0)),
                       margins.horizontal(cue.margin_r.value_or(0)),
                       margins.vertical(cue.margin_v.value_or(0)), line_field(cue.effect.value_or("")),
                       escaped_text(text));
}

}  // namespace

std::string write_ass_text(const CaptionFile& file) {
    const std::vector<CaptionStyle> styles =
        file.styles ? *file.styles : std::vector{types::caption::default_caption("Default")};
    const auto resolution =
        file.script_info ? file.script_info->play_resolution() : std::pair<double, double>{384, 288};
    const MarginUnits margins(file, resolution);

    std::string out = "[Script Info]\n";
    if (file.script_info) {
        for (const auto& [key, value] : file.script_info->known) {
            // The sections below are v4.00+ ones; an SSA script's "v4.00"
            // would make libass read their alignments the SSA way.
            std::string written = one_line(value);
            if (key == types::caption::AssScriptInfoKey::ScriptType && fonts::ascii_lower(written) == "v4.00") {
                written = "v4.00+";
            }
            out += fmt::format("{}: {}\n", types::caption::ass_spelling(key), written);
        }
        for (const auto& [key, value] : file.script_info->other) {
            out += fmt::format("{}: {}\n", one_line(key), one_line(value));
        }
    } else {
        out += "ScriptType: v4.00+\n";
    }
    if (file.ass_aux && !file.ass_aux->aegisub_garbage.empty()) {
        out += "\n[Aegisub Project Garbage]\n";
        for (const auto& [key, value] : file.ass_aux->aegisub_garbage) {
            out += fmt::format("{}: {}\n", one_line(key), one_line(value));
        }
    }
    out += "\n[V4+ Styles]\n";
    out += kStyleFormatLine;
    out += '\n';
    for (const CaptionStyle& style : styles) append_style(out, style, margins);
    out += "\n[Events]\n";
    out += kEventFormatLine;
    out += '\n';
    const auto events = io::cues_by_start(file, io::Layers::All, io::EqualStarts::LowerZIndexFirst);
    for (const io::PlacedCue& placed : events) append_event(out, file, placed, styles, margins);
    if (file.ass_aux) {
        const auto& aux = *file.ass_aux;
        if (!aux.fonts.empty()) out += "\n[Fonts]\n" + write_blob_section("fontname", aux.fonts);
        if (!aux.graphics.empty()) out += "\n[Graphics]\n" + write_blob_section("filename", aux.graphics);
        if (!aux.aegisub_extradata.empty()) {
            out += "\n[Aegisub Extradata]\n";
            for (const std::string& line : aux.aegisub_extradata) out += one_line(line) + "\n";
        }
    }
    return out;
}

std::vector<CaptionImportWarning> validate_for_export(const CaptionFile& file) {
    WarningCollector collector;
    const auto declared = [&](const utils::Uuid& id) {
        if (!file.styles) return false;
        for (const CaptionStyle& style : *file.styles) {
            if (style.id == id) return true;
        }
        return false;
    };
    for (const auto& layer : file.layers) {
        for (const CaptionCue& cue : layer.cues) {
            if (cue.style_id && !declared(*cue.style_id)) {
                collector.push(
                    std::nullopt, WarningKind::UnknownStyleRef,
                    "cue " + cue.id.to_string() + " references a style id that is not in the file");
            }
            if (cue.end.to_seconds() < cue.start.to_seconds()) {
                collector.push(std::nullopt, WarningKind::NegativeOrInvertedDuration,
                               "cue " + cue.id.to_string() + " has end < start");
            }
        }
    }
    if (file.styles) {
        for (const CaptionStyle& style : *file.styles) {
            const bool ascii = std::ranges::all_of(style.font_family, [](char c) {
                return static_cast<unsigned char>(c) < 0x80;
            });
            if (!ascii) {
                collector.push(std::nullopt, WarningKind::NonAsciiFontName,
                               "style \"" + style.name + "\" font \"" + style.font_family +
                                   "\" is not ASCII; libass tolerates it but some renderers may not");
            }
        }
    }
    return std::move(collector).into_warnings();
}

}  // namespace tavik::caption::ass
