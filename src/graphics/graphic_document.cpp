#include "graphic_document.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "graphic_document_elements.hpp"
#include "graphic_document_json.hpp"
#include "graphic_document_text.hpp"
#include "html_composition/engine.hpp"
#include "utils/hex_color.hpp"
#include "utils/debug_quote.hpp"

namespace tavik::graphic_document {

using tags::ByteRange;
using tags::Tag;

// ---- structure --------------------------------------------------------------

std::string beat_id(const Tag& tag, std::size_t position) {
    if (auto name = tag.attr_value("data-beat")) return *name;
    if (auto id = tag.attr_value("id")) return *id;
    return "#" + std::to_string(position);
}

std::expected<GraphicStructure, std::string> structure(std::string_view text) {
    const auto composition = html_composition::parse(text);
    if (!composition) return std::unexpected(std::string(kNotAGraphic));
    const auto all = tags::start_tags(text);

    GraphicStructure out;
    out.width = composition->width;
    out.height = composition->height;
    out.duration_secs = composition->duration_secs;

    std::size_t position = 0;
    for (const auto& tag : all) {
        if (tag.attr_index("data-start")) {
            GraphicBeat beat;
            beat.id = beat_id(tag, ++position);
            beat.label = elements::label(text, tag, beat.id);
            beat.start_secs = elements::number_attr(text, tag, "data-start").value_or(0.0);
            beat.duration_secs = elements::number_attr(text, tag, "data-duration");
            beat.authored_start_secs = elements::number_attr(text, tag, "data-authored-start");
            if (auto i = tag.attr_index("data-anchor")) beat.anchor = tag.attrs[*i].value.value_or(std::string{});
            out.beats.push_back(std::move(beat));
        }
        if (auto name = tag.attr(text, "data-var")) {
            if (auto content = tags::text_content(text, tag)) {
                GraphicVariable var;
                var.name = std::string(*name);
                var.label = elements::label(text, tag, var.name);
                const auto kind = tag.attr(text, "data-var-type");
                var.kind = (kind && *kind == "number") ? GraphicVariableKind::Number : GraphicVariableKind::Text;
                var.value = tags::decode_entities(content->of(text));
                if (var.kind == GraphicVariableKind::Number) {
                    if (auto i = tag.attr_index("data-source")) {
                        const std::string source = tag.attrs[*i].value.value_or(std::string{});
                        if (!text::trim_unicode_space(source).empty()) var.source = source;
                    }
                }
                out.variables.push_back(std::move(var));
            }
        }
        if (auto name = tag.attr(text, "data-track")) {
            GraphicTrack track;
            track.name = std::string(*name);
            track.label = elements::label(text, tag, track.name);
            out.tracks.push_back(std::move(track));
        }
    }
    for (const auto& colour : color_properties(text, all)) {
        GraphicVariable var;
        var.name = colour.name;
        var.label = colour.label.value_or(colour.name);
        var.kind = GraphicVariableKind::Color;
        var.value = std::string(colour.value.of(text));
        out.variables.push_back(std::move(var));
    }
    return out;
}

std::string to_json(const GraphicStructure& value) {
    auto text = json::to_text(value);
    // The records hold no number that can fail (all finite by construction)
    // and only text taken from a UTF-8 document.
    return text ? std::move(*text) : std::string("null");
}

// ---- lookups ------------------------------------------------------------------

std::expected<std::size_t, std::string> find_beat(std::string_view text, const std::vector<Tag>& all,
                                                  std::string_view reference) {
    std::vector<std::pair<std::size_t, std::string>> beats;
    std::size_t position = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].attr_index("data-start")) beats.emplace_back(i, beat_id(all[i], ++position));
    }
    for (const auto& [index, id] : beats) {
        if (id == reference) return index;
    }
    for (const auto& [index, id] : beats) {
        if (auto label = all[index].attr(text, "data-label"); label && *label == reference) return index;
    }
    std::vector<std::string> names;
    for (const auto& [index, id] : beats) {
        names.push_back(id);
        if (auto label = all[index].attr(text, "data-label")) names.emplace_back(*label);
    }
    return std::unexpected("the graphic has no beat " + quote_text(reference) + "; " + listed("beat", names));
}

std::expected<std::size_t, std::string> find_element(std::string_view text, const std::vector<Tag>& all,
                                                     std::string_view address) {
    if (address.starts_with('#')) address.remove_prefix(1);
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::string_view attr : {"data-el", "id", "data-var"}) {
            if (auto raw = all[i].attr(text, attr); raw && *raw == address) return i;
        }
    }
    if (auto beat = find_beat(text, all, address)) return *beat;
    std::vector<std::string> names;
    for (const auto& tag : all) {
        if (auto id = tag.attr(text, "id")) names.emplace_back(*id);
        if (auto var = tag.attr(text, "data-var")) names.emplace_back(*var);
    }
    std::size_t position = 0;
    for (const auto& tag : all) {
        if (tag.attr_index("data-start")) names.push_back(beat_id(tag, ++position));
    }
    return std::unexpected("the graphic has no element " + quote_text(address) + "; " + listed("element", names));
}

// ---- wording ----------------------------------------------------------------------

namespace {

// What a message shows as it is: the debug form of a string escapes, beyond
// the controls, every character that would not be seen (format characters,
// separators other than the plain space, unassigned and private-use code
// points), so an invisible difference between two names shows.
bool is_printable(char32_t c) {
    if (c == ' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::string quote_text(std::string_view s) {
    return utils::debug_quoted_escaping(s, [](char32_t c) { return !is_printable(c); });
}

std::string listed(std::string_view kind, const std::vector<std::string>& names) {
    if (names.empty()) return "it has no " + std::string(kind) + " to aim at";
    std::vector<const std::string*> unique;
    std::unordered_set<std::string_view> seen;
    for (const auto& name : names) {
        if (seen.insert(name).second) unique.push_back(&name);
    }
    std::string out = "its " + std::string(kind) + "s are ";
    const std::size_t shown = std::min<std::size_t>(unique.size(), 24);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        out += quote_text(*unique[i]);
    }
    if (unique.size() > shown) out += " and " + std::to_string(unique.size() - shown) + " more";
    return out;
}

std::vector<std::string> figures(std::string_view s) {
    std::vector<std::string> out;
    std::string current;
    const auto finish = [&] {
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool next_is_digit = i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9';
        if (c >= '0' && c <= '9') {
            current.push_back(c);
        } else if (c == ',' && !current.empty() && next_is_digit) {
            // a thousands separator
        } else if (c == '.' && !current.empty() && next_is_digit) {
            current.push_back('.');
        } else {
            finish();
        }
    }
    finish();
    return out;
}

std::string seconds(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9f", value);
    std::string out = buf;
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0') out.pop_back();
        if (!out.empty() && out.back() == '.') out.pop_back();
    }
    return out;
}

// ---- colours ------------------------------------------------------------------------

namespace {

void scan_region(std::string_view doc, ByteRange region, std::vector<ColorProperty>& out,
                 std::unordered_set<std::string>& names) {
    std::size_t decl_start = region.start;
    while (decl_start <= region.end) {
        std::size_t semi = doc.substr(0, region.end).find(';', decl_start);
        const bool ended_at_semicolon = semi != std::string_view::npos;
        const std::size_t decl_end = ended_at_semicolon ? semi : region.end;

        std::size_t p = decl_start;
        bool usable = true;
        while (true) {
            p += text::leading_unicode_space(doc.substr(p, decl_end - p));
            if (decl_end - p >= 2 && doc.substr(p, 2) == "/*") {
                const std::size_t close = doc.substr(0, decl_end).find("*/", p + 2);
                if (close == std::string_view::npos) {
                    usable = false;
                    break;
                }
                p = close + 2;
                continue;
            }
            break;
        }
        if (usable) {
            const std::string_view rest = doc.substr(p, decl_end - p);
            const std::size_t colon = rest.find(':');
            if (colon != std::string_view::npos) {
                const std::string_view name = text::trim_unicode_space(rest.substr(0, colon));
                const std::size_t value_start = p + colon + 1;
                const std::string_view value = doc.substr(value_start, decl_end - value_start);
                if (name.size() >= 2 && name.starts_with("--") && is_color(value)) {
                    ColorProperty prop;
                    prop.name = std::string(name.substr(2));
                    prop.value = {value_start + text::leading_unicode_space(value),
                                  decl_end - text::trailing_unicode_space(value)};
                    if (prop.value.end < prop.value.start) prop.value.end = prop.value.start;
                    if (ended_at_semicolon) {
                        std::size_t q = decl_end + 1;
                        while (q < region.end && (doc[q] == ' ' || doc[q] == '\t')) ++q;
                        if (region.end - q >= 2 && doc.substr(q, 2) == "/*") {
                            const std::size_t close = doc.substr(0, region.end).find("*/", q + 2);
                            if (close != std::string_view::npos) {
                                const auto body = text::trim_unicode_space(doc.substr(q + 2, close - (q + 2)));
                                if (!body.empty()) prop.label = std::string(body);
                            }
                        }
                    }
                    if (names.insert(prop.name).second) out.push_back(std::move(prop));
                }
            }
        }
        if (!ended_at_semicolon) break;
        decl_start = semi + 1;
    }
}

}  // namespace

std::vector<ColorProperty> color_properties(std::string_view doc, const std::vector<Tag>& all) {
    std::vector<ColorProperty> out;
    std::unordered_set<std::string> names;
    for (const auto& tag : all) {
        if (!tag.attr_index("data-composition-id")) continue;
        if (auto i = tag.attr_index("style")) {
            const auto& range = tag.attrs[*i].value_range;
            if (range) scan_region(doc, *range, out, names);
        }
        break;
    }
    for (const auto& tag : all) {
        if (tag.name != "style") continue;
        const auto body = tags::raw_text_body(doc, tag);
        if (!body) continue;
        std::size_t from = body->start;
        while (true) {
            const std::size_t root = doc.substr(0, body->end).find(":root", from);
            if (root == std::string_view::npos) break;
            const std::size_t open = doc.substr(0, body->end).find('{', root + 5);
            if (open == std::string_view::npos) break;
            std::size_t close = doc.substr(0, body->end).find('}', open + 1);
            if (close == std::string_view::npos) close = body->end;
            scan_region(doc, {open + 1, close}, out, names);
            from = close;
        }
    }
    return out;
}

bool is_color(std::string_view raw) {
    const std::string_view trimmed = text::trim_unicode_space(raw);
    if (trimmed.empty()) return false;
    if (trimmed.front() == '#') return utils::color::is_hex_color(trimmed);
    std::string s(trimmed);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view prefix : {"rgb(", "rgba(", "hsl(", "hsla(", "oklch(", "color("}) {
        if (s.starts_with(prefix) && s.ends_with(')')) {
            return s.find_first_of(";{}\"<") == std::string::npos;
        }
    }
    return false;
}

// ---- inline text ----------------------------------------------------------------------

namespace {

bool is_inline_text_element(std::string_view name) {
    static constexpr std::string_view kNames[] = {"p",  "a",  "b",  "i",  "h1", "h2",   "h3",    "h4",
                                                  "h5", "h6", "em", "span", "label", "button", "strong"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

bool is_inline_markup(std::string_view name) {
    static constexpr std::string_view kNames[] = {"a",   "b",   "i",   "s",    "u",    "br",    "em",
                                                  "sub", "sup", "span", "mark", "small", "strong"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

struct Run {
    ByteRange doc;
    std::size_t old_start = 0;  // in the joined old text
    std::string decoded;
};

}  // namespace

std::optional<std::string> edit_inline_text(std::string_view doc, const Tag& tag, std::string_view new_text) {
    const auto body = tags::raw_text_body(doc, tag);
    if (!body) return std::nullopt;
    const std::string_view content = body->of(doc);
    if (tag.name == "div") {
        for (const auto& inner : tags::start_tags(content)) {
            if (!is_inline_markup(inner.name)) return std::nullopt;
        }
    } else if (!is_inline_text_element(tag.name)) {
        return std::nullopt;
    }

    std::vector<Run> runs;
    std::string old_text;
    std::size_t p = 0;
    while (p < content.size()) {
        if (content[p] == '<') {
            const std::size_t gt = content.find('>', p);
            if (gt == std::string_view::npos) return std::nullopt;
            p = gt + 1;
            continue;
        }
        std::size_t e = content.find('<', p);
        if (e == std::string_view::npos) e = content.size();
        Run run;
        run.doc = {body->start + p, body->start + e};
        run.old_start = old_text.size();
        run.decoded = tags::decode_entities(content.substr(p, e - p));
        old_text += run.decoded;
        runs.push_back(std::move(run));
        p = e;
    }

    const std::string_view old_view = old_text;
    std::size_t prefix = 0;
    while (prefix < old_view.size() && prefix < new_text.size() && old_view[prefix] == new_text[prefix]) ++prefix;
    while (prefix > 0 && ((prefix < old_view.size() && is_continuation(old_view[prefix])) ||
                          (prefix < new_text.size() && is_continuation(new_text[prefix])))) {
        --prefix;
    }
    std::size_t suffix = 0;
    const std::size_t old_rest = old_view.size() - prefix;
    const std::size_t new_rest = new_text.size() - prefix;
    while (suffix < old_rest && suffix < new_rest &&
           old_view[old_view.size() - 1 - suffix] == new_text[new_text.size() - 1 - suffix]) {
        ++suffix;
    }
    while (suffix > 0 && is_continuation(old_view[old_view.size() - suffix])) --suffix;

    const std::size_t change_end = old_view.size() - suffix;
    const std::string_view replacement = new_text.substr(prefix, new_text.size() - suffix - prefix);
    for (const auto& run : runs) {
        const std::size_t run_end = run.old_start + run.decoded.size();
        if (run.old_start <= prefix && run_end >= change_end) {
            std::string updated = run.decoded.substr(0, prefix - run.old_start);
            updated += replacement;
            updated += run.decoded.substr(change_end - run.old_start);
            return tags::splice(doc, run.doc, tags::escape_text(updated));
        }
    }
    return tags::splice(doc, *body, tags::escape_text(new_text));
}

}  // namespace tavik::graphic_document
