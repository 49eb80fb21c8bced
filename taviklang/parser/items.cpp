// Readers of the small item blocks: transitions and markers.
#include <utility>

#include "taviklang/parser/blocks.hpp"
#include "taviklang/parser/read_into.hpp"
#include "taviklang/parser/walk.hpp"

namespace taviklang::parser {
namespace {

using error::TavikError;
using read_into::Status;

std::optional<ast::TransitionType> transition_type_from_word(std::string_view word) {
    if (word == "zoom") return ast::TransitionType::ZoomIn;
    if (word == "iris") return ast::TransitionType::IrisOpen;
    if (word == "glitch_transition") return ast::TransitionType::Glitch;
    return ast::from_word<ast::TransitionType>(word);
}

template <class E>
Status word_or_fail(E& slot, const ParseNode& value, std::string_view message) {
    const std::string word = get_ident_or_string(value);
    const auto parsed = ast::from_word<E>(word);
    if (!parsed) return std::unexpected(TavikError::parse(std::string(message) + word));
    slot = *parsed;
    return {};
}

}  // namespace

BuildResult<ast::TransitionNode> parse_transition(const ParseNode& node) {
    ast::TransitionNode transition;
    transition.duration = ast::Duration::from_rational(0, 1);
    transition.span = ast::Span{node.start(), node.end()};
    for (const ParseNode item : body_items(node)) {
        const auto property = as_property(item);
        if (!property) continue;
        const std::string_view key = property->key;
        const ParseNode& v = property->value;
        Status status;
        if (key == "type") {
            const std::string word = get_ident_or_string(v);
            const auto type = transition_type_from_word(word);
            if (!type) return std::unexpected(TavikError::parse("Unknown transition type: " + word));
            transition.transition_type = *type;
        } else if (key == "align") {
            status = word_or_fail(transition.align, v, "Unknown transition align: ");
        } else if (key == "feather" || key == "softness") {
            status = read_into::number(transition.softness, v);
        } else if (key == "duration") {
            auto duration = get_duration(v);
            if (!duration) return std::unexpected(std::move(duration.error()));
            transition.duration = *duration;
        } else if (key == "direction") {
            ast::TransitionDirection direction{};
            status = word_or_fail(direction, v, "Unknown transition direction: ");
            if (status) transition.direction = direction;
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return transition;
}

BuildResult<ast::MarkerNode> parse_marker(const ParseNode& node) {
    ast::MarkerNode marker;
    marker.at = ast::Duration::from_rational(0, 1);
    marker.span = ast::Span{node.start(), node.end()};
    for (const ParseNode item : body_items(node)) {
        const auto property = as_property(item);
        if (!property) continue;
        const std::string_view key = property->key;
        const ParseNode& v = property->value;
        Status status;
        if (key == "id") {
            status = read_into::text(marker.id, v);
        } else if (key == "at") {
            auto at = get_duration(v);
            if (!at) return std::unexpected(std::move(at.error()));
            marker.at = *at;
        } else if (key == "end") {
            status = read_into::duration(marker.end, v);
        } else if (key == "label") {
            marker.label = get_string(v);
        } else if (key == "notes") {
            status = read_into::text(marker.notes, v);
        } else if (key == "type") {
            marker.marker_type =
                get_ident_or_string(v) == "comment" ? ast::MarkerType::Comment : ast::MarkerType::Chapter;
        } else if (key == "color") {
            marker.color = ast::from_word<ast::MarkerColor>(get_ident_or_string(v)).value_or(ast::MarkerColor::White);
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return marker;
}

}  // namespace taviklang::parser
