#include "taviklang/parser/blocks.hpp"

#include <utility>
#include <vector>

#include "taviklang/parser/color_block.hpp"
#include "taviklang/parser/effects.hpp"
#include "taviklang/parser/keyframes.hpp"
#include "taviklang/parser/read_into.hpp"
#include "taviklang/parser/walk.hpp"

namespace taviklang::parser {
namespace {

using error::TavikError;
using read_into::Status;

ast::Span span_of(const ParseNode& node) { return ast::Span{node.start(), node.end()}; }

// The header name of a block whose grammar requires one.
std::string header_name(const ParseNode& block) {
    const std::optional<ParseNode> first = block.first_child();
    return first ? parse_ident_or_string_pair(*first) : std::string{};
}

bool has_header(const ParseNode& block) {
    const std::optional<ParseNode> first = block.first_child();
    return first && (first->rule() == Rule::string || first->rule() == Rule::ident ||
                     first->rule() == Rule::legacy_header_name);
}

BuildResult<ast::ExportSettings> read_export(const ParseNode& block) {
    ast::ExportSettings settings;
    for (const ParseNode item : body_items(block)) {
        if (item.rule() == Rule::range_block) {
            auto range = parse_range(item);
            if (!range) return std::unexpected(std::move(range.error()));
            settings.range_in = range->in;
            settings.range_out = range->out;
            continue;
        }
        const auto property = as_property(item);
        if (!property) continue;
        const std::string_view key = property->key;
        const ParseNode& v = property->value;
        Status status;
        if (key == "format") status = read_into::word(settings.format, v);
        else if (key == "codec") status = read_into::word(settings.codec, v);
        else if (key == "bitrate") status = read_into::text(settings.bitrate, v);
        else if (key == "quality") status = read_into::whole(settings.quality, v);
        else if (key == "profile") status = read_into::word(settings.profile, v);
        else if (key == "preset") status = read_into::word(settings.preset, v);
        else if (key == "audio_codec") status = read_into::word(settings.audio_codec, v);
        else if (key == "audio_bitrate") status = read_into::text(settings.audio_bitrate, v);
        else if (key == "audio_sample_rate") status = read_into::whole(settings.audio_sample_rate, v);
        else if (key == "pixel_format") status = read_into::word(settings.pixel_format, v);
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return settings;
}

BuildResult<ast::DuckingBlock> read_ducking(const ParseNode& block) {
    ast::DuckingBlock ducking;
    for (const ParseNode item : body_items(block)) {
        const auto property = as_property(item);
        if (!property) continue;
        Status status;
        if (property->key == "trigger") ducking.trigger = get_asset_ref(property->value);
        else if (property->key == "amount") status = read_into::number(ducking.amount, property->value);
        else if (property->key == "attack") status = read_into::duration(ducking.attack, property->value);
        else if (property->key == "release") status = read_into::duration(ducking.release, property->value);
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return ducking;
}

template <class Node>
Status append_item(std::vector<ast::TrackItem>& items, BuildResult<Node> node) {
    if (!node) return std::unexpected(std::move(node.error()));
    items.push_back(ast::TrackItem{std::move(*node)});
    return {};
}

}  // namespace

BuildResult<ast::ProjectBlock> parse_project(const ParseNode& node) {
    ast::ProjectBlock project;
    project.span = span_of(node);
    for (const ParseNode item : body_items(node)) {
        if (item.rule() == Rule::export_block) {
            auto settings = read_export(item);
            if (!settings) return std::unexpected(std::move(settings.error()));
            project.export_settings = std::move(*settings);
            continue;
        }
        if (item.rule() == Rule::loudness_block) {
            auto loudness = parse_loudness_ops(item);
            if (!loudness) return std::unexpected(std::move(loudness.error()));
            project.loudness = *loudness;
            continue;
        }
        const auto property = as_property(item);
        if (!property) continue;
        Status status;
        if (property->key == "fps") status = read_into::number(project.fps, property->value);
        else if (property->key == "width") status = read_into::whole(project.width, property->value);
        else if (property->key == "height") status = read_into::whole(project.height, property->value);
        else if (property->key == "sample_rate") status = read_into::whole(project.sample_rate, property->value);
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return project;
}

BuildResult<ast::AssetBlock> parse_asset(const ParseNode& node) {
    ast::AssetBlock asset;
    asset.span = span_of(node);
    asset.name = header_name(node);
    for (const ParseNode item : body_items(node, 1)) {
        const auto property = as_property(item);
        if (!property) continue;
        const std::string_view key = property->key;
        const ParseNode& v = property->value;
        Status status;
        if (key == "type") {
            const std::string word = get_ident_or_string(v);
            const auto type = ast::from_word<ast::AssetType>(word);
            if (!type) return std::unexpected(TavikError::parse("Unknown asset type: " + word));
            asset.asset_type = *type;
        } else if (key == "file") {
            asset.file = get_string(v);
        } else if (key == "id") {
            status = read_into::text(asset.id, v);
        } else if (key == "fps") {
            status = read_into::number(asset.fps, v);
        } else if (key == "width") {
            status = read_into::whole(asset.width, v);
        } else if (key == "height") {
            status = read_into::whole(asset.height, v);
        } else if (key == "duration") {
            status = read_into::duration(asset.duration, v);
        } else if (key == "channels") {
            status = read_into::whole(asset.channels, v);
        } else if (key == "sample_rate") {
            status = read_into::whole(asset.sample_rate, v);
        } else if (key == "tags") {
            asset.tags = get_string_array(v);
        } else if (key == "language") {
            asset.language = get_string_or_array(v);
        } else if (key == "description") {
            status = read_into::text(asset.description, v);
        } else if (key == "family") {
            status = read_into::text(asset.family, v);
        } else if (key == "weight") {
            status = read_into::word(asset.weight, v);
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return asset;
}

BuildResult<ast::PresetBlock> parse_preset(const ParseNode& node) {
    ast::PresetBlock preset;
    preset.span = span_of(node);
    preset.name = header_name(node);
    for (const ParseNode item : body_items(node, 1)) {
        Status status;
        if (append_effect(preset.effects, item, status)) {
            if (!status) return std::unexpected(std::move(status.error()));
            continue;
        }
        switch (item.rule()) {
            case Rule::color_block: status = read_into::store(preset.color, parse_color_ops(item)); break;
            case Rule::audio_block: status = read_into::store(preset.audio, parse_audio_ops(item)); break;
            case Rule::crop_block: status = read_into::store(preset.crop, parse_crop_animatable(item)); break;
            case Rule::scale_block: status = read_into::store(preset.scale, parse_scale_animatable(item)); break;
            case Rule::position_block: status = read_into::store(preset.position, parse_position_animatable(item)); break;
            case Rule::anchor_block: status = read_into::store(preset.anchor, parse_anchor_animatable(item)); break;
            case Rule::opacity_block: status = read_into::store(preset.opacity, parse_scalar_block(item, 1.0)); break;
            case Rule::rotation_block: status = read_into::store(preset.rotation, parse_scalar_block(item, 0.0)); break;
            case Rule::property: {
                const auto property = as_property(item);
                if (!property) break;
                if (property->key == "fit") {
                    const std::string word = get_ident_or_string(property->value);
                    preset.fit = word == "crop"      ? ast::FitMode::Crop
                                 : word == "stretch" ? ast::FitMode::Stretch
                                                     : ast::FitMode::Letterbox;
                } else if (property->key == "blend") {
                    // A preset takes an unknown blend word as multiply.
                    preset.blend = blend_from_word(get_ident_or_string(property->value)).value_or(ast::BlendMode::Multiply);
                }
                break;
            }
            default: break;
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    // Settings that set nothing leave the record absent, as the printer does.
    if (preset.audio && *preset.audio == ast::AudioOps{}) preset.audio.reset();
    if (preset.color && *preset.color == ast::ColorOps{}) preset.color.reset();
    return preset;
}

BuildResult<ast::GapNode> parse_gap(const ParseNode& node) {
    std::optional<ast::Duration> duration;
    for (const ParseNode item : body_items(node)) {
        const auto property = as_property(item);
        if (!property || property->key != "duration") continue;
        if (auto status = read_into::duration(duration, property->value); !status) {
            return std::unexpected(std::move(status.error()));
        }
    }
    if (!duration) return std::unexpected(TavikError::parse("gap requires duration"));
    return ast::GapNode{*duration, span_of(node)};
}

BuildResult<ast::TrackBlock> parse_track(const ParseNode& node) {
    ast::TrackBlock track;
    track.span = span_of(node);
    const bool named = has_header(node);
    if (named) track.name = header_name(node);
    const std::vector<ParseNode> body = body_items(node, named ? 1 : 0);
    // A clip record is kilobytes and a track may hold 100,000 of them: grown
    // by doubling, the list would move every clip again at each step and hold
    // the old and the new list at once. Its few properties make the bound
    // loose by a handful.
    track.items.reserve(body.size());
    for (const ParseNode item : body) {
        Status status;
        switch (item.rule()) {
            case Rule::ducking_block: {
                auto ducking = read_ducking(item);
                if (!ducking) return std::unexpected(std::move(ducking.error()));
                track.ducking = std::move(*ducking);
                break;
            }
            case Rule::volume_block: status = read_into::store(track.volume, parse_scalar_block(item, 1.0)); break;
            case Rule::pan_block: status = read_into::store(track.pan, parse_scalar_block(item, 0.0)); break;
            case Rule::clip_block: status = append_item(track.items, parse_clip(item)); break;
            case Rule::text_block: status = append_item(track.items, parse_text(item)); break;
            case Rule::shape_block: status = append_item(track.items, parse_shape(item)); break;
            case Rule::graphics_group_block: status = append_item(track.items, parse_graphics_group(item)); break;
            case Rule::gap_block: status = append_item(track.items, parse_gap(item)); break;
            case Rule::marker_block: status = append_item(track.items, parse_marker(item)); break;
            case Rule::transition_block: status = append_item(track.items, parse_transition(item)); break;
            case Rule::property: {
                const auto property = as_property(item);
                if (!property) break;
                const std::string_view key = property->key;
                const ParseNode& v = property->value;
                if (key == "id") {
                    status = read_into::text(track.id, v);
                } else if (key == "type") {
                    track.adjustment = get_string(v) == "adjustment";
                } else if (key == "enabled") {
                    status = read_into::flag(track.enabled, v);
                } else if (key == "mute") {
                    status = read_into::flag(track.mute, v);
                } else if (key == "solo") {
                    status = read_into::flag(track.solo, v);
                } else if (key == "locked") {
                    status = read_into::flag(track.locked, v);
                } else if (key == "volume" || key == "pan") {
                    // A plain line; the keyframed form is the block below.
                    auto value = get_number_as_f64(v);
                    if (!value) return std::unexpected(std::move(value.error()));
                    (key == "volume" ? track.volume : track.pan) = ast::AnimatableValue<double>::fixed(*value);
                }
                break;
            }
            default: break;
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return track;
}

BuildResult<ast::SequenceBlock> parse_sequence(const ParseNode& node) {
    ast::SequenceBlock sequence;
    sequence.span = span_of(node);
    sequence.name = header_name(node);
    for (const ParseNode item : body_items(node, 1)) {
        Status status;
        if (append_effect(sequence.effects, item, status)) {
            if (!status) return std::unexpected(std::move(status.error()));
            continue;
        }
        if (item.rule() == Rule::color_block) {
            if (status = read_into::replace(sequence.color_ops, parse_color_ops(item)); !status) {
                return std::unexpected(std::move(status.error()));
            }
            continue;
        }
        if (item.rule() == Rule::track_block) {
            auto track = parse_track(item);
            if (!track) return std::unexpected(std::move(track.error()));
            sequence.tracks.push_back(std::move(*track));
            continue;
        }
        if (item.rule() == Rule::opacity_block) {
            auto opacity = parse_scalar_block(item, 1.0);
            if (!opacity) return std::unexpected(std::move(opacity.error()));
            sequence.opacity = std::move(*opacity);
            continue;
        }
        const auto property = as_property(item);
        if (!property) continue;
        if (property->key == "id") status = read_into::text(sequence.id, property->value);
        else if (property->key == "fps") status = read_into::number(sequence.fps, property->value);
        else if (property->key == "width") status = read_into::whole(sequence.width, property->value);
        else if (property->key == "height") status = read_into::whole(sequence.height, property->value);
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return sequence;
}

BuildResult<ast::ProjectBlock> ReaderBuilders::parse_project(const ParseNode& n) const { return parser::parse_project(n); }
BuildResult<ast::AssetBlock> ReaderBuilders::parse_asset(const ParseNode& n) const { return parser::parse_asset(n); }
BuildResult<ast::PresetBlock> ReaderBuilders::parse_preset(const ParseNode& n) const { return parser::parse_preset(n); }
BuildResult<ast::TrackBlock> ReaderBuilders::parse_track(const ParseNode& n) const { return parser::parse_track(n); }
BuildResult<ast::CaptionBlock> ReaderBuilders::parse_caption(const ParseNode& n) const { return parser::parse_caption(n); }
BuildResult<ast::SequenceBlock> ReaderBuilders::parse_sequence(const ParseNode& n) const {
    return parser::parse_sequence(n);
}
BuildResult<ast::MulticamBlock> ReaderBuilders::parse_multicam(const ParseNode& n) const {
    return parser::parse_multicam(n);
}

BuildResult<ast::TavikFile> parse(std::string_view text) { return parse(text, ReaderBuilders{}); }

}  // namespace taviklang::parser
