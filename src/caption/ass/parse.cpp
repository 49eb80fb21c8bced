#include "caption/ass/parse.hpp"

#include <cmath>
#include <map>
#include <unordered_map>

#include "caption/ass/auxiliary_sections.hpp"
#include "caption/ass/fields.hpp"
#include "caption/cue_time.hpp"
#include "caption/diagnostics.hpp"
#include "caption/file_bytes.hpp"
#include "caption/import_error.hpp"
#include "caption/scan.hpp"
#include "types/caption/ass_meta.hpp"
#include "types/caption/caption_color.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::caption::ass {

using types::caption::AssAlignment;
using types::caption::CaptionCue;
using types::caption::CaptionFile;
using types::caption::CaptionLayer;
using types::caption::CaptionStyle;
using types::caption::trim_unicode_space;

namespace {

TavikError parse_error(std::string message) { return caption_import_error("parse", std::move(message)); }

enum class Section : std::uint8_t { Other, ScriptInfo, Styles, Events, Aux };

using StyleNames = std::unordered_map<std::string, utils::Uuid>;

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A cue's style: its own name, else "Default", else the first style.
std::optional<utils::Uuid> resolve_style_id(std::string_view name, const StyleNames& names,
                                            const std::vector<CaptionStyle>& styles) {
    if (!names.empty()) {
        if (const auto it = names.find(std::string(name)); it != names.end()) return it->second;
        if (const auto it = names.find("Default"); it != names.end()) return it->second;
    }
    if (!styles.empty()) return styles.front().id;
    return std::nullopt;
}

// The style its cues use most (the earliest of equal counts), else the
// script's fallback style.
CaptionLayer layer_from_events(std::int32_t number, std::vector<CaptionCue> cues,
                               const StyleNames& names, const std::vector<CaptionStyle>& styles) {
    CaptionLayer layer = CaptionLayer::create("Layer " + std::to_string(number));
    layer.z_index = number;
    std::vector<std::pair<utils::Uuid, std::size_t>> counts;  // in order of first use
    for (const CaptionCue& cue : cues) {
        if (!cue.style_id) continue;
        auto it = std::ranges::find(counts, *cue.style_id, &std::pair<utils::Uuid, std::size_t>::first);
        if (it == counts.end()) {
            counts.emplace_back(*cue.style_id, 1);
        } else {
            ++it->second;
        }
    }
    if (!counts.empty()) {
        const auto* best = &counts.front();
        for (const auto& entry : counts) {
            if (entry.second > best->second) best = &entry;
        }
        layer.default_style_id = best->first;
    } else if (const auto it = names.find("Default"); it != names.end()) {
        layer.default_style_id = it->second;
    } else if (!styles.empty()) {
        layer.default_style_id = styles.front().id;
    }
    layer.cues = std::move(cues);
    return layer;
}

class AssContext {
public:
    // Handles one line (already without its leading byte-order marks and
    // trimmed, neither empty nor a comment).
    Result<void> handle(std::string_view line) {
        // Inside embedded data only a known header ends the section: a
        // uuencoded line may begin with '[' and end with ']'.
        if (line.starts_with('[') && line.ends_with(']') && (!in_blob_section() || known_header(line))) {
            enter_section(line);
            return {};
        }
        switch (section_) {
            case Section::ScriptInfo:
                script_info_line(line);
                return {};
            case Section::Aux:
                aux_.consume_line(aux_section_, line);
                return {};
            case Section::Styles:
            case Section::Events:
            case Section::Other:
                break;
        }
        if (line.starts_with("Format:")) {
            if (section_ == Section::Styles) style_columns_ = columns_of(line.substr(7));
            if (section_ == Section::Events) event_columns_ = columns_of(line.substr(7));
        } else if (section_ == Section::Styles && line.starts_with("Style:")) {
            style_line(line);
        } else if (section_ == Section::Events && line.starts_with("Dialogue:")) {
            return event_line(line, true);
        } else if (section_ == Section::Events && line.starts_with("Comment:")) {
            return event_line(line, false);
        }
        return {};
    }

    void next_line() { ++line_number_; }

    // Embedded files are uuencoded with the characters 33 to 96, so a data
    // line may begin with ';': there it is data, not a comment.
    bool in_blob_section() const {
        return section_ == Section::Aux && (aux_section_ == AuxSection::Fonts || aux_section_ == AuxSection::Graphics);
    }

    Result<CaptionFile> into_file(std::string name) && {
        aux_.flush_blob();
        auto aux = std::move(aux_).into_sections();
        // A script of styles or fonts alone loads in libass as a track
        // without events; only text with nothing of a script fails.
        if (events_.empty() && styles_.empty() && aux.empty() && script_info_.known.empty() &&
            script_info_.other.empty()) {
            return std::unexpected(parse_error("ASS file contains no Dialogue or Comment events"));
        }
        CaptionFile file = CaptionFile::create(std::move(name));
        file.source_format = types::caption::CaptionFormat::Ass;
        file.source_encoding = "UTF-8";
        if (!styles_.empty()) file.styles = styles_;
        if (!script_info_.known.empty() || !script_info_.other.empty()) {
            file.script_info = std::move(script_info_);
        }
        if (!aux.empty()) file.ass_aux = std::move(aux);
        file.layers.clear();
        if (events_.empty()) events_[0];
        for (auto& [number, cues] : events_) {
            file.layers.push_back(layer_from_events(number, std::move(cues), style_names_, styles_));
        }
        file.import_warnings = std::move(warnings_).into_warnings();
        return file;
    }

private:
    void warn(WarningKind kind, std::string detail) {
        warnings_.push(line_number_, kind, std::move(detail));
    }

    static std::string lowered(std::string_view text) {
        std::string lower(text);
        for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return lower;
    }

    static bool known_header(std::string_view header) {
        const std::string lower = lowered(header);
        return aux_section_of_header(header) || lower == "[script info]" || lower == "[v4+ styles]" ||
               lower == "[v4 styles]" || lower == "[events]";
    }

    void enter_section(std::string_view header) {
        aux_.flush_blob();
        const std::string lower = lowered(header);
        if (const auto aux = aux_section_of_header(header)) {
            section_ = Section::Aux;
            aux_section_ = *aux;
        } else if (lower == "[script info]") {
            section_ = Section::ScriptInfo;
        } else if (lower == "[v4+ styles]" || lower == "[v4 styles]") {
            section_ = Section::Styles;
            // SubStation Alpha's own style section numbers alignments its
            // older way.
            legacy_alignment_ = lower == "[v4 styles]";
        } else if (lower == "[events]") {
            section_ = Section::Events;
        } else {
            warn(WarningKind::UnknownAssSection,
                 "section " + std::string(header) + " is not preserved on export");
            section_ = Section::Other;
        }
    }

    void script_info_line(std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = trim_unicode_space(line.substr(0, colon));
        if (key.empty()) return;
        std::string value(trim_unicode_space(line.substr(colon + 1)));
        if (const auto known = types::caption::from_ass_key(key)) {
            script_info_.known.insert_or_assign(*known, std::move(value));
        } else {
            script_info_.other.insert_or_assign(std::string(key), std::move(value));
        }
    }

    template <class T>
    T number_or_warn(std::string_view text, T fallback, std::string_view title,
                     std::optional<T> (*parse)(std::string_view), std::string_view type) {
        if (const auto value = parse(text)) return *value;
        if (trim_unicode_space(text).empty()) return fallback;
        std::string shown;
        if constexpr (std::is_same_v<T, float>) {
            shown = format_ass_float(fallback);
        } else {
            shown = std::to_string(fallback);
        }
        warn(WarningKind::InvalidNumber, std::string(title) + "=" + quoted(text) + " is not a valid " +
                                             std::string(type) + "; using default " + shown);
        return fallback;
    }

    float f32_or_warn(std::string_view text, float fallback, std::string_view title) {
        return number_or_warn<float>(text, fallback, title, &parse_f32, "f32");
    }
    std::int32_t i32_or_warn(std::string_view text, std::int32_t fallback, std::string_view title) {
        return number_or_warn<std::int32_t>(text, fallback, title, &parse_i32, "i32");
    }
    std::uint32_t u32_or_warn(std::string_view text, std::uint32_t fallback, std::string_view title) {
        return number_or_warn<std::uint32_t>(text, fallback, title, &parse_u32, "u32");
    }

    std::string color_or_warn(std::string_view text, const std::string& fallback, std::string_view title) {
        const std::string_view trimmed = trim_unicode_space(text);
        if (trimmed.empty()) return fallback;
        if (auto color = types::caption::normalize_imported_ass_color(trimmed)) return std::move(*color);
        warn(WarningKind::InvalidColor,
             std::string(title) + "=" + quoted(text) + " is not a valid ASS color; preserved as-is");
        return std::string(trimmed);
    }

    AssAlignment alignment_or_warn(std::string_view text) {
        if (text.empty()) return AssAlignment::BottomCenter;
        if (const auto number = caption::parse_u32(text); number && *number <= 255) {
            const auto alignment = legacy_alignment_ ? types::caption::alignment_from_legacy_number(*number)
                                                     : types::caption::alignment_from_ass_number(*number);
            if (alignment) return *alignment;
        }
        warn(WarningKind::InvalidAlignment,
             "Alignment=" + quoted(text) +
                 (legacy_alignment_ ? " is not an SSA alignment 1..3, 5..7, 9..11; using BottomCenter"
                                    : " is not a numpad 1..9; using BottomCenter"));
        return AssAlignment::BottomCenter;
    }

    // libass keeps the size as a real number; ours is whole points, to the
    // nearest.
    std::uint32_t font_size_or_warn(std::string_view text, std::uint32_t fallback) {
        if (const auto size = parse_f32(text); size && *size >= 0 && *size < 4294967040.0F) {
            return static_cast<std::uint32_t>(std::lround(static_cast<double>(*size)));
        }
        if (trim_unicode_space(text).empty()) return fallback;
        warn(WarningKind::InvalidNumber,
             "Fontsize=" + quoted(text) + " is not a valid size; using default " + std::to_string(fallback));
        return fallback;
    }

    void style_line(std::string_view line) {
        const auto fields = split_ass_fields(trim_prefix_value(line), style_columns_.size());
        const auto get = [&](std::string_view key) { return field(style_columns_, fields, key); };
        const auto on_off = [&](std::string_view key) {
            const std::string_view v = get(key);
            return v == "1" || v == "-1";
        };
        const std::string_view name = get("name");
        CaptionStyle style = types::caption::default_caption(name.empty() ? "Default" : std::string(name));
        if (const std::string_view font = get("fontname"); !font.empty()) style.font_family = font;
        style.font_size = font_size_or_warn(get("fontsize"), style.font_size);
        style.primary_color = color_or_warn(get("primarycolour"), style.primary_color, "PrimaryColour");
        style.secondary_color =
            color_or_warn(get("secondarycolour"), style.secondary_color, "SecondaryColour");
        style.outline_color = color_or_warn(get("outlinecolour"), style.outline_color, "OutlineColour");
        style.back_color = color_or_warn(get("backcolour"), style.back_color, "BackColour");
        style.bold = on_off("bold");
        style.italic = on_off("italic");
        style.underline = on_off("underline");
        style.strikeout = on_off("strikeout");
        style.scale_x = f32_or_warn(get("scalex"), style.scale_x, "ScaleX");
        style.scale_y = f32_or_warn(get("scaley"), style.scale_y, "ScaleY");
        style.spacing = f32_or_warn(get("spacing"), style.spacing, "Spacing");
        style.angle = f32_or_warn(get("angle"), style.angle, "Angle");
        style.border_style = types::caption::border_style_from_ass_field(get("borderstyle"));
        style.outline = f32_or_warn(get("outline"), style.outline, "Outline");
        style.shadow = f32_or_warn(get("shadow"), style.shadow, "Shadow");
        style.alignment = alignment_or_warn(get("alignment"));
        style.margin_l = i32_or_warn(get("marginl"), style.margin_l, "MarginL");
        style.margin_r = i32_or_warn(get("marginr"), style.margin_r, "MarginR");
        style.margin_v = i32_or_warn(get("marginv"), style.margin_v, "MarginV");
        style.encoding = u32_or_warn(get("encoding"), style.encoding, "Encoding");
        style_names_.insert_or_assign(style.name, style.id);
        styles_.push_back(std::move(style));
    }

    Result<void> event_line(std::string_view line, bool is_dialogue) {
        const auto fields = split_ass_fields(trim_prefix_value(line), event_columns_.size());
        const auto get = [&](std::string_view key) { return field(event_columns_, fields, key); };
        const std::string_view style_name = get("style");
        if (!style_name.empty() && !style_names_.contains(std::string(style_name))) {
            warn(WarningKind::UnknownStyleRef,
                 "cue style " + quoted(style_name) + " not declared in [V4+ Styles]");
        }
        const auto style_id = resolve_style_id(style_name, style_names_, styles_);
        auto start = parse_ass_time(get("start"));
        auto end = start ? parse_ass_time(get("end")) : start;
        if (!start || !end) {
            const TavikError& error = start ? end.error() : start.error();
            const auto* failure = error.as<error_kind::CaptionImport>();
            warn(WarningKind::NonStandardTimecode, "event skipped: " + (failure ? failure->message : error.to_string()));
            return {};
        }

        CaptionCue cue =
            CaptionCue::create(caption_time(*start), caption_time(*end), std::string(get("text")));
        cue.is_dialogue = is_dialogue;
        cue.style_id = style_id;
        if (const auto name = get("name"); !name.empty()) {
            cue.name = std::string(name);
        } else if (const auto actor = get("actor"); !actor.empty()) {
            cue.name = std::string(actor);
        }
        if (const auto effect = get("effect"); !effect.empty()) cue.effect = std::string(effect);
        const auto margin = [&](std::string_view key) -> std::optional<std::int32_t> {
            const auto v = parse_i32(get(key));
            return v && *v != 0 ? v : std::nullopt;
        };
        cue.margin_l = margin("marginl");
        cue.margin_r = margin("marginr");
        cue.margin_v = margin("marginv");
        events_[parse_i32(get("layer")).value_or(0)].push_back(std::move(cue));
        return {};
    }

    Columns style_columns_ = standard_style_format();
    Columns event_columns_ = standard_event_format();
    Section section_ = Section::Other;
    bool legacy_alignment_ = false;
    AuxSection aux_section_ = AuxSection::Fonts;
    std::uint32_t line_number_ = 0;
    WarningCollector warnings_;
    std::vector<CaptionStyle> styles_;
    StyleNames style_names_;
    types::caption::AssScriptInfo script_info_;
    AuxCollector aux_;
    std::map<std::int32_t, std::vector<CaptionCue>> events_;
};

}  // namespace

Result<double> parse_ass_time(std::string_view text) {
    const auto parts = split_all(text, ":");
    const std::string shown(text);
    if (parts.size() != 3) return std::unexpected(parse_error("invalid ASS timecode: " + shown));
    // Each part carries its own sign, as libass reads them: -0:00:05.00 is
    // five seconds, -1:00:00.00 an hour before the start.
    const auto signed_part = [](std::string_view part) -> std::optional<double> {
        part = trim_unicode_space(part);
        const bool negative = part.starts_with('-');
        if (negative) part.remove_prefix(1);
        const auto value = caption::parse_u64(part);
        if (!value) return std::nullopt;
        return negative ? -static_cast<double>(*value) : static_cast<double>(*value);
    };
    const auto hours = signed_part(parts[0]);
    if (!hours) return std::unexpected(parse_error("invalid hours: " + shown));
    const auto minutes = signed_part(parts[1]);
    if (!minutes) return std::unexpected(parse_error("invalid minutes: " + shown));
    // Finite only: a cue at infinity would end up at the end of time.
    const auto seconds = types::caption::parse_decimal(parts[2]);
    if (!seconds || !std::isfinite(*seconds)) {
        return std::unexpected(parse_error("invalid seconds: " + shown));
    }
    return *hours * 3600 + *minutes * 60 + *seconds;
}

Result<CaptionFile> parse_ass_text(std::string name, std::string_view source) {
    // libass ends a line at CR LF, LF or a lone CR.
    std::string text;
    text.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] != '\r') {
            text += source[i];
        } else if (i + 1 >= source.size() || source[i + 1] != '\n') {
            text += '\n';
        }
    }
    AssContext context;
    for (const std::string_view raw : split_lines(text)) {
        context.next_line();
        const std::string_view line = trim_unicode_space(strip_leading_bom(raw));
        if (line.empty() || (line.starts_with(';') && !context.in_blob_section())) continue;
        if (auto handled = context.handle(line); !handled) return std::unexpected(std::move(handled.error()));
    }
    return std::move(context).into_file(std::move(name));
}

Result<CaptionFile> read_ass_file(const std::filesystem::path& path) {
    auto decoded = read_decoded_caption_file(path);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto file = parse_ass_text(caption_file_name(path), decoded->text);
    if (!file) return file;
    file->source_path = path.string();
    file->source_encoding = std::move(decoded->encoding);
    return file;
}

}  // namespace tavik::caption::ass
