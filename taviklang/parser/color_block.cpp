#include "taviklang/parser/color_block.hpp"

#include <array>
#include <utility>

#include "taviklang/parser/keyframes.hpp"
#include "taviklang/parser/masks.hpp"
#include "taviklang/parser/number_text.hpp"
#include "taviklang/parser/read_into.hpp"
#include "taviklang/parser/walk.hpp"

namespace taviklang::parser {
namespace {

using error::TavikError;
using read_into::Status;
using Scalar = std::optional<ast::AnimatableValue<double>>;

template <class Record>
struct ScalarKey {
    std::string_view key;
    Scalar Record::*field;
};

constexpr std::array<ScalarKey<ast::ColorOps>, 6> kTopScalars{{{"brightness", &ast::ColorOps::brightness},
                                                               {"contrast", &ast::ColorOps::contrast},
                                                               {"saturation", &ast::ColorOps::saturation},
                                                               {"temperature", &ast::ColorOps::temperature},
                                                               {"tint", &ast::ColorOps::tint},
                                                               {"exposure", &ast::ColorOps::exposure}}};
constexpr std::array<ScalarKey<ast::ToneOps>, 4> kToneScalars{{{"highlights", &ast::ToneOps::highlights},
                                                               {"shadows", &ast::ToneOps::shadows},
                                                               {"whites", &ast::ToneOps::whites},
                                                               {"blacks", &ast::ToneOps::blacks}}};
constexpr std::array<ScalarKey<ast::VignetteOps>, 4> kVignetteScalars{
    {{"amount", &ast::VignetteOps::amount},
     {"midpoint", &ast::VignetteOps::midpoint},
     {"roundness", &ast::VignetteOps::roundness},
     {"feather", &ast::VignetteOps::feather}}};
constexpr std::array<ScalarKey<ast::LumetriTintOps>, 2> kTintScalars{
    {{"hue", &ast::LumetriTintOps::hue}, {"saturation", &ast::LumetriTintOps::saturation}}};
constexpr std::array<ScalarKey<ast::CreativeOps>, 5> kCreativeScalars{
    {{"intensity", &ast::CreativeOps::intensity},
     {"faded_film", &ast::CreativeOps::faded_film},
     {"sharpen", &ast::CreativeOps::sharpen},
     {"vibrance", &ast::CreativeOps::vibrance},
     {"saturation", &ast::CreativeOps::saturation}}};

// The key and value of a scalar item: a `key: n` line gives a fixed value,
// `key { keyframes { … } }` a keyframed one. The value is read before the
// key is looked at, so an unlisted key with a bad value still fails.
struct ScalarItem {
    std::string_view key;
    ast::AnimatableValue<double> value;
};

std::optional<ValueResult<ScalarItem>> read_scalar(const ParseNode& item) {
    if (const auto animated = as_animated_property(item)) {
        auto track = parse_f64_keyframes(animated->keyframes);
        if (!track) return ValueResult<ScalarItem>(std::unexpected(std::move(track.error())));
        return ValueResult<ScalarItem>(ScalarItem{animated->key, ast::AnimatableValue<double>::animated(std::move(*track))});
    }
    if (const auto property = as_property(item)) {
        auto number = get_number_as_f64(property->value);
        if (!number) return ValueResult<ScalarItem>(std::unexpected(std::move(number.error())));
        return ValueResult<ScalarItem>(ScalarItem{property->key, ast::AnimatableValue<double>::fixed(*number)});
    }
    return std::nullopt;
}

template <class Record, std::size_t N>
void store_scalar(Record& record, const std::array<ScalarKey<Record>, N>& keys, ScalarItem&& item) {
    for (const auto& key : keys) {
        if (key.key == item.key) record.*key.field = std::move(item.value);
    }
}

// A block of scalar items only: tone, vignette and the two tints.
template <class Record, std::size_t N>
BuildResult<Record> read_scalar_block(const ParseNode& block, const std::array<ScalarKey<Record>, N>& keys) {
    Record record{};
    for (const ParseNode item : body_items(block)) {
        auto scalar = read_scalar(item);
        if (!scalar) continue;
        if (!*scalar) return std::unexpected(std::move(scalar->error()));
        store_scalar(record, keys, std::move(**scalar));
    }
    return record;
}

BuildResult<ast::CreativeOps> read_creative(const ParseNode& block) {
    ast::CreativeOps creative;
    for (const ParseNode item : body_items(block)) {
        Status status;
        if (item.rule() == Rule::shadow_tint_block) {
            status = read_into::store(creative.shadow_tint, read_scalar_block(item, kTintScalars));
        } else if (item.rule() == Rule::highlight_tint_block) {
            status = read_into::store(creative.highlight_tint, read_scalar_block(item, kTintScalars));
        } else if (const auto property = as_property(item); property && property->key == "look") {
            creative.look = get_ident_or_string(property->value);
        } else if (auto scalar = read_scalar(item)) {
            if (!*scalar) return std::unexpected(std::move(scalar->error()));
            store_scalar(creative, kCreativeScalars, std::move(**scalar));
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return creative;
}

template <class Record, std::size_t N>
BuildResult<Record> read_wheel(const ParseNode& block,
                               const std::array<std::pair<std::string_view, std::optional<double> Record::*>, N>& keys) {
    Record wheel{};
    for (const ParseNode item : body_items(block)) {
        const auto property = as_property(item);
        if (!property) continue;
        for (const auto& [key, field] : keys) {
            if (key != property->key) continue;
            if (auto status = read_into::number(wheel.*field, property->value); !status) {
                return std::unexpected(std::move(status.error()));
            }
        }
    }
    return wheel;
}

constexpr std::array<std::pair<std::string_view, std::optional<double> ast::ColorWheelOps::*>, 3> kWheelKeys{
    {{"hue", &ast::ColorWheelOps::hue},
     {"saturation", &ast::ColorWheelOps::saturation},
     {"brightness", &ast::ColorWheelOps::brightness}}};
constexpr std::array<std::pair<std::string_view, std::optional<double> ast::LGGWheel::*>, 4> kLggKeys{
    {{"r", &ast::LGGWheel::r}, {"g", &ast::LGGWheel::g}, {"b", &ast::LGGWheel::b}, {"master", &ast::LGGWheel::master}}};
constexpr std::array<std::pair<std::string_view, std::optional<double> ast::HslAdjust::*>, 3> kAdjustKeys{
    {{"hue", &ast::HslAdjust::hue},
     {"saturation", &ast::HslAdjust::saturation},
     {"lightness", &ast::HslAdjust::lightness}}};

constexpr std::array<std::pair<std::string_view, std::optional<ast::Curve> ast::CurvesOps::*>, 10> kCurveChannels{
    {{"master", &ast::CurvesOps::master},
     {"red", &ast::CurvesOps::red},
     {"green", &ast::CurvesOps::green},
     {"blue", &ast::CurvesOps::blue},
     {"hue_vs_hue", &ast::CurvesOps::hue_vs_hue},
     {"hue_vs_sat", &ast::CurvesOps::hue_vs_sat},
     {"hue_vs_luma", &ast::CurvesOps::hue_vs_luma},
     {"lum_vs_sat", &ast::CurvesOps::lum_vs_sat},
     {"sat_vs_sat", &ast::CurvesOps::sat_vs_sat},
     {"sat_vs_lum", &ast::CurvesOps::sat_vs_lum}}};

// Each `[x, y, …]` of a channel gives a point; shorter arrays give none.
ValueResult<ast::Curve> parse_curve_points(const ParseNode& nested_array) {
    ast::Curve points;
    for (const ParseNode array : nested_array.children()) {
        if (array.rule() != Rule::number_array) continue;
        std::vector<double> numbers;
        for (const ParseNode number : array.children()) {
            const std::optional<double> value = text_to_f64(number.text());
            if (!value) return std::unexpected(TavikError::parse("Invalid number: " + std::string(number.text())));
            numbers.push_back(*value);
        }
        if (numbers.size() >= 2) points.push_back(ast::CurvePoint{numbers[0], numbers[1]});
    }
    return points;
}

BuildResult<ast::CurvesOps> read_curves(const ParseNode& block) {
    ast::CurvesOps curves;
    for (const ParseNode channel : body_items(block)) {
        if (channel.rule() != Rule::curves_channel) continue;
        // The channel's name, then its arrays.
        std::optional<std::string_view> name;
        for (const ParseNode part : channel.children()) {
            if (!name) {
                name = part.text();
                continue;
            }
            auto points = parse_curve_points(part);
            if (!points) return std::unexpected(std::move(points.error()));
            for (const auto& [word, field] : kCurveChannels) {
                if (word == *name) curves.*field = *points;
            }
        }
    }
    return curves;
}

BuildResult<ast::HslSelectOps> read_hsl_select(const ParseNode& block) {
    ast::HslSelectOps hsl;
    for (const ParseNode item : body_items(block)) {
        if (item.rule() == Rule::hsl_adjust_block) {
            if (auto status = read_into::store(hsl.adjust, read_wheel(item, kAdjustKeys)); !status) {
                return std::unexpected(std::move(status.error()));
            }
            continue;
        }
        const auto property = as_property(item);
        if (!property) continue;
        std::optional<ast::ValueRange>* slot = property->key == "hue_range"          ? &hsl.hue_range
                                               : property->key == "saturation_range" ? &hsl.saturation_range
                                               : property->key == "lightness_range"  ? &hsl.lightness_range
                                                                                     : nullptr;
        if (!slot) continue;
        auto numbers = get_number_array_values(property->value);
        if (!numbers) return std::unexpected(std::move(numbers.error()));
        if (numbers->size() >= 2) *slot = ast::ValueRange{(*numbers)[0], (*numbers)[1]};
    }
    return hsl;
}

}  // namespace

ast::ColorSpace parse_color_space_value(std::string_view text) {
    if (text == "rec2020" || text == "Rec2020") return ast::ColorSpace::Rec2020;
    if (text == "srgb" || text == "sRGB") return ast::ColorSpace::Srgb;
    if (text == "linear" || text == "Linear") return ast::ColorSpace::Linear;
    if (text == "log_to_rec709") return ast::ColorSpace::LogToRec709;
    if (text == "rec709_to_log") return ast::ColorSpace::Rec709ToLog;
    return ast::ColorSpace::Rec709;
}

BuildResult<ast::ColorOps> parse_color_ops(const ParseNode& node) {
    ast::ColorOps ops;
    for (const ParseNode item : body_items(node)) {
        Status status;
        switch (item.rule()) {
            case Rule::shadows_block: status = read_into::store(ops.shadows, read_wheel(item, kWheelKeys)); break;
            case Rule::midtones_block: status = read_into::store(ops.midtones, read_wheel(item, kWheelKeys)); break;
            case Rule::highlights_block: status = read_into::store(ops.highlights, read_wheel(item, kWheelKeys)); break;
            case Rule::lift_block: status = read_into::store(ops.lift, read_wheel(item, kLggKeys)); break;
            case Rule::gamma_block: status = read_into::store(ops.gamma, read_wheel(item, kLggKeys)); break;
            case Rule::gain_block: status = read_into::store(ops.gain, read_wheel(item, kLggKeys)); break;
            case Rule::offset_block: status = read_into::store(ops.offset, read_wheel(item, kLggKeys)); break;
            case Rule::tone_block: status = read_into::store(ops.tone, read_scalar_block(item, kToneScalars)); break;
            case Rule::color_vignette_block:
                status = read_into::store(ops.vignette, read_scalar_block(item, kVignetteScalars));
                break;
            case Rule::creative_block: status = read_into::store(ops.creative, read_creative(item)); break;
            case Rule::curves_block: status = read_into::store(ops.curves, read_curves(item)); break;
            case Rule::hsl_select_block: status = read_into::store(ops.hsl_select, read_hsl_select(item)); break;
            case Rule::mask_block: {
                auto mask = parse_mask(item);
                if (!mask) return std::unexpected(std::move(mask.error()));
                ops.masks.push_back(std::move(*mask));
                break;
            }
            case Rule::color_animated_property: {
                auto scalar = read_scalar(item);
                if (scalar && !*scalar) return std::unexpected(std::move(scalar->error()));
                if (scalar) store_scalar(ops, kTopScalars, std::move(**scalar));
                break;
            }
            case Rule::property: {
                const auto property = as_property(item);
                if (!property) break;
                if (property->key == "lut") {
                    ops.lut = get_asset_ref(property->value);
                } else if (property->key == "color_space") {
                    ops.color_space = parse_color_space_value(get_ident_or_string(property->value));
                } else {
                    for (const auto& key : kTopScalars) {
                        if (key.key != property->key) continue;
                        auto number = get_number_as_f64(property->value);
                        if (!number) return std::unexpected(std::move(number.error()));
                        ops.*key.field = ast::AnimatableValue<double>::fixed(*number);
                    }
                }
                break;
            }
            default: break;
        }
        if (!status) return std::unexpected(std::move(status.error()));
    }
    return ops;
}

}  // namespace taviklang::parser
