// The caption tools' shared pieces (cue ids, cue lookup, layers, counts,
// the listing entry), the arguments of retiming and removal, and
// set_caption_style: its merge, colours, plan of writes and its runner on a
// project window through the dispatcher.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/domain_ops/caption_edit.hpp"
#include "agent/tools/domain_ops/caption_style.hpp"
#include "agent/tools/domain_ops/caption_target.hpp"
#include "agent/tools/execute.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "sequence/sequence_edit.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "types/caption/caption_color.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::domain_ops {
namespace {

using state::editor::clip_fixture::uid;
using types::caption::CaptionCue;
using types::caption::CaptionDocument;
using types::caption::CaptionStyle;
using Json = nlohmann::json;

CaptionCue cue(int id, std::optional<utils::Uuid> style = std::nullopt) {
    CaptionCue c;
    c.id = uid(id);
    c.start = types::Time{id, 1};
    c.end = types::Time{id + 1, 1};
    c.text = "line " + std::to_string(id);
    c.style_id = style;
    return c;
}

CaptionStyle style(int id, std::string name) {
    CaptionStyle s = types::caption::default_caption(std::move(name));
    s.id = uid(id);
    return s;
}

// A document with one file of two layers.
CaptionDocument document(int id, std::vector<CaptionCue> first_layer, std::vector<CaptionCue> second_layer = {}) {
    CaptionDocument d = CaptionDocument::create("Captions " + std::to_string(id));
    d.id = uid(id);
    d.files.front().id = uid(id + 1);
    d.files.front().layers.front().id = uid(id + 2);
    d.files.front().layers.front().cues = std::move(first_layer);
    auto second = types::caption::CaptionLayer::create("Layer 2");
    second.id = uid(id + 3);
    second.cues = std::move(second_layer);
    d.files.front().layers.push_back(std::move(second));
    d.styles = {style(id + 4, "Default")};
    return d;
}

std::vector<std::string> texts(std::initializer_list<int> ids) {
    std::vector<std::string> out;
    for (int id : ids) out.push_back(uid(id).to_string());
    return out;
}

TEST(CaptionTarget, MergeCueIds) {
    using caption_target::merge_cue_ids;
    EXPECT_EQ(merge_cue_ids(std::string("a"), std::vector<std::string>{"b", "a", "b"}),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(merge_cue_ids(std::nullopt, std::nullopt).empty());
    EXPECT_EQ(merge_cue_ids(std::nullopt, std::vector<std::string>{"A", "a", " a"}),
              (std::vector<std::string>{"A", "a", " a"}))
        << "compared exactly";
}

TEST(CaptionTarget, ResolveFindAndCount) {
    types::Sequence s;
    EXPECT_EQ(caption_target::caption_cue_count(s), 0u);
    const auto none = caption_target::resolve_cues(s, texts({50}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(),
              "Agent tool rejected: caption cue(s) not found: " + uid(50).to_string() + " (use list_captions for cue ids)");

    // Cue 50 is in both documents: the first one in the sequence's order wins.
    s.caption_documents = {document(100, {cue(50)}, {cue(51)}), document(200, {cue(60), cue(50)})};
    EXPECT_EQ(caption_target::caption_cue_count(s), 4u);
    const auto found = caption_target::resolve_cues(s, texts({60, 51, 50, 60}));
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(*found, (std::vector<caption_target::ResolvedCue>{
                          {uid(200), uid(60)}, {uid(100), uid(51)}, {uid(100), uid(50)}, {uid(200), uid(60)}}));

    const std::vector<std::string> mixed{uid(51).to_string(), "x", "00000000-0000-0000-0000-000000000000"};
    const auto missing = caption_target::resolve_cues(s, mixed);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Agent tool rejected: caption cue(s) not found: x, "
                                           "00000000-0000-0000-0000-000000000000 (use list_captions for cue ids)");

    EXPECT_EQ(caption_target::find_layer(s, uid(100), uid(101), uid(103)),
              &s.caption_documents[0].files[0].layers[1]);
    EXPECT_EQ(caption_target::find_layer(s, uid(200), uid(101), uid(103)), nullptr) << "another document's file";
    EXPECT_EQ(caption_target::find_layer(s, uid(100), uid(101), uid(999)), nullptr);
}

TEST(CaptionTarget, ListingEntry) {
    types::Sequence s;
    s.caption_documents = {document(100, {}), document(200, {})};
    s.active_caption_document_id = uid(200);
    EXPECT_EQ(caption_target::listing_entry(s, s.caption_documents[0], Json::array({1})).dump(),
              R"({"active":false,"cues":[1],"document_id":")" + uid(100).to_string() + R"(","name":"Captions 100"})");
    EXPECT_EQ(caption_target::listing_entry(s, s.caption_documents[1], Json::array())["active"], true);
    s.active_caption_document_id.reset();
    EXPECT_EQ(caption_target::listing_entry(s, s.caption_documents[1], Json::array())["active"], false);
}

TEST(CaptionEditArgs, ReadWithUnknownKeysSkipped) {
    const auto timing =
        json::from_text<caption_edit::SetCaptionTimingArgs>(R"({"cue_ids":["a","b"],"delta_sec":-0.5,"note":1})");
    ASSERT_TRUE(timing) << timing.error().to_string();
    EXPECT_EQ(timing->cue_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(timing->delta_sec, -0.5);
    EXPECT_FALSE(timing->cue_id || timing->start_sec || timing->end_sec);
    EXPECT_TRUE(json::from_text<caption_edit::SetCaptionTimingArgs>("{}"));
    EXPECT_FALSE(json::from_text<caption_edit::SetCaptionTimingArgs>(R"({"start_sec":"1"})"));

    const auto removal = json::from_text<caption_edit::RemoveCaptionsArgs>(R"({"cue_ids":["a"],"x":true})");
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->cue_ids, (std::vector<std::string>{"a"}));
    const auto missing = json::from_text<caption_edit::RemoveCaptionsArgs>("{}");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("cue_ids"), std::string::npos);
}

using caption_style::SetCaptionStyleArgs;

SetCaptionStyleArgs args_of(const std::string& text) {
    auto read = json::from_text<SetCaptionStyleArgs>(text);
    EXPECT_TRUE(read) << text << ": " << read.error().to_string();
    return read ? *read : SetCaptionStyleArgs{};
}

TEST(CaptionStyleTool, MergeOntoChecksInOrder) {
    const CaptionStyle base = style(5, "Base");
    struct Case {
        std::string args;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {R"({"font_size":0})", "font_size must be 1..=500 px (sequence pixels), got 0"},
        {R"({"font_size":501})", "font_size must be 1..=500 px (sequence pixels), got 501"},
        {R"({"font_size":500})", ""},
        {R"({"outline_width":20})", ""},
        {R"({"outline_width":20.5})", "outline_width must be 0..=20 px, got 20.5"},
        {R"({"shadow":-1})", "shadow must be 0..=20 px, got -1"},
        {R"({"font_family":"   "})", "font_family must not be empty"},
        {R"({"font_family":"","font_size":0})", "font_family must not be empty"},
        {R"({"font_size":0,"font_color":"#FFF"})", "font_size must be 1..=500 px (sequence pixels), got 0"},
        {R"({"outline_color":"red","background_color":"blue"})",
         R"(outline_color must be a CSS hex color #RRGGBB or #RRGGBBAA (alpha FF = opaque), got "red")"},
    };
    for (const Case& c : cases) {
        const auto merged = caption_style::merge_onto(args_of(c.args), base);
        if (c.error.empty()) {
            EXPECT_TRUE(merged) << c.args << ": " << merged.error().to_string();
        } else {
            ASSERT_FALSE(merged) << c.args;
            EXPECT_EQ(merged.error().to_string(), "Agent tool rejected: " + c.error) << c.args;
        }
    }

    const auto merged = caption_style::merge_onto(
        args_of(R"({"font_family":"  Inter  ","font_size":64,"font_color":"#ff8000","outline_color":"000000",)"
                R"("outline_width":2.5,"shadow":0,"background_color":"#00000080","background_box":true,)"
                R"("bold":true,"italic":false,"position":"top_center"})"),
        base);
    ASSERT_TRUE(merged) << merged.error().to_string();
    CaptionStyle expected = base;
    expected.font_family = "  Inter  ";
    expected.font_size = 64;
    expected.primary_color = "#FF0080FF";
    expected.outline_color = "#FF000000";
    expected.outline = 2.5F;
    expected.shadow = 0;
    expected.back_color = "#80000000";
    expected.border_style = types::caption::BorderStyle::OpaqueBox;
    expected.bold = true;
    expected.italic = false;
    expected.alignment = types::caption::AssAlignment::TopCenter;
    EXPECT_EQ(*merged, expected);
    EXPECT_EQ(caption_style::merge_onto(args_of(R"({"background_box":false})"), expected)->border_style,
              types::caption::BorderStyle::OutlineDropShadow);
}

TEST(CaptionStyleTool, CssColoursBecomeStoredColours) {
    struct Case {
        std::string css;
        std::string stored;  // empty: refused
    };
    const Case cases[] = {
        {"  ##FFFFFF ", "#FFFFFFFF"}, {"#ff8000", "#FF0080FF"}, {"#00000080", "#80000000"},
        {"ff000080", "#800000FF"},    {"#FFF", ""},             {"#GG0000", ""},
        {"", ""},                     {"#12345", ""},           {"#1234567", ""},
        {"# 123456", ""},
    };
    for (const Case& c : cases) {
        const auto got = caption_style::to_ass_hex(c.css, "font_color");
        if (c.stored.empty()) {
            ASSERT_FALSE(got) << c.css;
            EXPECT_EQ(got.error().to_string(),
                      "Agent tool rejected: font_color must be a CSS hex color #RRGGBB or #RRGGBBAA (alpha FF = "
                      "opaque), got \"" + c.css + "\"");
        } else {
            ASSERT_TRUE(got) << c.css;
            EXPECT_EQ(*got, c.stored) << c.css;
        }
    }
    EXPECT_EQ(caption_style::to_ass_hex("a\"b", "outline_color").error().to_string(),
              "Agent tool rejected: outline_color must be a CSS hex color #RRGGBB or #RRGGBBAA (alpha FF = opaque), "
              "got \"a\\\"b\"");
}

std::string plan_refusal(const types::Sequence& s, std::optional<utils::Uuid> document,
                         std::optional<std::vector<std::string>> cues) {
    const auto plan = caption_style::plan_writes(s, document, cues, args_of(R"({"bold":true})"));
    return plan ? "" : plan.error().to_string();
}

TEST(CaptionStyleTool, WholeDocumentTargets) {
    types::Sequence s;
    EXPECT_EQ(plan_refusal(s, std::nullopt, std::nullopt),
              "Agent tool rejected: this sequence has no captions yet \u2014 add_caption or "
              "generate_captions_from_speech first");
    s.caption_documents = {document(100, {cue(50)}), document(200, {cue(60), cue(61)})};
    const auto target = [&](std::optional<utils::Uuid> id, std::optional<std::vector<std::string>> cues) {
        const auto plan = caption_style::plan_writes(s, id, cues, args_of(R"({"bold":true})"));
        EXPECT_TRUE(plan) << plan.error().to_string();
        if (!plan) return utils::Uuid{};
        EXPECT_EQ(plan->writes.size(), 1u);
        EXPECT_EQ(plan->writes[0].cue_id, std::nullopt);
        EXPECT_TRUE(plan->writes[0].style.bold);
        EXPECT_EQ(plan->writes[0].style.id, plan->document_id == uid(100) ? uid(104) : uid(204));
        return plan->document_id;
    };
    EXPECT_EQ(target(std::nullopt, std::nullopt), uid(100)) << "the first document";
    s.active_caption_document_id = uid(200);
    EXPECT_EQ(target(std::nullopt, std::vector<std::string>{}), uid(200)) << "the active one; no cues counts as none";
    EXPECT_EQ(target(uid(100), std::nullopt), uid(100));
    EXPECT_EQ(plan_refusal(s, uid(77), std::nullopt),
              "Agent tool rejected: caption document not found: " + uid(77).to_string());
    s.caption_documents[1].styles.clear();
    EXPECT_EQ(plan_refusal(s, std::nullopt, std::nullopt),
              "Agent tool rejected: caption document " + uid(200).to_string() + " has no styles");
    EXPECT_EQ(caption_style::cue_count(s.caption_documents[1]), 2u);
}

TEST(CaptionStyleTool, CueWrites) {
    types::Sequence s;
    // Cues 50 and 51 share style 110; cue 52 alone uses style 111; cue 53
    // names the default style; cue 54 names a style the document lacks.
    s.caption_documents = {document(100, {cue(50, uid(110)), cue(51, uid(110))},
                                    {cue(52, uid(111)), cue(53, uid(104)), cue(54, uid(199))}),
                           document(200, {cue(60)})};
    auto& styles = s.caption_documents[0].styles;
    styles.push_back(style(110, "Shared"));
    styles.push_back(style(111, "Own"));
    styles[1].font_size = 30;

    const auto plan = caption_style::plan_writes(s, std::nullopt, texts({50, 51, 52, 50, 53, 54}),
                                                 args_of(R"({"italic":true})"));
    ASSERT_TRUE(plan) << plan.error().to_string();
    EXPECT_EQ(plan->document_id, uid(100));
    ASSERT_EQ(plan->writes.size(), 5u) << "a cue named twice is written once";
    // The shared style stays; each cue gets a copy of it with an id of its own.
    for (int i = 0; i < 2; ++i) {
        const auto& write = plan->writes[i];
        EXPECT_EQ(write.cue_id, uid(50 + i));
        EXPECT_EQ(write.style.name, "Cue " + uid(50 + i).to_string().substr(0, 8));
        EXPECT_NE(write.style.id, uid(110));
        EXPECT_EQ(write.style.font_size, 30u) << "based on the shared style";
        EXPECT_TRUE(write.style.italic);
    }
    EXPECT_NE(plan->writes[0].style.id, plan->writes[1].style.id);
    // The cue's own style is changed in place, keeping id and name.
    EXPECT_EQ(plan->writes[2].cue_id, std::nullopt);
    EXPECT_EQ(plan->writes[2].style.id, uid(111));
    EXPECT_EQ(plan->writes[2].style.name, "Own");
    EXPECT_TRUE(plan->writes[2].style.italic);
    // The default style is never taken over by one cue, nor is a missing one.
    EXPECT_EQ(plan->writes[3].cue_id, uid(53));
    EXPECT_EQ(plan->writes[3].style.font_family, styles[0].font_family);
    EXPECT_EQ(plan->writes[4].cue_id, uid(54));

    EXPECT_EQ(plan_refusal(s, uid(100), texts({50, 60})),
              "Agent tool rejected: cue_ids span several caption documents \u2014 style one document at a time");
    EXPECT_EQ(plan_refusal(s, uid(200), texts({50})),
              "Agent tool rejected: the given cue_ids live in caption document " + uid(100).to_string() +
                  ", not the requested document_id");
    EXPECT_EQ(plan_refusal(s, std::nullopt, texts({50, 77})),
              "Agent tool rejected: caption cue(s) not found: " + uid(77).to_string() + " (use list_captions for cue ids)");
    s.caption_documents[1].styles.clear();
    EXPECT_EQ(plan_refusal(s, std::nullopt, texts({60})),
              "Agent tool rejected: caption document " + uid(200).to_string() + " has no styles");
}

class CaptionStyleRunner : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&sequence_undo::register_commands});
        types::Sequence sequence = state::editor::clip_fixture::sequence({});
        sequence.caption_documents = {document(100, {cue(50, uid(110)), cue(51, uid(110))}, {cue(52)})};
        sequence.caption_documents[0].styles.push_back(style(110, "Shared"));
        edit([&](types::ProjectState& p) {
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }
    ToolOutcome run(const std::string& args) {
        return runtime::block_on(execute_tool("set_caption_style", args, app_, state_, false));
    }
    CaptionDocument doc() { return project().sequences[0].caption_documents[0]; }
    // The call, with `change` made after the tool read the document and
    // before its edit takes the lock (the page's edit that got there first).
    ToolOutcome run_overtaken(const std::string& args, const std::function<void(types::ProjectState&)>& change) {
        std::shared_ptr<state::app::AppState> state = state_;
        auto* app = &app_;
        auto outcome = std::make_shared<std::optional<ToolOutcome>>();
        runtime::block_on([&]() -> runtime::Task<void> {
            sequence::HistoryLock held = co_await sequence::HistoryLock::take(*state);
            runtime::spawn([](std::shared_ptr<state::app::AppState> s, decltype(app) a, std::string call_args,
                              std::shared_ptr<std::optional<ToolOutcome>> out) -> runtime::Task<void> {
                auto running = execute_tool("set_caption_style", call_args, *a, s, false);
                ToolOutcome done = co_await std::move(running);
                *out = std::move(done);
            }(state, app, args, outcome));
            co_await runtime::sleep_for(std::chrono::milliseconds(300));
            {
                auto project = co_await state->project.project.write();
                change(*project);
            }
            held.release();
            for (int i = 0; i < 3000 && !outcome->has_value(); ++i) {
                co_await runtime::sleep_for(std::chrono::milliseconds(10));
            }
        }());
        EXPECT_TRUE(outcome->has_value());
        return outcome->value_or(ToolOutcome{});
    }
};

TEST_F(CaptionStyleRunner, AStyleSavedBeforeTheEditIsKept) {
    // The page saves a new font size while the call waits for the lock; the
    // call's colour lands on that style, not on the one it first read.
    const auto outcome = run_overtaken(R"({"font_color":"#ff0000"})", [](types::ProjectState& p) {
        p.sequences[0].caption_documents[0].styles[0].font_size = 30;
    });
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    EXPECT_EQ(Json::parse(outcome.result)["style"]["font_size"], 30);
    EXPECT_EQ(doc().styles[0].primary_color, "#FF0000FF");
    EXPECT_EQ(doc().styles[0].font_size, 30u) << "the size saved first stays";
    // Cue 52's style was its own when read; cue 50 comes to share it
    // meanwhile, so 52 gets a style of its own and 50 keeps its look.
    edit([](types::ProjectState& p) {
        auto& d = p.sequences[0].caption_documents[0];
        d.styles.push_back(style(120, "Loud"));
        d.files[0].layers[1].cues[0].style_id = uid(120);
    });
    const auto own = run_overtaken(R"({"cue_ids":[")" + uid(52).to_string() + R"("],"bold":true})",
                                   [](types::ProjectState& p) {
                                       p.sequences[0].caption_documents[0].files[0].layers[0].cues[0].style_id = uid(120);
                                   });
    ASSERT_FALSE(own.is_error) << own.result;
    const CaptionDocument after = doc();
    ASSERT_EQ(after.styles.size(), 4u);
    EXPECT_EQ(after.styles[2].id, uid(120));
    EXPECT_FALSE(after.styles[2].bold) << "the style cue 50 now shares is untouched";
    EXPECT_EQ(after.files[0].layers[1].cues[0].style_id, after.styles[3].id);
    EXPECT_TRUE(after.styles[3].bold);
}

TEST_F(CaptionStyleRunner, RestylesTheDefaultStyleAsOneUndoStep) {
    const CaptionDocument before = doc();
    const auto outcome = run(R"({"font_color":"#ff0000","font_size":72})");
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = Json::parse(outcome.result);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["document_id"], uid(100).to_string());
    EXPECT_EQ(answer["updated_cues"], 3) << "every cue of the document";
    EXPECT_EQ(answer["scope"], "document");
    EXPECT_EQ(answer["style"]["font_color"], "#FF0000") << "shown in CSS form";
    EXPECT_EQ(answer["style"]["font_size"], 72);
    EXPECT_EQ(doc().styles[0].primary_color, "#FF0000FF");
    EXPECT_EQ(doc().styles[0].id, uid(104));
    EXPECT_EQ(doc().styles[0].font_size, 72u);
    EXPECT_EQ(doc().styles[1], before.styles[1]);
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", Json::object());
    EXPECT_EQ(doc().styles, before.styles);
}

TEST_F(CaptionStyleRunner, SharedStyleCuesGetStylesOfTheirOwn) {
    const auto outcome = run(R"({"cue_ids":[")" + uid(50).to_string() + R"(",")" + uid(51).to_string() +
                             R"("],"bold":true})");
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    EXPECT_EQ(Json::parse(outcome.result)["updated_cues"], 2);
    const CaptionDocument after = doc();
    ASSERT_EQ(after.styles.size(), 4u);
    EXPECT_FALSE(after.styles[1].bold) << "the shared style is untouched";
    const auto& cues = after.files[0].layers[0].cues;
    EXPECT_EQ(cues[0].style_id, after.styles[2].id);
    EXPECT_EQ(cues[1].style_id, after.styles[3].id);
    EXPECT_TRUE(after.styles[2].bold && after.styles[3].bold);
    EXPECT_EQ(undo_entries(), 1u);
    ok("undo", Json::object());
    EXPECT_EQ(doc().styles.size(), 2u);
    EXPECT_EQ(doc().files[0].layers[0].cues[0].style_id, uid(110));
}

TEST_F(CaptionStyleRunner, Refusals) {
    struct Case {
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {"{}", "Agent tool rejected: nothing to change: give at least one of font_family, font_size, font_color, "
               "outline_color, outline_width, shadow, background_color, background_box, bold, italic, position"},
        {R"({"document_id":"nope","bold":true})", "Agent tool rejected: invalid document_id: nope (use list_captions)"},
        {R"({"document_id":")" + uid(77).to_string() + R"(","bold":true})",
         "Agent tool rejected: caption document not found: " + uid(77).to_string()},
        {R"({"font_size":900})", "Agent tool rejected: font_size must be 1..=500 px (sequence pixels), got 900"},
    };
    for (const Case& c : cases) {
        const auto outcome = run(c.args);
        EXPECT_TRUE(outcome.is_error) << c.args;
        EXPECT_EQ(Json::parse(outcome.result)["error"], c.error) << c.args;
    }
    const auto unreadable = run(R"({"font_size":"big"})");
    EXPECT_TRUE(unreadable.is_error);
    EXPECT_TRUE(Json::parse(unreadable.result)["error"].get<std::string>().starts_with(
        "invalid args for set_caption_style: "))
        << unreadable.result;
    EXPECT_EQ(undo_entries(), 0u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::domain_ops
