// The timeline-text commands and lint_project through a dispatcher and a
// real registry of window sessions, with the bridge's own conversions.

#include "commands/tavik_text.hpp"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/bridge/model_fixtures.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "state/undo_action.hpp"
#include "taviklang/parser/parse.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"

namespace tavik::commands::tavik_text {
namespace {

using json = nlohmann::json;
namespace fx = bridge::fixtures;
namespace clip = types::clip;
using types::Time;

// One media clip with an out-of-range opacity (a lint finding), a title and
// a second sequence; the first track's colour is something only the sidecar
// carries.
types::ProjectState sample_project() {
    types::ProjectState p;
    p.project_info.name = "Before";
    p.media_items = {fx::media(1, "a.mov"), fx::media(2, "b.mov")};
    clip::Clip first = fx::media_clip(10, p.media_items[0], Time{0, 1}, Time{2, 1});
    first.opacity = types::Static<double>{2};
    clip::Clip second = fx::media_clip(11, p.media_items[1], Time{2, 1}, Time{7, 2});
    second.effects.push_back(*types::VideoEffect::new_default("GaussianBlur"));
    types::Track video = fx::track(20, "V1", {first, second});
    video.color = "#ff0000";
    types::Track titles = fx::track(21, "V2", {fx::text_clip(12, "Hello", Time{1, 1}, Time{3, 1})});
    p.sequences = {fx::sequence(30, "Main", 25, {video, titles}), fx::sequence(31, "Other", 24, {fx::track(22, "V1")})};
    for (auto& s : p.sequences) {
        for (auto& t : s.tracks) {
            for (auto& c : t.clips) c.visit([&](auto& r) { r.track_id = t.id; });
        }
    }
    p.active_sequence_id = p.sequences[0].id;
    // The project block states the main sequence's rate and size, so the
    // main sequence can be written as the document's top-level tracks.
    p.project_settings.default_fps = p.sequences[0].fps;
    p.project_settings.default_sequence_width = p.sequences[0].width;
    p.project_settings.default_sequence_height = p.sequences[0].height;
    return p;
}

constexpr std::string_view kImported = R"(asset a { file: "/media/a.mov" }
track V1 { clip @a { in: 0s out: 2s } }
sequence Other { fps: 24 track V1 { clip @a { in: 1s out: 3s } } }
)";

std::string error(const std::string& code, const std::string& details) {
    return "error:" + json{{"code", code}, {"details", details}}.dump();
}

// The details of an "error:" answer; empty for any other answer.
std::string details_of(const std::string& shown) {
    if (!shown.starts_with("error:{")) return {};
    return json::parse(shown.substr(6)).at("details").get<std::string>();
}

class TavikTextCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        ASSERT_TRUE(register_lint_command(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
    }

    std::string call(std::string command, json body = json::object(), std::string window = "main") {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), std::move(window), &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string validate(std::string_view text, std::string window = "main") {
        return call("validate_tavik_text", json{{"text", text}}, std::move(window));
    }
    std::string import(std::string_view text) { return call("import_tavik_text", json{{"text", text}}); }
    // The exported text; the test fails on any other answer.
    std::string exported() {
        const std::string shown = call("export_tavik_text");
        EXPECT_TRUE(shown.starts_with("json:\"")) << shown;
        return shown.starts_with("json:\"") ? json::parse(shown.substr(5)).get<std::string>() : std::string();
    }

    state::app::AppState& app_state() const { return sessions_->main()->state(); }

    void set_project(types::ProjectState value) {
        runtime::block_on([](state::app::AppState& s, types::ProjectState v) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            *project = std::move(v);
        }(app_state(), std::move(value)));
    }
    types::ProjectState project() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            auto project = co_await s.project.project.read();
            co_return *project;
        }(app_state()));
    }
    std::string project_json() const {
        const types::ProjectState now = project();
        auto text = types::project_answer_text(&now);
        EXPECT_TRUE(text.has_value());
        return text ? *text : std::string();
    }
    state::DirtyFiles::Marks marks() const { return runtime::block_on(app_state().project.dirty->marks()); }
    // Records one undo entry, as an edit of the current project would.
    void push_undo_entry() {
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            auto stack = co_await s.project.undo.lock();
            stack->push("Edit", {}, {});
        }(app_state()));
    }
    std::size_t undo_entries() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::size_t> {
            auto stack = co_await s.project.undo.lock();
            co_return stack->size();
        }(app_state()));
    }

    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state("Open project"));
};

// Validation needs no project: a window without a session still gets its
// findings.
TEST_F(TavikTextCommands, ValidateLintsAnyTextInLintOrder) {
    EXPECT_EQ(validate("", "editor-closed"), "json:[]");
    EXPECT_EQ(validate("asset a {\n    type: video\n}\ntrack V {\n    clip @a {\n        opacity: 2\n    }\n"
                       "    clip @missing {\n    }\n}\n",
                       "editor-closed"),
              "json:[{\"level\":\"error\",\"message\":\"Undefined asset reference: @missing\"},"
              "{\"level\":\"warning\",\"message\":\"Asset 'a' has no file path\"},"
              "{\"level\":\"warning\",\"message\":\"Clip @a: opacity 2 is outside 0.0\u20131.0 range\"}]");
}

// The language error's own text, "Parse error: " and the position, follows
// the command's prefix.
TEST_F(TavikTextCommands, SyntaxErrorIsEditRejected) {
    const std::string text = "track V {\n    clip @a {\n";
    auto parsed = taviklang::parser::parse(text);
    ASSERT_FALSE(parsed.has_value());
    const std::string expected = error("EditRejected", "Parse error: " + parsed.error().to_string());
    EXPECT_TRUE(details_of(expected).starts_with("Parse error: Parse error: "));
    EXPECT_EQ(validate(text), expected);
    EXPECT_EQ(import(text), expected);
}

TEST_F(TavikTextCommands, ImportReplacesTheProjectAndMarksEveryFile) {
    set_project(sample_project());
    push_undo_entry();
    EXPECT_EQ(import(kImported), "json:null");
    // The old project's history would replay onto the imported one.
    EXPECT_EQ(undo_entries(), 0u);

    const types::ProjectState after = project();
    EXPECT_EQ(after.project_info.name, "Imported Project");
    ASSERT_EQ(after.media_items.size(), 1u);
    EXPECT_EQ(after.media_items[0].file_path, "/media/a.mov");
    ASSERT_EQ(after.sequences.size(), 2u);
    EXPECT_EQ(after.sequences[1].name, "Other");
    EXPECT_EQ(after.active_sequence_id, after.sequences[0].id);
    ASSERT_EQ(after.sequences[1].tracks.size(), 1u);
    EXPECT_EQ(after.sequences[1].tracks[0].clips.size(), 1u);
    // A save after the import must write the whole project, and quitting
    // must not drop it silently.
    EXPECT_TRUE(after.is_dirty);
    const state::DirtyFiles::Marks dirty = marks();
    EXPECT_TRUE(dirty.project_header);
    EXPECT_TRUE(dirty.media_index);
    EXPECT_TRUE(dirty.meta);
    EXPECT_EQ(dirty.sequences, (std::set<utils::Uuid>{after.sequences[0].id, after.sequences[1].id}));
}

TEST_F(TavikTextCommands, FailedImportLeavesTheProjectUntouched) {
    set_project(sample_project());
    push_undo_entry();
    const std::string before = project_json();
    struct Case {
        std::string text;
        std::string window;
        std::string answer_prefix;
    };
    const Case cases[] = {
        {"track V { clip @a {", "main", "error:{\"code\":\"EditRejected\",\"details\":\"Parse error: Parse error: "},
        {"track V { clip @missing { } }", "main",
         error("ProjectCorrupted", "Bridge conversion error: Unknown asset reference: missing")},
        {"asset a { file: \"/a.mov\" } track V { clip @a { grain { } } }", "main",
         error("ProjectCorrupted", "Bridge conversion error: Unsupported video effect in .tavik: grain")},
        // The session is resolved before the text is read.
        {"track V { clip @a {", "editor-closed",
         "error:\"the project window editor-closed has closed; `import_tavik_text` acts on no project\""},
    };
    for (const Case& c : cases) {
        const std::string answer = call("import_tavik_text", json{{"text", c.text}}, c.window);
        EXPECT_TRUE(answer.starts_with(c.answer_prefix)) << c.text << "\n" << answer;
        EXPECT_EQ(project_json(), before) << c.text;
        EXPECT_FALSE(project().is_dirty) << c.text;
        EXPECT_EQ(marks(), state::DirtyFiles::Marks{}) << c.text;
        EXPECT_EQ(undo_entries(), 1u) << c.text;
    }
}

TEST_F(TavikTextCommands, ExportPutsTheActiveSequenceAtTheTopLevel) {
    set_project(sample_project());
    auto file = taviklang::parser::parse(exported());
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->tracks.size(), 2u);
    EXPECT_EQ(file->tracks[0].name, "V1");
    ASSERT_EQ(file->sequences.size(), 1u);
    EXPECT_EQ(file->sequences[0].name, "Other");

    // A nested clip that refers to the active sequence needs its id: then
    // every sequence is a block, the active one first.
    types::ProjectState nesting = sample_project();
    nesting.active_sequence_id = nesting.sequences[1].id;
    clip::NestedClip nested;
    nested.id = fx::uid(50);
    nested.track_id = fx::uid(20);
    nested.sequence_ref = fx::uid(31);
    nested.timeline_in = Time{7, 2};
    nested.timeline_out = Time{5, 1};
    nested.opacity = types::Static<double>{1};
    nesting.sequences[0].tracks[0].clips.push_back(nested);
    set_project(nesting);
    file = taviklang::parser::parse(exported());
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->tracks.empty());
    ASSERT_EQ(file->sequences.size(), 2u);
    EXPECT_EQ(file->sequences[0].name, "Other");
    EXPECT_EQ(file->sequences[1].name, "Main");
}

// What the text cannot carry (the project's name, a track colour) is lost in
// the first round; from then on the text stays the same.
TEST_F(TavikTextCommands, ExportImportCyclesReachAFixedText) {
    set_project(sample_project());
    const std::string first = exported();
    ASSERT_EQ(import(first), "json:null");
    const std::string second = exported();
    ASSERT_EQ(import(second), "json:null");
    const std::string third = exported();
    EXPECT_FALSE(second.empty());
    EXPECT_EQ(second, third);
    ASSERT_FALSE(project().sequences.empty());
    EXPECT_FALSE(project().sequences[0].tracks.at(0).color.has_value());
}

// lint_project sees the same tree as the exported text (one document, the
// active sequence at the top level), and so the same findings.
TEST_F(TavikTextCommands, LintProjectAnswersForTheOpenProject) {
    set_project(sample_project());
    const std::string findings = call("lint_project");
    EXPECT_NE(findings.find("opacity 2 is outside"), std::string::npos) << findings;
    EXPECT_EQ(findings, validate(exported()));

    EXPECT_EQ(call("lint_project", json::object(), "editor-closed"),
              "error:\"the project window editor-closed has closed; `lint_project` acts on no project\"");
}

// A clip whose media is not in the project cannot be written.
TEST_F(TavikTextCommands, ProjectThatDoesNotConvert) {
    types::ProjectState broken = sample_project();
    broken.media_items.erase(broken.media_items.begin());
    set_project(broken);
    const std::string missing = "Unknown asset reference: " + fx::uid(1).to_string();
    EXPECT_EQ(call("export_tavik_text"), error("ProjectCorrupted", "Bridge conversion error: " + missing));
    EXPECT_EQ(call("lint_project"), error("EditRejected", "Failed to build AST for lint: " + missing));
}

}  // namespace
}  // namespace tavik::commands::tavik_text
