// Graphics created and replaced by whole documents: file names made from
// display names, free names beside taken ones, project-relative document
// paths, the creation on a project window with and without a placement, the
// tool runners' arguments, the update's shape and hand-edit guards and its
// undo, and the pace refusal on a real page.

#include "agent/tools/tools_graphics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "app/html_engine_host.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "agent/tools/graphic_stills.hpp"
#include "html_composition/engine.hpp"
#include "overlay/overlay_layer_document.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "support/build_paths.hpp"
#include "support/fake_shell.hpp"
#include "support/file_text.hpp"
#include "tavik-html-engine/engine.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::tools_graphics {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using project::window_testing::fixed_id;
using project::window_testing::ProjectWindowTest;
using project::window_testing::read_file;
using project::window_testing::write_file;

TEST(GraphicFileStem, ReplacesCollapsesCutsAndTrims) {
    struct Case {
        std::string name;
        std::string stem;
    };
    const Case cases[] = {
        {"Lower third", "Lower third"},
        {"a<b>c:d\"e/f\\g|h?i*j", "a b c d e f g h i j"},
        {"tab\tand\nline\x01" "break", "tab and line break"},
        {"many    spaces\u00a0\u2003here", "many spaces here"},
        {"Title...", "Title"},
        {"Title. . .", "Title"},
        {"?? ** ::", "Graphic"},
        {"", "Graphic"},
        {std::string(100, 'x'), std::string(80, 'x')},
        // Characters, not bytes: the 80th is the two-byte é.
        {std::string(79, 'x') + "\u00e9yz", std::string(79, 'x') + "\u00e9"},
        // Cut first, then trimmed.
        {std::string(79, 'x') + " y", std::string(79, 'x')},
        {std::string(79, 'x') + ".y", std::string(79, 'x')},
        {"  Intro: the <big> day?  ", "Intro the big day"},
        {"Q3 results...", "Q3 results"},
        {"Caf\u00e9 \U0001F3AC \u65e5\u672c", "Caf\u00e9 \U0001F3AC \u65e5\u672c"},
        {"   ", "Graphic"},
        {"...", "Graphic"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
}

TEST(GraphicPaths, FreeNamesAndDocumentPaths) {
    const fs::path root = fs::temp_directory_path() / ("tavik-graphic-paths-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path graphics = root / "Graphics";
    fs::create_directories(graphics);
    EXPECT_EQ(unused_path(graphics, "Title", "html"), graphics / "Title.html");
    write_file(graphics / "Title.html", "");
    EXPECT_EQ(unused_path(graphics, "Title", "html"), graphics / "Title 2.html");
    write_file(graphics / "Title 2.html", "");
    EXPECT_EQ(unused_path(graphics, "Title", "html"), graphics / "Title 3.html");

    EXPECT_EQ(project_graphic_path(root, graphics / "Title 2.html"), "Graphics/Title 2.html");
    EXPECT_EQ(project_graphic_path(root, graphics / "Intro.HTML"), "Graphics/Intro.HTML");
    EXPECT_EQ(project_graphic_path(root, graphics / "sub" / "Intro.html"), std::nullopt);
    EXPECT_EQ(project_graphic_path(root, root / "Intro.html"), std::nullopt);
    EXPECT_EQ(project_graphic_path(root, graphics / "Intro.htm"), std::nullopt);
    fs::remove_all(root);
}

TEST(GraphicShape, SameSizeAndLengthOrRefused) {
    EXPECT_TRUE(same_shape({1920, 1080, 6.0}, {1920, 1080, 6.0000004}));
    EXPECT_TRUE(same_shape({1920, 1080, 6.0000004}, {1920, 1080, 6.0}));
    struct Case {
        GraphicShape replacement;
        const char* why;
    };
    for (const Case& c : {Case{{1920, 1080, 6.00001}, "longer"}, Case{{1280, 1080, 6}, "narrower"},
                          Case{{1920, 720, 6}, "lower"}, Case{{1920, 1080, std::nan("")}, "no length"}}) {
        const auto refused = same_shape({1920, 1080, 6.0}, c.replacement);
        ASSERT_FALSE(refused) << c.why;
        const auto* rejected = refused.error().as<error_kind::AgentToolRejected>();
        ASSERT_TRUE(rejected) << c.why;
        EXPECT_EQ(rejected->reason,
                  "a new version keeps data-width 1920, data-height 1080 and data-duration 6; for another size or "
                  "length, create a new graphic");
    }
    const auto odd = same_shape({640, 360, 2.5}, {640, 360, 3});
    ASSERT_FALSE(odd);
    EXPECT_NE(odd.error().to_string().find("data-duration 2.5;"), std::string::npos) << odd.error().to_string();
}

TEST(GraphicSummary, FirstFortyEntriesAndCutTexts) {
    graphic_document::GraphicStructure structure;
    structure.duration_secs = 4.5;
    for (int k = 0; k < 45; ++k) {
        structure.beats.push_back({"beat-" + std::to_string(k), "Beat " + std::to_string(k), k * 0.1,
                                   k == 0 ? std::optional<double>(1.5) : std::nullopt, 9.0,
                                   k == 0 ? std::optional<std::string>("title") : std::nullopt});
    }
    std::string long_value;
    for (int k = 0; k < 200; ++k) long_value += k % 2 ? "\u00e9" : "a";  // two-byte characters count once
    structure.variables.push_back(
        {"headline", "Headline", graphic_document::GraphicVariableKind::Text, long_value, long_value});
    structure.variables.push_back({"accent", "Accent", graphic_document::GraphicVariableKind::Color, "#ff0000", {}});
    structure.tracks.push_back({"logo", "Logo"});
    const Json out = summary(structure);
    EXPECT_EQ(out["duration_sec"], 4.5);
    ASSERT_EQ(out["beats"].size(), 40u);
    EXPECT_EQ(out["beats"][0], (Json{{"beat", "beat-0"},
                                     {"label", "Beat 0"},
                                     {"start_sec", 0.0},
                                     {"duration_sec", 1.5},
                                     {"anchor", "title"}}))
        << "no authored start";
    EXPECT_EQ(out["beats"][39]["beat"], "beat-39");
    EXPECT_TRUE(out["beats"][39]["duration_sec"].is_null());
    EXPECT_TRUE(out["beats"][39]["anchor"].is_null());
    const std::string cut = long_value.substr(0, 80 + 80 * 2);
    EXPECT_EQ(out["variables"][0]["value"], cut);
    EXPECT_EQ(out["variables"][0]["source"], cut);
    EXPECT_EQ(out["variables"][0]["kind"], "text");
    EXPECT_EQ(out["variables"][1], (Json{{"name", "accent"},
                                         {"label", "Accent"},
                                         {"kind", "color"},
                                         {"value", "#ff0000"},
                                         {"source", nullptr}}));
    EXPECT_EQ(out["tracks"], (Json::array({Json{{"track", "logo"}, {"label", "Logo"}}})));
    const Json empty = summary({});
    EXPECT_EQ(empty, (Json{{"duration_sec", 0.0}, {"beats", Json::array()}, {"variables", Json::array()},
                           {"tracks", Json::array()}}));
}

TEST(GraphicNumbers, FixedDecimalsRoundHalvesAwayFromZero) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    for (const Case& c : {Case{0.125, 2, "0.13"}, Case{-0.125, 2, "-0.13"}, Case{0.25, 1, "0.3"}, Case{2.5, 0, "3"},
                          Case{1.005, 2, "1.00"}, Case{6, 1, "6.0"}, Case{2.966666, 2, "2.97"}, Case{1e20, 1,
                          "100000000000000000000.0"}}) {
        EXPECT_EQ(fixed_text(c.value, c.decimals), c.text) << c.value;
    }
}

std::string graphic(std::string_view duration = "4", std::string_view padding = "") {
    return R"(<html><body><div id="root" data-composition-id="t" data-width="640" data-height="360" data-duration=")" +
           std::string(duration) + R"("></div><!--)" + std::string(padding) + "--></body></html>";
}

class CreateGraphic : public ProjectWindowTest {
protected:
    void SetUp() override { open_window({}); }

    Result<Json> create(std::string name, std::string html, std::optional<GraphicPlacement> placement = std::nullopt) {
        auto text = runtime::block_on(
            create_graphic(app_, state_, std::move(name), std::move(html), std::move(placement), false));
        if (!text) return std::unexpected(std::move(text.error()));
        return Json::parse(*text);
    }
};

TEST_F(CreateGraphic, WritesImportsAndAnswersTheGraphic) {
    const auto first = create("Title", graphic("2.5"));
    ASSERT_TRUE(first) << first.error().to_string();
    const auto second = create("Title", graphic());
    ASSERT_TRUE(second) << second.error().to_string();

    EXPECT_EQ(first->dump(),
              Json({{"clip_id", nullptr},
                    {"document_path", "Graphics/Title.html"},
                    {"duration_sec", 2.5},
                    {"height", 360},
                    {"media_id", (*first)["media_id"]},
                    {"name", "Title"},
                    {"structure", {{"beats", Json::array()},
                                   {"duration_sec", 2.5},
                                   {"tracks", Json::array()},
                                   {"variables", Json::array()}}},
                    {"width", 640}})
                  .dump());
    EXPECT_EQ((*second)["name"], "Title 2");
    EXPECT_EQ((*second)["document_path"], "Graphics/Title 2.html");
    EXPECT_EQ(read_file(root_ / "Graphics" / "Title 2.html"), graphic());

    const types::ProjectState after = project();
    ASSERT_EQ(after.media_items.size(), 2u);
    EXPECT_EQ(after.media_items[0].id.to_string(), (*first)["media_id"]);
    EXPECT_EQ(after.media_items[1].id.to_string(), (*second)["media_id"]);
    EXPECT_EQ(after.media_items[1].media_info.codec_video, "html-composition");
    EXPECT_EQ(after.media_items[1].media_info.duration, 4.0);
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(CreateGraphic, RefusesBeforeWriting) {
    // Exactly 4 MiB is accepted; one byte more is not.
    const std::size_t frame = graphic().size();
    const std::string limit = graphic("4", std::string(kMaxDocumentBytes - frame, 'x'));
    ASSERT_EQ(limit.size(), kMaxDocumentBytes);
    EXPECT_TRUE(create("Big", limit));
    const auto over = create("Bigger", limit + " ");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(), "Agent tool rejected: the document is over 4 MiB");
    EXPECT_FALSE(fs::exists(root_ / "Graphics" / "Bigger.html"));

    const auto plain = create("Plain", "<html><body>hello</body></html>");
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().to_string().starts_with(
        "Agent tool rejected: not a graphic: a graphic is a full HTML document whose root element carries "
        "data-composition-id, data-width and data-height"))
        << plain.error().to_string();

    edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    const auto closed = create("Title", graphic());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().to_string(), "Agent tool rejected: no project open");
}

TEST_F(CreateGraphic, PlacesTheGraphicOnTheNamedTrackForItsLength) {
    types::Sequence sequence;
    sequence.id = fixed_id(40);
    sequence.fps = 25;
    sequence.width = 640;
    sequence.height = 360;
    types::Track v1;
    v1.id = fixed_id(41);
    v1.name = "V1";
    sequence.tracks = {v1};
    edit([&](types::ProjectState& p) {
        p.sequences = {sequence};
        p.active_sequence_id = sequence.id;
    });

    const auto placed = create("Lower third", graphic("3"), GraphicPlacement{"v1", 2});
    ASSERT_TRUE(placed) << placed.error().to_string();
    ASSERT_TRUE((*placed)["clip_id"].is_string());
    const types::ProjectState after = project();
    const types::Track& track = after.sequences[0].tracks[0];
    ASSERT_EQ(track.clips.size(), 1u);
    EXPECT_EQ(track.clips[0].id().to_string(), (*placed)["clip_id"]);
    EXPECT_EQ(track.clips[0].timeline_in(), types::Time::from_rational(2, 1));
    EXPECT_EQ(track.clips[0].timeline_out(), types::Time::from_rational(5, 1));
    EXPECT_EQ(undo_entries(), 1u);

    // A placement that fails keeps the file and the bin item.
    const auto unplaced = create("Other", graphic("3"), GraphicPlacement{"V9", 0});
    ASSERT_FALSE(unplaced);
    EXPECT_TRUE(unplaced.error().to_string().starts_with("Agent tool rejected: invalid track_id: V9"));
    EXPECT_TRUE(fs::exists(root_ / "Graphics" / "Other.html"));
    EXPECT_EQ(project().media_items.size(), 2u);
}


// The tools as the agent calls them, on a window whose undo commands are
// bound.
class GraphicTools : public ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&commands::sequence_undo::register_commands});
        types::Sequence sequence;
        sequence.id = fixed_id(40);
        sequence.fps = 25;
        sequence.width = 640;
        sequence.height = 360;
        types::Track v1;
        v1.id = fixed_id(41);
        v1.name = "V1";
        sequence.tracks = {v1};
        edit([&](types::ProjectState& p) {
            p.sequences = {sequence};
            p.active_sequence_id = sequence.id;
        });
    }

    ToolOutcome tool(std::string name, Json args, bool staged = false) {
        return runtime::block_on(execute_tool(std::move(name), args.dump(), app_, state_, staged));
    }

    Json ok(std::string name, Json args, bool staged = false) {
        const ToolOutcome outcome = tool(name, std::move(args), staged);
        EXPECT_FALSE(outcome.is_error) << name << ": " << outcome.result;
        return Json::parse(outcome.result);
    }

    std::string refused(std::string name, Json args, bool staged = false) {
        const ToolOutcome outcome = tool(name, std::move(args), staged);
        EXPECT_TRUE(outcome.is_error) << name << ": " << outcome.result;
        return Json::parse(outcome.result).value("error", "");
    }

    std::size_t clips() {
        std::size_t count = 0;
        const types::ProjectState now = project();
        for (const auto& track : now.sequences[0].tracks) count += track.clips.size();
        return count;
    }
};

TEST_F(GraphicTools, CreateReadsItsArgumentsNamesAndPlacement) {
    const std::string missing = refused("create_graphic", {{"html", graphic()}});
    EXPECT_TRUE(missing.starts_with("invalid args for create_graphic: missing field `name`")) << missing;
    EXPECT_FALSE(fs::exists(root_ / "Graphics"));

    // A start without a track places nothing; a track without a start
    // places at 0 s.
    const Json unplaced = ok("create_graphic", {{"name", "???  ?"}, {"html", graphic()}, {"start_sec", 3}});
    EXPECT_EQ(unplaced["document_path"], "Graphics/Graphic.html");
    EXPECT_TRUE(unplaced["clip_id"].is_null());
    EXPECT_EQ(clips(), 0u);
    EXPECT_TRUE(unplaced.contains("structure"));
    EXPECT_EQ(unplaced["structure"]["duration_sec"], 4);
    const Json placed = ok("create_graphic", {{"name", "Card"}, {"html", graphic("2")}, {"track_id", "V1"}});
    ASSERT_TRUE(placed["clip_id"].is_string()) << placed.dump();
    const types::ProjectState after = project();
    const auto& track = after.sequences[0].tracks[0];
    ASSERT_EQ(track.clips.size(), 1u);
    EXPECT_EQ(track.clips[0].timeline_in(), types::Time::from_rational(0, 1));

    // A name that climbs out of the folder still lands in Graphics.
    const Json climbing = ok("create_graphic", {{"name", "../../escape"}, {"html", graphic()}});
    const std::string document_path = climbing["document_path"];
    EXPECT_TRUE(document_path.starts_with("Graphics/")) << document_path;
    EXPECT_TRUE(fs::exists(root_ / document_path));
    EXPECT_EQ(fs::path(document_path).parent_path(), "Graphics");
    EXPECT_FALSE(fs::exists(root_.parent_path() / "escape.html"));
    EXPECT_FALSE(fs::exists(root_ / "escape.html"));
}

TEST_F(GraphicTools, RepeatedLayoutsAreNotedFromTheThirdOn) {
    EXPECT_FALSE(ok("create_graphic", {{"name", "A"}, {"html", graphic("1")}}).contains("repetition"));
    EXPECT_FALSE(ok("create_graphic", {{"name", "B"}, {"html", graphic("2")}}).contains("repetition"));
    const Json third = ok("create_graphic", {{"name", "C"}, {"html", graphic("3")}});
    ASSERT_TRUE(third.contains("repetition"));
    EXPECT_TRUE(third["repetition"].get<std::string>().starts_with("this graphic has the same layout as 2 graphics"));
}

TEST_F(GraphicTools, UpdateKeepsShapeGuardsHandEditsAndUndoes) {
    const Json created = ok("create_graphic", {{"name", "Title"}, {"html", graphic("4")}, {"track_id", "V1"}});
    const std::string id = created["media_id"];
    const fs::path file = root_ / "Graphics" / "Title.html";
    const std::string before = read_file(file);

    const auto update = [&](std::string html, bool staged = false) {
        return tool("update_graphic", {{"media_id", id}, {"html", std::move(html)}}, staged);
    };
    const std::string missing = refused("update_graphic", {{"media_id", id}});
    EXPECT_TRUE(missing.starts_with("invalid args for update_graphic: missing field `html`")) << missing;
    EXPECT_EQ(refused("update_graphic", {{"media_id", "x"}, {"html", graphic()}}),
              "Agent tool rejected: invalid media_id: x");
    EXPECT_EQ(Json::parse(update(graphic("4.00001")).result)["error"],
              "Agent tool rejected: a new version keeps data-width 640, data-height 360 and data-duration 4; for "
              "another size or length, create a new graphic");
    EXPECT_EQ(refused("update_graphic", {{"media_id", fixed_id(77).to_string()}, {"html", graphic()}}),
              "Agent tool rejected: " + fixed_id(77).to_string() + " is not a graphic in the media bin");
    const std::size_t undo_before = undo_entries();

    // The same text: nothing written, no undo step, the answer still whole.
    const fs::file_time_type stamp = fs::last_write_time(file);
    const ToolOutcome same = update(before);
    ASSERT_FALSE(same.is_error) << same.result;
    const Json same_answer = Json::parse(same.result);
    EXPECT_EQ(same_answer["clips"], 1);
    EXPECT_EQ(same_answer["media_id"], id);
    EXPECT_EQ(same_answer["document_path"], "Graphics/Title.html");
    EXPECT_TRUE(same_answer.contains("structure"));
    EXPECT_EQ(undo_entries(), undo_before);
    EXPECT_EQ(fs::last_write_time(file), stamp);

    // Half a microsecond off the length is the same length.
    const std::string next = graphic("4.0000005", "v2");
    const ToolOutcome changed = update(next);
    ASSERT_FALSE(changed.is_error) << changed.result;
    EXPECT_EQ(read_file(file), next);
    EXPECT_EQ(undo_entries(), undo_before + 1);
    call("undo", Json::object());
    const fs::path kept = scratch_.path() / "before.html";
    test::write_text(kept, before);
    EXPECT_EQ(std::system(("cmp -s '" + kept.string() + "' '" + file.string() + "'").c_str()), 0)
        << "undo restores the bytes";

    // By hand: refused, unless the rewrite comes from a change list the user
    // accepted.
    std::string by_hand = before;
    by_hand.replace(by_hand.find("data-duration=\"4\""), 17, "data-duration=\"4\" data-user-edited=\"true\"");
    write_file(file, by_hand);
    EXPECT_EQ(Json::parse(update(graphic("4", "v3")).result)["error"],
              "Agent tool rejected: the user has edited this graphic by hand; a rewrite would discard their edits. "
              "Change values, beats or styles with patch_graphic, or stage the whole rewrite with propose_edit "
              "(operation update_graphic, media_id, html) for the user to accept");
    EXPECT_EQ(read_file(file), by_hand);
    const ToolOutcome accepted = update(graphic("4", "v3"), true);
    ASSERT_FALSE(accepted.is_error) << accepted.result;
    EXPECT_EQ(read_file(file), graphic("4", "v3"));
}

TEST_F(GraphicTools, UpdateRefusesAVideoItem) {
    types::MediaItem video;
    video.id = fixed_id(60);
    video.file_path = (root_ / "v.mp4").string();
    video.media_info.codec_video = "h264";
    edit([&](types::ProjectState& p) { p.media_items.push_back(video); });
    EXPECT_EQ(refused("update_graphic", {{"media_id", video.id.to_string()}, {"html", graphic()}}),
              "Agent tool rejected: " + video.id.to_string() + " is not a graphic in the media bin");
}

// The pace check on a real page drawn by the HTML engine.
class GraphicToolsEngine : public GraphicTools {
protected:
    void SetUp() override {
        GraphicTools::SetUp();
        shell_ = &test::FakeShell::make();
        const fs::path data = scratch_.path() / "engine";
        html_engine_host::install(*shell_, {.data_base = [data] { return Result<fs::path>(data); }});
        ASSERT_TRUE(html_engine::is_initialized());
    }
    void TearDown() override {
        if (shell_ != nullptr) html_engine_host::shutdown(*shell_);
    }
    test::FakeShell* shell_ = nullptr;
};

TEST_F(GraphicToolsEngine, ARefusedPaceLeavesNoFileAndNoItem) {
    const fs::path fixture =
        fs::path(TAVIK_TEST_DATA_DIR).parent_path() / "src" / "agent" / "tools" / "fixtures" / "graphics" /
        "dead_stretch.html";
    const std::string dead = test::read_text(fixture);
    ASSERT_FALSE(dead.empty());
    const std::string refusal = refused("create_graphic", {{"name", "Slow"}, {"html", dead}});
    EXPECT_TRUE(refusal.starts_with("Agent tool rejected: off the reference channels' pace: ")) << refusal;
    EXPECT_TRUE(refusal.ends_with("Nothing was saved or placed")) << refusal;
    EXPECT_FALSE(fs::exists(root_ / "Graphics" / "Slow.html"));
    EXPECT_TRUE(fs::is_empty(root_ / "Graphics"));
    EXPECT_TRUE(project().media_items.empty());
}

// Overlay layers create their documents through the same creation, so
// their pace is judged too: a message thread with two messages over 5 s.
TEST_F(GraphicToolsEngine, AMessageOverlaysPace) {
    overlay_layer::OverlayTextSpec spec;
    spec.kind = overlay_layer::OverlayKind::MessageThread;
    spec.fps = 30;
    spec.items = {{.id = "a", .text = "hello"}, {.id = "b", .text = "there", .appear_tc = "00:00:01:00"}};
    const auto document = overlay_layer_document::document(spec, {5, 1280, 720});
    ASSERT_TRUE(document) << document.error().to_string();
    const fs::path page = root_ / "overlay.html";
    test::write_text(page, *document);
    std::optional<Result<void>> paced;
    std::thread([&] { paced.emplace(graphic_stills::refuse_waits(page, 5)); }).join();
    ASSERT_TRUE(paced);
    EXPECT_TRUE(*paced) << paced->error().to_string();
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics
