#pragma once
// A catalogue in a scratch folder holding one adopted project (with its
// Timeline document) at <scratch>/film, the window that has it open, and the
// sqlite3 program reading the rows from outside.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../state/local_project_repository/scratch_repository.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::testing {

class SaveCatalogFixture : public ::testing::Test {
protected:
    static inline const types::project_model::ProjectId kId =
        *types::project_model::ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000aa");

    state::local_project_repository::test::ScratchRepository scratch{"save-catalog"};
    state::LocalProjectCatalog catalog = state::LocalProjectCatalog::unavailable("unset");
    std::filesystem::path root;
    types::ProjectState project;
    std::shared_ptr<state::app::AppState> window = state::app::testing::make_main_state("Film");

    void SetUp() override {
        ASSERT_EQ(scratch.open_error(), "");
        root = scratch.root() / "film";
        std::filesystem::create_directories(root / ".tavik");
        project.project_info.name = "Film";
        project.sequences.push_back(make_seed_sequence(project.project_settings));
        auto adoption =
            runtime::block_on(build_workspace_adoption_with_canvas(std::nullopt, kId.uuid(), root, project));
        ASSERT_TRUE(adoption) << adoption.error().to_string();
        adoption->ownership = state::local_project_repository::CatalogProjectOwnership::personal();
        ASSERT_TRUE(scratch.repo().adopt_workspace(*adoption));
        catalog = state::LocalProjectCatalog::initialize(scratch.root() / "data");
        ASSERT_TRUE(catalog.available());
        runtime::block_on([&]() -> runtime::Task<void> {
            auto live = co_await window->project.project.write();
            *live = project;
        }());
    }

    std::string sql(const std::string& statements) { return scratch.sql(statements); }

    // revision number | operation kind, of the Timeline document.
    std::string timeline_revisions() {
        return sql("SELECT r.revision_number, json_extract(o.payload_json, '$.kind') FROM revisions r "
                   "JOIN documents d ON d.id = r.document_id LEFT JOIN operations o ON o.revision_id = r.id "
                   "WHERE d.kind = 'timeline' AND d.project_id = '" + kId.to_string() +
                   "' ORDER BY r.revision_number");
    }
};

}  // namespace tavik::commands::project::testing
