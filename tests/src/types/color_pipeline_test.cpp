// Colour records: each family's JSON cases read from text and from a value
// tree (messages must agree; text adds a position), then read → write → read
// round trips, value-tree key order and the equality rules.

#include "types/color_pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

namespace tavik::types {
namespace {

// "ok:<compact text written back>" or "error:<message without position>".
template <class T>
std::string outcome_of_text(std::string_view input) {
    auto read = json::from_text<T>(input);
    if (!read) {
        std::string message = read.error().to_string();
        if (auto at = message.rfind(" at line "); at != std::string::npos) message.resize(at);
        return "error:" + message;
    }
    return "ok:" + *json::to_text(*read);
}

template <class T>
std::string outcome_of_value(std::string_view input) {
    auto tree = json::parse_value(input);
    if (!tree) return "unparsable";
    auto read = json::from_value<T>(*tree);
    if (!read) return "error:" + read.error().to_string();
    return "ok:" + *json::to_text(*read);
}

// `want_value` where a value tree reads differently: it cannot hold a key
// twice, and its null and surplus-element messages are worded by the tree.
struct Case {
    std::string input;
    std::string want;
    std::string want_value = {};
};

template <class T>
void check_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(outcome_of_text<T>(c.input), c.want);
        EXPECT_EQ(outcome_of_value<T>(c.input), c.want_value.empty() ? c.want : c.want_value);
    }
}

constexpr const char* kTransfers =
    "expected one of `bt1886`, `srgb`, `linear`, `gamma22`, `gamma28`, `pq`, `hlg`, `unknown`";
constexpr const char* kKinds =
    "expected one of `sdr-rec709-display`, `sdr-rec709-linear`, `custom`";
constexpr const char* kToneMaps =
    "expected one of `none`, `bt2390`, `spline`, `hable`, `reinhard`";

TEST(ColorSpaceJson, MissingKeysDefaultNullFailsForRequiredValues) {
    const std::string transfer_pq = std::string("error:unknown variant `PQ`, ") + kTransfers;
    check_cases<ColorSpace>({
        {"{}", R"(ok:{"primaries":"bt709","transfer":"bt1886","range":"limited"})"},
        {R"({"hdr":{}})", R"(ok:{"primaries":"bt709","transfer":"bt1886","range":"limited","hdr":{}})"},
        {R"({"hdr":null,"matrix":"bt709"})",
         R"(ok:{"primaries":"bt709","transfer":"bt1886","range":"limited"})"},
        {R"({"range":"full","transfer":"pq","primaries":"bt2020","hdr":{"max_cll_nits":1000,"max_fall_nits":null,"mastering_min_luminance_nits":-0.005}})",
         R"(ok:{"primaries":"bt2020","transfer":"pq","range":"full","hdr":{"mastering_min_luminance_nits":-0.005,"max_cll_nits":1000.0}})"},
        {R"({"transfer":null})", "error:expected value",
         "error:invalid type: null, expected string or map"},
        {R"({"primaries":null})", "error:expected value",
         "error:invalid type: null, expected string or map"},
        {R"({"transfer":"PQ"})", transfer_pq},
        {R"({"transfer":"smpte2084"})",
         std::string("error:unknown variant `smpte2084`, ") + kTransfers},
        {R"({"range":"Full"})",
         "error:unknown variant `Full`, expected one of `limited`, `full`, `unknown`"},
        {R"({"hdr":{"max_cll_nits":"1000"}})",
         "error:invalid type: string \"1000\", expected f64"},
        {R"(["bt2020","hlg"])", R"(ok:{"primaries":"bt2020","transfer":"hlg","range":"limited"})"},
        {R"(["bt709","bt1886","full",null,1])", "error:trailing characters",
         "error:invalid length 5, expected fewer elements in array"},
        {"7", "error:invalid type: integer `7`, expected struct ColorSpace"},
    });
    check_cases<MediaColorMetadata>({
        {"{}", "ok:{}"},
        {R"({"source":null,"interpretation":null})", "ok:{}"},
        {R"({"interpretation":{"range":"unknown"},"source":{}})",
         R"(ok:{"source":{"primaries":"bt709","transfer":"bt1886","range":"limited"},"interpretation":{"primaries":"bt709","transfer":"bt1886","range":"unknown"}})"},
    });
}

TEST(SequenceColorJson, WorkingSpaceToneMapAndDisplay) {
    const std::string bare = "error:invalid type: string \"sdr-rec709-linear\", expected "
                             "internally tagged enum WorkingSpaceMode";
    check_cases<SequenceColorSettings>({
        {"{}", R"(ok:{"working_space":{"kind":"sdr-rec709-display"},"display":"rec709","tone_map":"spline"})"},
        {R"({"view":null,"display":"Rec709"})",
         R"(ok:{"working_space":{"kind":"sdr-rec709-display"},"display":"Rec709","tone_map":"spline"})"},
        {R"({"view":""})",
         R"(ok:{"working_space":{"kind":"sdr-rec709-display"},"display":"rec709","view":"","tone_map":"spline"})"},
        {R"({"display":null})", "error:invalid type: null, expected a string"},
        {R"({"working_space":"sdr-rec709-linear"})", bare},
        {R"({"working_space":{"id":"acescg","kind":"custom"}})",
         R"(ok:{"working_space":{"kind":"custom","id":"acescg"},"display":"rec709","tone_map":"spline"})"},
        {R"({"working_space":{"kind":"sdr-rec709-linear","id":"acescg"}})",
         R"(ok:{"working_space":{"kind":"sdr-rec709-linear"},"display":"rec709","tone_map":"spline"})"},
        {R"({"working_space":{"kind":"custom"}})", "error:missing field `id`"},
        {R"({"working_space":{"id":"x"}})", "error:missing field `kind`"},
        {R"({"working_space":{"kind":"Custom"}})",
         (std::string("error:unknown variant `Custom`, ") + kKinds)},
        // The variant index stands for the kind only inside tagged records.
        {R"({"working_space":{"kind":1}})",
         (std::string("error:invalid type: integer `1`, expected variant identifier"))},
        {R"({"working_space":null})",
         "error:invalid type: null, expected internally tagged enum WorkingSpaceMode"},
        {R"({"tone_map":"Spline"})",
         (std::string("error:unknown variant `Spline`, ") + kToneMaps)},
        {R"({"tone_map":{"hable":null}})",
         R"(ok:{"working_space":{"kind":"sdr-rec709-display"},"display":"rec709","tone_map":"hable"})"},
    });
    auto buffered = json::from_buffered_value<WorkingSpaceMode>(nlohmann::json{{"kind", 1}});
    ASSERT_TRUE(buffered) << buffered.error().to_string();
    EXPECT_TRUE(std::holds_alternative<SdrRec709Linear>(*buffered));
}

TEST(ProjectColorJson, RolesPathAndShape) {
    check_cases<ProjectColorSettings>({
        {"{}", R"(ok:{"default_working_space":{"kind":"sdr-rec709-display"},"default_display":"rec709"})"},
        {R"({"roles":{},"extra":[1,{"a":2}]})",
         R"(ok:{"default_working_space":{"kind":"sdr-rec709-display"},"default_display":"rec709","roles":{"default":"rec709","scene_linear":"rec709","color_timing":"rec709","data":"rec709","interchange_scene":"rec709"}})"},
        {R"({"roles":null,"ocio_config_path":null})",
         R"(ok:{"default_working_space":{"kind":"sdr-rec709-display"},"default_display":"rec709"})"},
        {R"({"ocio_config_path":"/cfg/a.ocio"})",
         R"(ok:{"default_working_space":{"kind":"sdr-rec709-display"},"default_display":"rec709","ocio_config_path":"/cfg/a.ocio"})"},
        {R"({"roles":{"data":null}})", "error:invalid type: null, expected a string"},
        {R"({"default_display":3})", "error:invalid type: integer `3`, expected a string"},
        {"true", "error:invalid type: boolean `true`, expected struct ProjectColorSettings"},
        {R"({"roles":"x"})", "error:invalid type: string \"x\", expected struct ColorRoles"},
    });
}

// Only text can name a key twice (a value tree keeps one of them).
TEST(ColorRecordsJson, DuplicateKeysFailInText) {
    EXPECT_EQ(outcome_of_text<ColorSpace>(R"({"primaries":"bt709","primaries":"bt2020"})"),
              "error:duplicate field `primaries`");
    EXPECT_EQ(outcome_of_text<SequenceColorSettings>(R"({"display":"a","display":"b"})"),
              "error:duplicate field `display`");
    EXPECT_EQ(outcome_of_text<SequenceColorSettings>(
                  R"({"working_space":{"kind":"custom","kind":"custom","id":"x"}})"),
              "error:duplicate field `kind`");
    EXPECT_EQ(outcome_of_text<ProjectColorSettings>(
                  R"({"default_display":"a","default_display":"b"})"),
              "error:duplicate field `default_display`");
    EXPECT_EQ(outcome_of_text<ColorRoles>(R"({"data":"a","data":"b"})"),
              "error:duplicate field `data`");
}

TEST(ColorRecordsJson, ValueTreesSortKeysAndKeepOmissions) {
    EXPECT_EQ(json::to_value(SequenceColorSettings{})->dump(),
              R"({"display":"rec709","tone_map":"spline","working_space":{"kind":"sdr-rec709-display"}})");
    SequenceColorSettings custom;
    custom.working_space = CustomWorkingSpace{ColorSpaceId("acescg")};
    custom.view = "";
    EXPECT_EQ(json::to_value(custom)->dump(),
              R"({"display":"rec709","tone_map":"spline","view":"","working_space":{"id":"acescg","kind":"custom"}})");
    ColorSpace space;
    space.hdr = HdrMetadata{};
    EXPECT_EQ(json::to_value(MediaColorMetadata{space, space})->dump(),
              R"({"interpretation":{"hdr":{},"primaries":"bt709","range":"limited","transfer":"bt1886"},"source":{"hdr":{},"primaries":"bt709","range":"limited","transfer":"bt1886"}})");
}

TEST(ColorRecordsJson, NonFiniteLightLevelsWriteNullAndReadBackAbsent) {
    ColorSpace space;
    space.hdr = HdrMetadata{std::numeric_limits<double>::quiet_NaN(), 0.0,
                            std::numeric_limits<double>::infinity(), std::nullopt};
    const MediaColorMetadata meta{space, std::nullopt};
    const std::string text = *json::to_text(meta);
    EXPECT_EQ(text,
              R"({"source":{"primaries":"bt709","transfer":"bt1886","range":"limited","hdr":{"mastering_max_luminance_nits":null,"mastering_min_luminance_nits":0.0,"max_cll_nits":null}}})");
    EXPECT_EQ(*json::to_text(meta), text) << "the proxy identity needs the same bytes every time";
    auto back = json::from_text<MediaColorMetadata>(text);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->source->hdr->mastering_max_luminance_nits);
    EXPECT_EQ(json::to_value(meta)->dump(),
              R"({"source":{"hdr":{"mastering_max_luminance_nits":null,"mastering_min_luminance_nits":0.0,"max_cll_nits":null},"primaries":"bt709","range":"limited","transfer":"bt1886"}})");
}

TEST(ColorRecordsEquality, NumbersPresenceAndPaths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ColorSpace with_nan;
    with_nan.hdr = HdrMetadata{nan, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_NE((MediaColorMetadata{with_nan, std::nullopt}), (MediaColorMetadata{with_nan, std::nullopt}));
    ColorSpace zero, negative_zero;
    zero.hdr = HdrMetadata{0.0, {}, {}, {}};
    negative_zero.hdr = HdrMetadata{-0.0, {}, {}, {}};
    EXPECT_EQ((MediaColorMetadata{zero, {}}), (MediaColorMetadata{negative_zero, {}}));
    ColorSpace empty_hdr;
    empty_hdr.hdr = HdrMetadata{};
    EXPECT_NE(empty_hdr, ColorSpace{});
    EXPECT_NE(ColorSpaceId("Rec709"), ColorSpaceId::sdr_rec709());

    struct PathCase {
        const char* a;
        const char* b;
        bool same;
    };
    const PathCase paths[] = {
        {"/cfg/a.ocio", "/cfg/a.ocio/", true}, {"/cfg//a.ocio", "/cfg/a.ocio", true},
        {"/cfg/./a.ocio", "/cfg/a.ocio", true}, {"cfg/a.ocio/.", "cfg/a.ocio", true},
        {"./cfg", "cfg", false},                {"/cfg/../a", "/a", false},
        {"/cfg", "cfg", false},                 {"/Cfg", "/cfg", false},
    };
    for (const PathCase& p : paths) {
        ProjectColorSettings a, b;
        a.ocio_config_path = p.a;
        b.ocio_config_path = p.b;
        EXPECT_EQ(a == b, p.same) << p.a << " vs " << p.b;
    }
    ProjectColorSettings with_path;
    with_path.ocio_config_path = "";
    EXPECT_NE(with_path, ProjectColorSettings{});
}

TEST(ColorRecordsDebug, PrintsNamesAndFields) {
    std::ostringstream os;
    SequenceColorSettings s;
    s.working_space = CustomWorkingSpace{ColorSpaceId("acescg")};
    os << s;
    EXPECT_EQ(os.str(),
              "SequenceColorSettings { working_space: Custom { id: ColorSpaceId(\"acescg\") }, "
              "display: ColorSpaceId(\"rec709\"), view: None, tone_map: Spline }");
}

// Random records survive read → write → read, through text and value trees.
TEST(ColorRecordsRoundTrip, GeneratedRecords) {
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto level = [&]() -> std::optional<double> {
        if (pick(2) == 0) return std::nullopt;
        return std::ldexp(static_cast<double>(rng()) - 2e9, pick(40) - 20);
    };
    auto id = [&] { return ColorSpaceId(pick(3) == 0 ? std::string("") : "cs-\xC3\xA9" + std::to_string(rng())); };
    auto space = [&]() -> std::optional<ColorSpace> {
        if (pick(3) == 0) return std::nullopt;
        ColorSpace s{static_cast<ColorPrimaries>(pick(7)), static_cast<ColorTransfer>(pick(8)),
                     static_cast<ColorRange>(pick(3)), std::nullopt};
        if (pick(2) == 0) s.hdr = HdrMetadata{level(), level(), level(), level()};
        return s;
    };
    auto mode = [&]() -> WorkingSpaceMode {
        switch (pick(3)) {
            case 0: return SdrRec709Display{};
            case 1: return SdrRec709Linear{};
            default: return CustomWorkingSpace{id()};
        }
    };
    for (int i = 0; i < 200; ++i) {
        const MediaColorMetadata media{space(), space()};
        SequenceColorSettings seq{mode(), id(), std::nullopt, static_cast<ToneMapOp>(pick(5))};
        if (pick(2) == 0) seq.view = id().text();
        ProjectColorSettings project{mode(), id(), std::nullopt, std::nullopt};
        if (pick(2) == 0) project.roles = ColorRoles{id(), id(), id(), id(), id()};
        if (pick(2) == 0) project.ocio_config_path = "/cfg/" + id().text();

        EXPECT_EQ(json::from_text<MediaColorMetadata>(*json::to_pretty_text(media)), media);
        EXPECT_EQ(json::from_value<MediaColorMetadata>(*json::to_value(media)), media);
        EXPECT_EQ(json::from_text<SequenceColorSettings>(*json::to_text(seq)), seq);
        EXPECT_EQ(json::from_value<SequenceColorSettings>(*json::to_value(seq)), seq);
        EXPECT_EQ(json::from_text<ProjectColorSettings>(*json::to_text(project)), project);
        EXPECT_EQ(json::from_value<ProjectColorSettings>(*json::to_value(project)), project);
    }
}

}  // namespace
}  // namespace tavik::types
