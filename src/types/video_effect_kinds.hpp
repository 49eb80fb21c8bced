#pragma once
// The 36 kinds of video effect parameters. Each kind is a plain record whose
// member initialisers are the values of a newly added effect, and whose codec
// lists its fields in write order: the order is part of the content hash.
// Fields with a read default take the same initial value when their key is
// missing; the 15 channel values of Level are absent until given.
//
// Coded choices (a light type, a shape, a method) are u32 numbers and
// colours are "#RRGGBB" texts; nothing here checks ranges or colour syntax:
// rendering refuses what it cannot draw.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "utils/json/json.hpp"

namespace tavik::types {

namespace effect_kind {

struct Grain {
    double amount = 10.0;
    friend bool operator==(const Grain&, const Grain&) = default;
};
struct Glow {
    double amount = 100.0;
    double radius = 60.0;
    double threshold = 50.0;
    friend bool operator==(const Glow&, const Glow&) = default;
};
struct GaussianBlur {
    double radius = 25.0;
    friend bool operator==(const GaussianBlur&, const GaussianBlur&) = default;
};
struct Sharpen {
    double amount = 50.0;
    friend bool operator==(const Sharpen&, const Sharpen&) = default;
};
struct BrightnessContrast {
    double brightness = 0.0;
    double contrast = 0.0;
    friend bool operator==(const BrightnessContrast&, const BrightnessContrast&) = default;
};
struct ColorBalance {
    double cyan_red = 0.0;
    double magenta_green = 0.0;
    double yellow_blue = 0.0;
    friend bool operator==(const ColorBalance&, const ColorBalance&) = default;
};
struct HueSaturation {
    double hue = 0.0;
    double saturation = 0.0;
    double lightness = 0.0;
    friend bool operator==(const HueSaturation&, const HueSaturation&) = default;
};
struct Mirror {
    double angle = 0.0;
    friend bool operator==(const Mirror&, const Mirror&) = default;
};
struct Wave {
    double amplitude = 10.0;
    double frequency = 2.0;
    friend bool operator==(const Wave&, const Wave&) = default;
};
struct FindEdges {
    double blend = 0.0;
    friend bool operator==(const FindEdges&, const FindEdges&) = default;
};
struct Posterize {
    std::uint32_t levels = 4;
    friend bool operator==(const Posterize&, const Posterize&) = default;
};
struct Crop {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    friend bool operator==(const Crop&, const Crop&) = default;
};
struct Level {
    double input_black = 0.0;
    double input_white = 255.0;
    double gamma = 1.0;
    double output_black = 0.0;
    double output_white = 255.0;
    std::optional<double> red_input_black;
    std::optional<double> red_input_white;
    std::optional<double> red_gamma;
    std::optional<double> red_output_black;
    std::optional<double> red_output_white;
    std::optional<double> green_input_black;
    std::optional<double> green_input_white;
    std::optional<double> green_gamma;
    std::optional<double> green_output_black;
    std::optional<double> green_output_white;
    std::optional<double> blue_input_black;
    std::optional<double> blue_input_white;
    std::optional<double> blue_gamma;
    std::optional<double> blue_output_black;
    std::optional<double> blue_output_white;
    friend bool operator==(const Level&, const Level&) = default;
};
struct LightingEffects {
    std::uint32_t light_type = 0;
    double center_x = 0.5;
    double center_y = 0.5;
    double intensity = 50.0;
    std::string color = "#FFFFFF";
    double angle = 0.0;
    double distance = 0.5;
    std::string ambient_color = "#FFFFFF";
    double ambient_level = 25.0;
    friend bool operator==(const LightingEffects&, const LightingEffects&) = default;
};
struct CameraBlur {
    double blur_percentage = 50.0;
    friend bool operator==(const CameraBlur&, const CameraBlur&) = default;
};
struct ChannelMixer {
    double red_red = 100.0;
    double red_green = 0.0;
    double red_blue = 0.0;
    friend bool operator==(const ChannelMixer&, const ChannelMixer&) = default;
};
struct FourColorGradient {
    double point_1_x = 0.25;
    double point_1_y = 0.25;
    std::string color_1 = "#FF0000";
    double point_2_x = 0.75;
    double point_2_y = 0.25;
    std::string color_2 = "#FFFF00";
    double point_3_x = 0.25;
    double point_3_y = 0.75;
    std::string color_3 = "#0000FF";
    double point_4_x = 0.75;
    double point_4_y = 0.75;
    std::string color_4 = "#00FF00";
    double blend = 50.0;
    double jitter = 0.0;
    double opacity = 100.0;
    std::uint32_t blending_mode = 0;
    friend bool operator==(const FourColorGradient&, const FourColorGradient&) = default;
};
struct ColorPass {
    double target_hue = 0.0;
    double tolerance = 30.0;
    friend bool operator==(const ColorPass&, const ColorPass&) = default;
};
struct UltraKey {
    std::string key_color = "#00FF00";
    std::uint32_t output = 0;
    std::uint32_t setting = 0;
    double transparency = 45.0;
    double highlight = 10.0;
    double shadow = 50.0;
    double tolerance = 50.0;
    double pedestal = 10.0;
    double choke = 0.0;
    double soften = 0.0;
    double contrast = 0.0;
    double midpoint = 50.0;
    double desaturate = 25.0;
    double spill_range = 50.0;
    double spill = 50.0;
    double luma = 50.0;
    double saturation = 100.0;
    double hue = 0.0;
    double luminance = 100.0;
    friend bool operator==(const UltraKey&, const UltraKey&) = default;
};
struct Median {
    std::uint32_t radius = 2;
    friend bool operator==(const Median&, const Median&) = default;
};
struct Basic3D {
    double tilt = 0.0;
    double swivel = 0.0;
    double distance = 100.0;
    bool specular_highlight = false;
    friend bool operator==(const Basic3D&, const Basic3D&) = default;
};
struct PosterizeTime {
    double frame_rate = 15.0;
    friend bool operator==(const PosterizeTime&, const PosterizeTime&) = default;
};
struct BlockDissolve {
    std::uint32_t block_width = 16;
    std::uint32_t block_height = 16;
    double completion = 0.0;
    friend bool operator==(const BlockDissolve&, const BlockDissolve&) = default;
};
struct CineonConverter {
    std::uint32_t conversion_type = 0;
    double ten_bit_black_point = 95.0;
    double internal_black_point = 0.0;
    double ten_bit_white_point = 685.0;
    double internal_white_point = 1.0;
    double gamma = 1.7;
    double highlight_rolloff = 0.0;
    friend bool operator==(const CineonConverter&, const CineonConverter&) = default;
};
struct Timecode {
    std::uint32_t format = 0;
    std::uint32_t position = 0;
    friend bool operator==(const Timecode&, const Timecode&) = default;
};
struct LumetriColor {
    double temperature = 0.0;
    double tint = 0.0;
    double exposure = 0.0;
    double contrast = 0.0;
    double saturation = 100.0;
    friend bool operator==(const LumetriColor&, const LumetriColor&) = default;
};
struct Tint {
    std::string map_black = "#000000";
    std::string map_white = "#FFFFFF";
    double amount = 100.0;
    friend bool operator==(const Tint&, const Tint&) = default;
};
struct CornerPin {
    bool edge_repeat = false;
    double upper_left_x = 0.0;
    double upper_left_y = 0.0;
    double upper_right_x = 1.0;
    double upper_right_y = 0.0;
    double lower_left_x = 0.0;
    double lower_left_y = 1.0;
    double lower_right_x = 1.0;
    double lower_right_y = 1.0;
    friend bool operator==(const CornerPin&, const CornerPin&) = default;
};
struct Magnify {
    double center_x = 0.5;
    double center_y = 0.5;
    double magnification = 2.0;
    std::uint32_t shape = 0;
    double size = 100.0;
    double feather = 0.0;
    friend bool operator==(const Magnify&, const Magnify&) = default;
};
struct WarpStabilizer {
    double smoothness = 50.0;
    std::uint32_t method = 0;
    friend bool operator==(const WarpStabilizer&, const WarpStabilizer&) = default;
};
struct LensFlare {
    double center_x = 0.5;
    double center_y = 0.5;
    double brightness = 100.0;
    std::uint32_t lens_type = 0;
    friend bool operator==(const LensFlare&, const LensFlare&) = default;
};
struct ColorKey {
    std::string key_color = "#00FF00";
    double tolerance = 25.0;
    double edge_thin = 0.0;
    double edge_feather = 0.0;
    friend bool operator==(const ColorKey&, const ColorKey&) = default;
};
struct TrackMatteKey {
    std::uint32_t matte = 0;
    std::uint32_t composite = 0;
    bool reverse = false;
    friend bool operator==(const TrackMatteKey&, const TrackMatteKey&) = default;
};
struct DropShadow {
    double direction = 135.0;
    double distance = 5.0;
    double softness = 5.0;
    double opacity = 75.0;
    std::string color = "#000000";
    bool shadow_only = false;
    friend bool operator==(const DropShadow&, const DropShadow&) = default;
};
struct Mosaic {
    std::uint32_t horizontal_blocks = 30;
    std::uint32_t vertical_blocks = 30;
    bool sharp_colors = true;
    friend bool operator==(const Mosaic&, const Mosaic&) = default;
};
struct AutoReframe {
    std::uint32_t motion_tracking = 0;
    double position_x = 0.5;
    double position_y = 0.5;
    friend bool operator==(const AutoReframe&, const AutoReframe&) = default;
};

}  // namespace effect_kind

// One alternative per kind, in kind-index order: the index is what buffered
// content may give in place of the name, and it orders the names listed by an
// unknown-kind error.
using VideoEffectParamsVariant = std::variant<
    effect_kind::Grain,
    effect_kind::Glow,
    effect_kind::GaussianBlur,
    effect_kind::Sharpen,
    effect_kind::BrightnessContrast,
    effect_kind::ColorBalance,
    effect_kind::HueSaturation,
    effect_kind::Mirror,
    effect_kind::Wave,
    effect_kind::FindEdges,
    effect_kind::Posterize,
    effect_kind::Crop,
    effect_kind::Level,
    effect_kind::LightingEffects,
    effect_kind::CameraBlur,
    effect_kind::ChannelMixer,
    effect_kind::FourColorGradient,
    effect_kind::ColorPass,
    effect_kind::UltraKey,
    effect_kind::Median,
    effect_kind::Basic3D,
    effect_kind::PosterizeTime,
    effect_kind::BlockDissolve,
    effect_kind::CineonConverter,
    effect_kind::Timecode,
    effect_kind::LumetriColor,
    effect_kind::Tint,
    effect_kind::CornerPin,
    effect_kind::Magnify,
    effect_kind::WarpStabilizer,
    effect_kind::LensFlare,
    effect_kind::ColorKey,
    effect_kind::TrackMatteKey,
    effect_kind::DropShadow,
    effect_kind::Mosaic,
    effect_kind::AutoReframe>;

// A class rather than an alias of the variant: copying, moving, destroying
// and comparing parameters visit all 36 kinds, and every source that copies
// a clip copies its effects. Defined once (video_effect_params.cpp), they
// are compiled once instead of in each of those sources, where they were a
// fifth of the compile. Build one from a kind, `VideoEffectParams{Glow{}}`;
// read one with `std::get_if<Glow>(&params)`.
class VideoEffectParams : public VideoEffectParamsVariant {
public:
    using VideoEffectParamsVariant::VideoEffectParamsVariant;
    VideoEffectParams();
    VideoEffectParams(const VideoEffectParams& other);
    VideoEffectParams(VideoEffectParams&& other) noexcept;
    VideoEffectParams& operator=(const VideoEffectParams& other);
    VideoEffectParams& operator=(VideoEffectParams&& other) noexcept;
    ~VideoEffectParams();
    friend bool operator==(const VideoEffectParams& a, const VideoEffectParams& b);
};

inline constexpr std::array<std::string_view, 36> kVideoEffectKindNames{
    "Grain", "Glow", "GaussianBlur", "Sharpen", "BrightnessContrast", "ColorBalance",
    "HueSaturation", "Mirror", "Wave", "FindEdges", "Posterize", "Crop", "Level",
    "LightingEffects", "CameraBlur", "ChannelMixer", "FourColorGradient", "ColorPass",
    "UltraKey", "Median", "Basic3D", "PosterizeTime", "BlockDissolve", "CineonConverter",
    "Timecode", "LumetriColor", "Tint", "CornerPin", "Magnify", "WarpStabilizer", "LensFlare",
    "ColorKey", "TrackMatteKey", "DropShadow", "Mosaic", "AutoReframe",
};

// The kind's name, as written under "effect_type".
std::string_view type_name(const VideoEffectParams& params);

// The kind with that exact name (no trimming, no case folding) holding the
// values of a newly added effect; nothing for any other text.
std::optional<VideoEffectParams> default_params(std::string_view kind_name);

std::string to_debug_string(const VideoEffectParams& params);

}  // namespace tavik::types

namespace tavik::json {

template <>
struct Codec<types::effect_kind::Grain>
    : Record<types::effect_kind::Grain, "variant VideoEffectParams::Grain"> {
    using K = types::effect_kind::Grain;
    static constexpr auto fields = std::tuple{
        field<"amount">(&K::amount),
    };
};

template <>
struct Codec<types::effect_kind::Glow>
    : Record<types::effect_kind::Glow, "variant VideoEffectParams::Glow"> {
    using K = types::effect_kind::Glow;
    static constexpr auto fields = std::tuple{
        field<"amount">(&K::amount),
        field<"radius">(&K::radius),
        field<"threshold">(&K::threshold),
    };
};

template <>
struct Codec<types::effect_kind::GaussianBlur>
    : Record<types::effect_kind::GaussianBlur, "variant VideoEffectParams::GaussianBlur"> {
    using K = types::effect_kind::GaussianBlur;
    static constexpr auto fields = std::tuple{
        field<"radius">(&K::radius),
    };
};

template <>
struct Codec<types::effect_kind::Sharpen>
    : Record<types::effect_kind::Sharpen, "variant VideoEffectParams::Sharpen"> {
    using K = types::effect_kind::Sharpen;
    static constexpr auto fields = std::tuple{
        field<"amount">(&K::amount),
    };
};

template <>
struct Codec<types::effect_kind::BrightnessContrast>
    : Record<types::effect_kind::BrightnessContrast, "variant VideoEffectParams::BrightnessContrast"> {
    using K = types::effect_kind::BrightnessContrast;
    static constexpr auto fields = std::tuple{
        field<"brightness">(&K::brightness),
        field<"contrast">(&K::contrast),
    };
};

template <>
struct Codec<types::effect_kind::ColorBalance>
    : Record<types::effect_kind::ColorBalance, "variant VideoEffectParams::ColorBalance"> {
    using K = types::effect_kind::ColorBalance;
    static constexpr auto fields = std::tuple{
        field<"cyan_red">(&K::cyan_red),
        field<"magenta_green">(&K::magenta_green),
        field<"yellow_blue">(&K::yellow_blue),
    };
};

template <>
struct Codec<types::effect_kind::HueSaturation>
    : Record<types::effect_kind::HueSaturation, "variant VideoEffectParams::HueSaturation"> {
    using K = types::effect_kind::HueSaturation;
    static constexpr auto fields = std::tuple{
        field<"hue">(&K::hue),
        field<"saturation">(&K::saturation),
        field<"lightness">(&K::lightness),
    };
};

template <>
struct Codec<types::effect_kind::Mirror>
    : Record<types::effect_kind::Mirror, "variant VideoEffectParams::Mirror"> {
    using K = types::effect_kind::Mirror;
    static constexpr auto fields = std::tuple{
        field<"angle">(&K::angle),
    };
};

template <>
struct Codec<types::effect_kind::Wave>
    : Record<types::effect_kind::Wave, "variant VideoEffectParams::Wave"> {
    using K = types::effect_kind::Wave;
    static constexpr auto fields = std::tuple{
        field<"amplitude">(&K::amplitude),
        field<"frequency">(&K::frequency),
    };
};

template <>
struct Codec<types::effect_kind::FindEdges>
    : Record<types::effect_kind::FindEdges, "variant VideoEffectParams::FindEdges"> {
    using K = types::effect_kind::FindEdges;
    static constexpr auto fields = std::tuple{
        field<"blend">(&K::blend),
    };
};

template <>
struct Codec<types::effect_kind::Posterize>
    : Record<types::effect_kind::Posterize, "variant VideoEffectParams::Posterize"> {
    using K = types::effect_kind::Posterize;
    static constexpr auto fields = std::tuple{
        field<"levels">(&K::levels),
    };
};

template <>
struct Codec<types::effect_kind::Crop>
    : Record<types::effect_kind::Crop, "variant VideoEffectParams::Crop"> {
    using K = types::effect_kind::Crop;
    static constexpr auto fields = std::tuple{
        field<"left">(&K::left),
        field<"top">(&K::top),
        field<"right">(&K::right),
        field<"bottom">(&K::bottom),
    };
};

template <>
struct Codec<types::effect_kind::Level>
    : Record<types::effect_kind::Level, "variant VideoEffectParams::Level"> {
    using K = types::effect_kind::Level;
    static constexpr auto fields = std::tuple{
        field<"input_black">(&K::input_black),
        field<"input_white">(&K::input_white),
        field<"gamma">(&K::gamma),
        field<"output_black">(&K::output_black),
        field<"output_white">(&K::output_white),
        field<"red_input_black">(&K::red_input_black).with_default().skip_if_absent(),
        field<"red_input_white">(&K::red_input_white).with_default().skip_if_absent(),
        field<"red_gamma">(&K::red_gamma).with_default().skip_if_absent(),
        field<"red_output_black">(&K::red_output_black).with_default().skip_if_absent(),
        field<"red_output_white">(&K::red_output_white).with_default().skip_if_absent(),
        field<"green_input_black">(&K::green_input_black).with_default().skip_if_absent(),
        field<"green_input_white">(&K::green_input_white).with_default().skip_if_absent(),
        field<"green_gamma">(&K::green_gamma).with_default().skip_if_absent(),
        field<"green_output_black">(&K::green_output_black).with_default().skip_if_absent(),
        field<"green_output_white">(&K::green_output_white).with_default().skip_if_absent(),
        field<"blue_input_black">(&K::blue_input_black).with_default().skip_if_absent(),
        field<"blue_input_white">(&K::blue_input_white).with_default().skip_if_absent(),
        field<"blue_gamma">(&K::blue_gamma).with_default().skip_if_absent(),
        field<"blue_output_black">(&K::blue_output_black).with_default().skip_if_absent(),
        field<"blue_output_white">(&K::blue_output_white).with_default().skip_if_absent(),
    };
};

template <>
struct Codec<types::effect_kind::LightingEffects>
    : Record<types::effect_kind::LightingEffects, "variant VideoEffectParams::LightingEffects"> {
    using K = types::effect_kind::LightingEffects;
    static constexpr auto fields = std::tuple{
        field<"light_type">(&K::light_type),
        field<"center_x">(&K::center_x),
        field<"center_y">(&K::center_y),
        field<"intensity">(&K::intensity),
        field<"color">(&K::color),
        field<"angle">(&K::angle),
        field<"distance">(&K::distance),
        field<"ambient_color">(&K::ambient_color),
        field<"ambient_level">(&K::ambient_level),
    };
};

template <>
struct Codec<types::effect_kind::CameraBlur>
    : Record<types::effect_kind::CameraBlur, "variant VideoEffectParams::CameraBlur"> {
    using K = types::effect_kind::CameraBlur;
    static constexpr auto fields = std::tuple{
        field<"blur_percentage">(&K::blur_percentage),
    };
};

template <>
struct Codec<types::effect_kind::ChannelMixer>
    : Record<types::effect_kind::ChannelMixer, "variant VideoEffectParams::ChannelMixer"> {
    using K = types::effect_kind::ChannelMixer;
    static constexpr auto fields = std::tuple{
        field<"red_red">(&K::red_red),
        field<"red_green">(&K::red_green),
        field<"red_blue">(&K::red_blue),
    };
};

template <>
struct Codec<types::effect_kind::FourColorGradient>
    : Record<types::effect_kind::FourColorGradient, "variant VideoEffectParams::FourColorGradient"> {
    using K = types::effect_kind::FourColorGradient;
    static constexpr auto fields = std::tuple{
        field<"point_1_x">(&K::point_1_x).with_default(),
        field<"point_1_y">(&K::point_1_y).with_default(),
        field<"color_1">(&K::color_1).with_default(),
        field<"point_2_x">(&K::point_2_x).with_default(),
        field<"point_2_y">(&K::point_2_y).with_default(),
        field<"color_2">(&K::color_2).with_default(),
        field<"point_3_x">(&K::point_3_x).with_default(),
        field<"point_3_y">(&K::point_3_y).with_default(),
        field<"color_3">(&K::color_3).with_default(),
        field<"point_4_x">(&K::point_4_x).with_default(),
        field<"point_4_y">(&K::point_4_y).with_default(),
        field<"color_4">(&K::color_4).with_default(),
        field<"blend">(&K::blend).with_default(),
        field<"jitter">(&K::jitter).with_default(),
        field<"opacity">(&K::opacity).with_default(),
        field<"blending_mode">(&K::blending_mode).with_default(),
    };
};

template <>
struct Codec<types::effect_kind::ColorPass>
    : Record<types::effect_kind::ColorPass, "variant VideoEffectParams::ColorPass"> {
    using K = types::effect_kind::ColorPass;
    static constexpr auto fields = std::tuple{
        field<"target_hue">(&K::target_hue),
        field<"tolerance">(&K::tolerance),
    };
};

template <>
struct Codec<types::effect_kind::UltraKey>
    : Record<types::effect_kind::UltraKey, "variant VideoEffectParams::UltraKey"> {
    using K = types::effect_kind::UltraKey;
    static constexpr auto fields = std::tuple{
        field<"key_color">(&K::key_color).with_default(),
        field<"output">(&K::output).with_default(),
        field<"setting">(&K::setting).with_default(),
        field<"transparency">(&K::transparency).with_default(),
        field<"highlight">(&K::highlight).with_default(),
        field<"shadow">(&K::shadow).with_default(),
        field<"tolerance">(&K::tolerance).with_default(),
        field<"pedestal">(&K::pedestal).with_default(),
        field<"choke">(&K::choke).with_default(),
        field<"soften">(&K::soften).with_default(),
        field<"contrast">(&K::contrast).with_default(),
        field<"midpoint">(&K::midpoint).with_default(),
        field<"desaturate">(&K::desaturate).with_default(),
        field<"spill_range">(&K::spill_range).with_default(),
        field<"spill">(&K::spill).with_default(),
        field<"luma">(&K::luma).with_default(),
        field<"saturation">(&K::saturation).with_default(),
        field<"hue">(&K::hue).with_default(),
        field<"luminance">(&K::luminance).with_default(),
    };
};

template <>
struct Codec<types::effect_kind::Median>
    : Record<types::effect_kind::Median, "variant VideoEffectParams::Median"> {
    using K = types::effect_kind::Median;
    static constexpr auto fields = std::tuple{
        field<"radius">(&K::radius),
    };
};

template <>
struct Codec<types::effect_kind::Basic3D>
    : Record<types::effect_kind::Basic3D, "variant VideoEffectParams::Basic3D"> {
    using K = types::effect_kind::Basic3D;
    static constexpr auto fields = std::tuple{
        field<"tilt">(&K::tilt),
        field<"swivel">(&K::swivel),
        field<"distance">(&K::distance),
        field<"specular_highlight">(&K::specular_highlight).with_default(),
    };
};

template <>
struct Codec<types::effect_kind::PosterizeTime>
    : Record<types::effect_kind::PosterizeTime, "variant VideoEffectParams::PosterizeTime"> {
    using K = types::effect_kind::PosterizeTime;
    static constexpr auto fields = std::tuple{
        field<"frame_rate">(&K::frame_rate),
    };
};

template <>
struct Codec<types::effect_kind::BlockDissolve>
    : Record<types::effect_kind::BlockDissolve, "variant VideoEffectParams::BlockDissolve"> {
    using K = types::effect_kind::BlockDissolve;
    static constexpr auto fields = std::tuple{
        field<"block_width">(&K::block_width),
        field<"block_height">(&K::block_height),
        field<"completion">(&K::completion).with_default(),
    };
};

template <>
struct Codec<types::effect_kind::CineonConverter>
    : Record<types::effect_kind::CineonConverter, "variant VideoEffectParams::CineonConverter"> {
    using K = types::effect_kind::CineonConverter;
    static constexpr auto fields = std::tuple{
        field<"conversion_type">(&K::conversion_type),
        field<"ten_bit_black_point">(&K::ten_bit_black_point).with_default(),
        field<"internal_black_point">(&K::internal_black_point).with_default(),
        field<"ten_bit_white_point">(&K::ten_bit_white_point).with_default(),
        field<"internal_white_point">(&K::internal_white_point).with_default(),
        field<"gamma">(&K::gamma).with_default(),
        field<"highlight_rolloff">(&K::highlight_rolloff).with_default(),
    };
};

template <>
struct Codec<types::effect_kind::Timecode>
    : Record<types::effect_kind::Timecode, "variant VideoEffectParams::Timecode"> {
    using K = types::effect_kind::Timecode;
    static constexpr auto fields = std::tuple{
        field<"format">(&K::format),
        field<"position">(&K::position),
    };
};

template <>
struct Codec<types::effect_kind::LumetriColor>
    : Record<types::effect_kind::LumetriColor, "variant VideoEffectParams::LumetriColor"> {
    using K = types::effect_kind::LumetriColor;
    static constexpr auto fields = std::tuple{
        field<"temperature">(&K::temperature),
        field<"tint">(&K::tint),
        field<"exposure">(&K::exposure),
        field<"contrast">(&K::contrast),
        field<"saturation">(&K::saturation),
    };
};

template <>
struct Codec<types::effect_kind::Tint>
    : Record<types::effect_kind::Tint, "variant VideoEffectParams::Tint"> {
    using K = types::effect_kind::Tint;
    static constexpr auto fields = std::tuple{
        field<"map_black">(&K::map_black),
        field<"map_white">(&K::map_white),
        field<"amount">(&K::amount),
    };
};

template <>
struct Codec<types::effect_kind::CornerPin>
    : Record<types::effect_kind::CornerPin, "variant VideoEffectParams::CornerPin"> {
    using K = types::effect_kind::CornerPin;
    static constexpr auto fields = std::tuple{
        field<"edge_repeat">(&K::edge_repeat).with_default(),
        field<"upper_left_x">(&K::upper_left_x),
        field<"upper_left_y">(&K::upper_left_y),
        field<"upper_right_x">(&K::upper_right_x),
        field<"upper_right_y">(&K::upper_right_y),
        field<"lower_left_x">(&K::lower_left_x),
        field<"lower_left_y">(&K::lower_left_y),
        field<"lower_right_x">(&K::lower_right_x),
        field<"lower_right_y">(&K::lower_right_y),
    };
};

template <>
struct Codec<types::effect_kind::Magnify>
    : Record<types::effect_kind::Magnify, "variant VideoEffectParams::Magnify"> {
    using K = types::effect_kind::Magnify;
    static constexpr auto fields = std::tuple{
        field<"center_x">(&K::center_x),
        field<"center_y">(&K::center_y),
        field<"magnification">(&K::magnification),
        field<"shape">(&K::shape),
        field<"size">(&K::size),
        field<"feather">(&K::feather),
    };
};

template <>
struct Codec<types::effect_kind::WarpStabilizer>
    : Record<types::effect_kind::WarpStabilizer, "variant VideoEffectParams::WarpStabilizer"> {
    using K = types::effect_kind::WarpStabilizer;
    static constexpr auto fields = std::tuple{
        field<"smoothness">(&K::smoothness),
        field<"method">(&K::method),
    };
};

template <>
struct Codec<types::effect_kind::LensFlare>
    : Record<types::effect_kind::LensFlare, "variant VideoEffectParams::LensFlare"> {
    using K = types::effect_kind::LensFlare;
    static constexpr auto fields = std::tuple{
        field<"center_x">(&K::center_x),
        field<"center_y">(&K::center_y),
        field<"brightness">(&K::brightness),
        field<"lens_type">(&K::lens_type),
    };
};

template <>
struct Codec<types::effect_kind::ColorKey>
    : Record<types::effect_kind::ColorKey, "variant VideoEffectParams::ColorKey"> {
    using K = types::effect_kind::ColorKey;
    static constexpr auto fields = std::tuple{
        field<"key_color">(&K::key_color),
        field<"tolerance">(&K::tolerance),
        field<"edge_thin">(&K::edge_thin).with_default(),
        field<"edge_feather">(&K::edge_feather).with_default(),
    };
};

template <>
struct Codec<types::effect_kind::TrackMatteKey>
    : Record<types::effect_kind::TrackMatteKey, "variant VideoEffectParams::TrackMatteKey"> {
    using K = types::effect_kind::TrackMatteKey;
    static constexpr auto fields = std::tuple{
        field<"matte">(&K::matte),
        field<"composite">(&K::composite),
        field<"reverse">(&K::reverse).with_default(),
    };
};

template <>
struct Codec<types::effect_kind::DropShadow>
    : Record<types::effect_kind::DropShadow, "variant VideoEffectParams::DropShadow"> {
    using K = types::effect_kind::DropShadow;
    static constexpr auto fields = std::tuple{
        field<"direction">(&K::direction),
        field<"distance">(&K::distance),
        field<"softness">(&K::softness),
        field<"opacity">(&K::opacity),
        field<"color">(&K::color),
        field<"shadow_only">(&K::shadow_only).with_default(),
    };
};

template <>
struct Codec<types::effect_kind::Mosaic>
    : Record<types::effect_kind::Mosaic, "variant VideoEffectParams::Mosaic"> {
    using K = types::effect_kind::Mosaic;
    static constexpr auto fields = std::tuple{
        field<"horizontal_blocks">(&K::horizontal_blocks),
        field<"vertical_blocks">(&K::vertical_blocks),
        field<"sharp_colors">(&K::sharp_colors).with_default(),
    };
};

template <>
struct Codec<types::effect_kind::AutoReframe>
    : Record<types::effect_kind::AutoReframe, "variant VideoEffectParams::AutoReframe"> {
    using K = types::effect_kind::AutoReframe;
    static constexpr auto fields = std::tuple{
        field<"motion_tracking">(&K::motion_tracking),
        field<"position_x">(&K::position_x),
        field<"position_y">(&K::position_y),
    };
};
// {"effect_type":"<Kind>", <fields>}, the tag anywhere on reading; or
// ["<Kind>", <fields>…]. Buffered content may name the kind by its index.
template <>
struct Codec<types::VideoEffectParams>
    : TaggedEnum<types::VideoEffectParams, "VideoEffectParams", "effect_type"> {
    static constexpr auto tags = types::kVideoEffectKindNames;
};

}  // namespace tavik::json

// Compiled once, in video_effect_kinds.cpp.
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Grain);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Glow);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::GaussianBlur);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Sharpen);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::BrightnessContrast);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::ColorBalance);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::HueSaturation);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Mirror);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Wave);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::FindEdges);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Posterize);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Crop);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Level);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::LightingEffects);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::CameraBlur);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::ChannelMixer);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::FourColorGradient);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::ColorPass);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::UltraKey);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Median);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Basic3D);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::PosterizeTime);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::BlockDissolve);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::CineonConverter);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Timecode);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::LumetriColor);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Tint);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::CornerPin);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Magnify);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::WarpStabilizer);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::LensFlare);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::ColorKey);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::TrackMatteKey);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::DropShadow);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::Mosaic);
TAVIK_JSON_EXTERN(tavik::types::effect_kind::AutoReframe);
TAVIK_JSON_EXTERN(tavik::types::VideoEffectParams);
