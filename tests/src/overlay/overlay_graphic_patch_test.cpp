// Patches of HTML overlay documents through the dispatcher: bin graphics
// edited in place as one undo step, edit-session copies promoted into the
// Media Bin by their first patch.

#include "overlay/overlay_graphic_patch.hpp"

#include "src/overlay/overlay_graphic_fixture.hpp"
#include "utils/log.hpp"

namespace tavik::overlay_graphic {
namespace {

using namespace testing;

// ---- patches -----------------------------------------------------------------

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
    const std::string element = address_of_text(copy["html"], "Hi there");
    ASSERT_FALSE(element.empty());
    const Json promoted = ok("patch_html_overlay_document", {{"path", copy_path}, {"ops", set_text(element, "x")}});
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
    EXPECT_EQ(refused("patch_html_overlay_document", {{"path", copy_path}, {"ops", set_text(element, "y")}}),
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
