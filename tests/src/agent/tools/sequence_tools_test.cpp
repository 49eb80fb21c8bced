// create_sequence, copy_sequence and open_sequence through the executor:
// the receipt, the agent's limits, the active sequence, the page's event,
// and that a refused call adds no sequence.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "agent/tools/sequence_create.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools {
namespace {

using Json = nlohmann::json;

class SequenceTools : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({});
        namespace fx = state::editor::clip_fixture;
        types::Sequence first = fx::sequence(
            {fx::track(1, types::TrackType::Video, {fx::media(2, 1, fx::sec(0), fx::sec(5))})});
        first.name = "Edit";
        first.width = 1280;
        first.height = 720;
        first.fps = 24;
        edit([&](types::ProjectState& p) {
            p.project_settings.default_sequence_width = 1920;
            p.project_settings.default_sequence_height = 1080;
            p.project_settings.default_fps = 25;
            p.sequences = {first};
            p.active_sequence_id = first.id;
        });
        first_ = first.id;
    }
    ToolOutcome run(const std::string& tool, const std::string& args) {
        return runtime::block_on(execute_tool(tool, args, app_, state_, false));
    }
    std::string error_of(const std::string& tool, const std::string& args) {
        const ToolOutcome outcome = run(tool, args);
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        return Json::parse(outcome.result)["error"].get<std::string>();
    }
    std::size_t updates() {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == "sequence-updated";
        return n;
    }
    utils::Uuid first_;
};

TEST_F(SequenceTools, CreateWithOnlyANameTakesTheProjectDefaults) {
    const ToolOutcome outcome = run("create_sequence", R"({"name":"  Rough"})");
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const types::ProjectState p = project();
    ASSERT_EQ(p.sequences.size(), 2u);
    const types::Sequence& made = p.sequences[1];
    EXPECT_EQ(p.active_sequence_id, made.id);
    EXPECT_EQ(made.name, "  Rough") << "stored as given";
    EXPECT_EQ(made.width, 1920u);
    EXPECT_EQ(made.height, 1080u);
    EXPECT_EQ(made.fps, 25);
    EXPECT_EQ(made.sample_rate, 48000u);
    const Json receipt = Json::parse(outcome.result);
    EXPECT_EQ(outcome.result.substr(0, 8), R"({"fps":2)") << "compact, keys in order";
    EXPECT_EQ(receipt["sequence_id"], made.id.to_string());
    EXPECT_EQ(receipt["opened"], true);
    std::string names;
    for (const auto& track : receipt["tracks"]) {
        names += track["name"].get<std::string>() + ":" + track["type"].get<std::string>() + " ";
    }
    EXPECT_EQ(names, "V1:video V2:video V3:video A1:audio A2:audio A3:audio A4:audio ");
    EXPECT_EQ(updates(), 1u);
}

TEST_F(SequenceTools, LimitsAndReaderRefusals) {
    struct Case {
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {R"({"name":"A","width":16,"height":16384,"fps":240})", ""},
        {R"({"name":"A","width":15})", "Agent tool rejected: a sequence frame is 16 to 16384 pixels a side, got 15x1080"},
        {R"({"name":"A","height":16385})",
         "Agent tool rejected: a sequence frame is 16 to 16384 pixels a side, got 1920x16385"},
        {R"({"name":"A","fps":240.01})", "Agent tool rejected: fps must be above 0 and at most 240, got 240.01"},
        {R"({"name":"A","fps":0})", "Agent tool rejected: fps must be above 0 and at most 240, got 0"},
        {R"({"name":"   "})", "Edit rejected: Sequence name cannot be empty"},
    };
    std::size_t made = 1;
    for (const Case& c : cases) {
        const ToolOutcome outcome = run("create_sequence", c.args);
        if (c.error.empty()) {
            EXPECT_FALSE(outcome.is_error) << outcome.result;
            ++made;
        } else {
            EXPECT_EQ(error_of("create_sequence", c.args), c.error);
        }
    }
    const std::string unknown = error_of("create_sequence", R"({"name":"A","frame_rate":30})");
    EXPECT_TRUE(unknown.starts_with("invalid args for create_sequence: ")) << unknown;
    EXPECT_NE(unknown.find("frame_rate"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("fps"), std::string::npos) << "lists the record's keys: " << unknown;
    EXPECT_EQ(project().sequences.size(), made);
}

TEST_F(SequenceTools, CopyKeepsTheSourceAndOpensTheCopy) {
    const types::Sequence source = project().sequences[0];
    const ToolOutcome outcome = run("copy_sequence", R"({"sequence_id":")" + first_.to_string() + R"(","name":"Alt"})");
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const types::ProjectState p = project();
    ASSERT_EQ(p.sequences.size(), 2u);
    const types::Sequence& copy = p.sequences[1];
    EXPECT_EQ(p.sequences[0], source) << "the source is left as it was";
    EXPECT_EQ(p.active_sequence_id, copy.id);
    EXPECT_NE(copy.id, source.id);
    EXPECT_EQ(copy.width, 1280u);
    EXPECT_EQ(copy.height, 720u);
    EXPECT_EQ(copy.fps, 24);
    ASSERT_EQ(copy.tracks.size(), source.tracks.size());
    EXPECT_NE(copy.tracks[0].id, source.tracks[0].id);
    EXPECT_EQ(Json::parse(outcome.result)["sequence_id"], copy.id.to_string());

    const std::string stranger = "00000000-0000-4000-8000-000000000999";
    EXPECT_EQ(error_of("copy_sequence", R"({"sequence_id":")" + stranger + R"(","name":"B"})"),
              "Agent tool rejected: no sequence " + stranger);
    EXPECT_EQ(error_of("copy_sequence", R"({"sequence_id":")" + first_.to_string() + R"(","name":" "})"),
              "Agent tool rejected: a sequence needs a name");
    EXPECT_EQ(error_of("copy_sequence", R"({"sequence_id":")" + first_.to_string() + R"(","name":"B","width":9})"),
              "Agent tool rejected: a sequence frame is 16 to 16384 pixels a side, got 9x720");
    EXPECT_EQ(project().sequences.size(), 2u);
}

TEST_F(SequenceTools, OpenSequence) {
    const ToolOutcome made = run("create_sequence", R"({"name":"Second"})");
    ASSERT_FALSE(made.is_error) << made.result;
    const std::size_t events = updates();
    // Opening the sequence that is already active marks nothing.
    edit([](types::ProjectState& p) { p.is_dirty = false; });
    const std::string second = Json::parse(made.result)["sequence_id"];
    EXPECT_FALSE(run("open_sequence", R"({"sequence_id":")" + second + R"("})").is_error);
    EXPECT_FALSE(project().is_dirty);
    EXPECT_EQ(updates(), events + 1) << "but the page is told";

    std::string upper = first_.to_string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string bare = first_.to_string();
    std::erase(bare, '-');
    for (const std::string& form : {upper, bare}) {
        const ToolOutcome opened = run("open_sequence", R"({"sequence_id":")" + form + R"("})");
        ASSERT_FALSE(opened.is_error) << opened.result;
        EXPECT_EQ(opened.result, R"({"opened":true,"sequence_id":")" + first_.to_string() + R"("})");
    }
    EXPECT_EQ(project().active_sequence_id, first_);
    EXPECT_EQ(updates(), events + 3);
    EXPECT_TRUE(project().is_dirty);

    const std::string fixed =
        "open_sequence requires only a valid sequence_id UUID; get_project_model lists the other sequences with their ids";
    for (const std::string& args :
         {std::string(R"({"sequence_id":"x"})"), std::string(R"({"sequence_id":")" + first_.to_string() + R"(","x":1})"),
          std::string("{}"), std::string("not json")}) {
        const ToolOutcome refused = run("open_sequence", args);
        EXPECT_TRUE(refused.is_error);
        EXPECT_EQ(refused.result, Json({{"error", fixed}}).dump()) << args;
    }
    const std::string stranger = "00000000-0000-4000-8000-000000000999";
    EXPECT_EQ(error_of("open_sequence", R"({"sequence_id":")" + stranger + R"("})"),
              "Edit rejected: Sequence " + stranger + " not found");
}

}  // namespace
}  // namespace tavik::commands::agent_tools
