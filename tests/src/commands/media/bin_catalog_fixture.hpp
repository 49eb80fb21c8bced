#pragma once
// A project window on a real project folder whose project is registered in
// a scratch catalogue: the window's project id and catalogue handle are set
// and the application's catalogue slot names the same repository, so
// commands that commit bin and media changes write real revisions, read
// back from outside with the sqlite3 program.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../state/local_project_repository/scratch_repository.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"

namespace tavik::commands::media::testing {

class BinCatalogWindowTest : public project::window_testing::ProjectWindowTest {
protected:
    static inline const types::project_model::ProjectId kId =
        *types::project_model::ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000b1");

    // Opens the window (with `registers`) and registers its project.
    void open_registered(const std::vector<std::function<Result<void>(ipc::CommandDispatcher&)>>& registers) {
        ASSERT_EQ(repository_.open_error(), "");
        open_window(registers);
        edit([](types::ProjectState& p) {
            if (p.sequences.empty()) p.sequences.push_back(project::make_seed_sequence(p.project_settings));
        });
        const types::ProjectState snapshot = project();
        auto adoption = runtime::block_on(
            project::build_workspace_adoption_with_canvas(std::nullopt, kId.uuid(), root_, snapshot));
        ASSERT_TRUE(adoption) << adoption.error().to_string();
        adoption->ownership = state::local_project_repository::CatalogProjectOwnership::personal();
        ASSERT_TRUE(repository_.repo().adopt_workspace(*adoption));
        catalog_ = state::LocalProjectCatalog::initialize(repository_.root() / "data");
        ASSERT_TRUE(catalog_.available());
        ASSERT_TRUE(state_->project.local_catalog.set(catalog_));
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_));
        runtime::block_on([&]() -> runtime::Task<void> {
            auto id = co_await state_->project.project_id.write();
            *id = kId;
        }());
    }

    // The window no longer names a registered project.
    void unregister() {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto id = co_await state_->project.project_id.write();
            id->reset();
        }());
    }

    std::string sql(const std::string& statements) { return repository_.sql(statements); }

    // The change kinds of the Timeline revisions after the adoption, one a
    // line, oldest first.
    std::string change_kinds() {
        return sql("SELECT json_extract(o.payload_json, '$.kind') FROM revisions r JOIN documents d ON d.id = "
                   "r.document_id JOIN operations o ON o.revision_id = r.id WHERE d.kind = 'timeline' AND "
                   "d.project_id = '" + kId.to_string() + "' AND r.revision_number > 0 ORDER BY r.revision_number");
    }

    state::local_project_repository::test::ScratchRepository repository_{"bin-catalog"};
    state::LocalProjectCatalog catalog_ = state::LocalProjectCatalog::unavailable("unset");
};

}  // namespace tavik::commands::media::testing
