// HTML overlay documents of a project window: paths into the Graphics
// folder, the state the page opens, element addresses, edit-session copies
// made from overlay specifications and discarded, and patches of graphics
// and of copies, all driven through the dispatcher as the page calls them.

#include "overlay_graphic.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/sequence_undo/sequence_undo.hpp"
#include "graphic_document_json.hpp"
#include "overlay_graphic_patch.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "utils/hash.hpp"
#include "utils/log.hpp"

namespace tavik::overlay_graphic {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using commands::project::window_testing::fixed_id;
using commands::project::window_testing::ProjectWindowTest;
using commands::project::window_testing::read_file;
using commands::project::window_testing::write_file;

constexpr std::string_view kFormMessage = "HTML layer path must be Graphics/<name>.html";

// A graphic with one addressed paragraph, at 25 frames per second.
constexpr std::string_view kGraphic =
    R"(<html><head></head><body><div data-composition-id="c" data-width="100" data-height="50" )"
    R"(data-duration="4" data-fps="25"><p id="t" data-el="tavik-el-1">a</p></div></body></html>)";

// The same without addresses.
constexpr std::string_view kUnaddressed =
    R"(<html><head></head><body><div data-composition-id="c" data-width="100" data-height="50" )"
    R"(data-duration="4"><p id="t">a</p></div></body></html>)";

const Json kSpec = Json::parse(R"({"version":1,"kind":"message_thread","fps":30,
    "items":[{"id":"m1","role":"received","sender":"Ana","text":"Hi there"}]})");

std::string edit_rejected(std::string_view reason) { return "EditRejected: " + Json(std::string(reason)).dump(); }

class OverlayGraphicTest : public ProjectWindowTest {
protected:
    void SetUp() override {
        open_window({&register_commands, &commands::sequence_undo::register_commands});
        graphics_ = root_ / "Graphics";
        fs::create_directories(graphics_);
    }

    // A document in Graphics that the bin holds as media item `n`.
    fs::path bin_graphic(unsigned n, const std::string& name, std::string_view text = kGraphic) {
        const fs::path file = graphics_ / name;
        write_file(file, std::string(text));
        add_item(n, file);
        return file;
    }
    void add_item(unsigned n, const fs::path& file) {
        auto item = item_at(n, file);
        item.media_info.codec_video = "html-composition";
        edit([&](types::ProjectState& p) { p.media_items.push_back(item); });
    }
    void close_project() {
        edit([](types::ProjectState& p) { p.project_info.file_path.reset(); });
    }
    std::vector<std::string> undo_labels() {
        return runtime::block_on([&]() -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await state_->project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& e : stack->entries()) labels.push_back(e.label);
            co_return labels;
        }());
    }
    std::vector<fs::path> graphics_files() {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(graphics_)) out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    Json materialize() {
        return ok("materialize_overlay_spec", {{"spec", kSpec}, {"width", 1920}, {"height", 1080}, {"durationSecs", 5.0}});
    }

    fs::path graphics_;
};

// ---- paths -------------------------------------------------------------------

TEST_F(OverlayGraphicTest, PathsMustNameAFileDirectlyInGraphics) {
    write_file(graphics_ / "a.html", std::string(kGraphic));
    write_file(graphics_ / "Intro.HTML", std::string(kGraphic));
    write_file(graphics_ / "sub" / "a.html", std::string(kGraphic));
    write_file(root_ / "a.html", std::string(kGraphic));
    write_file(graphics_ / "a.txt", std::string(kGraphic));
    write_file(graphics_ / ".html", std::string(kGraphic));

    for (const char* path : {"Graphics/a.html", "Graphics/Intro.HTML", "Graphics/./a.html", "Graphics//a.html"}) {
        const auto resolved = resolve(root_, path);
        ASSERT_TRUE(resolved) << path << ": " << resolved.error().to_string();
        EXPECT_EQ(resolved->parent_path(), graphics_) << path;
    }
    for (const char* path : {"Graphics\\a.html", "Graphics/sub\\a.html", "graphics/a.html", "Graphics/sub/a.html",
                             "./Graphics/a.html", "/Graphics/a.html", "Graphics/../a.html", "Graphics/.html",
                             "Graphics/a.txt", "Graphics/a", "Graphics", "a.html", "Graphics/.."}) {
        const auto resolved = resolve(root_, path);
        ASSERT_FALSE(resolved) << path;
        EXPECT_EQ(resolved.error(), TavikError::edit_rejected(std::string(kFormMessage))) << path;
    }

    // A well-formed path to nothing is an I/O failure, not a path message.
    const auto missing = resolve(root_, "Graphics/missing.html");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "Io");
    EXPECT_EQ(missing.error().to_string(), "IO error: No such file or directory (os error 2)");
}

TEST_F(OverlayGraphicTest, ALinkOutOfGraphicsIsRefused) {
    write_file(root_ / "outside.html", std::string(kGraphic));
    fs::create_symlink(root_ / "outside.html", graphics_ / "out.html");
    fs::create_symlink(graphics_, graphics_ / "self.html");
    write_file(graphics_ / "inside.html", std::string(kGraphic));
    fs::create_symlink(graphics_ / "inside.html", graphics_ / "alias.html");

    for (const char* path : {"Graphics/out.html", "Graphics/self.html"}) {
        const auto resolved = resolve(root_, path);
        ASSERT_FALSE(resolved) << path;
        EXPECT_EQ(resolved.error(),
                  TavikError::edit_rejected("HTML layer path leaves this project's Graphics folder"))
            << path;
    }
    const auto alias = resolve(root_, "Graphics/alias.html");
    ASSERT_TRUE(alias) << alias.error().to_string();
    EXPECT_EQ(*alias, graphics_ / "inside.html");

    add_item(1, root_ / "outside.html");
    EXPECT_EQ(refused("get_html_overlay_document", {{"path", "Graphics/out.html"}}),
              edit_rejected("HTML layer path leaves this project's Graphics folder"));
}

TEST_F(OverlayGraphicTest, SessionIdsComeFromTheNameAndTheMark) {
    const std::string mark(kSessionMark);
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {".tavik-overlay-session-0b6c1f9e-5d0e-4b2a-9c1e-2f3a4b5c6d7e.html", mark,
         "session:0b6c1f9e-5d0e-4b2a-9c1e-2f3a4b5c6d7e"},
        {".tavik-overlay-session-0B6C1F9E5D0E4B2A9C1E2F3A4B5C6D7E.html", mark,
         "session:0B6C1F9E5D0E4B2A9C1E2F3A4B5C6D7E"},
        {".tavik-overlay-session-{0b6c1f9e-5d0e-4b2a-9c1e-2f3a4b5c6d7e}.html", mark,
         "session:{0b6c1f9e-5d0e-4b2a-9c1e-2f3a4b5c6d7e}"},
        {".tavik-overlay-session-0b6c1f9e-5d0e-4b2a-9c1e-2f3a4b5c6d7e.html", "<meta name=\"other\">", std::nullopt},
        {".tavik-overlay-session-0b6c1f9e-5d0e-4b2a-9c1e-2f3a4b5c6d7e.html",
         R"(<META name="tavik-overlay-edit-session">)", std::nullopt},
        {".tavik-overlay-session-not-a-uuid.html", mark, std::nullopt},
        {".tavik-overlay-session-.html", mark, std::nullopt},
        {"intro.html", mark, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(session_id(graphics_ / c.name, c.text), c.id) << c.name;
}

// ---- opening -----------------------------------------------------------------

TEST_F(OverlayGraphicTest, GetAnswersTheDocumentsStateInOrder) {
    bin_graphic(7, "intro.html");
    const Json state = ok("get_html_overlay_document", {{"path", "Graphics/intro.html"}});
    // The answer's own key order (the parser here sorts its keys).
    const std::string text = call("get_html_overlay_document", {{"path", "Graphics/intro.html"}}).substr(5);
    std::size_t last = 0;
    for (const char* key : {"path", "revision", "mediaId", "fps", "html", "structure", "motions"}) {
        const std::size_t at = text.find("\"" + std::string(key) + "\":");
        ASSERT_NE(at, std::string::npos) << key;
        if (last != 0 || at != 1) {
            EXPECT_GT(at, last) << key;
        }
        last = at;
    }
    EXPECT_TRUE(text.starts_with("{\"path\":"));

    EXPECT_EQ(state["path"], "Graphics/intro.html");
    EXPECT_EQ(state["revision"], utils::sha256_hex(kGraphic));
    EXPECT_EQ(state["mediaId"], fixed_id(7).to_string());
    EXPECT_EQ(state["fps"], 25.0);
    EXPECT_EQ(state["html"], std::string(kGraphic));
    EXPECT_EQ(state["structure"], Json::parse(graphic_document::to_json(*graphic_document::structure(kGraphic))));
    EXPECT_EQ(state["motions"], Json::array());
}

TEST_F(OverlayGraphicTest, TheFirstBinItemOfAFileOwnsIt) {
    const fs::path file = bin_graphic(4, "intro.html");
    add_item(2, file);
    // A path of another spelling that names the same file still matches.
    add_item(3, root_ / "Graphics" / "." / "intro.html");
    EXPECT_EQ(ok("get_html_overlay_document", {{"path", "Graphics/intro.html"}})["mediaId"], fixed_id(4).to_string());
}

TEST_F(OverlayGraphicTest, DocumentsThatCannotBeOpened) {
    const std::string session_name = ".tavik-overlay-session-" + fixed_id(9).to_string() + ".html";
    write_file(graphics_ / session_name, std::string(kGraphic));  // named like a copy, but unmarked
    write_file(graphics_ / "loose.html", std::string(kGraphic));
    bin_graphic(1, "plain.html", "<html><body><p>no composition</p></body></html>");
    bin_graphic(2, "nocontract.html", R"(<html><body><div data-composition-id="c"><p>x</p></div></body></html>)");

    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"Graphics/" + session_name, edit_rejected("HTML layer is not in the Media Bin")},
        {"Graphics/loose.html", edit_rejected("HTML layer is not in the Media Bin")},
        {"Graphics/plain.html", edit_rejected(std::string(graphic_document::kNotAGraphic))},
        {"Graphics/nocontract.html", edit_rejected("HTML layer is not a composition")},
        {"Graphics/missing.html", "Io: " + Json("No such file or directory (os error 2)").dump()},
        {"graphics/loose.html", edit_rejected(kFormMessage)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refused("get_html_overlay_document", {{"path", c.path}}), c.error) << c.path;
    }

    close_project();
    EXPECT_EQ(refused("get_html_overlay_document", {{"path", "Graphics/loose.html"}}),
              edit_rejected("no project is open"));
}

TEST_F(OverlayGraphicTest, ASessionNamedBinFileAnswersItsMediaId) {
    const std::string name = ".tavik-overlay-session-" + fixed_id(9).to_string() + ".html";
    std::string marked(kGraphic);
    marked.insert(marked.find("</head>"), kSessionMark);
    bin_graphic(5, name, marked);
    EXPECT_EQ(ok("get_html_overlay_document", {{"path", "Graphics/" + name}})["mediaId"], fixed_id(5).to_string());
}

TEST_F(OverlayGraphicTest, PrepareAddressesElementsAndWritesOnlyWhenThatChangesTheText) {
    const fs::path bare = bin_graphic(1, "bare.html", kUnaddressed);
    const Json prepared = ok("prepare_html_overlay_document", {{"path", "Graphics/bare.html"}});
    const std::string written = read_file(bare);
    EXPECT_NE(written, kUnaddressed);
    EXPECT_NE(written.find("data-el=\"tavik-el-"), std::string::npos);
    EXPECT_EQ(prepared["html"], written);
    EXPECT_EQ(prepared["revision"], utils::sha256_hex(written));

    // Already addressed: the file is not touched at all.
    const fs::path done = bin_graphic(2, "done.html");
    struct stat before {};
    ASSERT_EQ(::stat(done.c_str(), &before), 0);
    const Json again = ok("prepare_html_overlay_document", {{"path", "Graphics/done.html"}});
    struct stat after {};
    ASSERT_EQ(::stat(done.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(done), kGraphic);
    EXPECT_EQ(again["html"], std::string(kGraphic));

    // A text the address writer refuses is not written.
    const fs::path plain = bin_graphic(3, "plain.html", "<p>no graphic</p>");
    EXPECT_EQ(refused("prepare_html_overlay_document", {{"path", "Graphics/plain.html"}}),
              edit_rejected(graphic_document::kNotAGraphic));
    EXPECT_EQ(read_file(plain), "<p>no graphic</p>");
}

// ---- edit-session copies -----------------------------------------------------

TEST_F(OverlayGraphicTest, MaterializeWritesAMarkedCopyInGraphics) {
    fs::remove(graphics_);  // made when missing
    const Json first = materialize();
    const Json second = materialize();
    ASSERT_TRUE(first.is_object() && second.is_object());
    EXPECT_NE(first["mediaId"], second["mediaId"]);

    const std::string path = first["path"];
    ASSERT_TRUE(path.starts_with("Graphics/.tavik-overlay-session-")) << path;
    const std::string uuid = path.substr(32, 36);
    const auto parsed = utils::Uuid::parse(uuid);
    ASSERT_TRUE(parsed) << uuid;
    EXPECT_EQ(parsed->version(), 4);
    EXPECT_EQ(parsed->to_string(), uuid);
    EXPECT_EQ(path, "Graphics/.tavik-overlay-session-" + uuid + ".html");
    EXPECT_EQ(first["mediaId"], "session:" + uuid);

    const std::string text = read_file(root_ / path);
    EXPECT_EQ(first["html"], text);
    EXPECT_EQ(first["revision"], utils::sha256_hex(text));
    EXPECT_NE(text.find(std::string(kEditableMark) + std::string(kSessionMark) + "</head>"), std::string::npos);
    EXPECT_NE(text.find("data-el=\"tavik-el-"), std::string::npos);
    EXPECT_EQ(graphics_files().size(), 2u);
    EXPECT_TRUE(project().media_items.empty());

    // The copy opens like any document.
    EXPECT_EQ(ok("get_html_overlay_document", {{"path", path}})["mediaId"], first["mediaId"]);
}

TEST_F(OverlayGraphicTest, ABadSpecificationIsReportedEvenWithoutAProject) {
    close_project();
    Json empty = kSpec;
    empty["items"] = Json::array();
    EXPECT_EQ(refused("materialize_overlay_spec", {{"spec", empty}, {"width", 1920}, {"height", 1080}, {"durationSecs", 5.0}}),
              "AgentToolRejected: " + Json("an overlay needs at least one item").dump());
    EXPECT_EQ(refused("materialize_overlay_spec", {{"spec", kSpec}, {"width", 1920}, {"height", 1080}, {"durationSecs", 5.0}}),
              edit_rejected("no project is open"));
    EXPECT_TRUE(graphics_files().empty());
}

TEST_F(OverlayGraphicTest, DiscardChecksTheNameTheMarkAndTheRevision) {
    const Json copy = materialize();
    const Json other = materialize();
    const std::string path = copy["path"];
    const fs::path file = root_ / path;
    const auto discard = [&](const Json& media_id, const Json& revision) {
        return call("discard_materialized_overlay_spec", {{"path", path}, {"mediaId", media_id}, {"revision", revision}});
    };

    // Another copy's id fails on the name alone.
    EXPECT_EQ(refused("discard_materialized_overlay_spec",
                      {{"path", path}, {"mediaId", other["mediaId"]}, {"revision", copy["revision"]}}),
              edit_rejected("not an HTML edit session"));
    EXPECT_EQ(refused("discard_materialized_overlay_spec",
                      {{"path", "Graphics/intro.html"}, {"mediaId", "session:x"}, {"revision", copy["revision"]}}),
              edit_rejected("not an HTML edit session"));

    // A stale revision keeps the file.
    EXPECT_EQ(refused("discard_materialized_overlay_spec",
                      {{"path", path}, {"mediaId", copy["mediaId"]}, {"revision", utils::sha256_hex("older")}}),
              edit_rejected("HTML edit session changed after opening"));
    EXPECT_TRUE(fs::exists(file));
    // So does a copy that lost its mark.
    std::string unmarked = read_file(file);
    unmarked.erase(unmarked.find(kSessionMark), kSessionMark.size());
    write_file(file, unmarked);
    EXPECT_EQ(refused("discard_materialized_overlay_spec",
                      {{"path", path}, {"mediaId", copy["mediaId"]}, {"revision", utils::sha256_hex(unmarked)}}),
              edit_rejected("HTML edit session changed after opening"));
    write_file(file, copy["html"].get<std::string>());

    EXPECT_EQ(discard(copy["mediaId"], copy["revision"]), "json:null");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(root_ / other["path"].get<std::string>()));
    // Gone already: nothing to do.
    EXPECT_EQ(discard(copy["mediaId"], copy["revision"]), "json:null");
}

// ---- patches -----------------------------------------------------------------

Json set_text(std::string element, std::string value) {
    return Json::array({{{"op", "set_text"}, {"element", std::move(element)}, {"value", std::move(value)}}});
}

TEST_F(OverlayGraphicTest, PatchingABinGraphicIsOneUndoableEdit) {
    bin_graphic(3, "intro.html");
    const Json before = ok("get_html_overlay_document", {{"path", "Graphics/intro.html"}});
    const Json after = ok("patch_html_overlay_document", {{"path", "Graphics/intro.html"}, {"ops", set_text("t", "b")}});
    EXPECT_EQ(after["path"], "Graphics/intro.html");
    EXPECT_EQ(after["mediaId"], fixed_id(3).to_string());
    EXPECT_NE(after["revision"], before["revision"]);
    EXPECT_NE(after["html"].get<std::string>().find(">b</p>"), std::string::npos);
    EXPECT_EQ(after["html"], read_file(graphics_ / "intro.html"));
    EXPECT_EQ(undo_labels(), std::vector<std::string>{std::string(kPatchLabel)});

    ok("undo", Json::object());
    EXPECT_EQ(read_file(graphics_ / "intro.html"), kGraphic);
}

// A bin graphic that is named and marked like a copy is still the bin's:
// it is edited in place, never promoted away from its media item.
TEST_F(OverlayGraphicTest, ABinFileNamedLikeACopyIsPatchedInPlace) {
    const std::string name = ".tavik-overlay-session-" + fixed_id(9).to_string() + ".html";
    std::string marked(kGraphic);
    marked.insert(marked.find("</head>"), kSessionMark);
    const fs::path file = bin_graphic(5, name, marked);
    const Json after = ok("patch_html_overlay_document", {{"path", "Graphics/" + name}, {"ops", set_text("t", "b")}});
    EXPECT_EQ(after["mediaId"], fixed_id(5).to_string());
    EXPECT_EQ(after["path"], "Graphics/" + name);
    EXPECT_EQ(project().media_items.size(), 1u);
    EXPECT_NE(read_file(file).find(">b</p>"), std::string::npos);
}

TEST_F(OverlayGraphicTest, TheFirstPatchOfACopyPromotesItIntoTheBin) {
    const Json copy = materialize();
    const std::string copy_path = copy["path"];
    const Json promoted = ok("patch_html_overlay_document", {{"path", copy_path}, {"ops", set_text("tavik-el-1", "x")}});
    ASSERT_TRUE(promoted.is_object());

    const types::ProjectState after = project();
    ASSERT_EQ(after.media_items.size(), 1u);
    EXPECT_EQ(promoted["mediaId"], after.media_items[0].id.to_string());
    EXPECT_NE(promoted["path"], copy_path);
    EXPECT_TRUE(promoted["path"].get<std::string>().starts_with("Graphics/"));
    EXPECT_FALSE(fs::exists(root_ / copy_path));
    for (const auto& name : graphics_files()) EXPECT_FALSE(name.string().starts_with(kSessionPrefix)) << name;

    const std::string text = read_file(root_ / promoted["path"].get<std::string>());
    EXPECT_EQ(promoted["html"], text);
    EXPECT_EQ(text.find(kSessionMark), std::string::npos);
    EXPECT_NE(text.find(kEditableMark), std::string::npos);
    EXPECT_NE(text.find(">x<"), std::string::npos);
    ASSERT_FALSE(undo_labels().empty());
    EXPECT_EQ(undo_labels().back(), kPatchLabel);

    // The copy's path is gone for good.
    EXPECT_EQ(refused("patch_html_overlay_document", {{"path", copy_path}, {"ops", set_text("tavik-el-1", "y")}}),
              "Io: " + Json("No such file or directory (os error 2)").dump());
}

TEST_F(OverlayGraphicTest, AnOperationThatFailsOnACopyCreatesNothing) {
    const Json copy = materialize();
    const std::string copy_path = copy["path"];
    const std::string reply =
        refused("patch_html_overlay_document", {{"path", copy_path}, {"ops", set_text("no-such-element", "x")}});
    EXPECT_TRUE(reply.starts_with("EditRejected: ")) << reply;
    EXPECT_TRUE(project().media_items.empty());
    EXPECT_EQ(read_file(root_ / copy_path), copy["html"].get<std::string>());
    EXPECT_EQ(graphics_files().size(), 1u);
}

TEST_F(OverlayGraphicTest, EveryPatchIsLogged) {
    bin_graphic(3, "intro.html");
    log::Capture capture;
    ok("patch_html_overlay_document", {{"path", "Graphics/intro.html"}, {"ops", set_text("t", "b")}});
    close_project();
    EXPECT_EQ(refused("patch_html_overlay_document", {{"path", "Graphics/intro.html"}, {"ops", set_text("t", "c")}}),
              edit_rejected("no project is open"));
    const auto events = capture.with_message("overlay patched");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].field("ok"), "true");
    EXPECT_EQ(events[1].field("ok"), "false");
    for (const auto& e : events) {
        EXPECT_EQ(e.level, log::Level::info);
        EXPECT_FALSE(e.field("ms").empty());
        EXPECT_EQ(e.field("ms").find_first_not_of("0123456789"), std::string::npos);
    }
}

TEST_F(OverlayGraphicTest, ArgumentsThatDoNotReadStopTheCall) {
    EXPECT_TRUE(call("patch_html_overlay_document", {{"path", "Graphics/a.html"}, {"ops", Json::object({{"op", 3}})}})
                    .starts_with("error:\""));
    EXPECT_TRUE(call("get_html_overlay_document", Json::object()).starts_with("error:\""));
    EXPECT_TRUE(call("materialize_overlay_spec", {{"spec", kSpec}, {"width", -1}, {"height", 1}, {"durationSecs", 1.0}})
                    .starts_with("error:\""));
}

}  // namespace
}  // namespace tavik::overlay_graphic
