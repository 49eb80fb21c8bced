// Caption selection and the caption drag preview through the dispatcher:
// the selection's defaults and its two argument forms, and which calls of
// a drag read the project, keep the first copy, or end the preview.

#include "commands/metal_preview/caption_selection.hpp"

#include <gtest/gtest.h>

#include "monitor_fixture.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/project_sessions.hpp"
#include "types/caption/document.hpp"
#include "types/project.hpp"

namespace tavik::commands::metal_preview::caption_selection {
namespace {

using nlohmann::json;
using testing::MonitorCommands;

json selection_object() {
    return {{"visible", true},        {"xPercent", 40},          {"yPercent", 80},
            {"widthPercent", 30},     {"heightPercent", 10},     {"verticalAnchor", 1},
            {"angleDegrees", 15},     {"rotationXDegrees", 5},   {"rotationYDegrees", -5},
            {"perspectiveDistancePercent", 120}};
}

TEST(CaptionSelection, DefaultsFillTheAnchorAndPivot) {
    MonitorCommands f;
    EXPECT_EQ(f.call("update_caption_selection", {{"selection", selection_object()}}), "json:null");
    const preview::CaptionSelectionChrome c = f.state->caption_selection();
    EXPECT_TRUE(c.visible);
    EXPECT_EQ(c.anchor_x, 0.5);
    EXPECT_EQ(c.anchor_y, 1);
    EXPECT_EQ(c.pivot_x, 40);
    EXPECT_EQ(c.pivot_y, 80);
    EXPECT_EQ(c.perspective_distance, 120);
    EXPECT_EQ(f.shell.posted_count(), 0u);  // nothing repaints

    json explicit_nulls = selection_object();
    explicit_nulls["horizontalAnchor"] = 0.25;
    explicit_nulls["rotationPivotXPercent"] = nullptr;
    explicit_nulls["rotationPivotYPercent"] = 12;
    EXPECT_EQ(f.call("update_caption_selection", {{"selection", explicit_nulls}}), "json:null");
    EXPECT_EQ(f.state->caption_selection().anchor_x, 0.25);
    EXPECT_EQ(f.state->caption_selection().pivot_x, 40);
    EXPECT_EQ(f.state->caption_selection().pivot_y, 12);
}

TEST(CaptionSelection, TheArrayFormHoldsExactlyThirteenValues) {
    MonitorCommands f;
    const json thirteen = {true, 1, 2, 3, 4, 0.1, 0.2, 30, 40, 50, 60, 7, 8};
    EXPECT_EQ(f.call("update_caption_selection", {{"selection", thirteen}}), "json:null");
    const preview::CaptionSelectionChrome c = f.state->caption_selection();
    const std::array<double, 12> got{c.x, c.y, c.width, c.height, c.anchor_x, c.anchor_y, c.angle_deg,
                                     c.rotation_x_deg, c.rotation_y_deg, c.perspective_distance, c.pivot_x, c.pivot_y};
    const std::array<double, 12> want{1, 2, 3, 4, 0.1F, 0.2F, 30, 40, 50, 60, 7, 8};  // kept as 32-bit floats
    EXPECT_EQ(got, want);
    EXPECT_TRUE(c.visible);

    json twelve = thirteen;
    twelve.erase(twelve.end() - 1);
    json fourteen = thirteen;
    fourteen.push_back(9);
    json missing_key = selection_object();
    missing_key.erase("angleDegrees");
    json text_number = selection_object();
    text_number["xPercent"] = "40";
    for (const json& bad : {twelve, fourteen, missing_key, text_number, json("box")}) {
        SCOPED_TRACE(bad.dump());
        const std::string answer = f.call("update_caption_selection", {{"selection", bad}});
        EXPECT_TRUE(answer.starts_with("error:")) << answer;
        EXPECT_NE(answer.find("selection"), std::string::npos) << answer;
    }
    EXPECT_EQ(f.state->caption_selection().x, 1);  // the rejected calls changed nothing
}

// A project whose sequence shows captions from an active file with two
// layers, beside a second file that is not active.
struct CaptionProject : MonitorCommands {
    explicit CaptionProject(bool shows_sequence = true) {
        types::caption::CaptionDocument document = types::caption::CaptionDocument::create("Captions");
        document.files[0].layers.push_back(types::caption::CaptionLayer::create("Upper"));
        document.files[0].layers[1].cues.push_back(cue(in_second_layer, "hello"));
        types::caption::CaptionFile other = types::caption::CaptionFile::create("French");
        other.layers.push_back(types::caption::CaptionLayer::create("Only"));
        other.layers[0].cues.push_back(cue(in_inactive_file, "bonjour"));
        document.files.push_back(std::move(other));

        types::Sequence sequence;
        sequence.id = sequence_id;
        sequence.active_caption_document_id = document.id;
        sequence.caption_documents.push_back(std::move(document));
        types::ProjectState project;
        project.sequences.push_back(std::move(sequence));
        app_state = state::app::AppState::create(std::move(project), 10);
        shell.managed().manage(
            std::shared_ptr<ipc::ProjectSessionsView>(std::make_shared<state::ProjectSessions>(app_state)));
        if (shows_sequence) state->program_overlay().set_program_sequence(sequence_id);
    }
    static types::caption::CaptionCue cue(const utils::Uuid& id, std::string text) {
        types::caption::CaptionCue c;
        c.id = id;
        c.text = std::move(text);
        return c;
    }
    std::string drag(const utils::Uuid& cue_id, float dx, float dy) {
        return call("preview_caption_drag", {{"drag", {{"cueId", cue_id.to_string()}, {"dx", dx}, {"dy", dy}}}});
    }
    void edit_cue_text(std::string text) {
        runtime::block_on([](std::shared_ptr<state::app::AppState> s, std::string t) -> runtime::Task<void> {
            auto project = co_await s->project.project.write();
            project->sequences[0].caption_documents[0].files[0].layers[1].cues[0].text = std::move(t);
        }(app_state, std::move(text)));
    }

    utils::Uuid sequence_id = utils::Uuid::v4();
    utils::Uuid in_second_layer = utils::Uuid::v4();
    utils::Uuid in_inactive_file = utils::Uuid::v4();
    std::shared_ptr<state::app::AppState> app_state;
};

TEST(CaptionDrag, TheFirstCallCopiesTheCueAndLaterCallsOnlyMoveIt) {
    CaptionProject f;
    EXPECT_EQ(f.drag(f.in_second_layer, 4, -2), "json:true");
    auto held = f.state->program_overlay().caption_drag();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->cue.text, "hello");
    EXPECT_EQ(held->dx, 4);

    // The project is not read again: an edit meanwhile leaves the copy.
    f.edit_cue_text("edited");
    EXPECT_EQ(f.drag(f.in_second_layer, 10, 20), "json:true");
    held = f.state->program_overlay().caption_drag();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->cue.text, "hello");
    EXPECT_EQ(held->dx, 10);
    EXPECT_EQ(held->dy, 20);

    // Without a drag (null or absent) the preview ends.
    EXPECT_EQ(f.call("preview_caption_drag", {{"drag", nullptr}}), "json:false");
    EXPECT_FALSE(f.state->program_overlay().caption_drag());
    EXPECT_EQ(f.drag(f.in_second_layer, 1, 1), "json:true");
    EXPECT_EQ(f.state->program_overlay().caption_drag()->cue.text, "edited");  // a new drag reads afresh
    EXPECT_EQ(f.call("preview_caption_drag", json::object()), "json:false");
    EXPECT_FALSE(f.state->program_overlay().caption_drag());
}

TEST(CaptionDrag, ACueOutsideTheActiveFileOrUnknownEndsTheDrag) {
    CaptionProject f;
    for (const utils::Uuid& cue : {f.in_inactive_file, utils::Uuid::v4()}) {
        ASSERT_EQ(f.drag(f.in_second_layer, 1, 1), "json:true");
        EXPECT_EQ(f.drag(cue, 1, 1), "json:false");
        EXPECT_FALSE(f.state->program_overlay().caption_drag());
    }
}

TEST(CaptionDrag, WithoutASequenceOnTheMonitorANewCueLeavesThePreviousDrag) {
    CaptionProject f(/*shows_sequence=*/false);
    f.state->program_overlay().set_caption_drag(preview::CaptionDrag{CaptionProject::cue(f.in_second_layer, "x"), 3, 3});
    EXPECT_EQ(f.drag(f.in_inactive_file, 1, 1), "json:false");
    const auto held = f.state->program_overlay().caption_drag();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->cue.id, f.in_second_layer);
    EXPECT_EQ(held->dx, 3);
    // The drag in progress still moves: it needs no sequence.
    EXPECT_EQ(f.drag(f.in_second_layer, 5, 5), "json:true");
}

TEST(CaptionDrag, ADragThatIsNotWellFormedIsAnArgumentError) {
    CaptionProject f;
    for (const json& drag : {json{{"cueId", "not-a-uuid"}, {"dx", 1}, {"dy", 1}},
                             json{{"cueId", f.in_second_layer.to_string()}, {"dx", 1}}, json{1, 2}}) {
        SCOPED_TRACE(drag.dump());
        EXPECT_TRUE(f.call("preview_caption_drag", {{"drag", drag}}).starts_with("error:"));
    }
    // The array form of three values is a drag too.
    EXPECT_EQ(f.call("preview_caption_drag", {{"drag", {f.in_second_layer.to_string(), 2, 3}}}), "json:true");
}

}  // namespace
}  // namespace tavik::commands::metal_preview::caption_selection
