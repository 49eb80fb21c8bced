// Putting files into a project folder: the safe and numbered names, the
// relative destinations refused, quarantine restores and the link import,
// also through the IPC command.

#include "persistence/media/import.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/dirs.hpp"
#include "commands/project/import_command.hpp"
#include "src/commands/project/project_folder_fixture.hpp"
#include "support/shell_command.hpp"
#include "types/import_record_files.hpp"

namespace tavik::commands::project::import {
namespace {

TEST(SafeImportFileName, KeepsOnlyAPlainName) {
    struct Case {
        std::string_view given;
        std::string_view name;
    };
    const Case cases[] = {
        {"clip.mov", "clip.mov"},
        {"/home/u/Movies/clip.mov", "clip.mov"},
        {"../../etc/passwd", "passwd"},
        {"a/b/.", "b"},
        {"folder/", "folder"},
        {"  my \t\n  clip  .mov ", "my clip .mov"},
        {"wh\"at*:<>?\\|.png", "what.png"},
        {"no\xC2\xA0" "break", "no break"},  // U+00A0 is white space too
        {"bad\xFF.bin", "bad\xEF\xBF\xBD.bin"},
        {std::string_view("nu\0l.txt", 8), "nul.txt"},
        {"tab\x01.txt", "tab\x01.txt"},  // control characters stay
        {"", kFallbackImportName},
        {"/", kFallbackImportName},
        {".", kFallbackImportName},
        {"..", kFallbackImportName},
        {"a/..", kFallbackImportName},
        {"???", kFallbackImportName},
        {".:.", kFallbackImportName},  // would be ".." once cleaned
        {" . ", kFallbackImportName},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_import_file_name(c.given), c.name) << c.given;
}

namespace fs = std::filesystem;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

std::string readlink_of(const fs::path& link) {
    return test::shell_output("readlink " + test::shell_quote(link.string())).value_or("readlink did not run");
}

TEST(NumberedFileName, TakesTheExtensionAfterTheLastDotUnlessTheDotLeads) {
    struct Case {
        std::string_view name;
        int n;
        std::string_view numbered;
    };
    const Case cases[] = {
        {"clip.mov", 3, "clip (3).mov"},
        {"README", 2, "README (2)"},
        {"archive.tar.gz", 2, "archive.tar (2).gz"},
        {".env", 2, ".env (2)"},
        {"trailing.", 2, "trailing (2)"},
        {"bad\xFF.bin", 2, "bad\xEF\xBF\xBD (2).bin"},
        {"clip.mov", 999, "clip (999).mov"},
    };
    for (const Case& c : cases) EXPECT_EQ(numbered_file_name(c.name, c.n), c.numbered) << c.name;
}

class NamingInFolder : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"import-naming"};
    fs::path dir() const { return scratch_.path(); }
};

TEST_F(NamingInFolder, UniqueDestinationSkipsTakenNamesAndDanglingLinksUpTo999) {
    EXPECT_EQ(unique_destination_in_dir(dir(), "clip.mov").value(), dir() / "clip.mov");
    touch(dir() / "clip.mov");
    fs::create_symlink(dir() / "nowhere", dir() / "clip (2).mov");  // dangling: still taken
    EXPECT_EQ(unique_destination_in_dir(dir(), "clip.mov").value(), dir() / "clip (3).mov");

    for (int n = 3; n <= kMaxNameNumber; ++n) touch(dir() / numbered_file_name("clip.mov", n));
    auto full = unique_destination_in_dir(dir(), "clip.mov");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().to_string(), "IO error: Too many name collisions in destination folder");
}

TEST(RejectUnsafeRelativeDir, KeepsDestinationsInsideTheRootAndOutOfTheSidecar) {
    struct Case {
        std::string_view dir;
        bool accepted;
    };
    const Case cases[] = {
        {"footage/day1", true}, {"./footage", true},     {"", true},           {"a/./b/", true},
        {"../x", false},        {"/abs/path", false},    {".TAVIK/media", false}, {"a/.tavik", false},
        {"a/../b", false},      {".tavik", false},       {".tavik2", true},    {"x/.Tavik/", false},
    };
    for (const Case& c : cases) {
        auto checked = reject_unsafe_relative_dir(fs::path(std::string(c.dir)));
        EXPECT_EQ(checked.has_value(), c.accepted) << c.dir;
        if (!checked) {
            EXPECT_EQ(checked.error().to_string(),
                      "IO error: Destination must stay inside the project root and outside .tavik");
        }
    }
}

TEST_F(NamingInFolder, RestoreFromOrphansMovesBackOnlyARegularFileAndNeverReplaces) {
    fs::create_directories(dir() / ".orphans");
    std::ofstream(dir() / ".orphans" / "clip.mov") << "quarantined";
    EXPECT_TRUE(restore_from_orphans(dir() / "clip.mov"));
    EXPECT_FALSE(fs::exists(dir() / ".orphans" / "clip.mov"));
    std::ifstream restored(dir() / "clip.mov");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "quarantined");

    // An entry at the path (even a dangling link) is never replaced.
    std::ofstream(dir() / ".orphans" / "taken.mov") << "old";
    fs::create_symlink(dir() / "nowhere", dir() / "taken.mov");
    EXPECT_FALSE(restore_from_orphans(dir() / "taken.mov"));
    EXPECT_TRUE(fs::exists(dir() / ".orphans" / "taken.mov"));

    // A folder of that name in quarantine, or nothing there, is no restore.
    fs::create_directories(dir() / ".orphans" / "folder.mov");
    EXPECT_FALSE(restore_from_orphans(dir() / "folder.mov"));
    EXPECT_FALSE(restore_from_orphans(dir() / "absent.mov"));
    EXPECT_FALSE(restore_from_orphans(fs::path("/")));
}

class LinkImport : public testing::ProjectFolderTest {
protected:
    void SetUp() override {
        root_ = make_project("project");
        sources_ = scratch_.path() / "sources";
        fs::create_directories(sources_);
    }
    fs::path source(const std::string& name) {
        touch(sources_ / name);
        return sources_ / name;
    }
    ImportMediaResult run(std::vector<std::string> paths, std::optional<types::ImportMode> mode = std::nullopt) {
        auto result = run_import(ImportMediaRequest{root_.string(), std::move(paths), mode});
        EXPECT_TRUE(result) << (result ? "" : result.error().to_string());
        return result.value_or(ImportMediaResult{});
    }
    fs::path root_;
    fs::path sources_;
};

TEST_F(LinkImport, LinksUnderFreeNamesAndRecordsEachSource) {
    touch(root_ / "clip.mov");
    touch(root_ / "clip (2).mov");
    touch(root_ / "README");
    touch(root_ / "archive.tar.gz");
    const std::string clip = source("clip.mov").string();
    const std::string readme = source("README").string();
    const std::string archive = source("archive.tar.gz").string();

    const ImportMediaResult result = run({clip, readme, archive, clip});
    EXPECT_TRUE(result.failures.empty());
    ASSERT_EQ(result.records.size(), 4u);
    const std::vector<std::string> expected{"clip (3).mov", "README (2)", "archive.tar (2).gz", "clip (4).mov"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const types::ImportRecord& record = result.records[i];
        EXPECT_EQ(record.project_relative_path, expected[i]);
        EXPECT_EQ(record.mode, types::ImportMode::Link);
        EXPECT_FALSE(record.source_volume);
        // The link points at the source exactly as the request gave it.
        EXPECT_EQ(readlink_of(root_ / expected[i]), record.original_path + "\n");
        auto stored = types::read_import_record_file(types::import_record_path(root_, record.media_id));
        ASSERT_TRUE(stored) << expected[i];
        EXPECT_EQ(*stored, record);
    }
    EXPECT_NE(result.records[0].media_id, result.records[3].media_id);
    // jq reads the record file as written: pretty, the id in its file name.
    const fs::path file = types::import_record_path(root_, result.records[0].media_id);
    EXPECT_EQ(test::shell_output("jq -r '.media_id + \" \" + .mode + \" \" + (.source_volume|tostring)' " +
                                 test::shell_quote(file.string())),
              result.records[0].media_id.to_string() + " link null\n");
}

TEST_F(LinkImport, TheLinkTargetIsNeverCanonicalised) {
    source("rel.mov");
    fs::create_directories(sources_ / "sub");
    const std::string roundabout = (sources_ / "sub" / ".." / "." / "rel.mov").string();
    const ImportMediaResult result = run({roundabout});
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(readlink_of(root_ / "rel.mov"), roundabout + "\n");
    EXPECT_EQ(result.records[0].original_path, roundabout);
    EXPECT_TRUE(fs::is_regular_file(root_ / "rel.mov"));
}

TEST_F(LinkImport, FailsOneSourceAtATimeWithTheDisplayText) {
    fs::create_directories(sources_ / ".orphans");
    touch(sources_ / ".orphans" / "quarantined.mov");
    fs::create_symlink(sources_ / "nowhere", root_ / "taken.mov");  // dangling, still taken
    const std::string taken = source("taken.mov").string();
    const std::string missing = (sources_ / "missing.mov").string();
    const std::string quarantined = (sources_ / "quarantined.mov").string();

    const ImportMediaResult result = run({missing, quarantined, "/", taken});
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_EQ(result.failures[0].path, missing);
    EXPECT_EQ(result.failures[0].reason, "IO error: Source file not found: " + missing);
    EXPECT_EQ(result.failures[1].path, "/");
    EXPECT_EQ(result.failures[1].reason, "IO error: Source has no file name");
    ASSERT_EQ(result.records.size(), 2u);
    EXPECT_EQ(result.records[0].project_relative_path, "quarantined.mov");
    EXPECT_TRUE(fs::is_regular_file(sources_ / "quarantined.mov"));
    EXPECT_EQ(result.records[1].project_relative_path, "taken (2).mov");
}

TEST_F(LinkImport, CopyModeRefusesEveryFileAndEmptyListsPass) {
    const ImportMediaResult copies = run({source("a.mov").string(), source("b.mov").string(), "x"},
                                         types::ImportMode::Copy);
    EXPECT_TRUE(copies.records.empty());
    ASSERT_EQ(copies.failures.size(), 3u);
    for (const ImportFailure& failure : copies.failures) {
        EXPECT_EQ(failure.reason, "IO error: Import mode Copy is not implemented");
    }
    EXPECT_EQ(run({}), ImportMediaResult{});
}

TEST_F(LinkImport, WholeCallRefusals) {
    // A sidecar without its entry file is not a project to import into.
    const fs::path broken = scratch_.path() / "broken";
    fs::create_directories(broken / ".tavik");
    auto refused = run_import(ImportMediaRequest{broken.string(), {}, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "ProjectCorrupted");
    EXPECT_EQ(refused.error().to_json()["details"],
              "Tavik found existing project data at " + broken.string() +
                  ", but .tavik/project.tavik is missing or unreadable. New project creation was blocked to "
                  "preserve your work. Restore from autosave or project history before making changes.");

    // The folder's lock already held in this process: refused at once.
    auto held = acquire_workspace_lifecycle_lock(root_);
    ASSERT_TRUE(held);
    auto busy = run_import(ImportMediaRequest{root_.string(), {source("c.mov").string()}, std::nullopt});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().to_json()["details"],
              "This Tavik process is updating this project. Wait for the current operation to finish, then try "
              "again.");
    EXPECT_FALSE(fs::exists(root_ / "c.mov"));
}

TEST_F(LinkImport, CommandAnswersThroughTheDispatcher) {
    ASSERT_TRUE(register_import_commands(dispatcher_));
    const std::string clip = source("clip.mov").string();

    const std::string linked = call("import_media_to_project", {{"request", {{"project_root", root_.string()},
                                                                             {"paths", {clip, "/"}}}}});
    ASSERT_TRUE(linked.starts_with("json:")) << linked;
    const auto answer = nlohmann::json::parse(linked.substr(5));
    ASSERT_EQ(answer["records"].size(), 1u);
    EXPECT_EQ(answer["records"][0]["mode"], "link");
    EXPECT_EQ(answer["records"][0]["project_relative_path"], "clip.mov");
    EXPECT_EQ(answer["failures"], nlohmann::json::parse(R"([{"path":"/","reason":"IO error: Source has no file name"}])"));

    // A root that is a regular file fails before any lock is taken.
    const std::string file_root = call("import_media_to_project",
                                       {{"request", {{"project_root", clip}, {"paths", nlohmann::json::array()}}}});
    EXPECT_EQ(file_root, "error:" + nlohmann::json({{"code", "Io"},
                                                    {"details", "Project root is not a directory: " + clip}})
                                        .dump());
}

TEST_F(LinkImport, ReferenceModeReportsWhereTheBinKeptEachFile) {
    ASSERT_TRUE(register_import_commands(dispatcher_));
    const std::string kept = source("kept.mov").string();
    const std::string placed = source("placed.mov").string();
    const std::string failing = source("failing.mov").string();
    const fs::path root = root_;
    set_bin_import([root, placed, failing](platform::AppHandle*, std::shared_ptr<state::app::AppState>,
                                           std::vector<std::string> paths, std::optional<std::string> project_root,
                                           std::optional<utils::Uuid>, std::optional<types::ImportMode>)
                       -> runtime::Task<Result<std::vector<types::MediaItem>>> {
        EXPECT_EQ(project_root, root.string());
        if (paths.at(0) == failing) co_return std::unexpected(TavikError::edit_rejected("no room"));
        types::MediaItem item;
        item.id = utils::Uuid::v4();
        item.file_path = paths.at(0) == placed ? (root / "media" / "placed.mov").string() : paths.at(0);
        co_return std::vector<types::MediaItem>{item};
    });
    const std::string answer_text =
        call("import_media_to_project", {{"request", {{"project_root", root_.string()},
                                                      {"paths", {kept, placed, failing}},
                                                      {"mode", "reference"}}}});
    set_bin_import(nullptr);
    ASSERT_TRUE(answer_text.starts_with("json:")) << answer_text;
    const auto answer = nlohmann::json::parse(answer_text.substr(5));
    ASSERT_EQ(answer["records"].size(), 2u);
    EXPECT_EQ(answer["records"][0]["mode"], "reference");
    EXPECT_TRUE(answer["records"][0]["project_relative_path"].is_null());
    EXPECT_EQ(answer["records"][1]["mode"], "copy");
    EXPECT_EQ(answer["records"][1]["project_relative_path"], "media/placed.mov");
    EXPECT_EQ(answer["failures"][0]["reason"], "Edit rejected: no room");
    // Nothing is written for reference mode.
    EXPECT_FALSE(fs::exists(types::import_records_folder(root_)));

    // The bin's own import answers each file on its own.
    const std::string own = call("import_media_to_project", {{"request", {{"project_root", root_.string()},
                                                                          {"paths", {kept}},
                                                                          {"mode", "reference"}}}});
    ASSERT_TRUE(own.starts_with("json:")) << own;
    const auto own_answer = nlohmann::json::parse(own.substr(5));
    EXPECT_EQ(own_answer["records"].size() + own_answer["failures"].size(), 1u) << own;
}

}  // namespace
}  // namespace tavik::commands::project::import
