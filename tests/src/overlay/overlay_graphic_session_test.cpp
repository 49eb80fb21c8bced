// Edit-session copies made from overlay specifications and discarded,
// through the dispatcher.

#include "overlay/overlay_graphic_session.hpp"

#include "src/overlay/overlay_graphic_fixture.hpp"
#include "utils/hash.hpp"

namespace tavik::overlay_graphic {
namespace {

using namespace testing;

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

}  // namespace
}  // namespace tavik::overlay_graphic
