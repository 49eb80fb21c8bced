#include "types/caption/format.hpp"

#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::types::caption {
namespace {

TEST(CaptionFormat, FromExtensionLowersAsciiAndMatchesWholeText) {
    const std::optional<CaptionFormat> none;
    const struct {
        const char* extension;
        std::optional<CaptionFormat> format;
    } cases[] = {
        {"srt", CaptionFormat::Srt},
        {"SRT", CaptionFormat::Srt},
        {"Srt", CaptionFormat::Srt},
        {"vtt", CaptionFormat::Vtt},
        {"WebVTT", CaptionFormat::Vtt},
        {"ass", CaptionFormat::Ass},
        {"SSA", CaptionFormat::Ass},
        {"sbv", CaptionFormat::Sbv},
        {"SbV", CaptionFormat::Sbv},
        {".srt", none},
        {" srt", none},
        {"srt ", none},
        {"txt", none},
        {"", none},
        {"sub", none},
        {"vtt2", none},
        // Non-ASCII letters do not fold: U+017F (long s) is not "s".
        {"\xC5\xBFrt", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(from_extension(c.extension), c.format);
    }
    EXPECT_EQ(from_extension(std::string_view("srt\0", 4)), none);
}

TEST(CaptionFormat, JsonTakesOnlyTheFourExactNames) {
    EXPECT_EQ(*json::to_text(CaptionFormat::Ass), R"("ass")");
    EXPECT_EQ(json::from_text<CaptionFormat>(R"("ass")"), CaptionFormat::Ass);
    EXPECT_EQ(json::from_text<CaptionFormat>(R"({"sbv":null})"), CaptionFormat::Sbv);
    EXPECT_EQ(json::from_value<CaptionFormat>(nlohmann::json{{"vtt", nullptr}}),
              CaptionFormat::Vtt);
    for (const char* bad : {R"("VTT")", R"("webvtt")", R"("ssa")", R"({"webvtt":null})"}) {
        SCOPED_TRACE(bad);
        const auto r = json::from_text<CaptionFormat>(bad);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("expected one of `srt`, `vtt`, `ass`, `sbv`"),
                  std::string::npos)
            << r.error().to_string();
    }
    EXPECT_FALSE(json::from_text<CaptionFormat>("1"));
    EXPECT_FALSE(json::from_value<CaptionFormat>(nlohmann::json(1)));
}

TEST(CaptionFormat, DebugNamesAreWhatUsersSee) {
    std::ostringstream out;
    out << CaptionFormat::Srt << CaptionFormat::Vtt << CaptionFormat::Ass << CaptionFormat::Sbv;
    EXPECT_EQ(out.str(), "SrtVttAssSbv");
}

}  // namespace
}  // namespace tavik::types::caption
