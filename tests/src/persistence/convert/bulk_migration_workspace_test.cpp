#include "persistence/convert/bulk_migration_workspace.hpp"

#include <unistd.h>

#include "src/commands/project/migration_fixture.hpp"

namespace tavik::commands::project {
namespace {

using namespace testing;
using media::ImportFolderMode;

class WorkspaceMigration : public MigrationFixture {
protected:
    void SetUp() override {
        MigrationFixture::SetUp();
        source_ = make_workspace(scratch() / "disk" / "Trailer", "Trailer");
        add_media(source_);
        // What `cp -a` makes of the same folder: the reference for content,
        // tree and modification times.
        reference_ = scratch() / "reference";
        ASSERT_NE(sh("cp -a " + q(source_) + " " + q(reference_) + " && echo ok"), "<failed>");
    }

    Result<ProjectMigrationItemResult> migrate(std::optional<ImportFolderMode> mode, MigrationCheckpoint checkpoint = {}) {
        return runtime::block_on(migrate_workspace(source_, managed(), repository(), std::nullopt, mode, std::move(checkpoint)));
    }
    // diff -r of the media against the reference, .tavik left out.
    std::string media_diff(const fs::path& folder) const {
        return sh("diff -r -x .tavik " + q(reference_) + " " + q(folder) + " && echo same");
    }

    fs::path source_;
    fs::path reference_;
};

TEST_F(WorkspaceMigration, CopyKeepsContentTreeAndModificationTimesAsCpDoes) {
    // Links inside .tavik are never copied; dangling ones among the media are skipped.
    fs::create_directory_symlink("/", source_ / ".tavik" / "shortcut");
    fs::create_symlink(scratch() / "nothing-here", source_ / "footage" / "dangling.mov");
    fs::create_symlink(scratch() / "nothing-here", reference_ / "footage" / "dangling.mov");
    const Json report = ok("migrate_projects_bulk", {{"sourcePaths", {source_.string()}}, {"mode", "copy"}});
    ASSERT_EQ(report["imported"], 1) << report.dump();
    const Json& item = report["results"][0];
    const fs::path target = managed() / "Trailer";
    EXPECT_EQ(item["status"], "imported");
    EXPECT_EQ(item["targetPath"], target.string());
    EXPECT_EQ(item["error"], nullptr);
    EXPECT_EQ(mtimes(target), mtimes(reference_));
    EXPECT_FALSE(fs::is_symlink(target / ".tavik" / "shortcut"));
    EXPECT_FALSE(fs::is_symlink(target / "footage" / "dangling.mov"));
    fs::remove(reference_ / "footage" / "dangling.mov");
    EXPECT_EQ(media_diff(target), "same\n");
    // The source is left exactly as it was.
    fs::remove(source_ / "footage" / "dangling.mov");
    EXPECT_EQ(media_diff(source_), "same\n");
    EXPECT_EQ(staging_left(), "");
    // One catalogue project at the new folder, found again by its import key.
    EXPECT_EQ(catalog_rows("SELECT count(*) FROM legacy_imports WHERE import_key = 'workspace:" + source_.string() + "';"),
              "1\n");
    EXPECT_EQ(catalog_rows("SELECT p.id FROM projects p JOIN project_locations l ON l.project_id = p.id;"),
              item["projectId"].get<std::string>() + "\n");
}

TEST_F(WorkspaceMigration, TheRequestHashIsTheDigestOfTheIdentityFiles) {
    // Editing media does not change the identity; it hashes path, NUL and
    // contents of the text files and meta.json, in path order.
    write(source_ / "footage" / "a.mov", "edited");
    write(source_ / ".tavik" / "cache" / "x.tavik", "cached, not part of it");
    ASSERT_TRUE(migrate(std::nullopt));
    const std::string expected =
        sh("cd " + q(source_) +
           " && for f in .tavik/media/index.tavik .tavik/meta.json .tavik/project.tavik; do printf '%s\\0' \"$f\"; "
           "cat \"$f\"; done | b3sum --no-names");
    EXPECT_EQ(catalog_rows("SELECT request_hash || ' ' || source_hash FROM legacy_imports;"),
              expected.substr(0, 64) + " " + expected.substr(0, 64) + "\n");
}

TEST_F(WorkspaceMigration, MoveDeletesOnlyFilesStillAsCopied) {
    // A file changed after the copy and one written after it stay; the rest go.
    MigrationCheckpoint touch = [this](std::string_view step) -> Result<void> {
        if (step == "copied") {
            write(source_ / "notes.txt", "take 4 is better\n");
            write(source_ / "footage" / "late.mov", "arrived late");
        }
        return {};
    };
    auto item = migrate(ImportFolderMode::Move, touch);
    ASSERT_TRUE(item) << item.error().to_string();
    EXPECT_EQ(item->status, ProjectMigrationItemStatus::Imported);
    std::vector<std::string> kept = item->kept_files;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"footage/late.mov", "notes.txt"}));
    EXPECT_EQ(read_text(source_ / "notes.txt"), "take 4 is better\n");
    EXPECT_EQ(sh("cd " + q(source_) + " && find . -path ./.tavik -prune -o -print | LC_ALL=C sort"),
              ".\n./footage\n./footage/day 2\n./footage/late.mov\n./notes.txt\n");
    EXPECT_TRUE(fs::is_regular_file(source_ / ".tavik" / "project.tavik"));
    // The copy holds what was copied, with the times cp keeps.
    const fs::path target = managed() / "Trailer";
    EXPECT_EQ(read_text(target / "notes.txt"), "take 3 was best\n");
    EXPECT_EQ(mtimes(target), mtimes(reference_));
    const Json answer = Json::parse(*tavik::json::to_text(*item));
    EXPECT_EQ(answer["keptFiles"].size(), 2u);
}

TEST_F(WorkspaceMigration, LinksThatWouldCopyTheirOwnAncestorsAreRefused) {
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"a loop back to the project", source_ / "footage"},
        {"the root folder", "/"},
        {"a folder above the project", source_.parent_path()},
    };
    for (const auto& [label, target] : cases) {
        SCOPED_TRACE(label);
        const fs::path link = source_ / "footage" / "day 2" / "shortcut";
        fs::remove(link);
        fs::create_directory_symlink(target, link);
        auto item = migrate(ImportFolderMode::Copy);
        ASSERT_FALSE(item);
        EXPECT_NE(item.error().to_string().find("refusing to follow a link"), std::string::npos)
            << item.error().to_string();
        EXPECT_EQ(staging_left(), "");
        EXPECT_FALSE(fs::exists(managed() / "Trailer"));
    }
    // A link at the top level to a folder outside is copied as that folder.
    fs::remove(source_ / "footage" / "day 2" / "shortcut");
    write(scratch() / "library" / "music.wav", "la");
    fs::create_directory_symlink(scratch() / "library", source_ / "library");
    auto item = migrate(ImportFolderMode::Copy);
    ASSERT_TRUE(item) << item.error().to_string();
    EXPECT_EQ(read_text(managed() / "Trailer" / "library" / "music.wav"), "la");
}

TEST_F(WorkspaceMigration, AFailureAfterTheMoveKeepsTheOnlyCopy) {
    MigrationCheckpoint fail = [](std::string_view step) -> Result<void> {
        if (step == "media removed") return std::unexpected(TavikError::io("injected"));
        return {};
    };
    auto moved = migrate(ImportFolderMode::Move, fail);
    ASSERT_FALSE(moved);
    const fs::path target = managed() / "Trailer";
    EXPECT_NE(moved.error().to_string().find("kept unregistered at " + target.string()), std::string::npos)
        << moved.error().to_string();
    EXPECT_EQ(media_diff(target), "same\n");
    EXPECT_FALSE(fs::exists(source_ / "big.bin"));
    EXPECT_EQ(catalog_rows("SELECT count(*) FROM projects;"), "0\n");

    // Without a move nothing depends on the copy: it is removed.
    fs::remove_all(target);
    fs::remove_all(source_);
    ASSERT_NE(sh("cp -a " + q(reference_) + " " + q(source_) + " && echo ok"), "<failed>");
    auto copied = migrate(ImportFolderMode::Copy, fail);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().to_string(), "IO error: injected");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(staging_left(), "");
}

TEST_F(WorkspaceMigration, RegisteredSourcesAreNotMigratedAgain) {
    const std::string id = "6f1f7a52-3c1b-4c55-9a8e-0d2f4b6c8e10";
    set_project_id(source_, "Trailer", id);
    register_at(id, "Trailer", source_);
    auto here = migrate(ImportFolderMode::Copy);
    ASSERT_TRUE(here) << here.error().to_string();
    EXPECT_EQ(here->status, ProjectMigrationItemStatus::AlreadyMigrated);
    EXPECT_EQ(here->target_path, source_.string());
    EXPECT_FALSE(fs::exists(managed()));

    // Registered here under another id: the two identities disagree.
    set_project_id(source_, "Trailer", "11111111-2222-4333-8444-555555555555");
    auto mismatch = migrate(std::nullopt);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().to_string(),
              "Project identity mismatch: expected " + id + ", found 11111111-2222-4333-8444-555555555555");
}

TEST_F(WorkspaceMigration, AProjectRegisteredAtAVanishedFolderIsRelocated) {
    const std::string id = "6f1f7a52-3c1b-4c55-9a8e-0d2f4b6c8e10";
    set_project_id(source_, "Trailer", id);
    const fs::path vanished = scratch() / "gone" / "Trailer";
    fs::create_directories(vanished);
    register_at(id, "Trailer", vanished);
    fs::remove_all(vanished);
    auto item = migrate(std::nullopt);
    ASSERT_TRUE(item) << item.error().to_string();
    EXPECT_EQ(item->status, ProjectMigrationItemStatus::Imported);
    EXPECT_EQ(item->project_id, id);
    auto location = repository()->resolve_project_location(*types::project_model::ProjectId::parse(id));
    ASSERT_TRUE(location && *location);
    EXPECT_EQ(**location, managed() / "Trailer");
    EXPECT_EQ(catalog_rows("SELECT count(*) FROM projects;"), "1\n");
}

TEST_F(WorkspaceMigration, ASecondRunFindsTheImportAndATakenNameMovesOn) {
    fs::create_directories(managed() / "Trailer");  // someone else's folder
    auto first = migrate(std::nullopt);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->target_path, (managed() / "Trailer 1").string());
    // Without a mode the media stay where they are.
    EXPECT_FALSE(fs::exists(managed() / "Trailer 1" / "big.bin"));
    auto second = migrate(ImportFolderMode::Copy);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(second->status, ProjectMigrationItemStatus::AlreadyMigrated);
    EXPECT_EQ(second->project_id, first->project_id);
    EXPECT_EQ(second->target_path, first->target_path);
    EXPECT_FALSE(fs::exists(managed() / "Trailer 2"));
}

TEST_F(WorkspaceMigration, WithoutAModeLinkRecordsBecomeReferences) {
    const fs::path records = source_ / ".tavik" / "assets-meta";
    const std::string linked =
        R"({"media_id":"00000000-0000-4000-8000-000000000001","mode":"link","imported_at":"2024-01-02T03:04:05Z",)"
        R"("original_path":"/media/a.mov","project_relative_path":"footage/a.mov","source_volume":null})";
    const std::string copied =
        R"({"media_id":"00000000-0000-4000-8000-000000000002","mode":"copy","imported_at":"2024-01-02T03:04:05Z",)"
        R"("original_path":"/media/b.mov","project_relative_path":"footage/b.mov","source_volume":null})";
    write(records / "a.json", linked);
    write(records / "b.json", copied);
    write(records / "c.json", "not a record");
    auto item = migrate(std::nullopt);
    ASSERT_TRUE(item) << item.error().to_string();
    const fs::path moved = managed() / "Trailer" / ".tavik" / "assets-meta";
    const Json rewritten = Json::parse(read_text(moved / "a.json"));
    EXPECT_EQ(rewritten["mode"], "reference");
    EXPECT_TRUE(!rewritten.contains("project_relative_path") || rewritten["project_relative_path"].is_null());
    EXPECT_NE(read_text(moved / "a.json").find("\n  \"mode\""), std::string::npos);  // pretty-printed
    EXPECT_EQ(read_text(moved / "b.json"), copied);
    EXPECT_EQ(read_text(moved / "c.json"), "not a record");
    EXPECT_EQ(read_text(records / "a.json"), linked);  // the source's records are untouched
}

}  // namespace
}  // namespace tavik::commands::project
