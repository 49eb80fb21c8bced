#include "persistence/repair/corrupt_split_inline_repair.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "persistence/open/new_open_seed.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

class InlineRepair : public ::testing::Test {
protected:
    fs::path dot() const { return scratch_.path() / "Film" / ".tavik"; }
    test::ScratchDir scratch_{"inline-repair"};
};

TEST_F(InlineRepair, TheActiveSequenceIdComesFromMetaJson) {
    const std::string id = "6f1f7a52-3c1b-4c55-9a8e-0d2f4b6c8e10";
    struct Case {
        std::optional<std::string> meta;
        std::string answer;  // the id, or the start of the error text
    };
    const std::vector<Case> cases = {
        {std::nullopt, "Project corrupted: Repair requires meta.json: "},
        {"{not json", "Serialization error: "},
        {R"({"version":3})", "Project corrupted: Repair requires the original active sequence id"},
        {R"({"version":3,"active_sequence_id":"seq-1"})", "Project corrupted: Repair found an invalid active sequence id"},
        {R"({"version":3,"active_sequence_id":"6F1F7A52-3C1B-4C55-9A8E-0D2F4B6C8E10"})", id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta.value_or("(none)"));
        fs::remove(dot() / "meta.json");
        if (c.meta) test::write_text(dot() / "meta.json", *c.meta);
        auto read = read_active_sequence_id(dot());
        const std::string got = read ? read->to_string() : read.error().to_string();
        EXPECT_TRUE(got.starts_with(c.answer)) << got;
    }
}

TEST_F(InlineRepair, TheOrphanFileMustHoldTheActiveSequence) {
    types::ProjectState project;
    project.project_info.name = "Film";
    types::Sequence edit = make_seed_sequence(project.project_settings);
    edit.name = "Edit";
    types::Sequence other = make_seed_sequence(project.project_settings);
    project.sequences = {edit, other};
    auto rendered = render_workspace(project, dot().parent_path());
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    for (const auto& file : rendered->files) test::write_text(file.path, file.contents);
    const taviklang::ast::TavikFile damaged;

    auto found = load_orphan_active_sequence(dot(), damaged, edit.id);
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(found->name, "Edit");
    EXPECT_EQ(found->tracks.size(), edit.tracks.size());

    // A file named for one id that holds another sequence.
    const utils::Uuid stray = utils::Uuid::v4();
    fs::copy_file(dot() / "sequences" / ("seq-" + other.id.to_string() + ".tavik"),
                  dot() / "sequences" / ("seq-" + stray.to_string() + ".tavik"));
    auto mismatch = load_orphan_active_sequence(dot(), damaged, stray);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().to_string(), "Project corrupted: Original active sequence identity was not found");

    auto missing = load_orphan_active_sequence(dot(), damaged, utils::Uuid::v4());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("Project corrupted: Original active sequence is unavailable: "));
}

TEST_F(InlineRepair, TheRepairedProjectKeepsOneSequenceAndOneItemPerId) {
    types::ProjectState window;
    types::Sequence inline_sequence = make_seed_sequence(window.project_settings);
    inline_sequence.name = "Main";
    inline_sequence.tracks.resize(2);
    types::Sequence orphan = make_seed_sequence(window.project_settings);
    orphan.name = "Edit";
    types::Sequence stale_copy = orphan;  // a second sequence with the active id
    types::Sequence extra = make_seed_sequence(window.project_settings);
    window.sequences = {inline_sequence, stale_copy, extra, extra};
    types::MediaItem first;
    first.id = utils::Uuid::v4();
    first.file_name = "a.mov";
    types::MediaItem again = first;
    again.file_name = "a copy.mov";
    types::MediaItem second;
    second.id = utils::Uuid::v4();
    window.media_items = {first, again, second};
    window.is_dirty = true;

    const types::ProjectState repaired =
        build_repaired_project(window, orphan, inline_sequence, "/films/Film/.tavik/project.tavik", orphan.id);
    ASSERT_EQ(repaired.sequences.size(), 2u);
    EXPECT_EQ(repaired.sequences[0].id, orphan.id);
    EXPECT_EQ(repaired.sequences[0].name, "Edit");
    EXPECT_EQ(repaired.sequences[0].tracks, inline_sequence.tracks);
    EXPECT_EQ(repaired.sequences[1].id, extra.id);
    EXPECT_EQ(repaired.active_sequence_id, orphan.id);
    ASSERT_EQ(repaired.media_items.size(), 2u);
    EXPECT_EQ(repaired.media_items[0].file_name, "a.mov");
    EXPECT_EQ(repaired.project_info.file_path, "/films/Film/.tavik/project.tavik");
    EXPECT_FALSE(repaired.is_dirty);
}

}  // namespace
}  // namespace tavik::commands::project
