// The multicam block reader: angles with their own grade, transform and
// effects, and the cut list. Names that refer to angles are kept as written;
// checking them is the linter's task.
#include <limits>
#include <utility>

#include "taviklang/parser/blocks.hpp"
#include "taviklang/parser/color_block.hpp"
#include "taviklang/parser/effects.hpp"
#include "taviklang/parser/keyframes.hpp"
#include "taviklang/parser/read_into.hpp"
#include "taviklang/parser/walk.hpp"

namespace taviklang::parser {
namespace {

using read_into::Status;

// An available range given only its in point runs to the end of time: the
// largest tick count there is.
ast::Duration unbounded_out() {
    return ast::Duration::from_rational(std::numeric_limits<std::int64_t>::max(), ast::kTicksPerSecond);
}

ast::AngleBlock::Range& range(ast::AngleBlock& angle) {
    if (!angle.available_range) {
        angle.available_range = ast::AngleBlock::Range{ast::Duration::from_rational(0, 1), unbounded_out()};
    }
    return *angle.available_range;
}

Status read_angle_property(ast::AngleBlock& angle, const Property& property) {
    const std::string_view key = property.key;
    const ParseNode& v = property.value;
    if (key == "source") {
        angle.source = get_asset_ref(v);
        return {};
    }
    if (key == "offset") return read_into::duration(angle.offset, v);
    if (key == "available_in" || key == "available_out") {
        auto time = get_duration(v);
        if (!time) return std::unexpected(std::move(time.error()));
        (key == "available_in" ? range(angle).in : range(angle).out) = *time;
    }
    return {};
}

BuildResult<ast::AngleBlock> read_angle(const ParseNode& node) {
    ast::AngleBlock angle;
    angle.span = ast::Span{node.start(), node.end()};
    if (const auto first = node.first_child()) angle.name = parse_ident_or_string_pair(*first);
    for (const ParseNode item : body_items(node, 1)) {
        Status status;
        if (append_effect(angle.effects, item, status)) {
            // appended
        } else {
            switch (item.rule()) {
                case Rule::color_block: status = read_into::replace(angle.color, parse_color_ops(item)); break;
                case Rule::rotation_block:
                    status = read_into::store(angle.spatial.rotation, parse_scalar_block(item, 0.0));
                    break;
                case Rule::crop_block: status = read_into::store(angle.spatial.crop, parse_crop_animatable(item)); break;
                case Rule::scale_block:
                    status = read_into::store(angle.spatial.scale, parse_scale_animatable(item));
                    break;
                case Rule::position_block:
                    status = read_into::store(angle.spatial.position, parse_position_animatable(item));
                    break;
                case Rule::property: status = read_angle_property(angle, *as_property(item)); break;
                default: break;
            }
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return angle;
}

BuildResult<ast::CutEntry> read_cut(const ParseNode& node) {
    ast::CutEntry cut;
    int durations = 0;
    bool named = false;
    for (const ParseNode part : node.children()) {
        Status status;
        switch (part.rule()) {
            case Rule::duration: {
                auto time = parse_duration_value(part.text());
                if (!time) return std::unexpected(std::move(time.error()));
                (durations++ == 0 ? cut.start : cut.end) = *time;
                break;
            }
            case Rule::ident:
            case Rule::string:
                if (!named) cut.angle = parse_ident_or_string_pair(part);
                named = true;
                break;
            case Rule::property: {
                const auto property = as_property(part);
                if (property && property->key == "audio") cut.audio_angle = get_ident_or_string(property->value);
                break;
            }
            case Rule::transition_block: status = read_into::store(cut.transition, parse_transition(part)); break;
            case Rule::cut_effect: {
                const std::optional<ParseNode> block = part.first_child();
                if (!block) break;
                if (block->rule() == Rule::color_block) {
                    status = read_into::replace(cut.color, parse_color_ops(*block));
                } else {
                    append_effect(cut.effects, *block, status);
                }
                break;
            }
            default: break;
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return cut;
}

}  // namespace

BuildResult<ast::MulticamBlock> parse_multicam(const ParseNode& node) {
    ast::MulticamBlock multicam;
    multicam.span = ast::Span{node.start(), node.end()};
    if (const auto first = node.first_child()) multicam.name = parse_ident_or_string_pair(*first);
    for (const ParseNode item : body_items(node, 1)) {
        switch (item.rule()) {
            case Rule::angle_block: {
                auto angle = read_angle(item);
                if (!angle) return std::unexpected(std::move(angle.error()));
                multicam.angles.push_back(std::move(*angle));
                break;
            }
            case Rule::cuts_block:
                for (const ParseNode entry : item.children()) {
                    if (entry.rule() != Rule::cut_entry) continue;
                    auto cut = read_cut(entry);
                    if (!cut) return std::unexpected(std::move(cut.error()));
                    multicam.cuts.push_back(std::move(*cut));
                }
                break;
            case Rule::property: {
                const auto property = as_property(item);
                if (!property) break;
                const std::string word = get_ident_or_string(property->value);
                if (property->key == "sync") {
                    multicam.sync = word == "manual"  ? ast::MulticamSync::Manual
                                    : word == "audio" ? ast::MulticamSync::Audio
                                                      : ast::MulticamSync::Timecode;
                } else if (property->key == "default_angle") {
                    multicam.default_angle = word;
                } else if (property->key == "audio") {
                    // video: the sound follows the live angle.
                    multicam.audio = word == "video" ? std::nullopt : std::optional<std::string>(word);
                }
                break;
            }
            default: break;
        }
    }
    return multicam;
}

}  // namespace taviklang::parser
