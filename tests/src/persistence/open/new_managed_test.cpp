#include "persistence/open/new_managed.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "state/local_project_repository/mod.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

// The variables these functions read, set per test and restored afterwards.
class NewManaged : public ::testing::Test {
protected:
    static constexpr const char* kVariables[] = {"TAVIK_PROJECT_HOME_OVERRIDE", "HOME", "XDG_CONFIG_HOME",
                                                 "TMPDIR"};
    void SetUp() override {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char* name : kVariables) {
            if (auto it = saved_.find(name); it != saved_.end()) {
                ::setenv(name, it->second.c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

    test::ScratchDir scratch_{"new-managed"};
    const fs::path& root() const { return scratch_.path(); }

private:
    std::map<std::string, std::string> saved_;
};

const IsTaken kNothingTaken = [](const fs::path&) { return false; };

std::string error_text(const Result<fs::path>& r) { return r ? "ok " + r->string() : r.error().to_string(); }

TEST_F(NewManaged, ManagedClaimsNumberTheNameUntilAFolderIsFree) {
    const fs::path videos = root() / "Videos";
    std::vector<std::string> claimed;
    for (int i = 0; i < 3; ++i) {
        auto claim = claim_managed_project_root(videos, "Untitled Project", kNothingTaken);
        ASSERT_TRUE(claim.has_value()) << claim.error().to_string();
        EXPECT_TRUE(fs::is_directory(*claim));
        EXPECT_TRUE(fs::is_empty(*claim));
        claimed.push_back(claim->lexically_relative(videos).string());
    }
    EXPECT_EQ(claimed, (std::vector<std::string>{"Tavik/Untitled Project", "Tavik/Untitled Project 1",
                                                 "Tavik/Untitled Project 2"}));

    // A freed name is claimed again first.
    fs::remove(videos / "Tavik" / "Untitled Project 1");
    EXPECT_EQ(claim_managed_project_root(videos, "Untitled Project", kNothingTaken),
              videos / "Tavik" / "Untitled Project 1");

    auto refused = claim_managed_project_root(videos, "Bad/Name", kNothingTaken);
    EXPECT_EQ(error_text(refused), "Edit rejected: Project name must be one portable folder name");

    std::ofstream(root() / "file") << "x";
    EXPECT_EQ(error_text(claim_managed_project_root(root() / "file", "P", kNothingTaken)),
              "IO error: Failed to create the Tavik projects directory " + (root() / "file" / "Tavik").string() +
                  ": Not a directory (os error 20)");
}

TEST_F(NewManaged, CatalogueRegistrationsAreSkippedEvenWithoutTheirFolder) {
    auto repository = state::local_project_repository::initialize_sqlite(root() / "data");
    ASSERT_TRUE(repository.has_value()) << repository.error().to_string();
    const fs::path parent = root() / "projects";
    fs::create_directories(parent / "Trailer");

    // Registered under the canonical parent, then the folder goes away.
    fs::create_directory_symlink(parent, root() / "link");
    types::project_model::ProjectRecord record;
    record.id = types::project_model::ProjectId::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa").value();
    record.display_name = "Trailer";
    record.created_at = json::UtcDateTime(std::chrono::seconds(1'700'000'000));
    record.modified_at = record.created_at;
    ASSERT_TRUE((*repository)->register_project(record, parent / "Trailer").has_value());
    fs::remove(parent / "Trailer");

    std::vector<fs::path> asked;
    const IsTaken catalogue = registered_in_catalog(**repository);
    const IsTaken recording = [&](const fs::path& candidate) {
        asked.push_back(candidate);
        return catalogue(candidate);
    };
    // Claimed through the link: the test sees canonical paths, the answer
    // keeps the parent as given.
    EXPECT_EQ(claim_project_root_in_parent(root() / "link", "Trailer", recording), root() / "link" / "Trailer 1");
    const fs::path canonical = fs::canonical(parent);
    EXPECT_EQ(asked, (std::vector<fs::path>{canonical / "Trailer", canonical / "Trailer 1"}));
    EXPECT_FALSE(fs::exists(parent / "Trailer"));
    EXPECT_EQ(claim_project_root_in_parent(parent, "Trailer", catalogue), parent / "Trailer 2");
}

TEST_F(NewManaged, ClaimRefusesParentsItCannotUse) {
    EXPECT_EQ(error_text(claim_project_root_in_parent("relative/videos", "P", kNothingTaken)),
              "IO error: Project location must be an existing absolute directory: relative/videos");
    EXPECT_EQ(error_text(claim_project_root_in_parent(root() / "absent", "P", kNothingTaken)),
              "IO error: Project location must be an existing absolute directory: " + (root() / "absent").string());
    EXPECT_EQ(error_text(claim_project_root_in_parent(root(), "CON", kNothingTaken)),
              "Edit rejected: Project name must be one portable folder name");

    // Every candidate taken.
    const IsTaken everything = [](const fs::path&) { return true; };
    EXPECT_EQ(error_text(claim_project_root_in_parent(root(), "P", everything)),
              "IO error: Could not reserve a unique project folder under " + root().string());

    if (::geteuid() != 0) {
        const fs::path locked = root() / "locked";
        fs::create_directory(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        auto refused = claim_project_root_in_parent(locked, "P", kNothingTaken);
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_EQ(error_text(refused), "IO error: Failed to reserve project folder " + (locked / "P").string() +
                                           ": Permission denied (os error 13)");
        EXPECT_TRUE(fs::is_empty(locked));
    }
}

TEST_F(NewManaged, FailedCreationRemovesOnlyAnEmptyClaim) {
    const fs::path empty = root() / "empty";
    const fs::path used = root() / "used";
    fs::create_directories(empty);
    fs::create_directories(used / ".tavik");

    remove_empty_claim_after_failure(empty, false);
    EXPECT_TRUE(fs::exists(empty)) << "kept after success";
    remove_empty_claim_after_failure(used, true);
    EXPECT_TRUE(fs::exists(used / ".tavik")) << "content is never removed";
    remove_empty_claim_after_failure(empty, true);
    EXPECT_FALSE(fs::exists(empty));
    remove_empty_claim_after_failure(empty, true);  // already gone: nothing to do
    std::ofstream(root() / "file") << "x";
    remove_empty_claim_after_failure(root() / "file", true);
    EXPECT_TRUE(fs::exists(root() / "file")) << "not a folder";
}

TEST_F(NewManaged, ThrowawayLocationsMatchWholeComponents) {
    ::setenv("TMPDIR", "/srv/scratch", 1);
    struct Case {
        fs::path path;
        bool disposable;
    };
    const Case without_override[] = {
        {"/tmp", true},
        {"/tmp/a/project", true},
        {"/tmp//a/", true},
        {"/private/tmp/project", true},
        {"/srv/scratch/project", true},
        {"/tmpx/project", false},
        {"/private/tmpx", false},
        {"/srv/scratches/project", false},
        {"/srv/override/project", false},
        {"/home/ada/Videos/Tavik/P", false},
    };
    for (const auto& c : without_override) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(is_disposable_location(c.path), c.disposable);
    }
    // The variables are read on every call.
    ::unsetenv("TMPDIR");
    EXPECT_FALSE(is_disposable_location("/srv/scratch/project"));
    ::setenv("TAVIK_PROJECT_HOME_OVERRIDE", "/srv/override", 1);
    EXPECT_TRUE(is_disposable_location("/srv/override/project"));
    EXPECT_FALSE(is_disposable_location("/srv/overrides/project"));
    ::setenv("TAVIK_PROJECT_HOME_OVERRIDE", "", 1);
    EXPECT_FALSE(is_disposable_location("/home/ada/Videos/Tavik/P")) << "an empty override holds nothing";
}

TEST_F(NewManaged, ManagedVideosFolderPrefersOverrideThenVideosThenHome) {
    const fs::path home = root() / "home";
    const fs::path config = root() / "config";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    // No user-dirs.dirs: ~/Videos, created.
    EXPECT_EQ(managed_videos_dir::resolve(), home / "Videos");
    EXPECT_TRUE(fs::is_directory(home / "Videos"));

    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
    EXPECT_EQ(managed_videos_dir::resolve(), home / "Filme");
    EXPECT_FALSE(fs::exists(home / "Filme")) << "the user's own folder is left to the claim";

    // The override as given: neither checked nor created.
    ::setenv("TAVIK_PROJECT_HOME_OVERRIDE", "relative/override", 1);
    auto relative = managed_videos_dir::resolve();
    EXPECT_EQ(relative, fs::path("relative/override"));
    EXPECT_FALSE(fs::exists("relative/override"));
    EXPECT_EQ(error_text(claim_managed_project_root(*relative, "P", kNothingTaken)),
              "IO error: Project location must be an existing absolute directory: relative/override/Tavik");
    EXPECT_FALSE(fs::exists("relative")) << "nothing made below the working folder";
    ::unsetenv("TAVIK_PROJECT_HOME_OVERRIDE");

    // No videos folder and no usable home.
    fs::remove(config / "user-dirs.dirs");
    std::ofstream(root() / "not-a-folder") << "x";
    ::setenv("HOME", (root() / "not-a-folder").c_str(), 1);
    EXPECT_EQ(error_text(managed_videos_dir::resolve()),
              "IO error: create Videos fallback directory " + (root() / "not-a-folder" / "Videos").string() +
                  ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace tavik::commands::project
