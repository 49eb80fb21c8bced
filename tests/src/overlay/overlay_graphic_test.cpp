// HTML overlay documents of a project window: paths into the Graphics
// folder, session ids, the state the page opens and element addresses,
// driven through the dispatcher as the page calls them.

#include "overlay/overlay_graphic.hpp"

#include <sys/stat.h>

#include "graphics/graphic_document_json.hpp"
#include "src/overlay/overlay_graphic_fixture.hpp"
#include "utils/hash.hpp"

namespace tavik::overlay_graphic {
namespace {

using namespace testing;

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
        // The structure reader already refuses a root without its size and length.
        {"Graphics/nocontract.html", edit_rejected(graphic_document::kNotAGraphic)},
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

    // Every element addressed, the root too: the file is not touched at all.
    constexpr std::string_view kAddressed =
        R"(<html><head></head><body><div data-composition-id="c" data-width="100" data-height="50" )"
        R"(data-duration="4" data-fps="25" data-el="tavik-el-4"><p id="t" data-el="tavik-el-1">a</p></div></body></html>)";
    const fs::path done = bin_graphic(2, "done.html", kAddressed);
    struct stat before {};
    ASSERT_EQ(::stat(done.c_str(), &before), 0);
    const Json again = ok("prepare_html_overlay_document", {{"path", "Graphics/done.html"}});
    struct stat after {};
    ASSERT_EQ(::stat(done.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(done), kAddressed);
    EXPECT_EQ(again["html"], std::string(kAddressed));

    // A text the address writer refuses is not written.
    const fs::path plain = bin_graphic(3, "plain.html", "<p>no graphic</p>");
    EXPECT_EQ(refused("prepare_html_overlay_document", {{"path", "Graphics/plain.html"}}),
              edit_rejected(graphic_document::kNotAGraphic));
    EXPECT_EQ(read_file(plain), "<p>no graphic</p>");
}

}  // namespace
}  // namespace tavik::overlay_graphic
