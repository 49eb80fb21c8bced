#pragma once
// A window with its own catalogue and managed projects folder (see
// CreationFixture), with the two legacy conversion commands bound, a folder
// of legacy files and readers for what a conversion leaves behind.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/project/convert.hpp"
#include "commands/project/convert_legacy_import.hpp"
#include "creation_fixture.hpp"
#include "legacy_fixtures.hpp"
#include "state/app/app_state.hpp"
#include "state/undo_action.hpp"

namespace tavik::commands::project::testing {

class LegacyConversionFixture : public CreationFixture {
protected:
    void SetUp() override {
        CreationFixture::SetUp();
        auto in_place = register_convert_commands(dispatcher_);
        ASSERT_TRUE(in_place) << in_place.error().to_string();
        auto pipeline = register_convert_legacy_commands(dispatcher_);
        ASSERT_TRUE(pipeline) << pipeline.error().to_string();
        fs::create_directories(films());
    }

    fs::path films() const { return scratch() / "films"; }
    fs::path managed_root() const { return videos() / "Tavik"; }

    // The demo project with its sidecar, as `films`/`stem`.tavik.
    fs::path demo(const std::string& stem = "Show", const fs::path& folder = {}) const {
        const fs::path where = folder.empty() ? films() : folder;
        copy_legacy_fixture("inline_tracks.tavik.meta", where, stem + ".tavik.meta");
        return copy_legacy_fixture("inline_tracks.tavik", where, stem + ".tavik");
    }

    // The names in `folder`, sorted.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::optional<state::app::ProjectStorageMode> window_storage_mode() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::optional<state::app::ProjectStorageMode>> {
            auto mode = co_await s.project.storage_mode.read();
            co_return *mode;
        }(*state_));
    }
    std::size_t window_undo_size() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::size_t> {
            auto undo = co_await s.project.undo.lock();
            co_return undo->size();
        }(*state_));
    }
    void push_undo_entry() {
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            auto undo = co_await s.project.undo.lock();
            undo->push("an edit of the previous project", {}, {});
        }(*state_));
    }
};

}  // namespace tavik::commands::project::testing
