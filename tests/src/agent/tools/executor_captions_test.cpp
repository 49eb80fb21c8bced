// The caption tools that list, add, retitle, retime and remove cues, run
// through the executor on a project window: what each answers, that every
// call is one undo step, and that a refused call changes nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/domain_ops/caption_target.hpp"
#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/caption/caption_color.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools {
namespace {

using state::editor::clip_fixture::uid;
using types::caption::CaptionCue;
using types::caption::CaptionDocument;
using Json = nlohmann::json;

CaptionCue caption_cue(int id, types::Time start, types::Time end) {
    CaptionCue c;
    c.id = uid(id);
    c.start = start;
    c.end = end;
    c.text = "line " + std::to_string(id);
    return c;
}

CaptionCue caption_cue(int id) { return caption_cue(id, types::Time{id, 1}, types::Time{id + 1, 1}); }

// One file of two layers.
CaptionDocument caption_document(int id, std::vector<CaptionCue> first, std::vector<CaptionCue> second = {}) {
    CaptionDocument d = CaptionDocument::create("Captions " + std::to_string(id));
    d.id = uid(id);
    d.files.front().id = uid(id + 1);
    d.files.front().layers.front().id = uid(id + 2);
    d.files.front().layers.front().cues = std::move(first);
    auto layer = types::caption::CaptionLayer::create("Layer 2");
    layer.id = uid(id + 3);
    layer.cues = std::move(second);
    d.files.front().layers.push_back(std::move(layer));
    d.styles.front().id = uid(id + 4);
    return d;
}

// An id with hexadecimal letters, so its upper-case form differs.
utils::Uuid lettered(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "abcdef00-0000-4000-8000-%012d", n);
    return *utils::Uuid::parse(text);
}

std::string upper_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string error_of(const ToolOutcome& outcome) {
    EXPECT_TRUE(outcome.is_error) << outcome.result;
    const Json parsed = Json::parse(outcome.result, nullptr, false);
    return parsed.is_object() && parsed.contains("error") ? parsed["error"].get<std::string>() : outcome.result;
}

TEST(CaptionTargetResolution, OnlyTheChosenDocumentAndFileAreExamined) {
    types::Sequence s;
    EXPECT_EQ(domain_ops::caption_target::caption_target_in(s), std::nullopt);

    s.caption_documents = {caption_document(100, {}), caption_document(200, {})};
    // No active document: the first one, its first unlocked layer.
    s.caption_documents[0].files[0].layers[0].locked = true;
    auto target = domain_ops::caption_target::caption_target_in(s);
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, (domain_ops::caption_target::CaptionTarget{uid(100), uid(101), uid(103), uid(104)}));
    // Every layer locked: the first anyway.
    s.caption_documents[0].files[0].layers[1].locked = true;
    EXPECT_EQ(domain_ops::caption_target::caption_target_in(s)->layer_id, uid(102));
    // Without styles there is no style id.
    s.caption_documents[0].styles.clear();
    EXPECT_EQ(domain_ops::caption_target::caption_target_in(s)->style_id, std::nullopt);
    // The active document has a file without layers: no target, though the
    // other document has layers.
    s.active_caption_document_id = uid(200);
    s.caption_documents[1].files[0].layers.clear();
    EXPECT_EQ(domain_ops::caption_target::caption_target_in(s), std::nullopt);
}

class CaptionTools : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&sequence_undo::register_commands});
        types::Sequence sequence = state::editor::clip_fixture::sequence({});
        edit([&](types::ProjectState& p) {
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }
    void set_captions(std::vector<CaptionDocument> documents, std::optional<utils::Uuid> active = std::nullopt) {
        edit([&](types::ProjectState& p) {
            p.sequences[0].caption_documents = std::move(documents);
            p.sequences[0].active_caption_document_id = active;
        });
    }
    ToolOutcome run(const std::string& tool, const std::string& args) {
        return runtime::block_on(execute_tool(tool, args, app_, state_, false));
    }
    Json answer(const std::string& tool, const std::string& args) {
        const ToolOutcome outcome = run(tool, args);
        EXPECT_FALSE(outcome.is_error) << tool << " " << args << ": " << outcome.result;
        return Json::parse(outcome.result, nullptr, false);
    }
    types::Sequence active() { return project().sequences[0]; }
    const CaptionCue* cue(const types::Sequence& s, int id) {
        for (const auto& d : s.caption_documents)
            for (const auto& f : d.files)
                for (const auto& l : f.layers)
                    for (const auto& c : l.cues)
                        if (c.id == uid(id)) return &c;
        return nullptr;
    }
    std::string id(int n) { return uid(n).to_string(); }
};

TEST_F(CaptionTools, ListingOrderFontsAndActiveMark) {
    EXPECT_EQ(run("list_captions", "").result, R"({"cue_count":0,"documents":[]})");

    CaptionDocument first = caption_document(100, {caption_cue(5)}, {caption_cue(1)});
    first.styles.front().font_family = "Inter";
    first.styles.front().font_size = 40;
    first.files[0].layers[1].cues[0].style_id = uid(999);  // a missing style: the first one
    first.files[0].layers[0].cues[0].style_override.emplace();
    first.files[0].layers[0].cues[0].style_override->font_size = 64;
    CaptionDocument bare = caption_document(200, {caption_cue(3)});
    bare.styles.clear();
    set_captions({first, bare});

    const ToolOutcome listed = run("list_captions", R"({"ignored":true})");
    ASSERT_FALSE(listed.is_error) << listed.result;
    const Json got = Json::parse(listed.result);
    EXPECT_EQ(got["cue_count"], 3);
    ASSERT_EQ(got["documents"].size(), 2u);
    EXPECT_EQ(got["documents"][0]["active"], false) << "no fallback to the first document";
    const Json& cues = got["documents"][0]["cues"];
    // Layer order, not time order.
    EXPECT_EQ(cues[0]["cue_id"], id(5));
    EXPECT_EQ(cues[0]["font_size"], 64) << "the cue's override";
    EXPECT_EQ(cues[0]["font_family"], "Inter");
    EXPECT_EQ(cues[1]["cue_id"], id(1));
    EXPECT_EQ(cues[1]["font_size"], 40);
    EXPECT_EQ(cues[1]["start_sec"], 1.0);
    EXPECT_EQ(cues[1]["end_sec"], 2.0);
    const Json& unstyled = got["documents"][1]["cues"][0];
    EXPECT_EQ(unstyled["font_family"], "system-ui");
    EXPECT_EQ(unstyled["font_size"], 48);

    set_captions({first, bare}, uid(200));
    EXPECT_EQ(answer("list_captions", "")["documents"][1]["active"], true);
}

TEST_F(CaptionTools, WithoutAnActiveSequenceEveryToolAnswersTheEditorsError) {
    edit([](types::ProjectState& p) { p.active_sequence_id.reset(); });
    EXPECT_EQ(error_of(run("list_captions", "")), "Edit rejected: No active sequence");
    EXPECT_EQ(error_of(run("add_caption", R"({"text":"x","start_sec":0,"end_sec":1})")),
              "Edit rejected: No active sequence");
    EXPECT_EQ(error_of(run("remove_captions", R"({"cue_ids":["x"]})")), "Edit rejected: No active sequence");
    EXPECT_EQ(undo_entries(), 0u) << "the undo group of add_caption recorded nothing";
}

TEST_F(CaptionTools, AddCaptionMakesADocumentAndOneUndoTakesBothBack) {
    // At 30 fps a third of a second is a frame boundary the editor keeps.
    edit([](types::ProjectState& p) { p.sequences[0].fps = 30; });
    const Json added = answer("add_caption", R"({"text":"{\\i1}Hi{\\i0}","start_sec":0,"end_sec":0.3333333333333333})");
    EXPECT_EQ(added["ok"], true);
    EXPECT_EQ(added["cue_count"], 1);
    const types::Sequence after = active();
    ASSERT_EQ(after.caption_documents.size(), 1u);
    const CaptionDocument& made = after.caption_documents[0];
    EXPECT_EQ(made.name, "Captions");
    EXPECT_EQ(after.active_caption_document_id, made.id);
    EXPECT_EQ(added["document_id"], made.id.to_string());
    const CaptionCue& stored = made.files[0].layers[0].cues.at(0);
    EXPECT_EQ(added["cue_id"], stored.id.to_string());
    EXPECT_EQ(stored.text, "{\\i1}Hi{\\i0}") << "stored as sent";
    EXPECT_EQ(stored.start, (types::Time{0, 1}));
    EXPECT_EQ(stored.end, (types::Time{1, 3})) << "the nearest point of the 300300 grid";
    EXPECT_EQ(stored.style_id, made.styles.front().id);
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", Json::object());
    EXPECT_TRUE(active().caption_documents.empty());
}

TEST_F(CaptionTools, AddCaptionGoesToTheFirstDocumentAndMakesItActive) {
    set_captions({caption_document(100, {caption_cue(1)}), caption_document(200, {})});
    const Json added = answer("add_caption", R"({"text":"","start_sec":2,"end_sec":2.001})");
    EXPECT_EQ(added["document_id"], id(100));
    EXPECT_EQ(added["cue_count"], 2);
    EXPECT_EQ(active().active_caption_document_id, uid(100));
    EXPECT_EQ(active().caption_documents[0].files[0].layers[0].cues.size(), 2u);
    EXPECT_EQ(undo_entries(), 1u);
}

TEST_F(CaptionTools, AddCaptionWhenTheActiveDocumentHasNoLayerAddsToTheDocumentItMakes) {
    CaptionDocument empty = caption_document(100, {});
    empty.files.clear();
    set_captions({empty}, uid(100));
    const Json added = answer("add_caption", R"({"text":"x","start_sec":0,"end_sec":1})");
    const types::Sequence after = active();
    ASSERT_EQ(after.caption_documents.size(), 2u);
    const CaptionDocument& made = after.caption_documents[1];
    EXPECT_EQ(added["document_id"], made.id.to_string());
    EXPECT_EQ(after.active_caption_document_id, made.id) << "the new document, not the one without a layer";
    ASSERT_EQ(made.files[0].layers[0].cues.size(), 1u);
    EXPECT_EQ(added["cue_id"], made.files[0].layers[0].cues[0].id.to_string());
    EXPECT_EQ(added["cue_count"], 1);
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", Json::object());
    EXPECT_EQ(active().caption_documents.size(), 1u);
    EXPECT_EQ(active().active_caption_document_id, uid(100));
}

TEST_F(CaptionTools, AddCaptionRefusesTimesThatCannotMakeACue) {
    CaptionDocument empty = caption_document(100, {});
    empty.files.clear();
    set_captions({empty}, uid(100));
    const types::Sequence before = active();
    // Past the tick range both ends land on the same point; under a tick
    // apart they round together.
    for (const char* args : {R"({"text":"x","start_sec":1e300,"end_sec":1e301})",
                             R"({"text":"x","start_sec":1,"end_sec":1.000000001})"}) {
        EXPECT_TRUE(error_of(run("add_caption", args)).starts_with("Agent tool rejected: end_sec (")) << args;
    }
    // A number too large for a double never reaches the tools.
    EXPECT_TRUE(error_of(run("add_caption", R"({"text":"x","start_sec":0,"end_sec":1e400})"))
                    .starts_with("invalid args for add_caption: number out of range"));
    EXPECT_EQ(active(), before) << "no caption document is left behind";
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(CaptionTools, RefusedCallsChangeNothing) {
    set_captions({caption_document(100, {caption_cue(1), caption_cue(3)}), caption_document(200, {caption_cue(7)})});
    const types::Sequence before = active();
    const std::string missing = id(77);
    struct Call {
        std::string tool;
        std::string args;
    };
    const Call cases[] = {
        {"add_caption", R"({"text":"x","start_sec":-0.5,"end_sec":1})"},
        {"add_caption", R"({"text":"x","start_sec":0,"end_sec":0})"},
        {"set_caption_text", R"({"cue_id":"nope","text":"x"})"},
        {"set_caption_text", R"({"cue_id":")" + missing + R"(","text":"x"})"},
        {"set_caption_timing", R"({"cue_ids":[]})"},
        {"set_caption_timing", R"({"cue_id":")" + id(1) + R"(","start_sec":1,"delta_sec":1})"},
        {"set_caption_timing", R"({"cue_ids":[")" + id(1) + R"(",")" + id(3) + R"("],"start_sec":1})"},
        {"set_caption_timing", R"({"cue_id":")" + id(1) + R"("})"},
        {"set_caption_timing", R"({"cue_ids":[")" + id(3) + R"(",")" + id(1) + R"("],"delta_sec":-1.5})"},
        {"set_caption_timing", R"({"cue_id":")" + id(3) + R"(","start_sec":5})"},
        {"remove_captions", R"({"cue_ids":[]})"},
        {"remove_captions", R"({"cue_ids":[")" + id(1) + R"(","x",")" + missing + R"("]})"},
    };
    const std::string expected[] = {
        "Agent tool rejected: start_sec must be >= 0, got -0.5",
        "Agent tool rejected: end_sec (0) must be greater than start_sec (0)",
        "Agent tool rejected: invalid cue_id: nope",
        "Agent tool rejected: caption cue " + missing + " not found (use list_captions for cue ids)",
        "Agent tool rejected: give cue_id, or a non-empty cue_ids array (use list_captions for cue ids)",
        "Agent tool rejected: delta_sec shifts a cue; start_sec/end_sec set it absolutely \u2014 send one or the other",
        "Agent tool rejected: start_sec/end_sec target exactly one cue, got 2; use delta_sec to shift several",
        "Agent tool rejected: nothing to change: send start_sec and/or end_sec (absolute), or delta_sec (shift)",
        "Agent tool rejected: cue " + id(1) + " would start at -0.500s; start must be >= 0",
        "Agent tool rejected: cue " + id(3) + ": end_sec (4.000) must be greater than start_sec (5.000)",
        "Agent tool rejected: cue_ids must not be empty (use list_captions for cue ids)",
        "Agent tool rejected: caption cue(s) not found: x, " + missing + " (use list_captions for cue ids)",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(error_of(run(cases[i].tool, cases[i].args)), expected[i]) << cases[i].args;
    }
    EXPECT_TRUE(error_of(run("add_caption", R"({"text":"x","start_sec":0})")).starts_with("invalid args for add_caption: "));
    EXPECT_TRUE(error_of(run("set_caption_text", R"({"text":"x"})")).find("missing field `cue_id`") !=
                std::string::npos);
    EXPECT_EQ(active(), before);
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(CaptionTools, SetCaptionTextFindsTheCueInAnyDocumentByAnyIdForm) {
    CaptionCue other = caption_cue(7);
    other.id = lettered(7);
    set_captions({caption_document(100, {caption_cue(1)}), caption_document(200, {other})}, uid(100));
    const Json applied = answer("set_caption_text", R"({"cue_id":")" + upper_case(lettered(7).to_string()) + R"(","text":""})");
    EXPECT_EQ(applied["ok"], true);
    EXPECT_EQ(active().caption_documents[1].files[0].layers[0].cues[0].text, "");
    EXPECT_EQ(active().active_caption_document_id, uid(100));
    EXPECT_EQ(undo_entries(), 1u);
    std::string bare = upper_case(lettered(8).to_string());
    std::erase(bare, '-');
    EXPECT_EQ(error_of(run("set_caption_text", R"({"cue_id":")" + bare + R"(","text":"x"})")),
              "Agent tool rejected: caption cue " + lettered(8).to_string() + " not found (use list_captions for cue ids)")
        << "named in hyphenated lower case";
}

TEST_F(CaptionTools, RetimingMovesCuesAsOneUndoStep) {
    set_captions({caption_document(100, {caption_cue(1)}), caption_document(200, {caption_cue(7)})});
    // The same id twice in one text form counts once; only the end is set.
    const Json moved = answer("set_caption_timing", R"({"cue_id":")" + id(1) + R"(","cue_ids":[")" + id(1) +
                                                        R"("],"end_sec":3})");
    EXPECT_EQ(moved, Json::parse(R"({"cues":[{"cue_id":")" + id(1) + R"(","end_sec":3.0,"start_sec":1.0}],"ok":true,"updated":1})"));
    EXPECT_EQ(cue(active(), 1)->start, (types::Time{1, 1}));
    EXPECT_EQ(cue(active(), 1)->end, (types::Time{3, 1}));

    const Json shifted = answer("set_caption_timing", R"({"cue_ids":[")" + id(7) + R"(",")" + id(1) +
                                                          R"("],"delta_sec":-0.4})");
    EXPECT_EQ(shifted["updated"], 2);
    EXPECT_EQ(shifted["cues"][0], Json::parse(R"({"cue_id":")" + id(7) + R"(","end_sec":7.6,"start_sec":6.6})"))
        << "in the order of the ids";
    EXPECT_EQ(shifted["cues"][1]["cue_id"], id(1));
    EXPECT_EQ(cue(active(), 1)->end, (types::Time{13, 5}));
    EXPECT_EQ(undo_entries(), 2u);
    ok("undo", Json::object());
    EXPECT_EQ(cue(active(), 7)->start, (types::Time{7, 1}));
    EXPECT_EQ(cue(active(), 1)->end, (types::Time{3, 1}));
}

TEST_F(CaptionTools, RemovalAcrossDocumentsAndTheSameCueInTwoForms) {
    set_captions({caption_document(100, {caption_cue(1), caption_cue(2)}), caption_document(200, {caption_cue(7)})});
    const Json removed =
        answer("remove_captions", R"({"cue_ids":[")" + id(1) + R"(",")" + id(7) + R"(",")" + id(1) + R"("]})");
    EXPECT_EQ(removed, Json::parse(R"({"cue_count":1,"ok":true,"removed":2})"));
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", Json::object());
    EXPECT_EQ(domain_ops::caption_target::caption_cue_count(active()), 3u);

    // Upper and lower case name the cue twice: the second removal fails, and
    // the refused call takes the first one back with it.
    edit([](types::ProjectState& p) { p.sequences[0].caption_documents[0].files[0].layers[0].cues[1].id = lettered(2); });
    const std::size_t entries_before = undo_entries();
    const std::string failed = error_of(run("remove_captions", R"({"cue_ids":[")" + lettered(2).to_string() + R"(",")" +
                                                                   upper_case(lettered(2).to_string()) + R"("]})"));
    EXPECT_TRUE(failed.starts_with("Agent tool rejected: timeline edit failed: ")) << failed;
    EXPECT_EQ(domain_ops::caption_target::caption_cue_count(active()), 3u);
    EXPECT_EQ(undo_entries(), entries_before) << "a refused call leaves no undo step";
}

TEST_F(CaptionTools, AShiftThatTakesALinkedCueOutOfItsClipMovesNothing) {
    namespace fx = state::editor::clip_fixture;
    edit([](types::ProjectState& p) {
        p.sequences[0].tracks = {fx::track(5, types::TrackType::Video, {fx::media(1, 5, fx::sec(10), fx::sec(20))})};
    });
    CaptionCue tied = caption_cue(51, fx::sec(11), fx::sec(12));
    tied.anchor = types::caption::cue_anchor::LinkedToClip{uid(1), fx::sec(1), fx::sec(2)};
    set_captions({caption_document(100, {caption_cue(50, fx::sec(3), fx::sec(4)), tied})}, uid(100));
    const types::Sequence before = active();
    // The free cue comes first and could move; the linked one would leave
    // its clip, so neither moves.
    const std::string failed = error_of(
        run("set_caption_timing", R"({"cue_ids":[")" + id(50) + R"(",")" + id(51) + R"("],"delta_sec":-2})"));
    EXPECT_EQ(failed, "Agent tool rejected: timeline edit failed: Edit rejected: Linked caption cues must remain "
                      "inside their source clip");
    EXPECT_EQ(active(), before);
    EXPECT_EQ(undo_entries(), 0u);
    // Inside the clip the same shift of both lands as one step.
    EXPECT_EQ(answer("set_caption_timing", R"({"cue_ids":[")" + id(50) + R"(",")" + id(51) + R"("],"delta_sec":1})")
                  ["updated"],
              2);
    EXPECT_EQ(cue(active(), 51)->start, fx::sec(12));
    EXPECT_EQ(undo_entries(), 1u);
}

TEST_F(CaptionTools, StyleAnswerShowsScopeAndColoursReadBack) {
    set_captions({caption_document(100, {caption_cue(1), caption_cue(2)})});
    const Json styled = answer("set_caption_style", R"({"font_color":" ##ff8800 ","background_color":"#00000080"})");
    EXPECT_EQ(styled["scope"], "document");
    EXPECT_EQ(styled["updated_cues"], 2);
    EXPECT_EQ(styled["style"]["font_color"], "#FF8800");
    EXPECT_EQ(styled["style"]["background_color"], "#00000080");
    EXPECT_EQ(styled["style"]["position"], "bottom_center");
    EXPECT_EQ(styled["style"].size(), 11u);
    const types::caption::CaptionStyle stored = active().caption_documents[0].styles[0];
    // The stored colours in ASS terms: transparency first, blue, green, red.
    EXPECT_EQ(types::caption::caption_color_to_ass(stored.primary_color), "&H000088FF");
    EXPECT_EQ(types::caption::caption_color_to_ass(stored.back_color), "&H7F000000");
    EXPECT_EQ(undo_entries(), 1u);

    const Json own = answer("set_caption_style", R"({"cue_ids":[")" + id(2) + R"("],"position":"top_left"})");
    EXPECT_EQ(own["scope"], "cues");
    EXPECT_EQ(own["updated_cues"], 1);
    EXPECT_EQ(own["style"]["position"], "top_left");
    EXPECT_EQ(own["style"]["font_color"], "#FF8800") << "copied from the cue's style";
    EXPECT_EQ(error_of(run("set_caption_style", R"({"font_color":"##fff"})")),
              "Agent tool rejected: font_color must be a CSS hex color #RRGGBB or #RRGGBBAA (alpha FF = opaque), got "
              "\"##fff\"");
    EXPECT_EQ(undo_entries(), 2u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools
