// The sequence presets: every value of the fixed table as the preset list
// writes it, the three non-square pixel aspects by their bits, and the
// reader of the preset argument against the reference table.

#include "types/preset/preset_enum.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "src/types/record_table.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::preset {
namespace {

// The presets in list order: spelling | label | width | height | fps |
// pixel aspect | field order | category | editing mode | timebase label,
// numbers and names as the list writes them.
constexpr const char* kExpected = R"(
HDTV1080p24|HDTV 1080p24|1920|1080|23.976|1.0|progressive|HDTV|HDTV 1080p|23.976 frames/second
HDTV1080p30|HDTV 1080p30|1920|1080|29.97|1.0|progressive|HDTV|HDTV 1080p|29.97 frames/second
HDTV1080p60|HDTV 1080p60|1920|1080|59.94|1.0|progressive|HDTV|HDTV 1080p|59.94 frames/second
HDTV720p30|HDTV 720p30|1280|720|29.97|1.0|progressive|HDTV|HDTV 720p|29.97 frames/second
UHD4K30|UHD 4K 30|3840|2160|29.97|1.0|progressive|UHD|UHD 2160p|29.97 frames/second
UHD4K60|UHD 4K 60|3840|2160|59.94|1.0|progressive|UHD|UHD 2160p|59.94 frames/second
DCI4K24|DCI 4K 24|4096|2160|24.0|1.0|progressive|DCI|Digital Cinema|24.000 frames/second
Instagram1080|Instagram 1080x1080|1080|1080|29.97|1.0|progressive|Social|Custom|29.97 frames/second
TikTok1080x1920|TikTok 1080x1920|1080|1920|29.97|1.0|progressive|Social|Custom|29.97 frames/second
Vertical1080p30|Vertical 1080p 30|1080|1920|29.97|1.0|progressive|Social|Custom|29.97 frames/second
Vertical1080p60|Vertical 1080p 60|1080|1920|59.94|1.0|progressive|Social|Custom|59.94 frames/second
ArriAlexaLF2K|ARRI Alexa LF 2K|2048|1152|23.976|1.0|progressive|ARRI|ARRI Cinema|23.976 frames/second
ArriAlexaLF4K|ARRI Alexa LF 4K|4448|3096|23.976|1.0|progressive|ARRI|ARRI Cinema|23.976 frames/second
CanonXF1080p2997|Canon XF MPEG2 1080p29.97|1920|1080|29.97|1.0|progressive|CanonXF|Canon XF MPEG2|29.97 frames/second
DSLR1080p24|DSLR 1080p24|1920|1080|23.976|1.0|progressive|DigitalSLR|DSLR|23.976 frames/second
DSLR1080p25|DSLR 1080p25|1920|1080|25.0|1.0|progressive|DigitalSLR|DSLR|25.000 frames/second
DSLR1080p30|DSLR 1080p30|1920|1080|29.97|1.0|progressive|DigitalSLR|DSLR|29.97 frames/second
DSLR480p2997|DSLR 480p29.97|640|480|29.97|1.0|progressive|DigitalSLR|DSLR|29.97 frames/second
DNxHD1080p2997|DNxHD 1080p29.97|1920|1080|29.97|1.0|progressive|DNxHD|Avid DNxHD|29.97 frames/second
DNxHRHQ2160p2997|DNxHR HQ 2160p29.97|3840|2160|29.97|1.0|progressive|DNxHR|Avid DNxHR|29.97 frames/second
DV24P|DV 24P|720|480|23.976|0.9091|progressive|DV|DV 24P|23.976 frames/second
DVNTSC|DV NTSC|720|480|29.97|0.9091|lower_first|DV|DV NTSC|29.97 frames/second
DVPAL|DV PAL|720|576|25.0|1.094|lower_first|DV|DV PAL|25.000 frames/second
DVCPROHD1080p2997|DVCPROHD 1080p29.97|1920|1080|29.97|1.0|progressive|DVCPROHD|DVCPRO HD|29.97 frames/second
HDV1080i2997|HDV 1080i29.97|1440|1080|29.97|1.3333|upper_first|HDV|HDV 1080i|29.97 frames/second
ProRes4444Raw1080p2398|ProRes 4444 1080p23.976|1920|1080|23.976|1.0|progressive|ProRes|Apple ProRes|23.976 frames/second
ProResRaw4K2398|ProRes RAW 4K 23.976|4096|2160|23.976|1.0|progressive|ProRes|Apple ProRes RAW|23.976 frames/second
RedR3D4K2398|RED R3D 4K 23.976|4096|2160|23.976|1.0|progressive|RED|RED Cinema|23.976 frames/second
XdcamEx1080p2398|XDCAM EX 1080p23.976|1920|1080|23.976|1.0|progressive|XDCAM|XDCAM EX|23.976 frames/second
)";

const std::map<std::string, std::string> kDescriptions = [] {
    const std::string hdtv =
        "Broadcast HDTV at 1920x1080. 16:9 progressive scan with square pixels.";
    const std::string uhd = "UHD 4K at 3840x2160. 16:9 progressive scan with square pixels.";
    const std::string vertical =
        "Vertical 1080x1920 short-form social media. 9:16 aspect ratio with square pixels.";
    const std::string arri = "ARRI Alexa LF open-gate capture for cinema delivery.";
    const std::string dslr =
        "For editing most DSLR Formats (like the Canon EOS Movie Full HD series) recorded in "
        "1920x1080 square pixels (non-anamorphic). Progressive HD video at the chosen frame rate. "
        "48 kHz audio.";
    return std::map<std::string, std::string>{
        {"HDTV1080p24", hdtv},
        {"HDTV1080p30", hdtv},
        {"HDTV1080p60", hdtv},
        {"HDTV720p30", "Broadcast HDTV at 1280x720. 16:9 progressive scan with square pixels."},
        {"UHD4K30", uhd},
        {"UHD4K60", uhd},
        {"DCI4K24", "Digital cinema 4K at 4096x2160 (1.90:1) for theatrical mastering."},
        {"Instagram1080",
         "Square 1080x1080 social media format. 1:1 aspect ratio with square pixels."},
        {"TikTok1080x1920", vertical},
        {"Vertical1080p30", vertical},
        {"Vertical1080p60", vertical},
        {"ArriAlexaLF2K", arri},
        {"ArriAlexaLF4K", arri},
        {"CanonXF1080p2997",
         "Canon XF MPEG2 1920x1080 at 29.97 fps for XF205/XF305 ENG workflows."},
        {"DSLR1080p24", dslr},
        {"DSLR1080p25", dslr},
        {"DSLR1080p30", dslr},
        {"DSLR480p2997",
         "For editing DSLR 640x480 SD movie clips. Progressive square pixels at 29.97 fps."},
        {"DNxHD1080p2997",
         "Avid DNxHD 1920x1080 progressive intermediate at 29.97 fps for cross-platform "
         "finishing."},
        {"DNxHRHQ2160p2997",
         "Avid DNxHR HQ 3840x2160 UHD intermediate at 29.97 fps for high-quality finishing."},
        {"DV24P",
         "DV 24P NTSC 720x480 with non-square (0.9091) pixels for archival camcorder workflows."},
        {"DVNTSC", "DV NTSC 720x480 at 29.97 fps with non-square (0.9091) pixels."},
        {"DVPAL", "DV PAL 720x576 at 25 fps with non-square (1.0940) pixels."},
        {"DVCPROHD1080p2997",
         "Panasonic DVCPRO HD 1920x1080 progressive at 29.97 fps for studio P2 workflows."},
        {"HDV1080i2997",
         "HDV 1440x1080 anamorphic interlaced (60i) with upper-field-first dominance."},
        {"ProRes4444Raw1080p2398",
         "Apple ProRes 4444 1920x1080 at 23.976 fps for visual-effects mastering with alpha."},
        {"ProResRaw4K2398", "Apple ProRes RAW 4096x2160 cinema sensor capture at 23.976 fps."},
        {"RedR3D4K2398", "RED R3D 4096x2160 raw cinema capture at 23.976 fps."},
        {"XdcamEx1080p2398",
         "Sony XDCAM EX 1920x1080 progressive at 23.976 fps for SxS-card studio workflows."},
    };
}();

std::vector<std::vector<std::string>> expected_rows() {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(kExpected);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::vector<std::string> cells;
        std::istringstream cells_in(line);
        for (std::string cell; std::getline(cells_in, cell, '|');) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// A string value as written, without its quotes.
template <class T>
std::string written_name(const T& v) {
    const std::string text = json::to_text(v).value();
    return text.substr(1, text.size() - 2);
}

TEST(SequencePresets, ListEveryValueOfTheTableInOrder) {
    const auto rows = expected_rows();
    const auto& presets = all_sequence_presets();
    ASSERT_EQ(rows.size(), presets.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row[0]);
        const PresetValues& v = values_of(presets[i]);
        EXPECT_EQ(spelling(presets[i]), row[0]);
        EXPECT_EQ(written_name(presets[i]), row[0]);
        EXPECT_EQ(v.label, row[1]);
        EXPECT_EQ(std::to_string(v.width), row[2]);
        EXPECT_EQ(std::to_string(v.height), row[3]);
        EXPECT_EQ(json::to_text(v.fps).value(), row[4]);
        EXPECT_EQ(json::to_text(v.pixel_aspect_ratio).value(), row[5]);
        EXPECT_EQ(written_name(v.field_order), row[6]);
        EXPECT_EQ(written_name(v.category), row[7]);
        EXPECT_EQ(v.editing_mode, row[8]);
        EXPECT_EQ(v.timebase_label, row[9]);
        EXPECT_EQ(v.description, kDescriptions.at(row[0]));
        EXPECT_EQ(v.sample_rate, 48000u);
    }
}

TEST(SequencePresets, RatesAreTheDecimalValuesAndAspectsTheNearestFloats) {
    // 29.97, not 30000/1001: a sequence made from a preset carries this double.
    EXPECT_EQ(values_of(SequencePreset::HDTV1080p30).fps, 29.97);
    EXPECT_NE(values_of(SequencePreset::HDTV1080p30).fps, 30000.0 / 1001.0);
    EXPECT_EQ(values_of(SequencePreset::HDTV1080p24).fps, 23.976);
    EXPECT_EQ(values_of(SequencePreset::DSLR1080p24).fps, 23.976);
    EXPECT_EQ(values_of(SequencePreset::DCI4K24).fps, 24.0);
    EXPECT_EQ(values_of(SequencePreset::UHD4K60).fps, 59.94);

    const std::map<SequencePreset, std::uint32_t> bits{
        {SequencePreset::DV24P, 0x3F68BAC7},
        {SequencePreset::DVNTSC, 0x3F68BAC7},
        {SequencePreset::DVPAL, 0x3F8C0831},
        {SequencePreset::HDV1080i2997, 0x3FAAA993},
    };
    for (SequencePreset p : all_sequence_presets()) {
        SCOPED_TRACE(spelling(p));
        const auto found = bits.find(p);
        const std::uint32_t expected = found == bits.end() ? 0x3F800000 : found->second;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(values_of(p).pixel_aspect_ratio), expected);
    }
}

TEST(SequencePresets, CategoriesAreWrittenInDeclarationOrderAndTwoAreUnused) {
    const std::vector<std::string> names{"ARRI",     "AVCIntra", "AVCHD", "CanonXF", "DigitalSLR",
                                         "DNxHD",    "DNxHR",    "DV",    "DVCPROHD", "HDV",
                                         "ProRes",   "RED",      "XDCAM", "HDTV",    "UHD",
                                         "DCI",      "Social"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(json::to_value(static_cast<PresetCategory>(i)).value(), nlohmann::json(names[i]));
    }
    std::set<PresetCategory> used;
    for (SequencePreset p : all_sequence_presets()) used.insert(values_of(p).category);
    EXPECT_EQ(used.size(), 15u);
    EXPECT_FALSE(used.contains(PresetCategory::AVCIntra));
    EXPECT_FALSE(used.contains(PresetCategory::AVCHD));
}

TEST(SequencePresets, ReaderMatchesReferenceTable) {
    const std::map<std::string, types::testing::Outcomes> types{
        {"SequencePreset", types::testing::outcomes_of<SequencePreset>()},
    };
    EXPECT_GT(types::testing::check_table("preset_cases.jsonl", types), 0u);
}

TEST(SequencePresets, UnknownSpellingListsAllTwentyNineInTableOrder) {
    std::string list;
    for (const auto& row : expected_rows()) list += (list.empty() ? "`" : ", `") + row[0] + "`";
    for (const char* bad : {"hdtv1080p24", "HDTV 1080p24", "DVCPROHD1080P2997", "DVCProHD1080p2997",
                            "dVCPROHD1080p2997", "XDCAMEX1080P2398"}) {
        const auto r = json::from_value<SequencePreset>(nlohmann::json(bad));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(),
                  std::string("unknown variant `") + bad + "`, expected one of " + list);
    }
    for (SequencePreset p : all_sequence_presets()) {
        EXPECT_EQ(json::from_value<SequencePreset>(nlohmann::json(spelling(p))).value(), p);
        EXPECT_EQ(json::from_text<SequencePreset>(json::to_text(p).value()).value(), p);
    }
}

}  // namespace
}  // namespace tavik::types::preset
