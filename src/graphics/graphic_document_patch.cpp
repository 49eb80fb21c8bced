#include "graphic_document_patch.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "graphic_anchor.hpp"
#include "graphic_document.hpp"
#include "graphic_document_motion.hpp"
#include "graphic_document_text.hpp"
#include "html_composition/engine.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace gp = tavik::graphic_document::patch;

#define TAVIK_PATCH_RECORD(Type, ...)                                                            \
    template <>                                                                                  \
    struct tavik::json::Codec<gp::Type>                                                          \
        : tavik::json::Record<gp::Type, "variant GraphicPatchOp::" #Type> {                      \
        using T = gp::Type;                                                                      \
        static constexpr auto fields = std::tuple{__VA_ARGS__};                                  \
    };

TAVIK_PATCH_RECORD(SetVariable, field<"name">(&T::name), field<"value">(&T::value),
                   field<"source">(&T::source).skip_if_absent().with_default())
TAVIK_PATCH_RECORD(RetimeBeat, field<"beat">(&T::beat), field<"start_secs">(&T::start_secs),
                   field<"duration_secs">(&T::duration_secs).skip_if_absent().with_default())
TAVIK_PATCH_RECORD(SetAnchor, field<"beat">(&T::beat), field<"anchor">(&T::anchor).skip_if_absent().with_default())
TAVIK_PATCH_RECORD(SetTrack, field<"track">(&T::track), field<"clip_id">(&T::clip_id).skip_if_absent().with_default(),
                   field<"points">(&T::points).skip_if_absent().with_default())
TAVIK_PATCH_RECORD(SetStyle, field<"element">(&T::element), field<"property">(&T::property),
                   field<"value">(&T::value).skip_if_absent().with_default())
TAVIK_PATCH_RECORD(SetText, field<"element">(&T::element), field<"value">(&T::value))
TAVIK_PATCH_RECORD(SetAttribute, field<"element">(&T::element), field<"name">(&T::name),
                   field<"value">(&T::value))
TAVIK_PATCH_RECORD(SetMotionKeyframe, field<"element">(&T::element), field<"property">(&T::property),
                   field<"frame">(&T::frame), field<"value">(&T::value),
                   field<"easing">(&T::easing).skip_if_absent().with_default())
TAVIK_PATCH_RECORD(MoveMotionKeyframe, field<"element">(&T::element), field<"property">(&T::property),
                   field<"from_frame">(&T::from_frame), field<"to_frame">(&T::to_frame))
TAVIK_PATCH_RECORD(DeleteMotionKeyframe, field<"element">(&T::element), field<"property">(&T::property),
                   field<"frame">(&T::frame))
TAVIK_PATCH_RECORD(SetMotionPreset, field<"element">(&T::element), field<"phase">(&T::phase),
                   field<"preset">(&T::preset), field<"duration_frames">(&T::duration_frames),
                   field<"stagger_frames">(&T::stagger_frames), field<"easing">(&T::easing))

#undef TAVIK_PATCH_RECORD

template <>
struct tavik::json::Codec<tavik::graphic_document::GraphicPatchOp>
    : tavik::json::TaggedEnum<tavik::graphic_document::GraphicPatchOp, "GraphicPatchOp", "op"> {
    static constexpr auto tags = std::array<std::string_view, 11>{
        "set_variable", "retime_beat",         "set_anchor",           "set_track",
        "set_style",    "set_text",            "set_attribute",        "set_motion_keyframe",
        "move_motion_keyframe", "delete_motion_keyframe", "set_motion_preset"};
};

namespace tavik::graphic_document {

using tags::Tag;

// ---- reading ------------------------------------------------------------------

std::expected<GraphicPatchOp, std::string> read_op(std::string_view json_text) {
    auto op = json::from_text<GraphicPatchOp>(json_text);
    if (!op) return std::unexpected(op.error().to_string());
    return std::move(*op);
}

std::expected<GraphicPatchOp, std::string> read_op(const nlohmann::json& value) {
    auto op = json::from_value<GraphicPatchOp>(value);
    if (!op) return std::unexpected(op.error().to_string());
    return std::move(*op);
}

std::expected<std::vector<GraphicPatchOp>, std::string> read_ops(std::string_view json_text) {
    auto ops = json::from_text<std::vector<GraphicPatchOp>>(json_text);
    if (!ops) return std::unexpected(ops.error().to_string());
    return std::move(*ops);
}

std::expected<std::vector<GraphicPatchOp>, std::string> read_ops(const nlohmann::json& value) {
    auto ops = json::from_value<std::vector<GraphicPatchOp>>(value);
    if (!ops) return std::unexpected(ops.error().to_string());
    return std::move(*ops);
}

// ---- applying -------------------------------------------------------------------

namespace {

using Outcome = std::expected<std::string, std::string>;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

bool is_blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

// Shortest decimal without exponent.
std::string plain_number(double value) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return ec == std::errc{} ? std::string(buf, end) : std::to_string(value);
}

std::optional<std::size_t> first_with_raw(std::string_view text, const std::vector<Tag>& all, std::string_view attr,
                                          std::string_view value) {
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (auto raw = all[i].attr(text, attr); raw && *raw == value) return i;
    }
    return std::nullopt;
}

// ---- set_variable

Outcome variable_element(std::string_view text, const std::vector<Tag>& all, std::string_view name,
                         std::size_t& index) {
    auto found = first_with_raw(text, all, "data-var", name);
    if (!found) return fail("the graphic has no variable " + quote_text(name));
    if (!tags::text_content(text, all[*found])) return fail("variable " + quote_text(name) + " holds more than text");
    index = *found;
    return std::string{};
}

Outcome set_variable(std::string_view text, const std::vector<Tag>& all, const patch::SetVariable& op) {
    for (const auto& colour : color_properties(text, all)) {
        if (colour.name != op.name) continue;
        if (!is_color(op.value)) return fail(quote_text(op.value) + " is not a color for --" + op.name);
        return tags::splice(text, colour.value, text::trim_unicode_space(op.value));
    }
    std::size_t index = 0;
    if (auto found = variable_element(text, all, op.name, index); !found) return found;
    std::string working(text);
    const Tag& tag = all[index];
    if (auto kind = tag.attr(text, "data-var-type"); kind && *kind == "number") {
        if (!op.source || is_blank(*op.source)) {
            return fail(quote_text(op.name) + " is a number: name its source (the script line or the user)");
        }
        if (std::none_of(op.value.begin(), op.value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return fail(quote_text(op.value) + " is not a figure for " + quote_text(op.name));
        }
        const std::string_view source = text::trim_unicode_space(*op.source);
        if (source.size() > 6 && source.starts_with("script:")) {
            const std::string_view line = source.substr(7);
            const auto said = figures(line);
            for (const auto& figure : figures(op.value)) {
                if (std::find(said.begin(), said.end(), figure) != said.end()) continue;
                return fail(quote_text(op.name) + ": the script line" + std::string(line) + " does not say " + figure +
                            " (" + quote_text(op.value) +
                            "); quote the line that says it, or the user's words (user: \"\u2026\")");
            }
        }
        working = tags::set_attrs(text, tag, {{"data-source", std::string(source)}});
    }
    const auto again = tags::start_tags(working);
    if (auto found = variable_element(working, again, op.name, index); !found) return found;
    return tags::splice(working, *tags::text_content(working, again[index]), tags::escape_text(op.value));
}

// ---- beats

Outcome retime_beat(std::string_view text, const std::vector<Tag>& all, const patch::RetimeBeat& op, double d) {
    auto found = find_beat(text, all, op.beat);
    if (!found) return fail(std::move(found.error()));
    const double start = op.start_secs;
    const bool duration_ok = !op.duration_secs || (std::isfinite(*op.duration_secs) && *op.duration_secs > 0);
    if (!std::isfinite(start) || start < 0 || start >= d || !duration_ok ||
        start + op.duration_secs.value_or(0.0) > d + 0.000001) {
        return fail("a beat stays inside the graphic's 0\u2013" + plain_number(d) + " s");
    }
    const Tag& tag = all[*found];
    std::vector<tags::AttrChange> changes;
    if (!tag.attr_index("data-authored-start")) {
        changes.emplace_back("data-authored-start", std::string(tag.attr(text, "data-start").value_or("0")));
        if (auto duration = tag.attr(text, "data-duration")) {
            changes.emplace_back("data-authored-duration", std::string(*duration));
        }
    }
    changes.emplace_back("data-start", seconds(start));
    if (op.duration_secs) {
        changes.emplace_back("data-duration", seconds(*op.duration_secs));
    } else {
        changes.emplace_back("data-duration", std::nullopt);
    }
    return tags::set_attrs(text, tag, changes);
}

Outcome set_anchor(std::string_view text, const std::vector<Tag>& all, const patch::SetAnchor& op) {
    auto found = find_beat(text, all, op.beat);
    if (!found) return fail(std::move(found.error()));
    if (op.anchor && !is_blank(*op.anchor)) {
        const std::string_view trimmed = text::trim_unicode_space(*op.anchor);
        auto anchor = graphic_anchor::Anchor::parse(trimmed);
        if (!anchor) {
            return fail(quote_text(trimmed) +
                        " is not an anchor: clip:<clip id>@<source seconds> or word:<cue id>#<word index>");
        }
        return tags::set_attrs(text, all[*found], {{"data-anchor", anchor->format()}});
    }
    return tags::set_attrs(text, all[*found], {{"data-anchor", std::nullopt}});
}

Outcome set_track(std::string_view text, const std::vector<Tag>& all, const patch::SetTrack& op) {
    auto found = first_with_raw(text, all, "data-track", op.track);
    if (!found) return fail("the graphic has no tracked element " + quote_text(op.track));
    if (!op.clip_id && !op.points) {
        return tags::set_attrs(text, all[*found], {{"data-track-clip", std::nullopt}, {"data-track-points", std::nullopt}});
    }
    if (!op.clip_id || !op.points || is_blank(*op.points)) {
        return fail("a track names its clip and its points (" + quote_text(op.track) + ")");
    }
    if (!utils::Uuid::parse(*op.clip_id)) return fail(quote_text(*op.clip_id) + " is not a clip id");
    return tags::set_attrs(text, all[*found], {{"data-track-clip", *op.clip_id}, {"data-track-points", *op.points}});
}

// ---- set_style

bool is_one_declaration_value(std::string_view value) {
    char quote = 0;
    int depth = 0;
    for (char c : value) {
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) return false;
            --depth;
        } else if (depth == 0 && (c == ';' || c == '{' || c == '}')) {
            return false;
        }
    }
    return quote == 0 && depth == 0 && !is_blank(value);
}

struct Declaration {
    std::string name;
    std::string value;
};

std::vector<Declaration> declarations_of(std::string_view style) {
    std::vector<Declaration> out;
    const auto take = [&](std::string_view piece) {
        const std::size_t colon = piece.find(':');
        if (colon == std::string_view::npos) return;
        const auto name = text::trim_unicode_space(piece.substr(0, colon));
        if (name.empty()) return;
        out.push_back({std::string(name), std::string(text::trim_unicode_space(piece.substr(colon + 1)))});
    };
    char quote = 0;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < style.size(); ++i) {
        const char c = style[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (c == ';' && depth == 0) {
            take(style.substr(start, i - start));
            start = i + 1;
        }
    }
    take(style.substr(start));
    return out;
}

Outcome set_style(std::string_view text, const std::vector<Tag>& all, const patch::SetStyle& op) {
    auto found = find_element(text, all, op.element);
    if (!found) return fail(std::move(found.error()));
    const std::string property = lower_ascii(text::trim_unicode_space(op.property));
    if (property.empty() || !std::all_of(property.begin(), property.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        })) {
        return fail(quote_text(property) + " is not a CSS property");
    }
    if (op.value && !is_one_declaration_value(*op.value)) {
        return fail(quote_text(*op.value) + " is not a value for " + property +
                    ": a `;`, brace, quote or bracket in it ends the declaration (inside a quoted string or url() "
                    "they are fine)");
    }
    const Tag& tag = all[*found];
    std::vector<Declaration> declarations;
    if (auto raw = tag.attr(text, "style")) declarations = declarations_of(tags::decode_entities(*raw));
    auto it = std::find_if(declarations.begin(), declarations.end(),
                           [&](const Declaration& d) { return equals_ignoring_ascii_case(d.name, property); });
    if (it != declarations.end()) {
        if (op.value) {
            it->value = std::string(text::trim_unicode_space(*op.value));
        } else {
            declarations.erase(it);
        }
    } else if (op.value) {
        declarations.push_back({property, std::string(text::trim_unicode_space(*op.value))});
    } else {
        return std::string(text);
    }
    if (declarations.empty()) return tags::set_attrs(text, tag, {{"style", std::nullopt}});
    std::string style;
    for (std::size_t i = 0; i < declarations.size(); ++i) {
        if (i > 0) style += "; ";
        style += declarations[i].name + ": " + declarations[i].value;
    }
    return tags::set_attrs(text, tag, {{"style", style}});
}

// ---- set_text, set_attribute

Outcome set_text(std::string_view text, const std::vector<Tag>& all, const patch::SetText& op) {
    auto found = find_element(text, all, op.element);
    if (!found) return fail(std::move(found.error()));
    const Tag& tag = all[*found];
    if (tag.name == "html" || tag.name == "head" || tag.name == "body" || tag.name == "style" || tag.name == "script") {
        return fail(quote_text(op.element) + " is not an inline text element");
    }
    if (auto range = tags::text_content(text, tag)) return tags::splice(text, *range, tags::escape_text(op.value));
    if (auto edited = edit_inline_text(text, tag, op.value)) return std::move(*edited);
    return fail(quote_text(op.element) + " is not an editable text sentence");
}

bool is_project_relative(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find_first_of("\\:?#<>\"") != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

Outcome set_attribute(std::string_view text, const std::vector<Tag>& all, const patch::SetAttribute& op) {
    auto found = find_element(text, all, op.element);
    if (!found) return fail(std::move(found.error()));
    const Tag& tag = all[*found];
    if (op.name != "src" || tag.name != "img") {
        return fail(quote_text(op.name) + " is not an editable attribute of " + quote_text(op.element));
    }
    if (!is_project_relative(op.value)) return fail("an image source must be a project-relative path");
    return tags::set_attrs(text, tag, {{"src", op.value}});
}

// ---- motion

bool number_with_suffix(std::string_view token, std::string_view suffix, double limit) {
    if (!token.ends_with(suffix)) return false;
    auto n = text::parse_decimal(token.substr(0, token.size() - suffix.size()));
    return n && std::fabs(*n) <= limit;
}

bool is_motion_value(std::string_view property, std::string_view value) {
    if (property == "opacity" || property == "scale") {
        auto n = text::parse_decimal(value);
        return n && *n >= 0 && *n <= (property == "opacity" ? 1.0 : 100.0);
    }
    if (property == "rotation") return number_with_suffix(value, "deg", 36000);
    if (property == "position") {
        std::vector<std::string_view> tokens;
        std::size_t i = 0;
        while (i < value.size()) {
            i += text::leading_unicode_space(value.substr(i));
            if (i >= value.size()) break;
            std::size_t e = i;
            while (e < value.size() && text::leading_unicode_space(value.substr(e)) == 0) ++e;
            tokens.push_back(value.substr(i, e - i));
            i = e;
        }
        return tokens.size() == 2 && number_with_suffix(tokens[0], "px", 100000) &&
               number_with_suffix(tokens[1], "px", 100000);
    }
    return false;
}

using Keys = std::vector<motion::GraphicMotionKeyframe>;

Keys::iterator key_at(Keys& keys, std::uint32_t frame) {
    auto it = std::lower_bound(keys.begin(), keys.end(), frame,
                               [](const motion::GraphicMotionKeyframe& k, std::uint32_t f) { return k.frame < f; });
    return (it != keys.end() && it->frame == frame) ? it : keys.end();
}

Outcome set_motion_keyframe(std::string_view text, const std::vector<Tag>& all, const patch::SetMotionKeyframe& op,
                            double d, double fps) {
    auto found = find_element(text, all, op.element);
    if (!found) return fail(std::move(found.error()));
    if (!is_motion_value(op.property, op.value)) {
        return fail(quote_text(op.value) + " is not a valid " + op.property + " motion value");
    }
    if (op.frame / fps >= d) return fail("frame " + std::to_string(op.frame) + " is outside the graphic");
    const std::string easing = op.easing.value_or("linear");
    if (auto bad = motion::validate_motion_easing(easing)) return fail(std::move(*bad));
    auto spec = motion::read_motion(all[*found]);
    if (!spec) return fail(std::move(spec.error()));
    Keys& keys = spec->tracks[op.property];
    auto it = std::lower_bound(keys.begin(), keys.end(), op.frame,
                               [](const motion::GraphicMotionKeyframe& k, std::uint32_t f) { return k.frame < f; });
    motion::GraphicMotionKeyframe key{op.frame, op.value, easing};
    if (it != keys.end() && it->frame == op.frame) {
        *it = std::move(key);
    } else {
        keys.insert(it, std::move(key));
    }
    return motion::write_motion(text, all[*found], *spec, std::nullopt);
}

Outcome move_motion_keyframe(std::string_view text, const std::vector<Tag>& all, const patch::MoveMotionKeyframe& op,
                             double d, double fps) {
    auto found = find_element(text, all, op.element);
    if (!found) return fail(std::move(found.error()));
    if (op.to_frame / fps >= d) return fail("frame " + std::to_string(op.to_frame) + " is outside the graphic");
    auto spec = motion::read_motion(all[*found]);
    if (!spec) return fail(std::move(spec.error()));
    auto list = spec->tracks.find(op.property);
    if (list == spec->tracks.end()) return fail(quote_text(op.property) + " has no motion keys");
    Keys& keys = list->second;
    if (op.to_frame != op.from_frame && key_at(keys, op.to_frame) != keys.end()) {
        return fail(quote_text(op.property) + " already has a key at frame " + std::to_string(op.to_frame));
    }
    auto key = key_at(keys, op.from_frame);
    if (key == keys.end()) {
        return fail(quote_text(op.property) + " has no key at frame " + std::to_string(op.from_frame));
    }
    key->frame = op.to_frame;
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.frame < b.frame; });
    return motion::write_motion(text, all[*found], *spec, std::nullopt);
}

Outcome delete_motion_keyframe(std::string_view text, const std::vector<Tag>& all,
                               const patch::DeleteMotionKeyframe& op) {
    auto found = find_element(text, all, op.element);
    if (!found) return fail(std::move(found.error()));
    auto spec = motion::read_motion(all[*found]);
    if (!spec) return fail(std::move(spec.error()));
    auto list = spec->tracks.find(op.property);
    if (list == spec->tracks.end()) return fail(quote_text(op.property) + " has no motion keys");
    auto key = key_at(list->second, op.frame);
    if (key == list->second.end()) {
        return fail(quote_text(op.property) + " has no key at frame " + std::to_string(op.frame));
    }
    list->second.erase(key);
    if (list->second.empty()) spec->tracks.erase(list);
    return motion::write_motion(text, all[*found], *spec, std::nullopt);
}

Outcome set_motion_preset(std::string_view text, const std::vector<Tag>& all, const patch::SetMotionPreset& op,
                          double d, double fps) {
    auto found = find_element(text, all, op.element);
    if (!found) return fail(std::move(found.error()));
    if (op.phase != "enter" && op.phase != "exit") return fail(quote_text(op.phase) + " is not a motion phase");
    static constexpr std::string_view kPresets[] = {"none", "fade", "slide", "scale", "stagger", "typewriter"};
    if (std::find(std::begin(kPresets), std::end(kPresets), op.preset) == std::end(kPresets)) {
        return fail(quote_text(op.preset) + " is not a motion preset");
    }
    if (op.duration_frames < 1 || op.duration_frames / fps > d) {
        return fail("preset duration must fit the composition");
    }
    if (op.preset == "stagger" && op.stagger_frames >= op.duration_frames) {
        return fail("stagger spacing must be shorter than the preset");
    }
    if (auto bad = motion::validate_motion_easing(op.easing)) return fail(std::move(*bad));
    const Tag& tag = all[*found];
    auto spec = motion::read_motion(tag);
    if (!spec) return fail(std::move(spec.error()));
    motion::GraphicMotionPreset preset = spec->preset.value_or(motion::GraphicMotionPreset{});
    if (op.phase == "enter") {
        preset.enter = op.preset;
        preset.enter_frames = op.duration_frames;
    } else {
        preset.exit = op.preset;
        preset.exit_frames = op.duration_frames;
    }
    preset.stagger_frames = op.stagger_frames;
    preset.easing = op.easing;
    if (preset.enter == "none" && preset.exit == "none") {
        spec->preset.reset();
    } else {
        spec->preset = std::move(preset);
    }
    if (tag.attr(text, "data-start")) return motion::write_motion(text, tag, *spec, std::nullopt);
    auto address = tag.attr_value("data-el");
    if (!address) address = tag.attr_value("id");
    if (!address) return fail("a preset element needs a data-el or id address");
    return motion::write_motion(text, tag, *spec, motion::BeatMarking{std::move(*address), d});
}

}  // namespace

std::expected<std::string, std::string> apply_one(std::string_view text, const GraphicPatchOp& op,
                                                  double duration_secs, double fps) {
    const auto all = tags::start_tags(text);
    if (auto* o = std::get_if<patch::SetVariable>(&op)) return set_variable(text, all, *o);
    if (auto* o = std::get_if<patch::RetimeBeat>(&op)) return retime_beat(text, all, *o, duration_secs);
    if (auto* o = std::get_if<patch::SetAnchor>(&op)) return set_anchor(text, all, *o);
    if (auto* o = std::get_if<patch::SetTrack>(&op)) return set_track(text, all, *o);
    if (auto* o = std::get_if<patch::SetStyle>(&op)) return set_style(text, all, *o);
    if (auto* o = std::get_if<patch::SetText>(&op)) return set_text(text, all, *o);
    if (auto* o = std::get_if<patch::SetAttribute>(&op)) return set_attribute(text, all, *o);
    if (auto* o = std::get_if<patch::SetMotionKeyframe>(&op)) {
        return set_motion_keyframe(text, all, *o, duration_secs, fps);
    }
    if (auto* o = std::get_if<patch::MoveMotionKeyframe>(&op)) {
        return move_motion_keyframe(text, all, *o, duration_secs, fps);
    }
    if (auto* o = std::get_if<patch::DeleteMotionKeyframe>(&op)) return delete_motion_keyframe(text, all, *o);
    return set_motion_preset(text, all, std::get<patch::SetMotionPreset>(op), duration_secs, fps);
}

std::expected<std::string, std::string> apply(std::string_view text, const std::vector<GraphicPatchOp>& ops) {
    const auto composition = html_composition::parse(text);
    if (!composition) return std::unexpected(std::string(kNotAGraphic));
    std::string working(text);
    for (const auto& op : ops) {
        auto next = apply_one(working, op, composition->duration_secs, composition->fps);
        if (!next) return next;
        working = std::move(*next);
    }
    return working;
}

}  // namespace tavik::graphic_document
