#include "caption/io/markup.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "types/caption/inline/blocks.hpp"
#include "types/caption/inline/layout.hpp"
#include "types/caption/inline/parser.hpp"
#include "types/caption/render_style.hpp"

namespace tavik::caption::io {

using types::caption::CaptionCue;
using types::caption::CaptionFile;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// ---------------------------------------------------------------------------
// The styled text every conversion passes through: runs of text with the
// few looks that the plain formats carry.

struct Look {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    std::string color;  // "#RRGGBB"; empty for the cue's own colour
    friend bool operator==(const Look&, const Look&) = default;
};

struct Piece {
    std::string text;
    Look look;
};

struct Styled {
    std::vector<Piece> pieces;
    std::string placement;  // the first \an, \pos and \move tags, backslashes included
    std::optional<std::string> voice;

    void append(std::string_view text, const Look& look) {
        if (text.empty()) return;
        if (pieces.empty() || pieces.back().look != look) pieces.push_back({"", look});
        pieces.back().text.append(text);
    }
};

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t utf8_width(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The inline form as the projection reads it, at the cue's start: the runs
// are the style changes of the text itself (the cue's own style is the
// reference), drawings are left out.
Styled from_inline(const CaptionFile& file, const CaptionCue& cue) {
    const auto* info = file.script_info ? &*file.script_info : nullptr;
    const auto resolution = info ? info->play_resolution() : std::pair<double, double>{384, 288};
    const std::span<const types::caption::CaptionStyle> styles =
        file.styles ? std::span<const types::caption::CaptionStyle>(*file.styles)
                    : std::span<const types::caption::CaptionStyle>{};
    const types::caption::CaptionRenderStyle reference;
    const double duration_ms = (cue.end.to_seconds() - cue.start.to_seconds()) * 1000;
    const auto parsed = types::caption::inline_tags::parse_ass_inline_text_at_with_wrap_style(
        cue.text, reference, styles, info ? info->wrap_style() : 0, 0, duration_ms, resolution.first,
        resolution.second);

    Styled out;
    namespace tags = types::caption::inline_tags;
    bool an = false;
    bool pos = false;
    for (auto b = tags::next_override_block(cue.text, 0); b; b = tags::next_override_block(cue.text, b->close + 1)) {
        for (const std::string_view token : tags::top_level_override_tokens(b->body)) {
            const bool is_an = token.size() == 3 && token.starts_with("an") && token[2] >= '1' && token[2] <= '9';
            const bool is_pos = tags::parenthesized_argument(token, "pos") || tags::parenthesized_argument(token, "move");
            if ((is_an && !an) || (is_pos && !pos)) out.placement += "\\" + std::string(token);
            an = an || is_an;
            pos = pos || is_pos;
        }
    }
    std::size_t run = 0;
    std::uint32_t unit = 0;  // UTF-16 position of the byte at `at`
    const std::string& text = parsed.text;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t width = std::min(utf8_width(static_cast<unsigned char>(text[at])), text.size() - at);
        while (run < parsed.runs.size() &&
               parsed.runs[run].start_utf16 + parsed.runs[run].length_utf16 <= unit) {
            ++run;
        }
        Look look;
        bool drawing = false;
        if (run < parsed.runs.size() && parsed.runs[run].start_utf16 <= unit) {
            const auto& r = parsed.runs[run];
            drawing = r.ass_drawing.has_value();
            look.bold = r.bold;
            look.italic = r.italic;
            look.underline = r.underline;
            look.strikeout = r.strikeout;
            std::string color = r.font_color.substr(0, 7);
            for (char& c : color) c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
            if (color.size() == 7 && color != "#FFFFFF") look.color = std::move(color);
        }
        if (!drawing) out.append(std::string_view(text).substr(at, width), look);
        unit += width == 4 ? 2 : 1;
        at += width;
    }
    return out;
}

// ---------------------------------------------------------------------------
// WebVTT cue text: tags, classes, voices and character references.

// The colour classes every WebVTT renderer knows without a style sheet.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kVttColors{{
    {"white", "#FFFFFF"},
    {"lime", "#00FF00"},
    {"cyan", "#00FFFF"},
    {"red", "#FF0000"},
    {"yellow", "#FFFF00"},
    {"magenta", "#FF00FF"},
    {"blue", "#0000FF"},
    {"black", "#000000"},
}};

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The character reference at `at` ("&amp;", "&#38;", "&#x26;"): its text
// and length, or nothing when it is not one this reader knows (the "&"
// then stands for itself, as in a browser).
std::optional<std::pair<std::string, std::size_t>> character_reference(std::string_view text, std::size_t at) {
    const std::size_t semicolon = text.find(';', at);
    if (semicolon == std::string_view::npos || semicolon - at > 10) return std::nullopt;
    const std::string_view name = text.substr(at + 1, semicolon - at - 1);
    const std::size_t length = semicolon - at + 1;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNamed{{
        {"amp", "&"},
        {"lt", "<"},
        {"gt", ">"},
        {"quot", "\""},
        {"apos", "'"},
        {"nbsp", "\xC2\xA0"},
        {"lrm", "\xE2\x80\x8E"},
        {"rlm", "\xE2\x80\x8F"},
    }};
    for (const auto& [key, value] : kNamed) {
        if (name == key) return std::pair{std::string(value), length};
    }
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t cp = 0;
    for (const char c : digits) {
        std::uint32_t d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<std::uint32_t>(c - '0');
        } else if (hex && lower(c) >= 'a' && lower(c) <= 'f') {
            d = static_cast<std::uint32_t>(lower(c) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range, never overflows
    }
    std::string out;
    append_utf8(out, cp);
    return std::pair{std::move(out), length};
}

Styled from_vtt(std::string_view text) {
    Styled out;
    int bold = 0;
    int italic = 0;
    int underline = 0;
    std::vector<std::string> classes;  // one colour (or none) per open <c>
    const auto look = [&] {
        Look l;
        l.bold = bold > 0;
        l.italic = italic > 0;
        l.underline = underline > 0;
        for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
            if (!it->empty()) {
                l.color = *it;
                break;
            }
        }
        return l;
    };
    bool any_text = false;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '<') {
            const std::size_t close = text.find('>', at);
            if (close == std::string_view::npos) break;  // an unfinished tag shows nothing
            std::string_view tag = text.substr(at + 1, close - at - 1);
            at = close + 1;
            const bool end = tag.starts_with('/');
            if (end) tag.remove_prefix(1);
            const std::size_t name_end = tag.find_first_of(". \t\f\n");
            const std::string name = ascii_lower(tag.substr(0, name_end));
            int* flag = name == "b" ? &bold : name == "i" ? &italic : name == "u" ? &underline : nullptr;
            if (flag != nullptr) {
                *flag = end ? std::max(0, *flag - 1) : *flag + 1;
            } else if (name == "c") {
                if (end) {
                    if (!classes.empty()) classes.pop_back();
                } else {
                    std::string color;
                    std::string_view rest = name_end == std::string_view::npos ? "" : tag.substr(name_end);
                    rest = rest.substr(0, rest.find_first_of(" \t\f\n"));
                    while (rest.starts_with('.')) {
                        rest.remove_prefix(1);
                        const std::string_view cls = rest.substr(0, rest.find('.'));
                        rest.remove_prefix(cls.size());
                        for (const auto& [key, value] : kVttColors) {
                            if (cls == key) color = value;
                        }
                    }
                    classes.push_back(std::move(color));
                }
            } else if (name == "v" && !end && !any_text && !out.voice) {
                const std::size_t space = tag.find_first_of(" \t\f\n");
                if (space != std::string_view::npos) {
                    const std::string_view who = tag.substr(space + 1);
                    const std::size_t first = who.find_first_not_of(" \t\f\n");
                    const std::size_t last = who.find_last_not_of(" \t\f\n");
                    if (first != std::string_view::npos) out.voice = std::string(who.substr(first, last - first + 1));
                }
            }
            // Every other tag (lang, ruby, rt, a timestamp) only marks text up.
            continue;
        }
        std::string piece;
        if (c == '&') {
            if (auto ref = character_reference(text, at)) {
                piece = std::move(ref->first);
                at += ref->second;
            } else {
                piece = "&";
                ++at;
            }
        } else {
            const std::size_t next = std::min(text.find_first_of("<&", at), text.size());
            piece = std::string(text.substr(at, next - at));
            at = next;
        }
        if (piece.find_first_not_of(" \t\n") != std::string::npos) any_text = true;
        out.append(piece, look());
    }
    return out;
}

// ---------------------------------------------------------------------------
// SubRip tags in.

std::optional<std::string> srt_color_as_ass(std::string_view value) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kNamed{{
        {"white", "FFFFFF"},  {"black", "000000"},  {"red", "FF0000"},    {"lime", "00FF00"},
        {"green", "008000"},  {"blue", "0000FF"},   {"yellow", "FFFF00"}, {"cyan", "00FFFF"},
        {"aqua", "00FFFF"},   {"magenta", "FF00FF"}, {"fuchsia", "FF00FF"}, {"silver", "C0C0C0"},
        {"gray", "808080"},   {"grey", "808080"},   {"maroon", "800000"}, {"olive", "808000"},
        {"navy", "000080"},   {"purple", "800080"},
    }};
    std::string rgb;
    const std::string named = ascii_lower(value);
    for (const auto& [key, hex] : kNamed) {
        if (named == key) rgb = hex;
    }
    if (rgb.empty()) {
        if (value.starts_with('#')) value.remove_prefix(1);
        if (value.size() != 6) return std::nullopt;
        for (const char c : value) {
            if (!((c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f'))) return std::nullopt;
        }
        rgb = std::string(value);
    }
    for (char& c : rgb) c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    return "&H" + rgb.substr(4, 2) + rgb.substr(2, 2) + rgb.substr(0, 2) + "&";
}

// The value of attribute `key` inside a tag's text (quoted or not).
std::optional<std::string> attribute(std::string_view tag, std::string_view key) {
    const std::string lowered = ascii_lower(tag);
    for (std::size_t at = lowered.find(key); at != std::string::npos; at = lowered.find(key, at + 1)) {
        if (at > 0 && is_ascii_letter(lowered[at - 1])) continue;
        std::size_t p = at + key.size();
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t')) ++p;
        if (p >= tag.size() || tag[p] != '=') continue;
        ++p;
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t')) ++p;
        if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
            const std::size_t close = tag.find(tag[p], p + 1);
            return std::string(tag.substr(p + 1, close == std::string_view::npos ? std::string_view::npos : close - p - 1));
        }
        const std::size_t stop = tag.find_first_of(" \t", p);
        return std::string(tag.substr(p, stop == std::string_view::npos ? std::string_view::npos : stop - p));
    }
    return std::nullopt;
}

// Where the tag that a "<" at `at` opens ends (its ">"), when it is one: a
// letter or "/" must follow, as in the tags players read.
std::optional<std::size_t> srt_tag_end(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size()) return std::nullopt;
    const char next = text[at + 1];
    if (!is_ascii_letter(next) && next != '/') return std::nullopt;
    const std::size_t close = text.find('>', at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return close;
}

template <class OnTag, class OnText>
void scan_srt(std::string_view text, OnTag on_tag, OnText on_text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lt = text.find('<', at);
        if (lt == std::string_view::npos) {
            on_text(text.substr(at));
            return;
        }
        if (const auto close = srt_tag_end(text, lt)) {
            on_text(text.substr(at, lt - at));
            on_tag(text.substr(lt + 1, *close - lt - 1));
            at = *close + 1;
        } else {
            on_text(text.substr(at, lt + 1 - at));
            at = lt + 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Writing the styled text.

enum class Tag : std::uint8_t { Bold, Italic, Underline, Strike, Color };

bool wants(const Look& look, Tag tag, const std::string& open_color) {
    switch (tag) {
        case Tag::Bold: return look.bold;
        case Tag::Italic: return look.italic;
        case Tag::Underline: return look.underline;
        case Tag::Strike: return look.strikeout;
        case Tag::Color: return !look.color.empty() && look.color == open_color;
    }
    return false;
}

// HTML-like tags opened and closed so that they nest: at a change every
// tag from the first unwanted one on is closed, then the missing ones open.
class TagWriter {
public:
    TagWriter(std::string& out, bool vtt) : out_(out), vtt_(vtt) {}

    void to(const Look& look) {
        std::size_t keep = 0;
        while (keep < open_.size() && wants(look, open_[keep], color_)) ++keep;
        while (open_.size() > keep) close_top();
        const auto has = [&](Tag t) { return std::ranges::find(open_, t) != open_.end(); };
        if (look.bold && !has(Tag::Bold)) open(Tag::Bold);
        if (look.italic && !has(Tag::Italic)) open(Tag::Italic);
        if (look.underline && !has(Tag::Underline)) open(Tag::Underline);
        if (look.strikeout && !vtt_ && !has(Tag::Strike)) open(Tag::Strike);
        if (!look.color.empty() && !has(Tag::Color)) {
            if (vtt_) {
                for (const auto& [name, value] : kVttColors) {
                    if (value == look.color) {
                        out_ += "<c." + std::string(name) + ">";
                        open_.push_back(Tag::Color);
                        color_ = look.color;
                    }
                }
            } else {
                out_ += "<font color=\"" + look.color + "\">";
                open_.push_back(Tag::Color);
                color_ = look.color;
            }
        }
    }

    void finish() {
        while (!open_.empty()) close_top();
    }

private:
    void open(Tag tag) {
        out_ += tag == Tag::Bold ? "<b>" : tag == Tag::Italic ? "<i>" : tag == Tag::Underline ? "<u>" : "<s>";
        open_.push_back(tag);
    }

    void close_top() {
        const Tag tag = open_.back();
        open_.pop_back();
        switch (tag) {
            case Tag::Bold: out_ += "</b>"; break;
            case Tag::Italic: out_ += "</i>"; break;
            case Tag::Underline: out_ += "</u>"; break;
            case Tag::Strike: out_ += "</s>"; break;
            case Tag::Color:
                out_ += vtt_ ? "</c>" : "</font>";
                color_.clear();
                break;
        }
    }

    std::string& out_;
    bool vtt_;
    std::vector<Tag> open_;
    std::string color_;
};

std::string as_srt(const Styled& styled) {
    std::string out;
    // The overrides SubRip players honour: where the cue stands.
    if (!styled.placement.empty()) out += "{" + styled.placement + "}";
    TagWriter tags(out, false);
    for (const Piece& piece : styled.pieces) {
        tags.to(piece.look);
        out += piece.text;
    }
    tags.finish();
    return out;
}

std::string as_vtt(const Styled& styled) {
    std::string out;
    TagWriter tags(out, true);
    for (const Piece& piece : styled.pieces) {
        tags.to(piece.look);
        for (const char c : piece.text) {
            if (c == '&') {
                out += "&amp;";
            } else if (c == '<') {
                out += "&lt;";
            } else if (c == '>') {
                out += "&gt;";
            } else {
                out += c;
            }
        }
    }
    tags.finish();
    return out;
}

std::string as_plain(const Styled& styled) {
    std::string out;
    for (const Piece& piece : styled.pieces) out += piece.text;
    return out;
}

// The inline form of a styled text; line breaks stay line feeds (the ASS
// writer turns them into \N) and braces are escaped so they stay text.
std::string as_inline(const Styled& styled) {
    std::string out;
    Look current;
    for (const Piece& piece : styled.pieces) {
        std::string tags;
        const auto flag = [&](bool now, bool before, std::string_view name) {
            if (now != before) tags += fmt::format("\\{}{}", name, now ? 1 : 0);
        };
        flag(piece.look.bold, current.bold, "b");
        flag(piece.look.italic, current.italic, "i");
        flag(piece.look.underline, current.underline, "u");
        flag(piece.look.strikeout, current.strikeout, "s");
        if (piece.look.color != current.color) {
            if (piece.look.color.empty()) {
                tags += "\\c";
            } else {
                const std::string& c = piece.look.color;
                tags += "\\c&H" + c.substr(5, 2) + c.substr(3, 2) + c.substr(1, 2) + "&";
            }
        }
        if (!tags.empty()) out += "{" + tags + "}";
        current = piece.look;
        for (const char c : piece.text) {
            if (c == '{' || c == '}') out += '\\';
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string srt_markup_to_inline(std::string_view text) {
    std::string out;
    int counts[4] = {0, 0, 0, 0};  // b, i, u, s
    // The values each open <font> put in place, to restore at its end.
    struct Font {
        std::optional<std::string> color, face, size;
    };
    std::vector<Font> fonts;
    const auto in_force = [&](std::optional<std::string> Font::*field) -> std::optional<std::string> {
        for (auto it = fonts.rbegin(); it != fonts.rend(); ++it) {
            if ((*it).*field) return (*it).*field;
        }
        return std::nullopt;
    };
    const auto on_tag = [&](std::string_view tag) {
        const bool end = tag.starts_with('/');
        if (end) tag.remove_prefix(1);
        std::size_t name_end = 0;
        while (name_end < tag.size() && is_ascii_letter(tag[name_end])) ++name_end;
        const std::string name = ascii_lower(tag.substr(0, name_end));
        static constexpr std::array<std::string_view, 4> kFlags{"b", "i", "u", "s"};
        for (std::size_t k = 0; k < kFlags.size(); ++k) {
            if (name != kFlags[k]) continue;
            if (!end && counts[k]++ == 0) out += fmt::format("{{\\{}1}}", kFlags[k]);
            if (end && counts[k] > 0 && --counts[k] == 0) out += fmt::format("{{\\{}0}}", kFlags[k]);
            return;
        }
        if (name != "font") return;
        if (!end) {
            Font font;
            std::string tags;
            if (auto color = attribute(tag, "color")) {
                if (auto ass = srt_color_as_ass(*color)) {
                    tags += "\\c" + *ass;
                    font.color = std::move(ass);
                }
            }
            if (auto face = attribute(tag, "face"); face && !face->empty() &&
                                                    face->find_first_of("\\{}") == std::string::npos) {
                tags += "\\fn" + *face;
                font.face = std::move(face);
            }
            if (auto size = attribute(tag, "size");
                size && !size->empty() && size->find_first_not_of("0123456789") == std::string::npos &&
                size->size() < 5) {
                tags += "\\fs" + *size;
                font.size = std::move(size);
            }
            if (!tags.empty()) out += "{" + tags + "}";
            fonts.push_back(std::move(font));
        } else if (!fonts.empty()) {
            const Font closed = std::move(fonts.back());
            fonts.pop_back();
            std::string tags;
            if (closed.color) tags += "\\c" + in_force(&Font::color).value_or("");
            if (closed.face) tags += "\\fn" + in_force(&Font::face).value_or("");
            if (closed.size) tags += "\\fs" + in_force(&Font::size).value_or("");
            if (!tags.empty()) out += "{" + tags + "}";
        }
    };
    scan_srt(text, on_tag, [&](std::string_view piece) { out.append(piece); });
    return out;
}

std::string srt_markup_to_plain(std::string_view text) {
    std::string out;
    scan_srt(text, [](std::string_view) {}, [&](std::string_view piece) { out.append(piece); });
    return out;
}

std::optional<std::string> vtt_voice(std::string_view text) { return from_vtt(text).voice; }

std::string cue_text_for(const CaptionFile& file, const CaptionCue& cue, TextTarget target) {
    const bool vtt_source = file.source_format == types::caption::CaptionFormat::Vtt;
    if (vtt_source && target == TextTarget::Vtt) return cue.text;
    if (!vtt_source && target == TextTarget::Ass) return cue.text;
    const Styled styled = vtt_source ? from_vtt(cue.text) : from_inline(file, cue);
    switch (target) {
        case TextTarget::Srt: return as_srt(styled);
        case TextTarget::Vtt: return as_vtt(styled);
        case TextTarget::Plain: return as_plain(styled);
        case TextTarget::Ass: return as_inline(styled);
    }
    return cue.text;
}

}  // namespace tavik::caption::io
