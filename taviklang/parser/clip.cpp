// The clip reader: a clip's own keys, its speed and freeze blocks, and the
// nested blocks it hands to their readers.
#include <utility>

#include "taviklang/parser/blocks.hpp"
#include "taviklang/parser/color_block.hpp"
#include "taviklang/parser/effects.hpp"
#include "taviklang/parser/keyframes.hpp"
#include "taviklang/parser/masks.hpp"
#include "taviklang/parser/read_into.hpp"
#include "taviklang/parser/walk.hpp"

namespace taviklang::parser {
namespace {

using error::TavikError;
using read_into::Status;

template <class E>
Status word_into(std::optional<E>& slot, const ParseNode& value, std::string_view message) {
    const std::string word = get_ident_or_string(value);
    const auto parsed = ast::from_word<E>(word);
    if (!parsed) return std::unexpected(TavikError::parse(std::string(message) + word));
    slot = *parsed;
    return {};
}

BuildResult<ast::FreezeFrame> read_freeze(const ParseNode& block) {
    ast::FreezeFrame freeze{ast::Duration::from_rational(0, 1), ast::Duration::from_rational(0, 1)};
    for (const ParseNode item : body_items(block)) {
        const auto property = as_property(item);
        if (!property || (property->key != "at" && property->key != "duration")) continue;
        auto value = get_duration(property->value);
        if (!value) return std::unexpected(std::move(value.error()));
        (property->key == "at" ? freeze.at : freeze.duration) = *value;
    }
    return freeze;
}

ast::SpatialOps& spatial(ast::ClipNode& clip) {
    if (!clip.spatial) clip.spatial.emplace();
    return *clip.spatial;
}

ast::AudioOps& audio(ast::ClipNode& clip) {
    if (!clip.audio) clip.audio.emplace();
    return *clip.audio;
}

Status read_clip_property(ast::ClipNode& clip, const Property& property) {
    const std::string_view key = property.key;
    const ParseNode& v = property.value;
    auto fixed = [&](std::optional<ast::AnimatableValue<double>>& slot) -> Status {
        auto value = get_number_as_f64(v);
        if (!value) return std::unexpected(std::move(value.error()));
        slot = ast::AnimatableValue<double>::fixed(*value);
        return {};
    };
    if (key == "id") return read_into::text(clip.id, v);
    if (key == "in") return read_into::duration(clip.in, v);
    if (key == "out") return read_into::duration(clip.out, v);
    if (key == "fit") return word_into(clip.fit, v, "Unknown fit mode: ");
    if (key == "link") return read_into::text(clip.link, v);
    if (key == "flip") return word_into(spatial(clip).flip, v, "Unknown flip direction: ");
    if (key == "loop") return read_into::whole(clip.loop, v);
    if (key == "speed") return fixed(clip.speed);
    if (key == "blend") {
        const std::string word = get_ident_or_string(v);
        const auto mode = blend_from_word(word);
        if (!mode) return std::unexpected(TavikError::parse("Unknown blend mode: " + word));
        clip.blend = *mode;
        return {};
    }
    if (key == "apply") {
        clip.apply.push_back(get_asset_ref(v));
        return {};
    }
    if (key == "offset") return read_into::duration(clip.offset, v);
    if (key == "retime") {
        const std::string word = get_ident_or_string(v);
        const auto method = ast::from_word<ast::RetimeMethod>(word);
        if (!method) return std::unexpected(TavikError::parse("Unknown retime method: " + word));
        // Nearest is what a clip does without the key.
        clip.retime = *method == ast::RetimeMethod::Nearest ? std::nullopt : method;
        return {};
    }
    if (key == "mute") {
        audio(clip).mute = get_bool(v);
        return {};
    }
    if (key == "volume") return fixed(audio(clip).volume);
    if (key == "enabled") return read_into::flag(clip.enabled, v);
    if (key == "reverse") return read_into::flag(clip.reverse, v);
    if (key == "opacity") return fixed(clip.opacity);
    if (key == "audio_in") return read_into::duration(clip.audio_in, v);
    if (key == "rotation") return fixed(spatial(clip).rotation);
    if (key == "audio_out") return read_into::duration(clip.audio_out, v);
    if (key == "background") return read_into::text(clip.background, v);
    if (key == "timeline_in") return read_into::duration(clip.timeline_in, v);
    return {};
}

}  // namespace

// The printer writes the spelling with the underscore.
std::optional<ast::BlendMode> blend_from_word(std::string_view text) {
    if (auto mode = ast::from_word<ast::BlendMode>(text)) return mode;
    for (std::size_t i = 0; i < ast::EnumNames<ast::BlendMode>::text.size(); ++i) {
        const std::string_view canonical = ast::EnumNames<ast::BlendMode>::text[i];
        const auto underscore = canonical.find('_');
        if (underscore == std::string_view::npos) continue;
        std::string joined(canonical);
        joined.erase(underscore, 1);
        if (joined == text) return static_cast<ast::BlendMode>(i);
    }
    return std::nullopt;
}

BuildResult<ast::ClipNode> parse_clip(const ParseNode& node) {
    ast::ClipNode clip;
    clip.span = ast::Span{node.start(), node.end()};
    std::size_t skip = 0;
    if (const auto first = node.first_child(); first && first->rule() == Rule::asset_ref) {
        clip.asset = parse_asset_ref_pair(*first);
        skip = 1;
    }
    for (const ParseNode item : body_items(node, skip)) {
        Status status;
        if (append_effect(clip.effects, item, status)) {
            if (!status) return std::unexpected(std::move(status.error()));
            continue;
        }
        switch (item.rule()) {
            case Rule::property: status = read_clip_property(clip, *as_property(item)); break;
            case Rule::color_block: status = read_into::store(clip.color, parse_color_ops(item)); break;
            case Rule::chroma_key_block: status = read_into::store(clip.chroma_key, parse_chroma_key(item)); break;
            case Rule::lens_correction_block:
                status = read_into::store(clip.lens_correction, parse_lens_correction(item));
                break;
            case Rule::stabilize_block: status = read_into::store(clip.stabilize, parse_stabilize(item)); break;
            case Rule::matte_block: status = read_into::store(clip.matte, parse_matte(item)); break;
            case Rule::mask_block: {
                auto mask = parse_mask(item);
                if (!mask) return std::unexpected(std::move(mask.error()));
                clip.masks.push_back(std::move(*mask));
                break;
            }
            case Rule::speed_block: status = read_into::store(clip.speed, parse_scalar_block(item, 1.0)); break;
            case Rule::opacity_block: status = read_into::store(clip.opacity, parse_scalar_block(item, 1.0)); break;
            case Rule::rotation_block:
                status = read_into::store(spatial(clip).rotation, parse_scalar_block(item, 0.0));
                break;
            case Rule::crop_block: status = read_into::store(spatial(clip).crop, parse_crop_animatable(item)); break;
            case Rule::scale_block: status = read_into::store(spatial(clip).scale, parse_scale_animatable(item)); break;
            case Rule::position_block:
                status = read_into::store(spatial(clip).position, parse_position_animatable(item));
                break;
            case Rule::anchor_block:
                status = read_into::store(spatial(clip).anchor, parse_anchor_animatable(item));
                break;
            case Rule::audio_block: {
                auto block = parse_audio_ops(item);
                if (!block) return std::unexpected(std::move(block.error()));
                merge_audio(audio(clip), std::move(*block));
                break;
            }
            case Rule::transition_block: status = read_into::store(clip.transition, parse_transition(item)); break;
            case Rule::freeze_block: status = read_into::store(clip.freeze, read_freeze(item)); break;
            default: break;
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    // Settings that set nothing leave the record absent, as the printer does.
    if (clip.audio && *clip.audio == ast::AudioOps{}) clip.audio.reset();
    if (clip.color && *clip.color == ast::ColorOps{}) clip.color.reset();
    return clip;
}

}  // namespace taviklang::parser
