#include "commands/text_measure_commands.hpp"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "html_engine/titles.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"

namespace tavik::commands::text_measure {
namespace {

using namespace tavik::ipc::testing;

nlohmann::json base_request() {
    return {{"content", "Hello world"}, {"fontFamily", "DejaVu Sans"}, {"fontSize", 40},
            {"fontColor", "#ffffff"},   {"bold", false},                {"italic", false},
            {"underline", false},       {"strikeout", false},           {"lineHeight", 1},
            {"letterSpacing", 0},       {"textAlign", "left"}};
}

nlohmann::json stroke(const std::string& color, double width, const std::string& position = "outer") {
    return {{"color", color}, {"width", width}, {"position", position}};
}

class MeasureTextRaster : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("TAVIK_TITLES_CORETEXT");
        ASSERT_TRUE(register_text_measure_commands(dispatcher_));
    }
    void TearDown() override {
        html_engine::titles::install(nullptr);
        ::unsetenv("TAVIK_TITLES_CORETEXT");
    }

    std::string measure_raw(const nlohmann::json& request) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            make_call("measure_text_raster", nlohmann::json{{"request", request}}, "main", &app_, recorder)));
        return show(recorder.wait());
    }

    TextRasterMeasure measure(const nlohmann::json& request) {
        const std::string shown = measure_raw(request);
        EXPECT_TRUE(shown.starts_with("json:")) << shown;
        auto read = nlohmann::json::parse(shown.substr(5), nullptr, false);
        if (read.is_discarded() || !read.is_object()) return {};
        return {read["widthPx"], read["heightPx"], read["anchorXPx"], read["anchorYPx"]};
    }

    static nlohmann::json with(nlohmann::json request, const nlohmann::json& changes) {
        request.update(changes);
        return request;
    }

    FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(MeasureTextRaster, AnswersTheFourKeysWithTheAnchorAtTheBlockCentre) {
    const std::string shown = measure_raw(base_request());
    EXPECT_TRUE(shown.starts_with(R"(json:{"widthPx":)")) << shown;
    EXPECT_NE(shown.find(R"(,"heightPx":)"), std::string::npos);
    const auto m = measure(base_request());
    EXPECT_GT(m.width_px, 150u);
    EXPECT_GT(m.height_px, 30u);
    EXPECT_NEAR(m.anchor_x_px, m.width_px / 2.0, 2.0);
    EXPECT_NEAR(m.anchor_y_px, m.height_px / 2.0, 2.0);
    EXPECT_GT(measure(with(base_request(), {{"fontSize", 0.5}})).width_px, 0u);
}

TEST_F(MeasureTextRaster, StylesThatCannotBeDrawnMeasureAsIfAbsent) {
    const auto good = stroke("#ff0000", 3);
    const auto other = stroke("#00ff00", 6, "center");
    struct Case {
        const char* name;
        nlohmann::json a;
        nlohmann::json b;
    };
    const Case cases[] = {
        {"colour name", {{"fontColor", "red"}}, {{"fontColor", "#ffffff"}}},
        {"bad stroke", {{"stroke", stroke("nope", 8)}}, nlohmann::json::object()},
        {"bad extra stroke",
         {{"extraStrokes", {good, stroke("#12", 20), other}}},
         {{"extraStrokes", {good, other}}}},
        {"corner radius",
         {{"background", {{"color", "#000000"}, {"padding", 8}, {"corner_radius", 12}}}},
         {{"background", {{"color", "#000000"}, {"padding", 8}}}}},
        {"bad plate", {{"background", {{"color", "black"}, {"padding", 30}}}}, nlohmann::json::object()},
        {"bad shadow",
         {{"shadow", {{"color", "x"}, {"offset_x", 20}, {"offset_y", 20}, {"blur", 4}}}},
         nlohmann::json::object()},
        {"null weight", {{"fontWeight", nullptr}}, nlohmann::json::object()},
        {"unknown key", {{"font_size", 90}}, nlohmann::json::object()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(measure(with(base_request(), c.a)), measure(with(base_request(), c.b))) << c.name;
    }
}

TEST_F(MeasureTextRaster, GrowsWithSizeOutlinesPaddingAndShadow) {
    const auto base = measure(base_request());
    const auto bigger = measure(with(base_request(), {{"fontSize", 80}}));
    EXPECT_GT(bigger.width_px, base.width_px * 1.8);
    EXPECT_GT(bigger.height_px, base.height_px * 1.8);

    const auto outlined = measure(with(base_request(), {{"stroke", stroke("#000000", 5)}}));
    EXPECT_NEAR(double(outlined.width_px), base.width_px + 10.0, 2.0);
    // The native painter keeps one margin on every side for any stroke and
    // shadow: the stroke's width, and the shadow's reach whatever its side.
    const auto inner = measure(with(base_request(), {{"stroke", stroke("#000000", 5, "inner")}}));
    EXPECT_EQ(inner.width_px, base.width_px + 10);

    const auto plated = measure(with(base_request(), {{"background", {{"color", "#000000"}, {"padding", 20}}}}));
    EXPECT_NEAR(double(plated.width_px), base.width_px + 40.0, 2.0);
    EXPECT_NEAR(double(plated.height_px), base.height_px + 40.0, 2.0);

    const auto shadowed = measure(with(
        base_request(), {{"shadow", {{"color", "#000000"}, {"offset_x", 12}, {"offset_y", 0}, {"blur", 0}}}}));
    EXPECT_NEAR(double(shadowed.width_px), base.width_px + 24.0, 1.0);
    EXPECT_NEAR(shadowed.anchor_x_px, base.anchor_x_px + 12.0, 1.0);

    const auto boxed = measure(with(base_request(), {{"boxWidth", 120}, {"content", "one two three four five"}}));
    EXPECT_LE(boxed.width_px, 125u);
    EXPECT_GT(boxed.height_px, base.height_px * 2);
    const auto lines = measure(with(base_request(), {{"content", "Hello\nworld"}}));
    EXPECT_GT(lines.height_px, base.height_px * 1.8);
}

TEST_F(MeasureTextRaster, RefusalsAndArgumentErrors) {
    const std::string refused = R"(error:{"code":"EditRejected","details":"Text raster measurement requires a positive font size"})";
    EXPECT_EQ(measure_raw(with(base_request(), {{"fontSize", 0}})), refused);
    EXPECT_EQ(measure_raw(with(base_request(), {{"fontSize", -3}})), refused);
    auto missing = base_request();
    missing.erase("fontSize");
    EXPECT_NE(measure_raw(missing).find("missing field `fontSize`"), std::string::npos);
    EXPECT_NE(measure_raw(with(base_request(), {{"fontWeight", 70000}})).find("invalid value"), std::string::npos);
    EXPECT_NE(measure_raw(nlohmann::json::array()).find("error:"), std::string::npos);
}

// A title renderer that answers one fixed raster.
class FixedRenderer : public html_engine::titles::TitleRenderer {
public:
    std::optional<html_engine::titles::TitleRaster> render(const std::string& request) override {
        last_request = request;
        return html_engine::titles::TitleRaster{{}, 7, 9, 3.5f, 4.5f};
    }
    std::string last_request;
};

TEST_F(MeasureTextRaster, TheSwitchSelectsTheNativeRasteriserAtEveryCall) {
    const auto native = measure(base_request());
    auto renderer = std::make_shared<FixedRenderer>();
    html_engine::titles::install(renderer);
    EXPECT_EQ(measure(base_request()), (TextRasterMeasure{7, 9, 3.5f, 4.5f}));
    EXPECT_TRUE(renderer->last_request.starts_with(R"({"kind":"text","fontCatalogRevision":)"));
    ::setenv("TAVIK_TITLES_CORETEXT", "", 1);
    EXPECT_EQ(measure(base_request()), native);
    ::unsetenv("TAVIK_TITLES_CORETEXT");
    EXPECT_EQ(measure(base_request()), (TextRasterMeasure{7, 9, 3.5f, 4.5f}));
}

}  // namespace
}  // namespace tavik::commands::text_measure
