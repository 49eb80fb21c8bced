// The save's Timeline authority: the catalogue revision recorded before any
// file, and which journal entries it takes out of the window's journal.

#include "persistence/save/save_timeline_authority.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/save/save_token.hpp"
#include "src/commands/project/save_catalog_fixture.hpp"
#include "state/timeline_action.hpp"
#include "state/timeline_journal.hpp"

namespace tavik::commands::project {
namespace {

class SaveTimelineAuthority : public testing::SaveCatalogFixture {
protected:
    // Two journal entries; the token captures the first only, as a save
    // whose snapshot came before the second edit.
    ProjectSaveToken token_with_first_entry() {
        const utils::Uuid sequence = project.sequences[0].id;
        auto journal = window->project.timeline_journal();
        journal->push(project, sequence, state::timeline_action::Rename{"Cut 1"});
        journal->push(project, sequence, state::timeline_action::Rename{"Cut 2"});
        ProjectSaveToken token;
        token.edits = {journal->entries()[0]};
        token.portable_edits = nlohmann::json::array({*state::write_timeline_edit(token.edits[0])});
        return token;
    }

    std::size_t journal_size() { return window->project.timeline_journal()->size(); }
};

TEST_F(SaveTimelineAuthority, RecordsTheRevisionThenAcknowledgesOnlyTheCapturedEntries) {
    const ProjectSaveToken token = token_with_first_entry();
    const utils::Uuid later = window->project.timeline_journal()->entries()[1].id;
    auto plan = timeline_persistence(project);
    ASSERT_TRUE(plan);
    auto r = runtime::block_on(persist_timeline_authority_before_materialization(std::move(*plan), project, catalog, *window,
                                                                                 token, kId));
    ASSERT_TRUE(r) << r.error().to_string();

    EXPECT_EQ(timeline_revisions(), "0|\n1|timeline-snapshot-updated\n");
    EXPECT_EQ(sql("SELECT json_extract(o.payload_json, '$.edits[0].id'), json_array_length(o.payload_json, "
                  "'$.edits') FROM operations o JOIN revisions r ON o.revision_id = r.id WHERE "
                  "r.revision_number = 1"),
              token.edits[0].id.to_string() + "|1\n");
    auto left = window->project.timeline_journal()->entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, later);
}

TEST_F(SaveTimelineAuthority, AFailedCommitAcknowledgesNothing) {
    const ProjectSaveToken token = token_with_first_entry();
    auto plan = timeline_persistence(project);
    ASSERT_TRUE(plan);
    const auto unavailable = state::LocalProjectCatalog::unavailable("disk on fire");
    auto r = runtime::block_on(persist_timeline_authority_before_materialization(*plan, project, unavailable, *window, token,
                                                                                 kId));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Project repository error: disk on fire");
    EXPECT_EQ(journal_size(), 2u);

    // A registered project without a Timeline document refuses too.
    scratch.add_project("5e5e5e5e-0000-4000-8000-0000000000bb", "Bare");
    auto bare = runtime::block_on(persist_timeline_authority_before_materialization(
        *plan, project, catalog, *window, token, *types::project_model::ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000bb")));
    ASSERT_FALSE(bare);
    EXPECT_EQ(journal_size(), 2u);
    EXPECT_EQ(timeline_revisions(), "0|\n");
}

// The save's one catalogue step holds the new media and settings with the
// timeline that uses them: a kill after it can never reopen clips whose
// media the catalogue does not know, or new settings over an old timeline.
TEST_F(SaveTimelineAuthority, TheTimelineItsMediaAndTheSettingsAreOneCommit) {
    types::ProjectState saved = project;
    types::MediaItem item;
    item.id = *utils::Uuid::parse("7e7e7e7e-0000-4000-8000-000000000001");
    item.file_name = "new.mov";
    item.file_path = (root / "new.mov").string();
    item.media_info.duration = 10;
    saved.media_items.push_back(item);
    saved.project_settings.default_sequence_width = 1280;
    runtime::block_on([&]() -> runtime::Task<void> {
        auto live = co_await window->project.project.write();
        *live = saved;
    }());
    auto plan = timeline_persistence(saved);
    ASSERT_TRUE(plan);
    auto r = runtime::block_on(
        persist_timeline_authority_before_materialization(std::move(*plan), saved, catalog, *window, {}, kId));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(timeline_revisions(), "0|\n1|timeline-snapshot-updated\n");
    EXPECT_EQ(sql("SELECT count(*) FROM assets WHERE id = '" + item.id.to_string() + "' AND project_id = '" +
                  kId.to_string() + "'"),
              "1\n");
    EXPECT_EQ(sql("SELECT json_extract(s.state_json, '$.settings.default_sequence_width') FROM "
                  "document_current_states s JOIN documents d ON d.id = s.document_id WHERE d.kind = "
                  "'project-settings' AND d.project_id = '" + kId.to_string() + "'"),
              "1280\n");
}

TEST_F(SaveTimelineAuthority, AFailingTimelineStepTakesTheSettingsBackWithIt) {
    // A registered project without a Timeline: the settings step would
    // create its settings document before the timeline step refuses.
    const auto bare = *types::project_model::ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000bb");
    scratch.add_project(bare.to_string(), "Bare");
    auto plan = timeline_persistence(project);
    ASSERT_TRUE(plan);
    auto r = runtime::block_on(
        persist_timeline_authority_before_materialization(std::move(*plan), project, catalog, *window, {}, bare));
    ASSERT_FALSE(r);
    EXPECT_EQ(sql("SELECT count(*) FROM documents WHERE project_id = '" + bare.to_string() + "'"), "0\n");
}

// A reload passes no edits of its own: the catalogue derives them from the
// stored timeline, so a peer replays the renamed sequence as one change.
TEST_F(SaveTimelineAuthority, AReloadRecordsTheEditsBetweenTheStoredAndTheGivenState) {
    token_with_first_entry();
    types::ProjectState reloaded = project;
    reloaded.sequences[0].name = "From disk";
    auto r = runtime::block_on(persist_reloaded_timeline_authority(catalog, reloaded, "workspace-reload", kId));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(timeline_revisions(), "0|\n1|workspace-reload\n");
    EXPECT_EQ(sql("SELECT json_array_length(o.payload_json, '$.edits') FROM operations o JOIN revisions r ON "
                  "o.revision_id = r.id WHERE r.revision_number = 1"),
              "1\n");
    EXPECT_EQ(sql("SELECT json_extract(o.payload_json, '$.edits[0].sequence_id') FROM operations o JOIN revisions r ON "
                  "o.revision_id = r.id WHERE r.revision_number = 1"),
              project.sequences[0].id.to_string() + "\n");
    EXPECT_EQ(journal_size(), 2u);
}

}  // namespace
}  // namespace tavik::commands::project
