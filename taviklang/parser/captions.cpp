// The caption block reader: a caption's settings, its caption-flavour style
// and its timed entries.
#include <utility>

#include "taviklang/parser/blocks.hpp"
#include "taviklang/parser/read_into.hpp"
#include "taviklang/parser/text_style.hpp"
#include "taviklang/parser/walk.hpp"

namespace taviklang::parser {
namespace {

using read_into::Status;

Status style_property(ast::TextStyle& style, const Property& property) {
    auto handled = caption_property(style, property.key, property.value);
    if (!handled) return std::unexpected(std::move(handled.error()));
    return {};
}

Status dimension(std::optional<ast::DimensionValue>& slot, const ParseNode& value) {
    return read_into::store(slot, get_dimension_value(value));
}

BuildResult<ast::CaptionEntryStyle> read_entry_style(const ParseNode& block) {
    ast::CaptionEntryStyle entry;
    for (const ParseNode item : body_items(block)) {
        const auto property = as_property(item);
        if (!property) continue;
        Status status;
        if (property->key == "margin_v") status = read_into::whole(entry.margin_v, property->value);
        else if (property->key == "position_x") status = dimension(entry.position_x, property->value);
        else if (property->key == "position_y") status = dimension(entry.position_y, property->value);
        else status = style_property(entry.style, *property);
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return entry;
}

BuildResult<ast::CaptionEntry> read_entry(const ParseNode& node) {
    ast::CaptionEntry entry;
    int durations = 0;
    for (const ParseNode part : node.children()) {
        switch (part.rule()) {
            case Rule::duration: {
                auto time = parse_duration_value(part.text());
                if (!time) return std::unexpected(std::move(time.error()));
                (durations++ == 0 ? entry.start : entry.end) = *time;
                break;
            }
            case Rule::string: entry.text = parse_string(part.text()); break;
            case Rule::caption_entry_style: {
                auto style = read_entry_style(part);
                if (!style) return std::unexpected(std::move(style.error()));
                entry.entry_style = std::move(*style);
                break;
            }
            default: break;
        }
    }
    return entry;
}

template <class E>
std::optional<E> word_or_nothing(const ParseNode& value) {
    return ast::from_word<E>(get_ident_or_string(value));
}

Status read_caption_property(ast::CaptionBlock& caption, const Property& property) {
    const std::string_view key = property.key;
    const ParseNode& v = property.value;
    if (key == "id") return read_into::text(caption.id, v);
    if (key == "lang") return read_into::text(caption.lang, v);
    if (key == "kind") {
        caption.kind = word_or_nothing<ast::CaptionKind>(v);
        return {};
    }
    if (key == "output") {
        // "burn-in" needs quotes in the text; burn_in is its bare spelling.
        const std::string word = get_ident_or_string(v);
        caption.output = word == "burn_in" ? ast::CaptionOutput::BurnIn : ast::from_word<ast::CaptionOutput>(word);
        return {};
    }
    if (key == "format") {
        caption.format = word_or_nothing<ast::CaptionBlockFormat>(v);
        return {};
    }
    if (key == "width") return dimension(caption.width, v);
    if (key == "height") return dimension(caption.height, v);
    if (key == "position_x") return dimension(caption.position_x, v);
    if (key == "position_y") return dimension(caption.position_y, v);
    if (key == "margin_v") return read_into::whole(caption.margin_v, v);
    if (key == "line_break") return read_into::word(caption.line_break, v);
    return style_property(caption.style, property);
}

}  // namespace

BuildResult<ast::CaptionBlock> parse_caption(const ParseNode& node) {
    ast::CaptionBlock caption;
    caption.span = ast::Span{node.start(), node.end()};
    for (const ParseNode item : body_items(node)) {
        Status status;
        switch (item.rule()) {
            case Rule::string: caption.name = parse_string(item.text()); break;
            case Rule::caption_entry: {
                auto entry = read_entry(item);
                if (!entry) return std::unexpected(std::move(entry.error()));
                caption.entries.push_back(std::move(*entry));
                break;
            }
            case Rule::property: status = read_caption_property(caption, *as_property(item)); break;
            default: break;
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return caption;
}

}  // namespace taviklang::parser
