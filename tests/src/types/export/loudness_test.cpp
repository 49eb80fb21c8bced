// Loudness labels, their resolution for export settings, and the report.

#include "types/export/loudness.hpp"

#include <gtest/gtest.h>

namespace tavik::types::export_ {
namespace {

TEST(MasterLoudnessTarget, LabelTable) {
    const std::optional<double> none;
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"youtube", -14.0}, {" YouTube ", -14.0}, {"SPOTIFY", -14.0}, {"Streaming", -14.0},
        {"-14", -14.0}, {"-14 LUFS", -14.0}, {"\t-14 lufs\n", -14.0},
        // U+3000 and U+00A0 are white space too.
        {"\u3000podcast\u00a0", -16.0},
        {"Apple_Podcasts", -16.0}, {"Apple", -16.0}, {"-16", -16.0}, {"-16 lufs", -16.0},
        {"EBU_R128", -23.0}, {"R128", -23.0}, {"Ebu", -23.0}, {"-23", -23.0}, {"broadcast", -23.0},
        {"-23 Lufs", -23.0},
        {"apple podcasts", none}, {"EBU R128", none}, {"ebu-r128", none}, {"-14lufs", none},
        {"-14.0", none}, {"14", none}, {"-15 lufs", none}, {"\u221214", none}, {"-14  lufs", none},
        {"", none}, {"   ", none}, {"YOUTUBE\u200b", none},
        // Only A-Z are lowered: a dotless capital I stays as it is.
        {"SPOT\u0130FY", none},
    };
    for (const auto& [label, lufs] : cases) {
        SCOPED_TRACE(label);
        const auto target = MasterLoudnessTarget::from_label(label);
        ASSERT_EQ(target.has_value(), lufs.has_value());
        if (target) {
            EXPECT_EQ(target->target_lufs, *lufs);
            EXPECT_EQ(target->true_peak_ceiling_dbtp, -1.0);
        }
    }
}

TEST(ExportLoudnessConfig, Resolve) {
    const auto none = ExportLoudnessConfig{}.resolve();
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    const auto podcast = ExportLoudnessConfig{"Podcast"}.resolve();
    ASSERT_TRUE(podcast);
    EXPECT_EQ(*podcast, MasterLoudnessTarget({-16.0, -1.0}));
    for (const std::string label : {" Loud ", "", "  ", "-15 LUFS"}) {
        const auto r = ExportLoudnessConfig{label}.resolve();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "unknown loudness target: " + label);
    }
}

TEST(ExportLoudnessReport, WrittenWithEveryKey) {
    ExportLoudnessReport report{-14.0, -1.0};
    report.gain_db = 6.5;
    report.skipped = "the master limiter was unavailable";
    EXPECT_EQ(*json::to_text(report),
              R"({"target_lufs":-14.0,"true_peak_ceiling_dbtp":-1.0,"program_lufs":null,)"
              R"("program_true_peak_dbtp":null,"gain_db":6.5,"limiter_ceiling_dbfs":null,)"
              R"("delivered_lufs":null,"delivered_true_peak_dbtp":null,)"
              R"("skipped":"the master limiter was unavailable"})");
    EXPECT_EQ(json::from_text<ExportLoudnessReport>(*json::to_pretty_text(report)), report);
    // The queue keeps an optional report.
    EXPECT_EQ(*json::to_text(std::optional<ExportLoudnessReport>{}), "null");
}

}  // namespace
}  // namespace tavik::types::export_
