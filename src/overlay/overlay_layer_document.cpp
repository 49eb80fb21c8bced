#include "overlay_layer_document.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "overlay_layer_spec.hpp"
#include "overlay_layer_style.hpp"
#include "types/timecode.hpp"
#include "utils/json/json_error.hpp"
#include "utils/text.hpp"

namespace tavik::overlay_layer_document {

namespace {

using overlay_layer::OverlayAlign;
using overlay_layer::OverlayAnchor;
using overlay_layer::OverlayItem;
using overlay_layer::OverlayKind;
using overlay_layer::OverlayRole;
using overlay_layer::OverlayTextSpec;

// One rule a line; the root rule carries the ios_light theme, the two after
// it override it for the other themes' root classes.
constexpr std::string_view kStyleSheet = R"(
html,body{margin:0;padding:0;background:transparent;overflow:hidden}
#root{position:relative;overflow:hidden;background:transparent;font-family:-apple-system,"SF Pro Text","Segoe UI",system-ui,"Apple SD Gothic Neo","Malgun Gothic",sans-serif;-webkit-font-smoothing:antialiased;letter-spacing:-0.005em;--recv-bg:rgba(236,236,239,.96);--recv-fg:#151517;--sent-bg:rgba(45,91,215,.96);--sent-fg:#fff;--card-bg:rgba(246,246,248,.93);--card-fg:#141416;--muted:rgba(20,20,22,.55);--label:rgba(255,255,255,.88);--shadow:0 .1em .55em rgba(0,0,0,.30),0 0 .08em rgba(0,0,0,.18)}
#root.ios_dark{--recv-bg:rgba(44,44,48,.95);--recv-fg:#f3f3f5;--sent-bg:rgba(58,99,201,.95);--sent-fg:#fff;--card-bg:rgba(34,34,38,.93);--card-fg:#f3f3f5;--muted:rgba(243,243,245,.55)}
#root.neutral{--recv-bg:rgba(250,248,244,.95);--recv-fg:#1b1a18;--sent-bg:rgba(26,26,28,.88);--sent-fg:#f7f5f0;--card-bg:rgba(250,248,244,.94);--card-fg:#1b1a18;--muted:rgba(27,26,24,.5)}
.thread,.banners{position:absolute;display:flex;flex-direction:column;gap:.38em;overflow:visible}
.stack-end{justify-content:flex-end}
.stack-middle{justify-content:center}
.slot{display:flex;flex-direction:column}
.slot.sent{align-items:flex-end}
.slot.received{align-items:flex-start}
.slot.system{align-items:center}
.align-left .slot.sent,.align-left .slot.received{align-items:flex-start}
.align-right .slot.sent,.align-right .slot.received{align-items:flex-end}
.align-center .slot.sent,.align-center .slot.received{align-items:center}
.align-left .sent .bubble{border-bottom-right-radius:1.05em;border-bottom-left-radius:.32em;transform-origin:0 100%}
.align-right .received .bubble{border-bottom-left-radius:1.05em;border-bottom-right-radius:.32em;transform-origin:100% 100%}
.align-left .sent .typing{left:0;right:auto}
.align-right .received .typing{left:auto;right:0}
.line{position:relative;display:flex}
.bubble{box-sizing:border-box;padding:.46em .78em .5em;border-radius:1.05em;line-height:1.27;white-space:pre-wrap;overflow-wrap:anywhere;box-shadow:var(--shadow);font-weight:450}
.received .bubble{background:var(--recv-bg);color:var(--recv-fg);border-bottom-left-radius:.32em;transform-origin:0 100%}
.sent .bubble{background:var(--sent-bg);color:var(--sent-fg);border-bottom-right-radius:.32em;transform-origin:100% 100%}
.sender{font-size:.62em;font-weight:600;color:var(--label);margin:0 0 .25em .9em;text-shadow:0 .05em .4em rgba(0,0,0,.55)}
.note{font-size:.6em;font-weight:500;color:var(--label);text-shadow:0 .05em .4em rgba(0,0,0,.55)}
.typing{position:absolute;left:0;top:0;animation:leave .16s linear both}
.sent .typing{left:auto;right:0}
.dots{display:flex;gap:.22em;padding:.62em .8em}
.dots i{display:block;width:.36em;height:.36em;border-radius:50%;background:currentColor;opacity:.35;animation:blink 1.1s ease-in-out infinite}
.dots i:nth-child(2){animation-delay:.18s}
.dots i:nth-child(3){animation-delay:.36s}
.enter{animation:enter .3s cubic-bezier(.2,.8,.2,1) both}
.dots.enter{animation:enter .22s cubic-bezier(.2,.8,.2,1) both}
.banner{display:flex;gap:.6em;align-items:flex-start;box-sizing:border-box;padding:.62em .75em .7em;border-radius:1.05em;background:var(--card-bg);color:var(--card-fg);box-shadow:var(--shadow)}
.glyph{flex:none;position:relative;width:1.7em;height:1.7em;border-radius:.48em;background:linear-gradient(160deg,#8c96a8,#59627a)}
.glyph i{position:absolute;left:.38em;height:.14em;border-radius:.07em;background:rgba(255,255,255,.92)}
.glyph i:first-child{top:.6em;width:.94em}
.glyph i:last-child{top:.92em;width:.6em}
.copy{flex:1;min-width:0;line-height:1.25}
.head{display:flex;gap:.5em;font-size:.72em;margin-bottom:.12em}
.head b{font-weight:650;overflow-wrap:anywhere}
.when{margin-left:auto;color:var(--muted);white-space:nowrap}
.text{font-size:.86em;white-space:pre-wrap;overflow-wrap:anywhere}
.drop{animation:drop .42s cubic-bezier(.2,.8,.2,1) both}
@keyframes enter{from{opacity:0;transform:translateY(.45em) scale(.94)}to{opacity:1;transform:none}}
@keyframes leave{from{opacity:1}to{opacity:0}}
@keyframes blink{0%,100%{opacity:.3;transform:translateY(0)}45%{opacity:.9;transform:translateY(-.12em)}}
@keyframes drop{from{opacity:0;transform:translateY(-140%)}to{opacity:1;transform:none}}
)";

TavikError rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// Rounded or not, a double held in 64 unsigned bits: NaN and negatives are
// 0, anything past the range the largest value, so no absurd time wraps.
std::uint64_t to_u64_saturating(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

// Halves away from zero; negatives and NaN are 0, too large the largest.
std::uint32_t rounded_u32(double value) {
    const double v = std::round(value);
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// Shortest digits that read back, never an exponent, no forced fraction.
std::string plain(double value) { return json::display_float(value); }

std::string trimmed(std::string_view text) { return std::string(utils::trim_unicode_space(text)); }

bool box_inside_frame(const OverlayAnchor& a) {
    // The slack lets edges computed in floating point touch the frame edge.
    constexpr double kEdge = 1.000000001;
    return a.x >= 0 && a.x <= 1 && a.y >= 0 && a.y <= 1 && a.w > 0 && a.x + a.w <= kEdge && a.h > 0 &&
           a.y + a.h <= kEdge;
}

std::optional<std::string_view> stacking_class(const OverlayTextSpec& spec) {
    if (!spec.anchor) return std::nullopt;
    const double c = spec.anchor->y + spec.anchor->h / 2;
    if (c > 0.55) return "stack-end";
    if (c >= 0.45 && c <= 0.55) return "stack-middle";
    return std::nullopt;
}

std::optional<std::string_view> alignment_class(const OverlayTextSpec& spec) {
    if (!spec.layout || !spec.layout->align) return std::nullopt;
    switch (*spec.layout->align) {
        case OverlayAlign::Left: return "align-left";
        case OverlayAlign::Right: return "align-right";
        case OverlayAlign::Center: return "align-center";
        case OverlayAlign::Auto: break;
    }
    return std::nullopt;
}

std::string gap_text(const OverlayTextSpec& spec) {
    if (!spec.layout || !spec.layout->spacing) return {};
    return ";gap:" + plain(std::round(*spec.layout->spacing * 0.38 * 1000) / 1000) + "em";
}

std::string with_space(const std::optional<std::string_view>& cls) {
    return cls ? " " + std::string(*cls) : std::string();
}

class Body {
public:
    Body(const OverlayTextSpec& spec, const std::vector<Beat>& beats) : spec_(spec), beats_(beats) {}

    std::string delay(std::uint64_t frame) const {
        return plain(static_cast<double>(frame) / static_cast<double>(spec_.fps)) + "s";
    }

    std::string thread(const PixelBox& box, std::uint32_t bubble_width) const {
        const auto stacking = stacking_class(spec_);
        std::string out = "<div class=\"thread" + with_space(stacking) + with_space(alignment_class(spec_)) +
                          "\" style=\"left:" + std::to_string(box.left) + "px;top:" + std::to_string(box.top) +
                          "px;width:" + std::to_string(box.width) + "px;" + (stacking ? "height:" : "max-height:") +
                          std::to_string(box.height) + "px" + gap_text(spec_) + "\">\n";
        for (std::size_t i = 0; i < spec_.items.size(); ++i) {
            const OverlayItem& item = spec_.items[i];
            const Beat& beat = beats_[i];
            const std::string appear = delay(beat.appear_frame);
            if (item.role == OverlayRole::System) {
                out += "<div class=\"slot system\"><div class=\"note enter\" style=\"animation-delay:" + appear +
                       "\">" + escape(item.text) + "</div></div>\n";
                continue;
            }
            out += "<div class=\"slot " + std::string(overlay_layer::name(item.role)) + "\" data-item=\"" +
                   escape(item.id) + "\">";
            if (shows_sender(i)) {
                out += "<div class=\"sender enter\" style=\"animation-delay:" +
                       (beat.typing ? delay(beat.typing_frame) : appear) + "\">" + escape(trimmed(*item.sender)) +
                       "</div>";
            }
            out += "<div class=\"line\">";
            if (beat.typing) {
                out += "<div class=\"typing\" style=\"animation-delay:" + appear +
                       "\"><div class=\"bubble dots enter\" style=\"animation-delay:" + delay(beat.typing_frame) +
                       "\"><i></i><i></i><i></i></div></div>";
            }
            out += "<div class=\"bubble enter\" style=\"max-width:" + std::to_string(bubble_width) +
                   "px;animation-delay:" + appear + "\">" + escape(item.text) + "</div></div></div>\n";
        }
        out += "</div>\n";
        return out;
    }

    std::string banners(const PixelBox& box) const {
        const auto stacking = stacking_class(spec_);
        std::string out = "<div class=\"banners" + with_space(stacking) + "\" style=\"left:" +
                          std::to_string(box.left) + "px;top:" + std::to_string(box.top) +
                          "px;width:" + std::to_string(box.width) + "px" +
                          (stacking ? ";height:" + std::to_string(box.height) + "px" : std::string()) +
                          gap_text(spec_) + "\">\n";
        for (std::size_t i = 0; i < spec_.items.size(); ++i) {
            const OverlayItem& item = spec_.items[i];
            const std::string sender = item.sender ? trimmed(*item.sender) : std::string();
            out += "<div class=\"banner drop\" data-item=\"" + escape(item.id) + "\" style=\"animation-delay:" +
                   delay(beats_[i].appear_frame) +
                   "\"><span class=\"glyph\"><i></i><i></i></span><div class=\"copy\"><div class=\"head\">" +
                   (sender.empty() ? std::string() : "<b>" + escape(sender) + "</b>") +
                   "<span class=\"when\">now</span></div><div class=\"text\">" + escape(item.text) +
                   "</div></div></div>\n";
        }
        out += "</div>\n";
        return out;
    }

private:
    // A received item names its sender unless the item right before it is a
    // received one from the same sender: a run carries the name once.
    bool shows_sender(std::size_t i) const {
        const OverlayItem& item = spec_.items[i];
        if (item.role != OverlayRole::Received || !item.sender) return false;
        const std::string sender = trimmed(*item.sender);
        if (sender.empty()) return false;
        if (i == 0) return true;
        const OverlayItem& before = spec_.items[i - 1];
        return !(before.role == OverlayRole::Received && before.sender && trimmed(*before.sender) == sender);
    }

    const OverlayTextSpec& spec_;
    const std::vector<Beat>& beats_;
};

}  // namespace

OverlayAnchor default_box(OverlayKind kind, double aspect) {
    const bool thread = kind == OverlayKind::MessageThread;
    if (aspect < 0.8) {
        return thread ? OverlayAnchor{0.08, 0.28, 0.84, 0.64} : OverlayAnchor{0.04, 0.045, 0.92, 0.5};
    }
    if (aspect <= 1.25) {
        return thread ? OverlayAnchor{0.1, 0.2, 0.8, 0.72} : OverlayAnchor{0.06, 0.05, 0.88, 0.5};
    }
    return thread ? OverlayAnchor{0.54, 0.14, 0.4, 0.78} : OverlayAnchor{0.62, 0.05, 0.34, 0.6};
}

std::uint32_t pixels(double share, std::uint32_t size) { return rounded_u32(share * static_cast<double>(size)); }

PixelBox pixel_box(const OverlayAnchor& box, std::uint32_t width, std::uint32_t height) {
    return {pixels(box.x, width), pixels(box.y, height), pixels(box.w, width), pixels(box.h, height)};
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&#39;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

Result<std::vector<Beat>> beats(const OverlayTextSpec& spec, double duration_secs) {
    const std::uint64_t fps = spec.fps;
    const double f = static_cast<double>(fps);
    const std::string rate = std::to_string(fps);
    // A millionth of a frame before rounding up: a clip of exactly 150 frames
    // ends at 151, so an item on its last frame still shows.
    const std::uint64_t end = to_u64_saturating(std::ceil(duration_secs * f + 0.000001));
    const std::uint64_t gap = to_u64_saturating(std::round(f * 1.4));
    const std::uint64_t lead = to_u64_saturating(std::round(f * 0.5));

    std::vector<Beat> out;
    out.reserve(spec.items.size());
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < spec.items.size(); ++i) {
        const OverlayItem& item = spec.items[i];
        std::uint64_t appear = 0;
        if (item.appear_tc) {
            const auto seconds = types::timecode::parse(*item.appear_tc, f);
            if (!seconds) {
                return std::unexpected(rejected("item " + item.id + ": appear_tc " +
                                                overlay_layer_style::quoted(*item.appear_tc) +
                                                " is not HH:MM:SS:FF at " + rate + " fps"));
            }
            appear = to_u64_saturating(std::round(*seconds * f));
        } else {
            appear = i == 0 ? lead : add_saturating(previous, gap);
            if (item.typing_before) appear = add_saturating(appear, fps);
        }
        if (!(appear < end)) {
            return std::unexpected(rejected("item " + item.id + " appears at " +
                                            types::timecode::format(static_cast<double>(appear) / f, f) +
                                            ", after the clip ends at " + types::timecode::format(duration_secs, f)));
        }
        Beat beat;
        beat.appear_frame = appear;
        if (item.typing_before) {
            std::uint64_t typing = appear >= fps ? appear - fps : 0;
            // Never before the message it answers was shown.
            if (i > 0) typing = std::max(typing, previous);
            beat.typing = typing < appear;
            beat.typing_frame = typing;
        }
        out.push_back(beat);
        previous = appear;
    }
    return out;
}

Result<std::string> document(const OverlayTextSpec& spec, const OverlayCanvas& frame) {
    if (spec.version != 1) {
        return std::unexpected(rejected("overlay spec version " + std::to_string(spec.version) +
                                        " is not supported (1)"));
    }
    if (spec.fps == 0) return std::unexpected(rejected("fps must be a positive whole number"));
    if (spec.items.empty()) return std::unexpected(rejected("an overlay needs at least one item"));
    for (const OverlayItem& item : spec.items) {
        if (utils::trim_unicode_space(item.text).empty()) {
            return std::unexpected(rejected("every item needs its text"));
        }
    }
    if (frame.width == 0 || frame.height == 0 || !(frame.duration_secs > 0)) {
        return std::unexpected(rejected("the target clip has no size or length"));
    }
    if (spec.anchor && !box_inside_frame(*spec.anchor)) {
        return std::unexpected(rejected("anchor must be a box inside the frame (x, y, w, h in 0..1)"));
    }
    if (auto message = overlay_layer_style::invalid(spec)) return std::unexpected(rejected(std::move(*message)));
    auto timing = beats(spec, frame.duration_secs);
    if (!timing) return std::unexpected(std::move(timing.error()));

    const double aspect = static_cast<double>(frame.width) / static_cast<double>(frame.height);
    const OverlayAnchor box_shares = spec.anchor.value_or(default_box(spec.kind, aspect));
    const PixelBox box = pixel_box(box_shares, frame.width, frame.height);
    const double font_scale = spec.style && spec.style->font_scale ? *spec.style->font_scale : 1.0;
    const std::uint32_t font_size =
        rounded_u32(static_cast<double>(std::min(frame.width, frame.height)) * 0.034 * font_scale);

    auto spec_element = overlay_layer_spec::embed(spec);
    if (!spec_element) return std::unexpected(std::move(spec_element.error()));

    const Body body(spec, *timing);
    std::string out = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><style>";
    out += kStyleSheet;
    out += "</style>";
    out += *spec_element;
    out += "</head>\n";
    out += "<body><div id=\"root\" data-composition-id=\"overlay-text\" data-width=\"" + std::to_string(frame.width) +
           "\" data-height=\"" + std::to_string(frame.height) + "\" data-duration=\"" + plain(frame.duration_secs) +
           "\" data-fps=\"" + std::to_string(spec.fps) + "\" data-overlay-kind=\"" +
           std::string(overlay_layer::name(spec.kind)) + "\" class=\"" + std::string(overlay_layer::name(spec.theme)) +
           "\" style=\"width:" + std::to_string(frame.width) + "px;height:" + std::to_string(frame.height) +
           "px;font-size:" + std::to_string(font_size) + "px" + overlay_layer_style::css_vars(spec) + "\">\n";
    if (spec.kind == OverlayKind::MessageThread) {
        const std::uint32_t bubble_width =
            spec.layout && spec.layout->max_width
                ? std::min(pixels(*spec.layout->max_width, frame.width), box.width)
                : pixels(0.82, box.width);
        out += body.thread(box, bubble_width);
    } else {
        out += body.banners(box);
    }
    out += "</div></body></html>\n";
    return out;
}

}  // namespace tavik::overlay_layer_document
