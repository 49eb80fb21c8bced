#pragma once
// Colour vocabulary of media, sequences and projects: plain values with
// their JSON codecs. Nothing here checks whether a value is supported; the
// code that renders with a value decides that.
//
// No key of these records is required: a missing key takes its default,
// while `null` is refused for every field that is not optional. The compact
// text of MediaColorMetadata feeds proxy identities, so writing is
// deterministic and never fails (a non-finite light level is written as
// null).

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "utils/json/json.hpp"

namespace tavik::types {

// The id of a named colour space. Any text is an id, compared exactly.
class ColorSpaceId {
public:
    ColorSpaceId() = default;
    explicit ColorSpaceId(std::string id) : id_(std::move(id)) {}

    static ColorSpaceId sdr_rec709() { return ColorSpaceId(); }

    const std::string& text() const { return id_; }
    std::string& text() { return id_; }

    friend bool operator==(const ColorSpaceId&, const ColorSpaceId&) = default;

private:
    std::string id_ = "rec709";
};

// ColorSpaceId("rec709"), for logs.
std::ostream& operator<<(std::ostream& os, const ColorSpaceId& id);

enum class ColorPrimaries : std::uint8_t { Bt709, Bt601_525, Bt601_625, Bt2020, DciP3, DisplayP3, Unknown };
enum class ColorTransfer : std::uint8_t { Bt1886, Srgb, Linear, Gamma22, Gamma28, Pq, Hlg, Unknown };
enum class ColorRange : std::uint8_t { Limited, Full, Unknown };

// Static HDR light levels in nits. All absent is a value of its own,
// distinct from no HdrMetadata at all.
struct HdrMetadata {
    std::optional<double> mastering_max_luminance_nits;
    std::optional<double> mastering_min_luminance_nits;
    std::optional<double> max_cll_nits;
    std::optional<double> max_fall_nits;

    // Numbers compare as numbers: NaN differs from itself, 0 equals -0.
    friend bool operator==(const HdrMetadata&, const HdrMetadata&) = default;
};

struct ColorSpace {
    ColorPrimaries primaries = ColorPrimaries::Bt709;
    ColorTransfer transfer = ColorTransfer::Bt1886;
    ColorRange range = ColorRange::Limited;
    std::optional<HdrMetadata> hdr;

    friend bool operator==(const ColorSpace&, const ColorSpace&) = default;
};

// What probing found and how the user wants the file read; the latter wins.
struct MediaColorMetadata {
    std::optional<ColorSpace> source;
    std::optional<ColorSpace> interpretation;

    friend bool operator==(const MediaColorMetadata&, const MediaColorMetadata&) = default;
};

// The space a sequence combines its pictures in. Tagged by `kind`.
struct SdrRec709Display {
    friend bool operator==(const SdrRec709Display&, const SdrRec709Display&) = default;
};
struct SdrRec709Linear {
    friend bool operator==(const SdrRec709Linear&, const SdrRec709Linear&) = default;
};
struct CustomWorkingSpace {
    ColorSpaceId id;
    friend bool operator==(const CustomWorkingSpace&, const CustomWorkingSpace&) = default;
};
using WorkingSpaceMode = std::variant<SdrRec709Display, SdrRec709Linear, CustomWorkingSpace>;

std::ostream& operator<<(std::ostream& os, const WorkingSpaceMode& mode);

enum class ToneMapOp : std::uint8_t { None, Bt2390, Spline, Hable, Reinhard };

std::ostream& operator<<(std::ostream& os, ToneMapOp op);

struct SequenceColorSettings {
    WorkingSpaceMode working_space = SdrRec709Display{};
    ColorSpaceId display;
    // An empty text is a present view.
    std::optional<std::string> view;
    ToneMapOp tone_map = ToneMapOp::Spline;

    friend bool operator==(const SequenceColorSettings&, const SequenceColorSettings&) = default;
};

std::ostream& operator<<(std::ostream& os, const SequenceColorSettings& settings);

struct ColorRoles {
    ColorSpaceId default_role;
    ColorSpaceId scene_linear;
    ColorSpaceId color_timing;
    ColorSpaceId data;
    ColorSpaceId interchange_scene;

    friend bool operator==(const ColorRoles&, const ColorRoles&) = default;
};

std::ostream& operator<<(std::ostream& os, const ColorRoles& roles);

struct ProjectColorSettings {
    WorkingSpaceMode default_working_space = SdrRec709Display{};
    ColorSpaceId default_display;
    std::optional<ColorRoles> roles;
    std::optional<std::string> ocio_config_path;

    // The configuration paths compare by components (same_path_components).
    friend bool operator==(const ProjectColorSettings& a, const ProjectColorSettings& b);
};

std::ostream& operator<<(std::ostream& os, const ProjectColorSettings& settings);


// The sidecar maps, keyed by media or sequence id text; a repeated key keeps
// the later value.
using MediaColorMap = std::map<std::string, MediaColorMetadata>;
using SequenceColorMap = std::map<std::string, SequenceColorSettings>;

}  // namespace tavik::types

// ---- JSON codecs ----------------------------------------------------------------

template <>
struct tavik::json::Codec<tavik::types::ColorSpaceId> {
    template <class R>
    static bool read(R& r, tavik::types::ColorSpaceId& out) {
        return r.read_string(out.text());
    }
    template <class W>
    static bool write(W& w, const tavik::types::ColorSpaceId& v) {
        return w.string(v.text());
    }
};

template <>
struct tavik::json::Codec<tavik::types::ColorPrimaries>
    : tavik::json::Enum<tavik::types::ColorPrimaries, "ColorPrimaries"> {
    using P = tavik::types::ColorPrimaries;
    static constexpr auto variants = names<P>({{P::Bt709, "bt709"},
                                               {P::Bt601_525, "bt601-525"},
                                               {P::Bt601_625, "bt601-625"},
                                               {P::Bt2020, "bt2020"},
                                               {P::DciP3, "dci-p3"},
                                               {P::DisplayP3, "display-p3"},
                                               {P::Unknown, "unknown"}});
};

template <>
struct tavik::json::Codec<tavik::types::ColorTransfer>
    : tavik::json::Enum<tavik::types::ColorTransfer, "ColorTransfer"> {
    using T = tavik::types::ColorTransfer;
    static constexpr auto variants = names<T>({{T::Bt1886, "bt1886"},
                                               {T::Srgb, "srgb"},
                                               {T::Linear, "linear"},
                                               {T::Gamma22, "gamma22"},
                                               {T::Gamma28, "gamma28"},
                                               {T::Pq, "pq"},
                                               {T::Hlg, "hlg"},
                                               {T::Unknown, "unknown"}});
};

template <>
struct tavik::json::Codec<tavik::types::ColorRange>
    : tavik::json::Enum<tavik::types::ColorRange, "ColorRange"> {
    using G = tavik::types::ColorRange;
    static constexpr auto variants =
        names<G>({{G::Limited, "limited"}, {G::Full, "full"}, {G::Unknown, "unknown"}});
};

// Light levels: a non-finite level is written as null (and so reads back as
// absent) rather than failing, because this record's writers cannot fail.
template <>
struct tavik::json::Codec<tavik::types::HdrMetadata>
    : tavik::json::Record<tavik::types::HdrMetadata, "HdrMetadata"> {
    using H = tavik::types::HdrMetadata;
    static constexpr auto fields = std::tuple{
        field<"mastering_max_luminance_nits">(&H::mastering_max_luminance_nits).skip_if_absent().with_default(),
        field<"mastering_min_luminance_nits">(&H::mastering_min_luminance_nits).skip_if_absent().with_default(),
        field<"max_cll_nits">(&H::max_cll_nits).skip_if_absent().with_default(),
        field<"max_fall_nits">(&H::max_fall_nits).skip_if_absent().with_default(),
    };

    template <class W>
    static bool write(W& w, const H& v) {
        w.begin_object();
        if (!write_fields(w, v)) return false;
        w.end_object();
        return true;
    }
    template <class W>
    static bool write_fields(W& w, const H& v) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (write_level(w, std::get<I>(fields).key, v.*(std::get<I>(fields).member)) &&
                    ...);
        }(std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
    }

private:
    template <class W>
    static bool write_level(W& w, std::string_view key, const std::optional<double>& level) {
        if (!level) return true;
        w.key(key);
        return std::isfinite(*level) ? w.f64(*level) : w.null();
    }
};

template <>
struct tavik::json::Codec<tavik::types::ColorSpace>
    : tavik::json::Record<tavik::types::ColorSpace, "ColorSpace"> {
    using S = tavik::types::ColorSpace;
    static constexpr auto fields = std::tuple{
        field<"primaries">(&S::primaries).with_default(),
        field<"transfer">(&S::transfer).with_default(),
        field<"range">(&S::range).with_default(),
        field<"hdr">(&S::hdr).skip_if_absent().with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::types::MediaColorMetadata>
    : tavik::json::Record<tavik::types::MediaColorMetadata, "MediaColorMetadata"> {
    using M = tavik::types::MediaColorMetadata;
    static constexpr auto fields = std::tuple{
        field<"source">(&M::source).skip_if_absent().with_default(),
        field<"interpretation">(&M::interpretation).skip_if_absent().with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::types::SdrRec709Display>
    : tavik::json::Record<tavik::types::SdrRec709Display,
                          "variant WorkingSpaceMode::SdrRec709Display"> {
    static constexpr auto fields = std::tuple{};
};

template <>
struct tavik::json::Codec<tavik::types::SdrRec709Linear>
    : tavik::json::Record<tavik::types::SdrRec709Linear,
                          "variant WorkingSpaceMode::SdrRec709Linear"> {
    static constexpr auto fields = std::tuple{};
};

template <>
struct tavik::json::Codec<tavik::types::CustomWorkingSpace>
    : tavik::json::Record<tavik::types::CustomWorkingSpace, "variant WorkingSpaceMode::Custom"> {
    static constexpr auto fields = std::tuple{field<"id">(&tavik::types::CustomWorkingSpace::id)};
};

// Tagged by `kind` wherever it stands; buffered content (inside another
// tagged record) may also give the variant's index.
template <>
struct tavik::json::Codec<tavik::types::WorkingSpaceMode>
    : tavik::json::TaggedEnum<tavik::types::WorkingSpaceMode, "WorkingSpaceMode", "kind"> {
    static constexpr auto tags =
        std::array<std::string_view, 3>{"sdr-rec709-display", "sdr-rec709-linear", "custom"};
};

template <>
struct tavik::json::Codec<tavik::types::ToneMapOp>
    : tavik::json::Enum<tavik::types::ToneMapOp, "ToneMapOp"> {
    using T = tavik::types::ToneMapOp;
    static constexpr auto variants = names<T>({{T::None, "none"},
                                               {T::Bt2390, "bt2390"},
                                               {T::Spline, "spline"},
                                               {T::Hable, "hable"},
                                               {T::Reinhard, "reinhard"}});
};

template <>
struct tavik::json::Codec<tavik::types::SequenceColorSettings>
    : tavik::json::Record<tavik::types::SequenceColorSettings, "SequenceColorSettings"> {
    using S = tavik::types::SequenceColorSettings;
    static constexpr auto fields = std::tuple{
        field<"working_space">(&S::working_space).with_default(),
        field<"display">(&S::display).with_default(),
        field<"view">(&S::view).skip_if_absent().with_default(),
        field<"tone_map">(&S::tone_map).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::types::ColorRoles>
    : tavik::json::Record<tavik::types::ColorRoles, "ColorRoles"> {
    using C = tavik::types::ColorRoles;
    static constexpr auto fields = std::tuple{
        field<"default">(&C::default_role).with_default(),
        field<"scene_linear">(&C::scene_linear).with_default(),
        field<"color_timing">(&C::color_timing).with_default(),
        field<"data">(&C::data).with_default(),
        field<"interchange_scene">(&C::interchange_scene).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::types::ProjectColorSettings>
    : tavik::json::Record<tavik::types::ProjectColorSettings, "ProjectColorSettings"> {
    using P = tavik::types::ProjectColorSettings;
    static constexpr auto fields = std::tuple{
        field<"default_working_space">(&P::default_working_space).with_default(),
        field<"default_display">(&P::default_display).with_default(),
        field<"roles">(&P::roles).skip_if_absent().with_default(),
        field<"ocio_config_path">(&P::ocio_config_path).skip_if_absent().with_default(),
    };
};

// Compiled once, in color_pipeline.cpp.
TAVIK_JSON_EXTERN(tavik::types::HdrMetadata);
TAVIK_JSON_EXTERN(tavik::types::ColorSpace);
TAVIK_JSON_EXTERN(tavik::types::MediaColorMetadata);
TAVIK_JSON_EXTERN(tavik::types::SdrRec709Display);
TAVIK_JSON_EXTERN(tavik::types::SdrRec709Linear);
TAVIK_JSON_EXTERN(tavik::types::CustomWorkingSpace);
TAVIK_JSON_EXTERN(tavik::types::WorkingSpaceMode);
TAVIK_JSON_EXTERN(tavik::types::SequenceColorSettings);
TAVIK_JSON_EXTERN(tavik::types::ColorRoles);
TAVIK_JSON_EXTERN(tavik::types::ProjectColorSettings);
