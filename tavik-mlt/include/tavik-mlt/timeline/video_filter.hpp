#pragma once
// One video effect of a clip in the render contract: a closed set of 41
// kinds, each with its parameters in render-ready form. An animated
// parameter is one `Animated<T>` member, its static value and its optional
// curve together; the curve's frames count from the start of the range the
// filter covers. The variant index of each kind is its number (Ranged 0 …
// Mosaic 40).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "tavik-mlt/timeline/animated.hpp"
#include "tavik-mlt/timeline/automation.hpp"
#include "tavik-mlt/timeline/boxed.hpp"
#include "tavik-mlt/timeline/transform.hpp"
#include "tavik-mlt/timeline/warp_stabilizer.hpp"

namespace tavik::mlt::timeline {

struct TimelineSpec;
struct VideoFilterSpec;

struct RgbColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

// Per-channel overrides of the Levels master values; an absent value uses
// the master value.
struct LevelsChannelOverride {
    std::optional<double> input_black;
    std::optional<double> input_white;
    std::optional<double> gamma;
    std::optional<double> output_black;
    std::optional<double> output_white;

    bool is_empty() const {
        return !input_black && !input_white && !gamma && !output_black && !output_white;
    }

    friend bool operator==(const LevelsChannelOverride&, const LevelsChannelOverride&) = default;
};

// Input range mapped onto the output range for one channel.
struct PrimariesLevels {
    double in_min = 0.0;
    double in_max = 1.0;
    double out_min = 0.0;
    double out_max = 1.0;

    friend bool operator==(const PrimariesLevels&, const PrimariesLevels&) = default;
};

namespace primaries_gamma {
struct Neutral {
    friend bool operator==(const Neutral&, const Neutral&) = default;
};
struct Uniform {
    double value = 1.0;
    friend bool operator==(const Uniform&, const Uniform&) = default;
};
struct PerChannel {
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;
    friend bool operator==(const PerChannel&, const PerChannel&) = default;
};
}  // namespace primaries_gamma

// The variant index is the `gamma_mode` property: 0 neutral, 1 uniform,
// 2 per channel.
using PrimariesGamma =
    std::variant<primaries_gamma::Neutral, primaries_gamma::Uniform, primaries_gamma::PerChannel>;

struct FourColorGradientPointSpec {
    Animated<double> x{0.0};
    Animated<double> y{0.0};
    // The colour's bytes are the static values of the three channels these
    // curves animate: the colour is read as one "#RRGGBB", its channels are
    // keyed apart.
    RgbColor color;
    OptionalCurve red_automation;
    OptionalCurve green_automation;
    OptionalCurve blue_automation;

    friend bool operator==(const FourColorGradientPointSpec&,
                           const FourColorGradientPointSpec&) = default;
};

struct UltraKeyControl {
    double value = 0.0;
    OptionalCurve automation;

    friend bool operator==(const UltraKeyControl&, const UltraKeyControl&) = default;
};

struct UltraKeySpec {
    std::uint32_t output = 0;
    std::uint32_t setting = 0;
    RgbColor key;
    UltraKeyControl transparency;
    UltraKeyControl highlight;
    UltraKeyControl shadow;
    UltraKeyControl tolerance;
    UltraKeyControl pedestal;
    UltraKeyControl choke;
    UltraKeyControl soften;
    UltraKeyControl contrast;
    UltraKeyControl midpoint;
    UltraKeyControl desaturate;
    UltraKeyControl spill_range;
    UltraKeyControl spill;
    UltraKeyControl luma;
    UltraKeyControl saturation;
    UltraKeyControl hue;
    UltraKeyControl luminance;

    friend bool operator==(const UltraKeySpec&, const UltraKeySpec&) = default;
};

namespace track_matte_source {
// The matte track by its index among the sequence's tracks, as the sequence
// compiler first emits it; it must be resolved before validation.
struct Track {
    std::uint32_t track_index = 0;
    friend bool operator==(const Track&, const Track&) = default;
};
// The matte track resolved into a timeline of its own.
struct Timeline {
    Boxed<TimelineSpec> timeline;
    friend bool operator==(const Timeline&, const Timeline&) = default;
};
}  // namespace track_matte_source

using TrackMatteSource = std::variant<track_matte_source::Track, track_matte_source::Timeline>;

// Mask that limits the first `graded_filter_count` video filters of a clip
// to a region.
struct ColorMaskSpec {
    std::uint32_t reference_width = 0;
    std::uint32_t reference_height = 0;
    std::vector<VideoMaskFrameSpec> frames;
    std::uint64_t graded_filter_count = 0;

    friend bool operator==(const ColorMaskSpec&, const ColorMaskSpec&) = default;
};

namespace video_filter {

// Narrows the inner filter to frames start..start+duration of the enclosing
// range; the inner filter's frames count from `start`.
struct Ranged {
    std::uint32_t start = 0;
    std::uint32_t duration = 0;
    Boxed<VideoFilterSpec> filter;
    friend bool operator==(const Ranged&, const Ranged&) = default;
};

struct InputLut1d {
    std::filesystem::path path;
    friend bool operator==(const InputLut1d& a, const InputLut1d& b);
};

struct InputLut3d {
    std::filesystem::path path;
    friend bool operator==(const InputLut3d& a, const InputLut3d& b);
};

// Each table has 256 entries in 0..=1; entry i is the output for input i/255.
struct RgbCurves {
    std::vector<double> master;
    std::vector<double> red;
    std::vector<double> green;
    std::vector<double> blue;
    friend bool operator==(const RgbCurves&, const RgbCurves&) = default;
};

// Each table has 256 entries in 0..=1; 0.5 is neutral.
struct HueSaturationCurves {
    std::vector<double> hue_vs_sat;
    std::vector<double> hue_vs_hue;
    std::vector<double> hue_vs_luma;
    std::vector<double> luma_vs_sat;
    std::vector<double> sat_vs_sat;
    friend bool operator==(const HueSaturationCurves&, const HueSaturationCurves&) = default;
};

struct BasicColor {
    Animated<double> brightness{0.0};
    Animated<double> contrast{1.0};
    Animated<double> saturation{1.0};
    Animated<double> temperature{0.0};
    Animated<double> tint{0.0};
    Animated<double> exposure{0.0};
    friend bool operator==(const BasicColor&, const BasicColor&) = default;
};

struct Tone {
    Animated<double> highlights{0.0};
    Animated<double> shadows{0.0};
    Animated<double> whites{0.0};
    Animated<double> blacks{0.0};
    friend bool operator==(const Tone&, const Tone&) = default;
};

struct CreativeAdjustments {
    Animated<double> faded_film{0.0};
    Animated<double> sharpen{0.0};
    Animated<double> vibrance{0.0};
    Animated<double> saturation{1.0};
    Animated<double> shadow_hue{0.0};
    Animated<double> shadow_saturation{0.0};
    Animated<double> highlight_hue{0.0};
    Animated<double> highlight_saturation{0.0};
    friend bool operator==(const CreativeAdjustments&, const CreativeAdjustments&) = default;
};

struct ColorWheels {
    double shadow_hue = 0.0;
    double midtone_hue = 0.0;
    double highlight_hue = 0.0;
    double shadow_saturation = 0.0;
    double midtone_saturation = 0.0;
    double highlight_saturation = 0.0;
    double shadow_brightness = 0.0;
    double midtone_brightness = 0.0;
    double highlight_brightness = 0.0;
    friend bool operator==(const ColorWheels&, const ColorWheels&) = default;
};

struct Primaries {
    std::array<PrimariesLevels, 3> levels;  // red, green, blue
    PrimariesGamma gamma;
    std::array<double, 3> offsets{};  // red, green, blue
    friend bool operator==(const Primaries&, const Primaries&) = default;
};

struct HslSecondary {
    double hue_center = 0.0;
    double hue_range = 0.0;
    double hue_feather = 0.0;
    double saturation_center = 0.0;
    double saturation_range = 0.0;
    double saturation_feather = 0.0;
    double lightness_center = 0.0;
    double lightness_range = 0.0;
    double lightness_feather = 0.0;
    double denoise = 0.0;
    double blur = 0.0;
    double hue_shift = 0.0;
    double saturation_adjustment = 0.0;
    double lightness_adjustment = 0.0;
    friend bool operator==(const HslSecondary&, const HslSecondary&) = default;
};

struct Vignette {
    Animated<double> amount{0.0};
    Animated<double> midpoint{0.5};
    Animated<double> roundness{0.0};
    Animated<double> feather{0.0};
    friend bool operator==(const Vignette&, const Vignette&) = default;
};

struct Tint {
    Animated<double> amount{0.0};
    RgbColor black;
    RgbColor white;
    friend bool operator==(const Tint&, const Tint&) = default;
};

// The contributions of red, green and blue to the red output.
struct ChannelMixer {
    Animated<double> red_red{100.0};
    Animated<double> red_green{0.0};
    Animated<double> red_blue{0.0};
    friend bool operator==(const ChannelMixer&, const ChannelMixer&) = default;
};

struct CineonConverter {
    std::uint32_t conversion_type = 0;
    Animated<double> ten_bit_black_point{95.0};
    Animated<double> internal_black_point{0.0};
    Animated<double> ten_bit_white_point{685.0};
    Animated<double> internal_white_point{1.0};
    Animated<double> gamma{1.7};
    Animated<double> highlight_rolloff{0.0};
    friend bool operator==(const CineonConverter&, const CineonConverter&) = default;
};

struct Timecode {
    std::uint32_t format = 0;
    std::uint32_t position = 0;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 0;
    std::uint32_t frame_offset = 0;
    friend bool operator==(const Timecode&, const Timecode&) = default;
};

struct LensFlare {
    Animated<double> center_x{0.5};
    Animated<double> center_y{0.5};
    Animated<double> brightness{100.0};
    std::uint32_t lens_type = 0;
    friend bool operator==(const LensFlare&, const LensFlare&) = default;
};

struct FourColorGradient {
    std::array<FourColorGradientPointSpec, 4> points;
    Animated<double> blend{0.0};
    Animated<double> jitter{0.0};
    Animated<double> opacity{100.0};
    std::uint32_t blending_mode = 0;
    friend bool operator==(const FourColorGradient&, const FourColorGradient&) = default;
};

struct UltraKey {
    UltraKeySpec spec;
    friend bool operator==(const UltraKey&, const UltraKey&) = default;
};

struct WarpStabilizer {
    WarpStabilizerTable table;
    friend bool operator==(const WarpStabilizer&, const WarpStabilizer&) = default;
};

struct FilmGrain {
    double amount = 0.0;
    friend bool operator==(const FilmGrain&, const FilmGrain&) = default;
};

struct Glow {
    double amount = 0.0;
    double radius = 0.0;
    double threshold = 0.0;
    friend bool operator==(const Glow&, const Glow&) = default;
};

struct GaussianBlur {
    Animated<double> sigma{0.0};
    friend bool operator==(const GaussianBlur&, const GaussianBlur&) = default;
};

struct Sharpen {
    Animated<double> amount{0.0};
    friend bool operator==(const Sharpen&, const Sharpen&) = default;
};

struct Median {
    std::uint32_t radius = 1;
    friend bool operator==(const Median&, const Median&) = default;
};

struct ColorKey {
    Animated<double> tolerance{0.0};
    Animated<double> edge_thin{0.0};
    Animated<double> edge_feather{0.0};
    RgbColor key;
    friend bool operator==(const ColorKey&, const ColorKey&) = default;
};

struct LightingEffects {
    Animated<double> center_x{0.5};
    Animated<double> center_y{0.5};
    Animated<double> intensity{0.0};
    Animated<double> angle{0.0};
    Animated<double> distance{0.0};
    Animated<double> ambient_level{0.0};
    std::uint32_t light_type = 0;
    RgbColor color;
    RgbColor ambient;
    friend bool operator==(const LightingEffects&, const LightingEffects&) = default;
};

struct DropShadow {
    Animated<double> direction{0.0};
    Animated<double> distance{0.0};
    Animated<double> softness{0.0};
    Animated<double> opacity{0.0};
    bool shadow_only = false;
    RgbColor color;
    friend bool operator==(const DropShadow&, const DropShadow&) = default;
};

struct Magnify {
    Animated<double> center_x{0.5};
    Animated<double> center_y{0.5};
    Animated<double> magnification{1.0};
    Animated<double> size{1.0};
    Animated<double> feather{0.0};
    std::uint8_t shape = 0;
    friend bool operator==(const Magnify&, const Magnify&) = default;
};

struct Mirror {
    Animated<double> angle{0.0};
    friend bool operator==(const Mirror&, const Mirror&) = default;
};

struct Wave {
    Animated<double> amplitude{0.0};
    Animated<double> frequency{1.0};
    friend bool operator==(const Wave&, const Wave&) = default;
};

struct CornerPin {
    Animated<double> upper_left_x{0.0};
    Animated<double> upper_left_y{0.0};
    Animated<double> upper_right_x{1.0};
    Animated<double> upper_right_y{0.0};
    Animated<double> lower_left_x{0.0};
    Animated<double> lower_left_y{1.0};
    Animated<double> lower_right_x{1.0};
    Animated<double> lower_right_y{1.0};
    bool edge_repeat = false;
    friend bool operator==(const CornerPin&, const CornerPin&) = default;
};

struct Basic3d {
    Animated<double> tilt{0.0};
    Animated<double> swivel{0.0};
    Animated<double> distance{0.0};
    bool specular_highlight = false;
    friend bool operator==(const Basic3d&, const Basic3d&) = default;
};

struct TrackMatteKey {
    TrackMatteSource source;
    // The frame of the matte timeline that lines up with `clock_origin` on
    // the clock the filter's range is placed on.
    std::uint32_t timeline_offset = 0;
    std::uint32_t clock_origin = 0;
    // 0 the matte's alpha, 1 its Rec. 709 luma times its alpha.
    std::uint8_t mode = 0;
    bool reverse = false;
    friend bool operator==(const TrackMatteKey&, const TrackMatteKey&) = default;
};

struct ColorPass {
    double target_hue = 0.0;
    double tolerance = 0.0;
    friend bool operator==(const ColorPass&, const ColorPass&) = default;
};

struct FindEdges {
    double blend = 0.0;
    friend bool operator==(const FindEdges&, const FindEdges&) = default;
};

struct Posterize {
    std::uint32_t levels = 2;
    friend bool operator==(const Posterize&, const Posterize&) = default;
};

// Never attached as a filter: the clip producer turns it into a chain link.
struct PosterizeTime {
    double frame_rate = 1.0;
    friend bool operator==(const PosterizeTime&, const PosterizeTime&) = default;
};

struct BlockDissolve {
    Animated<std::uint32_t> block_width{1};
    Animated<std::uint32_t> block_height{1};
    Animated<double> completion{0.0};
    friend bool operator==(const BlockDissolve&, const BlockDissolve&) = default;
};

struct Levels {
    Animated<double> input_black{0.0};
    Animated<double> input_white{255.0};
    Animated<double> gamma{1.0};
    Animated<double> output_black{0.0};
    Animated<double> output_white{255.0};
    std::array<LevelsChannelOverride, 3> channels;  // red, green, blue
    friend bool operator==(const Levels&, const Levels&) = default;
};

struct Mosaic {
    Animated<std::uint32_t> horizontal_blocks{1};
    Animated<std::uint32_t> vertical_blocks{1};
    bool sharp_colors = false;
    friend bool operator==(const Mosaic&, const Mosaic&) = default;
};

}  // namespace video_filter

struct VideoFilterSpec {
    using Kind = std::variant<
        video_filter::Ranged, video_filter::InputLut1d, video_filter::InputLut3d,
        video_filter::RgbCurves, video_filter::HueSaturationCurves, video_filter::BasicColor,
        video_filter::Tone, video_filter::CreativeAdjustments, video_filter::ColorWheels,
        video_filter::Primaries, video_filter::HslSecondary, video_filter::Vignette,
        video_filter::Tint, video_filter::ChannelMixer, video_filter::CineonConverter,
        video_filter::Timecode, video_filter::LensFlare, video_filter::FourColorGradient,
        video_filter::UltraKey, video_filter::WarpStabilizer, video_filter::FilmGrain,
        video_filter::Glow, video_filter::GaussianBlur, video_filter::Sharpen,
        video_filter::Median, video_filter::ColorKey, video_filter::LightingEffects,
        video_filter::DropShadow, video_filter::Magnify, video_filter::Mirror,
        video_filter::Wave, video_filter::CornerPin, video_filter::Basic3d,
        video_filter::TrackMatteKey, video_filter::ColorPass, video_filter::FindEdges,
        video_filter::Posterize, video_filter::PosterizeTime, video_filter::BlockDissolve,
        video_filter::Levels, video_filter::Mosaic>;

    Kind kind;

    template <class K>
        requires(!std::is_same_v<std::remove_cvref_t<K>, VideoFilterSpec> &&
                 std::is_constructible_v<Kind, K &&>)
    VideoFilterSpec(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT: implicit by design

    // Copying, moving, destroying and comparing visit all 41 kinds; defined
    // once (video_filter.cpp), they are not compiled again in every source
    // that passes a filter stack around.
    VideoFilterSpec(const VideoFilterSpec& other);
    VideoFilterSpec(VideoFilterSpec&& other) noexcept;
    VideoFilterSpec& operator=(const VideoFilterSpec& other);
    VideoFilterSpec& operator=(VideoFilterSpec&& other) noexcept;
    ~VideoFilterSpec();

    template <class K> const K* as() const { return std::get_if<K>(&kind); }
    template <class K> bool is() const { return std::holds_alternative<K>(kind); }

    friend bool operator==(const VideoFilterSpec& a, const VideoFilterSpec& b);
};

// Posterize Time, directly or as the inner filter of a range: never a
// filter, always a chain link of the clip's producer.
inline bool is_posterize_time(const VideoFilterSpec& filter) {
    if (filter.is<video_filter::PosterizeTime>()) return true;
    const auto* ranged = filter.as<video_filter::Ranged>();
    return ranged != nullptr && ranged->filter->is<video_filter::PosterizeTime>();
}

}  // namespace tavik::mlt::timeline
