#pragma once
// The fixed sequence formats a new sequence can start from. The table is
// compiled in; a sequence made from a preset keeps only the values, never
// the preset's name.

#include <array>
#include <cstdint>
#include <string_view>

#include "types/preset/category.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"

namespace tavik::types::preset {

// The enumerators carry the exchanged spellings, mixed case and all
// ("DVCPROHD1080p2997" but "XdcamEx1080p2398"). Declaration order is the
// order of the preset list.
enum class SequencePreset : std::uint8_t {
    HDTV1080p24,
    HDTV1080p30,
    HDTV1080p60,
    HDTV720p30,
    UHD4K30,
    UHD4K60,
    DCI4K24,
    Instagram1080,
    TikTok1080x1920,
    Vertical1080p30,
    Vertical1080p60,
    ArriAlexaLF2K,
    ArriAlexaLF4K,
    CanonXF1080p2997,
    DSLR1080p24,
    DSLR1080p25,
    DSLR1080p30,
    DSLR480p2997,
    DNxHD1080p2997,
    DNxHRHQ2160p2997,
    DV24P,
    DVNTSC,
    DVPAL,
    DVCPROHD1080p2997,
    HDV1080i2997,
    ProRes4444Raw1080p2398,
    ProResRaw4K2398,
    RedR3D4K2398,
    XdcamEx1080p2398,
};

inline constexpr std::size_t kSequencePresetCount = 29;

// Everything a preset stands for. The rates are the decimal doubles the
// labels show (29.97, not 30000/1001): sequences made from presets carry
// exactly these values.
struct PresetValues {
    static constexpr std::uint32_t sample_rate = 48000;  // every preset

    std::string_view label;
    std::uint32_t width;
    std::uint32_t height;
    double fps;
    float pixel_aspect_ratio;  // width of a pixel over its height
    FieldOrder field_order;
    PresetCategory category;
    std::string_view editing_mode;
    std::string_view timebase_label;
    std::string_view description;
};

// Every preset in list order.
const std::array<SequencePreset, kSequencePresetCount>& all_sequence_presets();

// The exchanged spelling ("HDTV1080p24").
std::string_view spelling(SequencePreset preset);

const PresetValues& values_of(SequencePreset preset);

}  // namespace tavik::types::preset

// Written as its spelling; read (the argument of sequence creation) from
// the spelling or a one-key object {"DVPAL": null}, exactly and
// case-sensitively, never from a number.
template <>
struct tavik::json::Codec<tavik::types::preset::SequencePreset>
    : tavik::json::Enum<tavik::types::preset::SequencePreset, "SequencePreset"> {
    using P = tavik::types::preset::SequencePreset;
    static constexpr auto variants = names<P>({
        {P::HDTV1080p24, "HDTV1080p24"},
        {P::HDTV1080p30, "HDTV1080p30"},
        {P::HDTV1080p60, "HDTV1080p60"},
        {P::HDTV720p30, "HDTV720p30"},
        {P::UHD4K30, "UHD4K30"},
        {P::UHD4K60, "UHD4K60"},
        {P::DCI4K24, "DCI4K24"},
        {P::Instagram1080, "Instagram1080"},
        {P::TikTok1080x1920, "TikTok1080x1920"},
        {P::Vertical1080p30, "Vertical1080p30"},
        {P::Vertical1080p60, "Vertical1080p60"},
        {P::ArriAlexaLF2K, "ArriAlexaLF2K"},
        {P::ArriAlexaLF4K, "ArriAlexaLF4K"},
        {P::CanonXF1080p2997, "CanonXF1080p2997"},
        {P::DSLR1080p24, "DSLR1080p24"},
        {P::DSLR1080p25, "DSLR1080p25"},
        {P::DSLR1080p30, "DSLR1080p30"},
        {P::DSLR480p2997, "DSLR480p2997"},
        {P::DNxHD1080p2997, "DNxHD1080p2997"},
        {P::DNxHRHQ2160p2997, "DNxHRHQ2160p2997"},
        {P::DV24P, "DV24P"},
        {P::DVNTSC, "DVNTSC"},
        {P::DVPAL, "DVPAL"},
        {P::DVCPROHD1080p2997, "DVCPROHD1080p2997"},
        {P::HDV1080i2997, "HDV1080i2997"},
        {P::ProRes4444Raw1080p2398, "ProRes4444Raw1080p2398"},
        {P::ProResRaw4K2398, "ProResRaw4K2398"},
        {P::RedR3D4K2398, "RedR3D4K2398"},
        {P::XdcamEx1080p2398, "XdcamEx1080p2398"},
    });
};
