// The graphic edit transaction on a fixture project, through `edit_graphic`,
// `undo` and `redo` and directly: edits in place and forks, fork names, a
// file changed on disk, no change, agent edits, refusals, the written hook
// and a failing bin persist.

#include "graphics/track/graphic_edit_transaction.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "src/graphics/track/graphic_edit_fixture.hpp"

namespace tavik::graphic_edit {
namespace {

using namespace testing;
using GraphicEditTransaction = GraphicEditFixture;

TEST_F(GraphicEditTransaction, EditsAGraphicOfOneClipInPlace) {
    install(false);
    const std::uint64_t before = app_state_->cache.sequence_version();
    const json result = ok("edit_graphic", edit(kClipA, set_text("b")));
    EXPECT_EQ(result["media_id"], kGraphic.to_string());
    EXPECT_EQ(result["forked"], false);
    EXPECT_EQ(result["structure"]["beats"][0]["id"], "intro");
    EXPECT_TRUE(result["sequence"].is_null());
    EXPECT_TRUE(result["media_items"].is_null());
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    EXPECT_EQ(keys.size(), 5u);

    EXPECT_EQ(read(graphic_path_), edited("b"));
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Edit Graphic"});
    EXPECT_TRUE(project().is_dirty);
    EXPECT_EQ(project().media_items.size(), 2u);
    EXPECT_GT(app_state_->cache.sequence_version(), before);
    EXPECT_TRUE(app_state_->project.timeline_journal()->empty());
    EXPECT_TRUE(marks().sequences.empty());
    // The first page edit also marks the root, which a running page cannot
    // take in place; the next one changes the text only.
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].path, graphic_path_.string());
    EXPECT_FALSE(hook_calls()[0].live);
    age(graphic_path_);
    ok("edit_graphic", edit(kClipA, set_text("c")));
    ASSERT_EQ(hook_calls().size(), 2u);
    EXPECT_TRUE(hook_calls()[1].live);
}

TEST_F(GraphicEditTransaction, WithoutAClipSeveralClipsShareTheEdit) {
    install(true);
    const json result = ok("edit_graphic", edit(std::nullopt, set_text("b")));
    EXPECT_EQ(result["forked"], false);
    EXPECT_EQ(read(graphic_path_), edited("b"));
    EXPECT_FALSE(fs::exists(dir_ / "graphics" / "Title 2.html"));
}

TEST_F(GraphicEditTransaction, ForksAGraphicOfTwoClipsForTheOneEdited) {
    install(true);
    const std::uint64_t before = app_state_->cache.sequence_version();
    const json result = ok("edit_graphic", edit(kClipB, set_text("b")));
    const fs::path copy = dir_ / "graphics" / "Title 2.html";
    EXPECT_EQ(result["forked"], true);
    EXPECT_EQ(read(graphic_path_), kText);
    EXPECT_EQ(read(copy), edited("b"));

    const types::ProjectState after = project();
    ASSERT_EQ(after.media_items.size(), 3u);
    const types::MediaItem& item = after.media_items[2];
    EXPECT_EQ(result["media_id"], item.id.to_string());
    EXPECT_NE(item.id, kGraphic);
    EXPECT_EQ(item.file_path, copy.string());
    EXPECT_EQ(item.file_name, "Title 2.html");
    EXPECT_EQ(item.clip_name, std::nullopt);
    EXPECT_EQ(item.media_info.codec_video, "html-composition");
    const auto& clips = after.sequences[0].tracks[1].clips;
    EXPECT_EQ(clips[0].get_if<types::clip::Clip>()->media_ref, kGraphic);
    EXPECT_EQ(clips[1].get_if<types::clip::Clip>()->media_ref, item.id);
    EXPECT_EQ(after.sequences[0].version, 1u);
    EXPECT_EQ(result["media_items"].size(), 3u);
    EXPECT_EQ(result["sequence"]["id"], kSequence.to_string());

    EXPECT_EQ(app_state_->project.timeline_journal()->size(), 1u);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Edit Graphic"});
    const auto dirty = marks();
    EXPECT_EQ(dirty.sequences, std::set<utils::Uuid>{kSequence});
    EXPECT_TRUE(dirty.media_index);
    EXPECT_GT(app_state_->cache.sequence_version(), before);
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].path, copy.string());
    EXPECT_FALSE(hook_calls()[0].live);

    // Undo: the copy gets the text as read, the clip goes back, the item goes.
    ok("undo", json::object());
    const types::ProjectState undone = project();
    EXPECT_EQ(undone.media_items.size(), 2u);
    EXPECT_EQ(undone.sequences[0].tracks[1].clips[1].get_if<types::clip::Clip>()->media_ref, kGraphic);
    EXPECT_EQ(read(copy), kText);
    EXPECT_EQ(read(graphic_path_), kText);
    // Redo: the same item at the same place, the clip moved, the new text.
    ok("redo", json::object());
    const types::ProjectState redone = project();
    ASSERT_EQ(redone.media_items.size(), 3u);
    EXPECT_EQ(redone.media_items[2].id, item.id);
    EXPECT_EQ(redone.sequences[0].tracks[1].clips[1].get_if<types::clip::Clip>()->media_ref, item.id);
    EXPECT_EQ(read(copy), edited("b"));
    EXPECT_EQ(hook_calls().size(), 3u);
}

TEST_F(GraphicEditTransaction, ForkNames) {
    const std::vector<std::pair<std::string, std::string>> bases = {
        {"Title 3.html", "Title"},        {"Title +7.html", "Title"},
        {"Title 007.html", "Title"},      {"Title -7.html", "Title -7"},
        {"Title 99999999999.html", "Title 99999999999"},
        {"Title 4294967295.html", "Title"}, {"Title 4294967296.html", "Title 4294967296"},
        {"Title .html", "Title "},        {"Title 3 .html", "Title 3 "},
        {"Title.HTML", "Title"},          {"/g/.html", ".html"},
    };
    for (const auto& [file, base] : bases) EXPECT_EQ(fork_base_name(file), base) << file;

    // Numbering starts at 2 and skips every entry that exists, a dangling
    // link included; nothing existing is overwritten.
    install(true);
    const fs::path folder = dir_ / "graphics";
    const auto fork_of = [&](const std::string& name) -> std::string {
        types::ProjectState p = project();
        p.media_items[1].file_path = (folder / name).string();
        write(folder / name, kText);
        auto made = fork(p, p.media_items[1], ClipRef{kClipB, secs(0), 0});
        if (!made) return "error: " + made.error().to_string();
        EXPECT_EQ(read(made->item.file_path), kText);
        return fs::path(made->item.file_path).filename().string();
    };
    EXPECT_EQ(fork_of("Title 3.html"), "Title 2.html");
    write(folder / "Keep 2.html", "keep");
    fs::create_symlink(folder / "nowhere", folder / "Keep 3.html");
    EXPECT_EQ(fork_of("Keep 5.html"), "Keep 4.html");
    EXPECT_EQ(read(folder / "Keep 2.html"), "keep");
    EXPECT_EQ(fork_of("Space .html"), "Space  2.html");

    // A refusal of the sequence editor removes the copy.
    types::ProjectState p = project();
    auto refused_fork = fork(p, p.media_items[1], ClipRef{id(99), secs(0), 0});
    ASSERT_FALSE(refused_fork);
    EXPECT_FALSE(fs::exists(folder / "Title 4.html"));
    EXPECT_TRUE(fs::exists(folder / "Title 2.html"));
    // A graphic without a folder.
    p.media_items[1].file_path = "Title.html";
    auto no_folder = fork(p, p.media_items[1], ClipRef{kClipB, secs(0), 0});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().to_string(), "Internal error: a graphic has no folder");
}

TEST_F(GraphicEditTransaction, AFileChangedOnDiskIsNotOverwritten) {
    for (const bool two : {false, true}) {
        install(two);
        write(graphic_path_, kText);
        const auto outside = [&](std::string_view text) -> Result<std::string> {
            write(graphic_path_, "changed outside");
            return std::string(text) + " ";
        };
        auto result = run_text_edit(two ? std::optional(kClipB) : std::nullopt, outside);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(),
                  "Edit rejected: File changed since it was read; read it again before writing");
        EXPECT_EQ(read(graphic_path_), "changed outside");
        EXPECT_FALSE(fs::exists(dir_ / "graphics" / "Title 2.html"));
        EXPECT_EQ(project().media_items.size(), 2u);
        EXPECT_TRUE(undo_labels().empty());
        EXPECT_TRUE(hook_calls().empty());
        EXPECT_FALSE(project().is_dirty);
    }
}

TEST_F(GraphicEditTransaction, NoChangeWritesNothing) {
    install(true);
    const std::int64_t mtime = mtime_ns(graphic_path_);
    const json result = ok("edit_graphic", edit(kClipB, set_text("a")));
    EXPECT_EQ(result["forked"], false);
    EXPECT_EQ(result["media_id"], kGraphic.to_string());
    EXPECT_TRUE(result["sequence"].is_null());
    EXPECT_EQ(read(graphic_path_), kText);  // not even marked as edited
    EXPECT_EQ(mtime_ns(graphic_path_), mtime);
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_TRUE(hook_calls().empty());
    EXPECT_FALSE(fs::exists(dir_ / "graphics" / "Title 2.html"));
}

TEST_F(GraphicEditTransaction, AgentEditsAreNotMarkedAsTheUsers) {
    install(false);
    GraphicEdit change{{graphic_document::patch::SetText{"t", "b"}}, kGraphic, std::nullopt};
    auto result = runtime::block_on(apply_edit(app_state_, "Agent: Edit Graphic", change, true));
    ASSERT_TRUE(result) << result.error().to_string();
    std::string expected(kText);
    expected.replace(expected.find(">a</p>"), 6, ">b</p>");
    EXPECT_EQ(read(graphic_path_), expected);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Agent: Edit Graphic"});
}

TEST_F(GraphicEditTransaction, RefusalsChangeNothing) {
    install(true);
    const std::vector<std::pair<json, std::string>> cases = {
        {edit(std::nullopt, set_text("b"), kVideo),
         "EditRejected: " + kVideo.to_string() + " is not a graphic in the media bin"},
        {edit(kVideoClip, set_text("b")),
         "EditRejected: clip " + kVideoClip.to_string() + " does not show graphic " + kGraphic.to_string()},
        {edit(kClipB, json::array({{{"op", "set_text"}, {"element", "x"}, {"value", "b"}}})),
         R"(EditRejected: the graphic has no element "x"; its elements are "t", "intro")"},
    };
    for (const auto& [body, message] : cases) EXPECT_EQ(refused("edit_graphic", body), message) << body.dump();
    // Malformed operations are refused before anything runs.
    const std::string bad = call("edit_graphic", edit(kClipA, json::array({{{"op", "paint"}}})));
    EXPECT_TRUE(bad.starts_with("error:")) << bad;
    EXPECT_EQ(read(graphic_path_), kText);
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_EQ(project().media_items.size(), 2u);
    EXPECT_FALSE(fs::exists(dir_ / "graphics" / "Title 2.html"));

    // A text that is no graphic any more.
    auto broken = run_text_edit(std::nullopt, [](std::string_view) -> Result<std::string> { return "<p></p>"; });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().to_string(), "Edit rejected: not a graphic document");
    write(graphic_path_, "\xff\xfe");
    auto binary = run_text_edit(std::nullopt, [](std::string_view t) -> Result<std::string> { return std::string(t); });
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error().code(), "Io");
}

TEST_F(GraphicEditTransaction, HookOnlyForHtmlInAnyCase) {
    for (const std::string name : {"Upper.HTML", "page.htm"}) {
        install(false);
        const fs::path path = dir_ / "graphics" / name;
        write(path, kText);
        types::ProjectState p = project();
        p.media_items[1].file_path = path.string();
        set_project(std::move(p));
        ok("edit_graphic", edit(kClipA, set_text("b")));
        EXPECT_EQ(read(path), edited("b"));
    }
    const auto calls = hook_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(fs::path(calls[0].path).filename(), "Upper.HTML");

    // With no hook, edits still succeed.
    set_written_hook(nullptr);
    ok("edit_graphic", edit(kClipA, set_text("c")));
}

TEST_F(GraphicEditTransaction, AFailingBinPersistStillLeavesTheForkForTheNextSave) {
    install(true);
    // A catalogue project whose catalogue cannot be reached: the bin of a
    // fork cannot be committed.
    runtime::block_on([&]() -> runtime::Task<void> {
        auto id = co_await app_state_->project.project_id.write();
        *id = *types::project_model::ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000f1");
    }());
    // An edit in place does not persist the bin.
    ok("edit_graphic", edit(std::nullopt, set_text("z")));
    EXPECT_EQ(refused("edit_graphic", edit(kClipB, set_text("b"))),
              "Internal: Media Bin catalog is unavailable");
    EXPECT_EQ(project().media_items.size(), 3u);
    EXPECT_EQ(read(dir_ / "graphics" / "Title 2.html"), edited("b"));
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Edit Graphic", "Edit Graphic"}));
    const auto dirty = marks();
    EXPECT_EQ(dirty.sequences, std::set<utils::Uuid>{kSequence});
    EXPECT_TRUE(dirty.media_index);
    EXPECT_EQ(hook_calls().size(), 2u);
    // The locks were released: another edit goes through.
    ok("edit_graphic", edit(kClipA, set_text("y")));
}

TEST_F(GraphicEditTransaction, ReplaceDocument) {
    install(false);
    const std::string next = std::string(kText) + "<!-- v2 -->";
    auto replaced = runtime::block_on(replace_document(app_state_, "Agent: Update Graphic", graphic_path_.string(), next));
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_EQ(read(graphic_path_), next);
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Agent: Update Graphic"});
    EXPECT_EQ(hook_calls().size(), 1u);
    // The same text again: nothing.
    ASSERT_TRUE(runtime::block_on(replace_document(app_state_, "Agent: Update Graphic", graphic_path_.string(), next)));
    EXPECT_EQ(undo_labels().size(), 1u);
    ok("undo", json::object());
    EXPECT_EQ(read(graphic_path_), kText);
}

}  // namespace
}  // namespace tavik::graphic_edit
