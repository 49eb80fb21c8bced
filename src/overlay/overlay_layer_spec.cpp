#include "overlay_layer_spec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <unordered_set>

#include <gumbo.h>

#include "overlay_layer_document.hpp"
#include "types/timecode.hpp"
#include "utils/gumbo_flat.hpp"
#include "utils/text.hpp"

namespace tavik::overlay_layer_spec {

namespace {

using overlay_layer::OverlayAnchor;
using overlay_layer::OverlayItem;
using overlay_layer::OverlayKind;
using overlay_layer::OverlayRole;
using overlay_layer::OverlayTextSpec;
using overlay_layer::OverlayTheme;

// gumbo's own teardown recurses once per level of nesting; the shared
// flat allocator frees a deeply nested document's tree without it.
using utils::gumbo_flat::ParserMemory;
// The class matcher and text walk are the shared iterative ones.
using utils::gumbo_flat::first_with_class;
using utils::gumbo_flat::for_each_element;
using utils::gumbo_flat::has_class;
using utils::gumbo_flat::text_content;

bool is_element(const GumboNode& node) {
    // Template contents are not part of the document's tree; they are never
    // searched.
    return node.type == GUMBO_NODE_ELEMENT;
}

std::optional<std::string_view> attr(const GumboNode& element, const char* name) {
    if (!is_element(element)) return std::nullopt;
    const GumboAttribute* a = gumbo_get_attribute(&element.v.element.attributes, name);
    if (a == nullptr) return std::nullopt;
    return std::string_view(a->value);
}

bool is_html(const GumboNode& element, GumboTag tag) {
    return is_element(element) && element.v.element.tag == tag && element.v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

constexpr bool is_class_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string_view> classes(const GumboNode& element) {
    std::vector<std::string_view> out;
    const auto value = attr(element, "class");
    if (!value) return out;
    std::size_t i = 0;
    while (i < value->size()) {
        while (i < value->size() && is_class_space((*value)[i])) ++i;
        const std::size_t start = i;
        while (i < value->size() && !is_class_space((*value)[i])) ++i;
        if (i > start) out.push_back(value->substr(start, i - start));
    }
    return out;
}

const GumboNode* parent_element(const GumboNode& node) {
    const GumboNode* parent = node.parent;
    return parent != nullptr && is_element(*parent) ? parent : nullptr;
}

const GumboNode* first_descendant(const GumboNode& scope, const std::function<bool(const GumboNode&)>& matches) {
    const GumboNode* found = nullptr;
    for_each_element(scope, [&](const GumboNode& e) {
        if (!matches(e)) return true;
        found = &e;
        return false;
    });
    return found;
}

// An optional "+" and decimal digits, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// A decimal number with an optional sign and exponent, or inf, infinity or
// nan in any case.
std::optional<double> parse_f64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    double v = 0;
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
        v = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(text, "nan")) {
        v = std::numeric_limits<double>::quiet_NaN();
    } else {
        for (const char c : text) {
            const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
            if (!allowed) return std::nullopt;
        }
        if (text[0] == '+' || text[0] == '-') return std::nullopt;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    }
    return negative ? -v : v;
}

// "Npx" with N an unsigned 32-bit number.
std::optional<std::uint32_t> pixel_value(const GumboNode& element, std::string_view property) {
    const auto value = style_value(element, property);
    if (!value || !value->ends_with("px")) return std::nullopt;
    return parse_u32(std::string_view(*value).substr(0, value->size() - 2));
}

// The item's appear time from its animation delay, on the nearest whole
// frame: delays that fall on frames survive a read and a regeneration.
std::optional<std::string> appear_tc(const GumboNode& element, double fps) {
    const auto delay = style_value(element, "animation-delay");
    if (!delay || !delay->ends_with('s')) return std::nullopt;
    const auto seconds = parse_f64(std::string_view(*delay).substr(0, delay->size() - 1));
    if (!seconds) return std::nullopt;
    return types::timecode::format(std::round(*seconds * fps) / fps, fps);
}

std::optional<OverlayKind> kind_named(std::string_view name) {
    if (name == "message_thread") return OverlayKind::MessageThread;
    if (name == "message_notification") return OverlayKind::MessageNotification;
    return std::nullopt;
}

OverlayTheme theme_of(const GumboNode& root) {
    const auto names = classes(root);
    if (names.empty()) return OverlayTheme::IosLight;
    if (names[0] == "ios_dark") return OverlayTheme::IosDark;
    if (names[0] == "neutral") return OverlayTheme::Neutral;
    return OverlayTheme::IosLight;
}

// Elements of class `child` right under an element of class `container`.
std::vector<const GumboNode*> children_in(const GumboNode& root, std::string_view container, std::string_view child) {
    std::vector<const GumboNode*> out;
    for_each_element(root, [&](const GumboNode& e) {
        const GumboNode* parent = parent_element(e);
        if (parent != nullptr && has_class(e, child) && has_class(*parent, container)) out.push_back(&e);
        return true;
    });
    return out;
}

bool has_ancestor_with_class(const GumboNode& element, std::string_view name) {
    for (const GumboNode* p = parent_element(element); p != nullptr; p = parent_element(*p)) {
        if (has_class(*p, name)) return true;
    }
    return false;
}

}  // namespace

Result<std::string> embed(const OverlayTextSpec& spec) {
    auto json = overlay_layer::write_spec(spec);
    if (!json) return std::unexpected(TavikError::serialization(json.error().to_string()));
    std::string out = "<script type=\"application/json\" id=\"tavik-overlay-spec\">";
    out.reserve(out.size() + json->size() + 9);
    for (const char c : *json) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    out += "</script>";
    return out;
}

std::optional<std::string> style_value(const Element& element, std::string_view property) {
    const auto style = attr(element, "style");
    if (!style) return std::nullopt;
    std::string_view rest = *style;
    for (;;) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view piece = rest.substr(0, semicolon);
        const std::size_t colon = piece.find(':');
        if (colon != std::string_view::npos && utils::trim_unicode_space(piece.substr(0, colon)) == property) {
            return std::string(utils::trim_unicode_space(piece.substr(colon + 1)));
        }
        if (semicolon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(semicolon + 1);
    }
}

std::optional<std::vector<OverlayItem>> thread_items(const Element& root, double fps) {
    std::vector<OverlayItem> items;
    const auto slots = children_in(root, "thread", "slot");
    for (std::size_t n = 0; n < slots.size(); ++n) {
        const GumboNode& slot = *slots[n];
        OverlayItem item;
        if (has_class(slot, "sent")) {
            item.role = OverlayRole::Sent;
        } else if (has_class(slot, "received")) {
            item.role = OverlayRole::Received;
        } else if (has_class(slot, "system")) {
            item.role = OverlayRole::System;
        } else {
            return std::nullopt;
        }
        const auto id = attr(slot, "data-item");
        item.id = id ? std::string(*id) : "s" + std::to_string(n + 1);
        if (item.role == OverlayRole::System) {
            const GumboNode* note = first_with_class(slot, "note");
            if (note == nullptr) return std::nullopt;
            item.text = text_content(*note);
            item.appear_tc = appear_tc(*note, fps);
        } else {
            const GumboNode* bubble = first_descendant(
                slot, [](const GumboNode& e) { return has_class(e, "bubble") && !has_class(e, "dots"); });
            if (bubble == nullptr) return std::nullopt;
            item.text = text_content(*bubble);
            item.appear_tc = appear_tc(*bubble, fps);
            if (const GumboNode* sender = first_with_class(slot, "sender")) {
                item.sender = text_content(*sender);
            } else if (item.role == OverlayRole::Received && !items.empty() &&
                       items.back().role == OverlayRole::Received && items.back().sender) {
                // A run of one sender's messages names the sender once.
                item.sender = items.back().sender;
            }
            item.typing_before = first_with_class(slot, "typing") != nullptr;
        }
        items.push_back(std::move(item));
    }
    if (items.empty()) return std::nullopt;
    return items;
}

std::optional<std::vector<OverlayItem>> banner_items(const Element& root, double fps) {
    std::vector<OverlayItem> items;
    const auto banners = children_in(root, "banners", "banner");
    for (std::size_t n = 0; n < banners.size(); ++n) {
        const GumboNode& banner = *banners[n];
        OverlayItem item;
        const auto id = attr(banner, "data-item");
        item.id = id ? std::string(*id) : "n" + std::to_string(n + 1);
        if (const GumboNode* head = first_descendant(banner, [](const GumboNode& e) {
                return is_html(e, GUMBO_TAG_B) && has_ancestor_with_class(e, "head");
            })) {
            item.sender = text_content(*head);
        }
        const GumboNode* text = first_with_class(banner, "text");
        if (text == nullptr) return std::nullopt;
        item.text = text_content(*text);
        item.appear_tc = appear_tc(banner, fps);
        item.role = OverlayRole::Received;
        items.push_back(std::move(item));
    }
    if (items.empty()) return std::nullopt;
    return items;
}

std::optional<OverlayAnchor> page_anchor(const Element& root, const OverlayTextSpec& spec, std::uint32_t width,
                                         std::uint32_t height) {
    const bool thread = spec.kind == OverlayKind::MessageThread;
    const GumboNode* container = first_with_class(root, thread ? "thread" : "banners");
    if (container == nullptr) return std::nullopt;
    const auto left = pixel_value(*container, "left");
    const auto top = pixel_value(*container, "top");
    const auto box_width = pixel_value(*container, "width");
    if (!left || !top || !box_width) return std::nullopt;

    const double aspect = static_cast<double>(width) / static_cast<double>(height);
    const OverlayAnchor shares = spec.anchor.value_or(overlay_layer_document::default_box(spec.kind, aspect));
    const auto defaults = overlay_layer_document::pixel_box(shares, width, height);

    const auto given_height = pixel_value(*container, "height");
    std::uint32_t box_height = 0;
    if (given_height) {
        box_height = *given_height;
    } else if (!thread) {
        box_height = defaults.height;
    } else if (const auto max_height = pixel_value(*container, "max-height")) {
        box_height = *max_height;
    } else {
        return std::nullopt;
    }
    if (overlay_layer_document::PixelBox{*left, *top, *box_width, box_height} == defaults) return std::nullopt;

    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    OverlayAnchor out{*left / w, *top / h, *box_width / w, box_height / h};
    // A stack without a set height only takes its banners' height; its
    // share is the default one, kept inside the frame.
    if (!thread && !given_height) out.h = std::min(shares.h, 1 - out.y);
    return out;
}

std::optional<OverlayTextSpec> read(std::string_view document_text) {
    ParserMemory memory;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParserMemory::allocate;
    options.deallocator = &ParserMemory::release;
    options.userdata = &memory;
    options.max_errors = 0;
    // An empty view may have no buffer at all; the parser always gets one.
    if (document_text.empty()) document_text = std::string_view("", 0);
    // Never handed to gumbo_destroy_output: `memory` frees the whole tree.
    const GumboOutput* parsed = gumbo_parse_with_options(&options, document_text.data(), document_text.size());
    if (parsed == nullptr) return std::nullopt;
    const GumboNode& document = *parsed->document;

    const GumboNode* editable = first_descendant(document, [](const GumboNode& e) {
        return is_html(e, GUMBO_TAG_META) && attr(e, "name") == std::optional<std::string_view>("tavik-graphic-editable");
    });
    if (editable != nullptr) return std::nullopt;

    const GumboNode* spec_element = first_descendant(document, [](const GumboNode& e) {
        return is_html(e, GUMBO_TAG_SCRIPT) && attr(e, "id") == std::optional<std::string_view>(kSpecElementId);
    });
    if (spec_element != nullptr) {
        auto spec = overlay_layer::read_spec(text_content(*spec_element));
        if (!spec) return std::nullopt;
        return std::move(*spec);
    }

    const GumboNode* root = first_descendant(document, [](const GumboNode& e) {
        return attr(e, "id") == std::optional<std::string_view>("root") && attr(e, "data-overlay-kind");
    });
    if (root == nullptr) return std::nullopt;
    const auto kind = kind_named(attr(*root, "data-overlay-kind").value_or(""));
    const auto fps = parse_u32(attr(*root, "data-fps").value_or(""));
    const auto width = parse_u32(attr(*root, "data-width").value_or(""));
    const auto height = parse_u32(attr(*root, "data-height").value_or(""));
    const auto duration = parse_f64(attr(*root, "data-duration").value_or(""));
    if (!kind || !fps || !width || !height || !duration) return std::nullopt;
    // A frame without a size has no shares to place a box by.
    if (*width == 0 || *height == 0) return std::nullopt;

    OverlayTextSpec spec;
    spec.version = 1;
    spec.kind = *kind;
    spec.fps = *fps;
    spec.theme = theme_of(*root);
    auto items = *kind == OverlayKind::MessageNotification ? banner_items(*root, static_cast<double>(*fps))
                                                           : thread_items(*root, static_cast<double>(*fps));
    if (!items) return std::nullopt;
    spec.items = std::move(*items);
    spec.anchor = page_anchor(*root, spec, *width, *height);
    return spec;
}

}  // namespace tavik::overlay_layer_spec
