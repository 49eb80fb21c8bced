#include "types/preset/preset_enum.hpp"

#include <cassert>

namespace tavik::types::preset {
namespace {

using C = PresetCategory;
using F = FieldOrder;
using P = SequencePreset;

constexpr std::string_view kHdtv1080 =
    "Broadcast HDTV at 1920x1080. 16:9 progressive scan with square pixels.";
constexpr std::string_view kUhd = "UHD 4K at 3840x2160. 16:9 progressive scan with square pixels.";
constexpr std::string_view kVertical =
    "Vertical 1080x1920 short-form social media. 9:16 aspect ratio with square pixels.";
constexpr std::string_view kArri = "ARRI Alexa LF open-gate capture for cinema delivery.";
constexpr std::string_view kDslr1080 =
    "For editing most DSLR Formats (like the Canon EOS Movie Full HD series) recorded in "
    "1920x1080 square pixels (non-anamorphic). Progressive HD video at the chosen frame rate. "
    "48 kHz audio.";

constexpr std::string_view k23976 = "23.976 frames/second";
constexpr std::string_view k2997 = "29.97 frames/second";
constexpr std::string_view k5994 = "59.94 frames/second";
constexpr std::string_view k24 = "24.000 frames/second";
constexpr std::string_view k25 = "25.000 frames/second";

// The nearest floats to 0.9091, 1.094 and 1.3333 (0x3F68BAC7, 0x3F8C0831,
// 0x3FAAA993); the list shows them back in these short forms.
constexpr float kDvNtscAspect = 0.9091F;
constexpr float kDvPalAspect = 1.094F;
constexpr float kHdvAspect = 1.3333F;

struct Row {
    SequencePreset preset;
    PresetValues values;
};

// clang-format off
constexpr std::array<Row, kSequencePresetCount> kTable{{
    {P::HDTV1080p24, {"HDTV 1080p24", 1920, 1080, 23.976, 1.0F, F::Progressive, C::HDTV, "HDTV 1080p", k23976, kHdtv1080}},
    {P::HDTV1080p30, {"HDTV 1080p30", 1920, 1080, 29.97, 1.0F, F::Progressive, C::HDTV, "HDTV 1080p", k2997, kHdtv1080}},
    {P::HDTV1080p60, {"HDTV 1080p60", 1920, 1080, 59.94, 1.0F, F::Progressive, C::HDTV, "HDTV 1080p", k5994, kHdtv1080}},
    {P::HDTV720p30, {"HDTV 720p30", 1280, 720, 29.97, 1.0F, F::Progressive, C::HDTV, "HDTV 720p", k2997,
        "Broadcast HDTV at 1280x720. 16:9 progressive scan with square pixels."}},
    {P::UHD4K30, {"UHD 4K 30", 3840, 2160, 29.97, 1.0F, F::Progressive, C::UHD, "UHD 2160p", k2997, kUhd}},
    {P::UHD4K60, {"UHD 4K 60", 3840, 2160, 59.94, 1.0F, F::Progressive, C::UHD, "UHD 2160p", k5994, kUhd}},
    {P::DCI4K24, {"DCI 4K 24", 4096, 2160, 24.0, 1.0F, F::Progressive, C::DCI, "Digital Cinema", k24,
        "Digital cinema 4K at 4096x2160 (1.90:1) for theatrical mastering."}},
    {P::Instagram1080, {"Instagram 1080x1080", 1080, 1080, 29.97, 1.0F, F::Progressive, C::Social, "Custom", k2997,
        "Square 1080x1080 social media format. 1:1 aspect ratio with square pixels."}},
    {P::TikTok1080x1920, {"TikTok 1080x1920", 1080, 1920, 29.97, 1.0F, F::Progressive, C::Social, "Custom", k2997, kVertical}},
    {P::Vertical1080p30, {"Vertical 1080p 30", 1080, 1920, 29.97, 1.0F, F::Progressive, C::Social, "Custom", k2997, kVertical}},
    {P::Vertical1080p60, {"Vertical 1080p 60", 1080, 1920, 59.94, 1.0F, F::Progressive, C::Social, "Custom", k5994, kVertical}},
    {P::ArriAlexaLF2K, {"ARRI Alexa LF 2K", 2048, 1152, 23.976, 1.0F, F::Progressive, C::ARRI, "ARRI Cinema", k23976, kArri}},
    {P::ArriAlexaLF4K, {"ARRI Alexa LF 4K", 4448, 3096, 23.976, 1.0F, F::Progressive, C::ARRI, "ARRI Cinema", k23976, kArri}},
    {P::CanonXF1080p2997, {"Canon XF MPEG2 1080p29.97", 1920, 1080, 29.97, 1.0F, F::Progressive, C::CanonXF, "Canon XF MPEG2", k2997,
        "Canon XF MPEG2 1920x1080 at 29.97 fps for XF205/XF305 ENG workflows."}},
    {P::DSLR1080p24, {"DSLR 1080p24", 1920, 1080, 23.976, 1.0F, F::Progressive, C::DigitalSLR, "DSLR", k23976, kDslr1080}},
    {P::DSLR1080p25, {"DSLR 1080p25", 1920, 1080, 25.0, 1.0F, F::Progressive, C::DigitalSLR, "DSLR", k25, kDslr1080}},
    {P::DSLR1080p30, {"DSLR 1080p30", 1920, 1080, 29.97, 1.0F, F::Progressive, C::DigitalSLR, "DSLR", k2997, kDslr1080}},
    {P::DSLR480p2997, {"DSLR 480p29.97", 640, 480, 29.97, 1.0F, F::Progressive, C::DigitalSLR, "DSLR", k2997,
        "For editing DSLR 640x480 SD movie clips. Progressive square pixels at 29.97 fps."}},
    {P::DNxHD1080p2997, {"DNxHD 1080p29.97", 1920, 1080, 29.97, 1.0F, F::Progressive, C::DNxHD, "Avid DNxHD", k2997,
        "Avid DNxHD 1920x1080 progressive intermediate at 29.97 fps for cross-platform finishing."}},
    {P::DNxHRHQ2160p2997, {"DNxHR HQ 2160p29.97", 3840, 2160, 29.97, 1.0F, F::Progressive, C::DNxHR, "Avid DNxHR", k2997,
        "Avid DNxHR HQ 3840x2160 UHD intermediate at 29.97 fps for high-quality finishing."}},
    {P::DV24P, {"DV 24P", 720, 480, 23.976, kDvNtscAspect, F::Progressive, C::DV, "DV 24P", k23976,
        "DV 24P NTSC 720x480 with non-square (0.9091) pixels for archival camcorder workflows."}},
    {P::DVNTSC, {"DV NTSC", 720, 480, 29.97, kDvNtscAspect, F::LowerFirst, C::DV, "DV NTSC", k2997,
        "DV NTSC 720x480 at 29.97 fps with non-square (0.9091) pixels."}},
    {P::DVPAL, {"DV PAL", 720, 576, 25.0, kDvPalAspect, F::LowerFirst, C::DV, "DV PAL", k25,
        "DV PAL 720x576 at 25 fps with non-square (1.0940) pixels."}},
    {P::DVCPROHD1080p2997, {"DVCPROHD 1080p29.97", 1920, 1080, 29.97, 1.0F, F::Progressive, C::DVCPROHD, "DVCPRO HD", k2997,
        "Panasonic DVCPRO HD 1920x1080 progressive at 29.97 fps for studio P2 workflows."}},
    {P::HDV1080i2997, {"HDV 1080i29.97", 1440, 1080, 29.97, kHdvAspect, F::UpperFirst, C::HDV, "HDV 1080i", k2997,
        "HDV 1440x1080 anamorphic interlaced (60i) with upper-field-first dominance."}},
    {P::ProRes4444Raw1080p2398, {"ProRes 4444 1080p23.976", 1920, 1080, 23.976, 1.0F, F::Progressive, C::ProRes, "Apple ProRes", k23976,
        "Apple ProRes 4444 1920x1080 at 23.976 fps for visual-effects mastering with alpha."}},
    {P::ProResRaw4K2398, {"ProRes RAW 4K 23.976", 4096, 2160, 23.976, 1.0F, F::Progressive, C::ProRes, "Apple ProRes RAW", k23976,
        "Apple ProRes RAW 4096x2160 cinema sensor capture at 23.976 fps."}},
    {P::RedR3D4K2398, {"RED R3D 4K 23.976", 4096, 2160, 23.976, 1.0F, F::Progressive, C::RED, "RED Cinema", k23976,
        "RED R3D 4096x2160 raw cinema capture at 23.976 fps."}},
    {P::XdcamEx1080p2398, {"XDCAM EX 1080p23.976", 1920, 1080, 23.976, 1.0F, F::Progressive, C::XDCAM, "XDCAM EX", k23976,
        "Sony XDCAM EX 1920x1080 progressive at 23.976 fps for SxS-card studio workflows."}},
}};
// clang-format on

// Lookups index the tables by the enumerator, so each must list the
// presets in declaration order.
constexpr bool in_declaration_order() {
    const auto& spellings = json::Codec<SequencePreset>::variants;
    if (spellings.size() != kSequencePresetCount) return false;
    for (std::size_t i = 0; i < kSequencePresetCount; ++i) {
        if (static_cast<std::size_t>(kTable[i].preset) != i) return false;
        if (static_cast<std::size_t>(spellings[i].value) != i) return false;
    }
    return true;
}
static_assert(in_declaration_order());

constexpr std::array<SequencePreset, kSequencePresetCount> kAll = [] {
    std::array<SequencePreset, kSequencePresetCount> out{};
    for (std::size_t i = 0; i < kSequencePresetCount; ++i) out[i] = kTable[i].preset;
    return out;
}();

std::size_t index_of(SequencePreset preset) {
    const auto i = static_cast<std::size_t>(preset);
    // Only a value cast from outside the enumeration can miss; it must not
    // read past the table.
    assert(i < kSequencePresetCount);
    return i < kSequencePresetCount ? i : 0;
}

}  // namespace

const std::array<SequencePreset, kSequencePresetCount>& all_sequence_presets() { return kAll; }

std::string_view spelling(SequencePreset preset) {
    return json::Codec<SequencePreset>::variants[index_of(preset)].name;
}

const PresetValues& values_of(SequencePreset preset) { return kTable[index_of(preset)].values; }

}  // namespace tavik::types::preset
