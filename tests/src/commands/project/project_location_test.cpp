// Location rules: the catalogue's verdicts as acceptance or conflicts, the
// save check, and the fork and relocation commands through the dispatcher,
// with moved and copied folders made on disk.

#include "commands/project/project_location.hpp"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/canvas_materialization.hpp"
#include "persistence/open/initialize.hpp"
#include "persistence/project_id.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
namespace verdict = repo::location_registration;
using types::project_model::ProjectId;

std::string error_answer(std::string_view code, nlohmann::json details) {
    nlohmann::json answer;
    answer["code"] = code;
    answer["details"] = std::move(details);
    return "error:" + answer.dump();
}
nlohmann::json mismatch(const std::string& expected, const std::string& found) {
    nlohmann::json details;
    details["expected"] = expected;
    details["found"] = found;
    return details;
}
nlohmann::json missing(const std::string& id, const std::string& last_known_path) {
    nlohmann::json details;
    details["project_id"] = id;
    details["last_known_path"] = last_known_path;
    return details;
}

std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().to_json().dump(); }

TEST(ProjectLocationRule, VerdictsBecomeAcceptanceOrConflicts) {
    const ProjectId id = *ProjectId::parse("AAAAAAAA-1111-4111-8111-111111111111");
    const fs::path here = "/films/copy";
    struct Case {
        repo::LocationRegistration registration;
        std::string expected;
    };
    const Case cases[] = {
        {verdict::Created{}, "ok"},
        {verdict::Unchanged{}, "ok"},
        {verdict::Moved{"/films/old"},
         R"({"code":"ProjectRepository","details":"workspace open/save cannot implicitly confirm project relocation"})"},
        {verdict::RelocationRequired{"/films/old"},
         R"({"code":"ProjectLocationConflict","details":{"existing_path":"/films/old","kind":"moved",)"
         R"("project_id":"aaaaaaaa-1111-4111-8111-111111111111","requested_path":"/films/copy"}})"},
        {verdict::Conflict{"/films/original"},
         R"({"code":"ProjectLocationConflict","details":{"existing_path":"/films/original","kind":"duplicate",)"
         R"("project_id":"aaaaaaaa-1111-4111-8111-111111111111","requested_path":"/films/copy"}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(require_registered_location(c.registration, id, here)), c.expected);
}

class ProjectLocation : public ::testing::Test {
protected:
    void SetUp() override {
        catalog_ = state::LocalProjectCatalog::initialize(dir_.path() / "data");
        ASSERT_TRUE(catalog_.available());
        repository_ = *catalog_.repository();
        ASSERT_TRUE(app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_)));
        ASSERT_TRUE(register_project_location_commands(dispatcher_));
    }

    // A workspace at `name` registered in the catalogue under a new id.
    ProjectId registered(std::string_view name) {
        const fs::path root = make_workspace(name);
        const ProjectId id = *ProjectId::parse(*read_project_id_blocking(root));
        types::project_model::ProjectRecord record;
        record.id = id;
        record.display_name = std::string(name);
        record.created_at = json::UtcDateTime(std::chrono::seconds(1'700'000'000));
        record.modified_at = record.created_at;
        EXPECT_TRUE(repository_->register_project(record, root));
        return id;
    }
    fs::path make_workspace(std::string_view name) {
        const fs::path root = dir_.path() / name;
        fs::create_directories(root);
        EXPECT_TRUE(runtime::block_on(initialize_workspace(root, std::string(name))));
        return root;
    }
    fs::path copy_of(std::string_view from, std::string_view to) {
        fs::copy(dir_.path() / from, dir_.path() / to, fs::copy_options::recursive);
        return dir_.path() / to;
    }
    std::optional<fs::path> registered_folder(const ProjectId& id) {
        auto location = repository_->resolve_project_location(id);
        EXPECT_TRUE(location);
        return location ? *location : std::nullopt;
    }
    std::string save_check(const fs::path& root, std::optional<state::LocalProjectCatalog> catalog) {
        return outcome(runtime::block_on(validate_save_location(root, std::move(catalog))));
    }
    std::string call(std::string command, nlohmann::json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string fork(const std::string& id, const fs::path& duplicate) {
        return call("fork_project_copy", {{"projectId", id}, {"duplicatePath", duplicate.string()}});
    }
    std::string relocate(const std::string& id, const fs::path& previous, const fs::path& moved) {
        return call("confirm_project_relocation",
                    {{"projectId", id}, {"previousPath", previous.string()}, {"newPath", moved.string()}});
    }
    std::string conflict(std::string_view kind, const ProjectId& id, const fs::path& existing, const fs::path& requested) {
        return nlohmann::json{{"code", "ProjectLocationConflict"},
                              {"details",
                               {{"kind", kind}, {"project_id", id.to_string()}, {"existing_path", existing.string()},
                                {"requested_path", requested.string()}}}}
            .dump();
    }

    test::ScratchDir dir_{"project-location"};
    state::LocalProjectCatalog catalog_ = state::LocalProjectCatalog::unavailable("");
    std::shared_ptr<repo::SqliteProjectRepository> repository_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ProjectLocation, SavingChecksTheFolderAgainstTheCatalogue) {
    const ProjectId id = registered("film");
    const fs::path film = dir_.path() / "film";
    EXPECT_EQ(save_check(film, catalog_), "ok");
    EXPECT_EQ(save_check(film, std::nullopt), "ok");
    // Unavailable: refused before the folder is even looked at.
    EXPECT_EQ(save_check(dir_.path() / "nowhere", state::LocalProjectCatalog::unavailable("")),
              R"({"code":"ProjectRepository","details":"local project catalog unavailable"})");
    // No usable id: not tied to any location.
    const fs::path loose = make_workspace("loose");
    test::write_text(loose / ".tavik" / "meta.json", R"({"version": 3})");
    EXPECT_EQ(save_check(loose, catalog_), "ok");

    // A copy while the registered folder exists is a duplicate.
    const fs::path copy = copy_of("film", "film copy");
    EXPECT_EQ(save_check(copy, catalog_), conflict("duplicate", id, fs::canonical(film), copy));
    // Once the registered folder is gone the copy reads as the moved project.
    fs::rename(film, dir_.path() / "film moved");
    const std::string moved = save_check(dir_.path() / "film moved", catalog_);
    EXPECT_EQ(moved, conflict("moved", id, fs::canonical(dir_.path()) / "film", dir_.path() / "film moved"));
    EXPECT_EQ(registered_folder(id), fs::canonical(dir_.path()) / "film");
}

TEST_F(ProjectLocation, AMovedProjectIsRelocatedOnlyWithItsOwnIdAndPreviousFolder) {
    const ProjectId id = registered("reel");
    const fs::path old_root = fs::canonical(dir_.path() / "reel");
    const fs::path new_root = dir_.path() / "archive reel";
    fs::rename(old_root, new_root);

    EXPECT_EQ(relocate("not-a-uuid", old_root, new_root).substr(0, 60),
              R"(error:{"code":"ProjectRepository","details":"invalid project)");
    // A folder carrying another id is refused before the catalogue is touched.
    const fs::path stranger = make_workspace("stranger");
    const std::string stranger_id = *read_project_id_blocking(stranger);
    EXPECT_EQ(relocate(id.to_string(), old_root, stranger),
              error_answer("ProjectIdentityMismatch", mismatch(id.to_string(), stranger_id)));
    // The catalogue no longer holds `previousPath`: its refusal, nothing changes.
    const std::string stale = relocate(id.to_string(), dir_.path() / "elsewhere", new_root);
    EXPECT_TRUE(stale.starts_with(R"(error:{"code":"ProjectRepository")")) << stale;
    EXPECT_EQ(registered_folder(id), old_root);

    EXPECT_EQ(relocate(id.to_string(), old_root, new_root), "json:null");
    EXPECT_EQ(registered_folder(id), fs::canonical(new_root));
    EXPECT_EQ(save_check(new_root, catalog_), "ok");
}

TEST_F(ProjectLocation, ACopyIsForkedIntoAProjectOfItsOwn) {
    const ProjectId id = registered("short");
    const fs::path original = fs::canonical(dir_.path() / "short");
    const fs::path copy = copy_of("short", "short copy");

    // The registered folder itself, directly or through a link, is no duplicate.
    fs::create_directory_symlink(original, dir_.path() / "short link");
    const std::string own =
        R"(error:{"code":"ProjectRepository","details":"the registered project cannot be forked as its own duplicate"})";
    EXPECT_EQ(fork(id.to_string(), original), own);
    EXPECT_EQ(fork(id.to_string(), dir_.path() / "short link"), own);

    // A copy whose id was changed meanwhile is refused and left as it is.
    const fs::path changed = copy_of("short", "short changed");
    const std::string other = new_project_id();
    test::write_text(changed / ".tavik" / "meta.json", *initial_meta_json("short", other, std::nullopt));
    const std::string before = test::read_text(changed / ".tavik" / "meta.json");
    EXPECT_EQ(fork(id.to_string(), changed),
              error_answer("ProjectIdentityMismatch", mismatch(id.to_string(), other)));
    EXPECT_EQ(test::read_text(changed / ".tavik" / "meta.json"), before);

    // A copy with a pending canvas is refused with the marker's error.
    const fs::path pending = copy_of("short", "short pending");
    test::write_text(canvas_materialization::marker_path(pending),
              R"({"schema": 1, "project_id": ")" + id.to_string() + R"(", "revision_id": "r", "content_hash": "h"})");
    EXPECT_TRUE(fork(id.to_string(), pending).starts_with(
        R"(error:{"code":"ProjectCorrupted","details":"Canvas portable materialization is pending)"));
    EXPECT_EQ(read_project_id_blocking(pending), id.to_string());

    const std::string answer = fork(id.to_string(), copy);
    ASSERT_TRUE(answer.starts_with("json:\"")) << answer;
    const std::string fresh = answer.substr(6, 36);
    EXPECT_NE(fresh, id.to_string());
    EXPECT_EQ(read_project_id_blocking(copy), fresh);
    EXPECT_EQ(read_project_id_blocking(original), id.to_string());
    EXPECT_EQ(registered_folder(id), original);
    // The fork is a separate project the catalogue does not know yet.
    EXPECT_EQ(save_check(copy, catalog_), "ok");
}

TEST_F(ProjectLocation, ForkingNeedsARegisteredProjectWithAFolder) {
    const fs::path copy = make_workspace("lonely");
    EXPECT_EQ(fork("xyz", copy).substr(0, 60), R"(error:{"code":"ProjectRepository","details":"invalid project)");
    const std::string unknown = new_project_id();
    EXPECT_EQ(fork(unknown, copy),
              error_answer("ProjectLocationMissing", missing(unknown, "")));
    const ProjectId id = registered("vanished");
    const fs::path gone = fs::canonical(dir_.path() / "vanished");
    fs::remove_all(gone);
    EXPECT_EQ(fork(id.to_string(), copy),
              error_answer("ProjectLocationMissing", missing(id.to_string(), gone.string())));
}

}  // namespace
}  // namespace tavik::commands::project
