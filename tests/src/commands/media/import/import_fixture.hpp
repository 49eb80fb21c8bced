#pragma once
// A window with a catalogued project open at <scratch>/film (its entry file
// where a workspace keeps it), a second project window beside it, the media
// bin's commands on a dispatcher, and the catalogue read back with sqlite3.
//
// The scratch area lies in the system temporary folder, so files there
// outside the project count as temporary; `outside()` is a folder of the
// build tree for files that are referenced where they lie.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../project/save_catalog_fixture.hpp"
#include "commands/media/import/import_commands.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/outside_temporary_folders.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::media::import::testing {

namespace fs = std::filesystem;

// A private folder outside every temporary root, removed afterwards.
class OutsideDir {
public:
    OutsideDir() {
        const fs::path base = test::folder_outside_temporary_ones();
        if (base.empty()) return;
        std::string pattern = (base / "import-outside-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~OutsideDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    OutsideDir(const OutsideDir&) = delete;
    OutsideDir& operator=(const OutsideDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

using project::window_testing::write_file;

class ImportFixture : public project::testing::SaveCatalogFixture {
protected:
    void SetUp() override {
        SaveCatalogFixture::SetUp();
        if (HasFatalFailure()) return;
        runtime::block_on([](ImportFixture& f) -> runtime::Task<void> {
            {
                auto live = co_await f.window->project.project.write();
                live->project_info.file_path = (f.root / ".tavik" / "project.tavik").string();
            }
            auto id = co_await f.window->project.project_id.write();
            *id = kId;
        }(*this));
        if (window_holds_catalog()) {
            ASSERT_TRUE(window->project.local_catalog.set(catalog));
        }
        sessions = std::make_shared<state::ProjectSessions>(window);
        state::manage_project_sessions(app.managed(), sessions);
        other = state::app::testing::make_main_state("Other");
        sessions->open("editor-2", other);
        app.windows.insert("editor-2");
        ASSERT_TRUE(register_commands(dispatcher));
    }

    // Whether the project's window is given its catalogue handle up front.
    virtual bool window_holds_catalog() const { return true; }

    // The answer of one command from the first project's window.
    ipc::Answer call(const std::string& command, nlohmann::json args, std::string label = "main") {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(command, std::move(args), std::move(label), &app, recorder)));
        return recorder.wait();
    }

    // import_media's items, or a failure with the answer's text.
    std::vector<types::MediaItem> import_ok(nlohmann::json args) {
        const ipc::Answer answer = call("import_media", std::move(args));
        const auto* json = std::get_if<ipc::AnswerJson>(&answer);
        if (json == nullptr) {
            ADD_FAILURE() << ipc::testing::show(answer);
            return {};
        }
        auto items = json::from_text<std::vector<types::MediaItem>>(json->text);
        if (!items) {
            ADD_FAILURE() << items.error().to_string();
            return {};
        }
        return *items;
    }

    // The failure's {code, details} text.
    std::string import_error(nlohmann::json args) { return ipc::testing::show(call("import_media", std::move(args))); }

    static std::string rejected(const std::string& reason) {
        return "error:" + nlohmann::json{{"code", "EditRejected"}, {"details", reason}}.dump();
    }

    types::ProjectState live() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            co_return *(co_await s.project.project.read());
        }(*window));
    }

    // The events sent so far, as (label, event) pairs of one kind.
    std::vector<ipc::testing::Emitted> events(std::string_view name) const {
        std::vector<ipc::testing::Emitted> out;
        for (auto& e : app.emitted()) {
            if (e.event == name) out.push_back(e);
        }
        return out;
    }

    // The change kinds committed to the project's Timeline document after
    // its first revision, one a line.
    std::string committed_kinds() {
        return sql("SELECT json_extract(o.payload_json, '$.kind') FROM revisions r "
                   "JOIN documents d ON d.id = r.document_id JOIN operations o ON o.revision_id = r.id "
                   "WHERE d.kind = 'timeline' AND d.project_id = '" + kId.to_string() +
                   "' AND r.revision_number > 0 ORDER BY r.revision_number");
    }

    ipc::testing::FakeApp app;
    std::shared_ptr<state::ProjectSessions> sessions;
    std::shared_ptr<state::app::AppState> other;
    ipc::CommandDispatcher dispatcher;
};

}  // namespace tavik::commands::media::import::testing
