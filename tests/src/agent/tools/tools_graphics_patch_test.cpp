// The agent's graphic patch and its figure guard (sources quoted from the
// project's script or the user, a user's figure kept to the user's words),
// and the point tracking tool's argument checks and rounding (its run on the
// real runtime is in tools_graphics_track_real_runtime_test.cpp).

#include "agent/tools/tools_graphics_patch.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "src/graphics/track/graphic_edit_fixture.hpp"
#include "types/caption/document.hpp"

namespace tavik::commands::agent_tools::tools_graphics_patch {
namespace {

namespace ge = graphic_edit::testing;
namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kFigures =
    R"(<html><body><div data-composition-id="c" data-width="100" data-height="50" data-duration="4">)"
    R"(<b id="rev" data-var="revenue" data-var-type="number">10</b>)"
    R"(<b id="fans" data-var="fans" data-var-type="number" data-source="user: &quot;42 fans&quot;">42</b>)"
    R"(<p id="t" data-var="title">Hi</p></div></body></html>)";

types::ProjectState script_project() {
    types::ProjectState project;
    types::MediaItem video;
    video.transcript = "This quarter we shipped 1,200 units.";
    project.media_items = {video};
    types::Sequence sequence;
    auto document = types::caption::CaptionDocument::create("Captions");
    document.files.at(0).layers.at(0).cues.push_back(types::caption::CaptionCue::create(
        types::Time::from_rational(0, 1), types::Time::from_rational(2, 1), "revenue grew 12.5 % this year"));
    sequence.caption_documents = {document};
    project.sequences = {sequence};
    return project;
}

TEST(GraphicPatchSources, QuotesNormaliseAndSourcesNameTheirOrigin) {
    EXPECT_EQ(unquote("  \u201CRevenue grew 12.5%\u201D "), "Revenue grew 12.5%");
    EXPECT_EQ(unquote("\"'x'\""), "x");
    EXPECT_EQ(unquote("\u300Cx\u300D"), "x");
    EXPECT_EQ(normalized("Revenue grew 12.5%"), "revenue grew 12.5");
    EXPECT_EQ(normalized(" \u00C4hnlich\u00A0\t 12,5 \u20AC! "), "\u00E4hnlich 12,5");
    EXPECT_TRUE(is_users("  user: x"));
    EXPECT_FALSE(is_users("User: x"));

    const types::ProjectState project = script_project();
    struct Row {
        const char* source;
        const char* refusal;  // empty: accepted
    };
    const Row rows[] = {
        {"script: \u201CRevenue grew 12.5%\u201D", ""},
        {"  script:  'shipped 1,200 units'  ", ""},
        {"user: \"make it 12\"", ""},
        {"Script: \"Revenue grew 12.5\"",
         "revenue is a figure: name its source as script: \"<the line it comes from>\" or user: \"<the user's "
         "words>\"; never write a figure from memory"},
        {"12", "revenue is a figure: name its source as script: \"<the line it comes from>\" or user: \"<the user's "
               "words>\"; never write a figure from memory"},
        {"script: \"Revenue fell 3%\"",
         "revenue: \"Revenue fell 3%\" is not in any transcript or caption of this project; quote the script line "
         "the figure comes from, word for word"},
        {"script: \"%\"",
         "revenue: \"%\" is not in any transcript or caption of this project; quote the script line the figure "
         "comes from, word for word"},
        {"user:", "revenue: quote the user's words after user:"},
        {"user: \" \u201C \u201D  \"", "revenue: quote the user's words after user:"},
    };
    for (const Row& row : rows) {
        const auto checked = check_source(project, "revenue", row.source);
        if (std::string_view(row.refusal).empty()) {
            EXPECT_TRUE(checked) << row.source << ": " << checked.error().to_string();
        } else {
            ASSERT_FALSE(checked) << row.source;
            EXPECT_EQ(checked.error(), TavikError(error_kind::AgentToolRejected{row.refusal})) << row.source;
        }
    }
}

TEST(GraphicTrackRounding, HundredthsRoundTiesAwayFromZero) {
    EXPECT_DOUBLE_EQ(hundredths(2.125), 2.13);
    EXPECT_DOUBLE_EQ(hundredths(2.344), 2.34);
    EXPECT_DOUBLE_EQ(hundredths(0), 0);
}

class AgentGraphicPatch : public ge::GraphicEditFixture {
protected:
    void SetUp() override {
        GraphicEditFixture::SetUp();
        ge::write(graphic_path_, kFigures);
        install(false);
        types::ProjectState p = project();
        const types::ProjectState script = script_project();
        p.media_items[0].transcript = script.media_items[0].transcript;
        p.sequences[0].caption_documents = script.sequences[0].caption_documents;
        set_project(std::move(p));
    }

    Result<Json> patch(Json ops) {
        Json args = {{"media_id", ge::kGraphic.to_string()}, {"ops", std::move(ops)}};
        auto text = runtime::block_on(patch_graphic(app_state_, args.dump()));
        if (!text) return std::unexpected(std::move(text.error()));
        return Json::parse(*text);
    }

    static Json set_variable(std::string name, std::string value, std::optional<std::string> source) {
        Json op = {{"op", "set_variable"}, {"name", std::move(name)}, {"value", std::move(value)}};
        if (source) op["source"] = *source;
        return Json::array({op});
    }

    std::string refusal(Json ops) {
        const auto answer = patch(std::move(ops));
        EXPECT_FALSE(answer);
        return answer ? std::string() : answer.error().to_string();
    }
};

TEST_F(AgentGraphicPatch, FiguresNeedTheirSourceAndARefusedPatchChangesNothing) {
    EXPECT_EQ(refusal(Json::array({{{"op", "set_text"}, {"element", "rev"}, {"value", "99"}}})),
              "Agent tool rejected: rev is a figure: use set_variable with its source instead of set_text");
    EXPECT_EQ(refusal(set_variable("revenue", "99", std::nullopt)),
              "Agent tool rejected: revenue is a figure: name its source as script: \"<the line it comes from>\" or "
              "user: \"<the user's words>\"; never write a figure from memory");
    EXPECT_EQ(refusal(set_variable("fans", "43", "script: \"shipped 1,200 units\"")),
              "Agent tool rejected: fans: the user set this figure (user: \"42 fans\"); change it only with their "
              "words (user: \"…\")");
    EXPECT_EQ(ge::read(graphic_path_), kFigures);
    EXPECT_TRUE(undo_labels().empty());

    // A text variable is not a figure; a user's figure changes with the
    // user's words.
    const auto titled = patch(set_variable("title", "Q3", std::nullopt));
    ASSERT_TRUE(titled) << titled.error().to_string();
    const auto fans = patch(set_variable("fans", "50", "user: \"50 fans now\""));
    ASSERT_TRUE(fans) << fans.error().to_string();

    const auto revenue = patch(set_variable("revenue", "12.5", "script: \u201CRevenue grew 12.5%\u201D"));
    ASSERT_TRUE(revenue) << revenue.error().to_string();
    EXPECT_EQ((*revenue)["media_id"], ge::kGraphic.to_string());
    EXPECT_EQ((*revenue)["forked"], false);
    const Json& variables = (*revenue)["structure"]["variables"];
    ASSERT_EQ(variables.size(), 3u);
    EXPECT_EQ(variables[0]["name"], "revenue");
    EXPECT_EQ(variables[0]["value"], "12.5");
    EXPECT_EQ(variables[0]["source"], "script: \u201CRevenue grew 12.5%\u201D");
    EXPECT_FALSE(revenue->contains("layout_issues")) << "no engine: the audit attaches nothing";
    EXPECT_EQ(undo_labels(),
              (std::vector<std::string>{"Agent: Edit Graphic", "Agent: Edit Graphic", "Agent: Edit Graphic"}));
    // The agent's edits are not the user's: the graphic is not marked.
    EXPECT_EQ(ge::read(graphic_path_).find("data-user-edited"), std::string::npos);
}

TEST_F(AgentGraphicPatch, ArgumentsAndIdsAreReadFirst) {
    const auto run = [&](std::string args) {
        ToolCall call;
        call.name = "patch_graphic";
        call.args = std::move(args);
        call.app = &app_;
        call.state = app_state_;
        return Json::parse(runtime::block_on(run_patch_graphic(std::move(call))).result);
    };
    const Json missing = run(R"({"ops":[]})");
    EXPECT_EQ(missing["code"], "AgentToolRejected");
    EXPECT_TRUE(missing["error"].get<std::string>().starts_with("Agent tool rejected: invalid args for patch_graphic: "))
        << missing.dump();
    EXPECT_NE(missing["error"].get<std::string>().find("media_id"), std::string::npos) << missing.dump();
    EXPECT_EQ(run(R"({"media_id":"nope"})")["error"], "Agent tool rejected: invalid media_id: nope");
    EXPECT_EQ(run(R"({"media_id":")" + ge::kGraphic.to_string() + R"(","clip_id":"c"})")["error"],
              "Agent tool rejected: invalid clip_id: c");
    // An unknown graphic with a figure operation is refused by the checks
    // in the id's canonical form.
    const Json unknown = run(R"({"media_id":"00000000-0000-4000-8000-0000000000FF","ops":[{"op":"set_text",)"
                             R"("element":"t","value":"x"}]})");
    EXPECT_EQ(unknown["error"],
              "Agent tool rejected: 00000000-0000-4000-8000-0000000000ff is not a graphic in the media bin");
    EXPECT_EQ(ge::read(graphic_path_), kFigures);
}

TEST_F(AgentGraphicPatch, TrackingArgumentsAreCheckedBeforeTheEngine) {
    const auto run = [&](std::string args) {
        ToolCall call;
        call.name = "track_graphic_point";
        call.args = std::move(args);
        call.app = &app_;
        call.state = app_state_;
        const ToolOutcome outcome = runtime::block_on(run_track_graphic_point(std::move(call)));
        EXPECT_TRUE(outcome.is_error);
        return Json::parse(outcome.result)["error"].get<std::string>();
    };
    const std::string ids = R"("media_id":")" + ge::kGraphic.to_string() + R"(","clip_id":")" +
                            ge::kClipA.to_string() + R"(","track":"dot","at_sec":0.5)";
    EXPECT_TRUE(run("{" + ids + R"(,"x":0.5})").starts_with("Agent tool rejected: invalid args for track_graphic_point: "
                                                            "missing field `y`"));
    EXPECT_EQ(run(R"({"media_id":"m","clip_id":"c","track":"dot","at_sec":0,"x":0,"y":0})"),
              "Agent tool rejected: invalid media_id: m");
    EXPECT_EQ(run(R"({"media_id":")" + ge::kGraphic.to_string() + R"(","clip_id":"c","track":"dot","at_sec":0,)"
                  R"("x":0,"y":0})"),
              "Agent tool rejected: invalid clip_id: c");
    EXPECT_EQ(run("{" + ids + R"(,"x":0.5,"y":0.5})"), "Agent tool rejected: the render engine is not running");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_patch
