// Converting a legacy file into a new project folder of the managed projects
// folder and registering it: the complete run, repeated imports, markers
// left by earlier runs, a source edited meanwhile, failures after the
// promotion, and a process killed at each stage (then run again).

#include "commands/project/convert_legacy_import.hpp"

#include <csignal>
#include <fstream>
#include <functional>

#include "persistence/convert/convert_legacy.hpp"
#include "persistence/convert/convert_legacy_marker.hpp"
#include "persistence/project_id.hpp"
#include "legacy_conversion_fixture.hpp"
#include "support/child_process.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::project {
namespace {

using namespace testing;

// What the step hooks act on; a hook is a plain function.
std::string g_kill_stage;
fs::path g_edit_source;
fs::path g_corrupt_target;
fs::path g_backup;

class LegacyToWorkspace : public LegacyConversionFixture {
protected:
    void TearDown() override {
        set_legacy_import_step_hook(nullptr);
        LegacyConversionFixture::TearDown();
    }

    Result<LegacyConversionOutcome> convert(const fs::path& path,
                                            std::optional<tavik::json::UtcDateTime> recent_opened_at = std::nullopt) {
        return runtime::block_on(convert_legacy_to_workspace_detailed_with_recent_opened_at(
            app_, *state_, path.string(), recent_opened_at));
    }
    LegacySourceIdentity identity_of(const fs::path& path) const {
        auto identity = runtime::block_on(legacy_source_identity(path));
        EXPECT_TRUE(identity) << identity.error().to_string();
        return identity.value_or(LegacySourceIdentity{});
    }
    void marker_in(const fs::path& folder, const LegacySourceIdentity& identity, const fs::path& final_target,
                   std::string_view phase) const {
        fs::create_directories(folder);
        auto written = runtime::block_on(write_pending_marker(folder, identity, final_target, phase));
        ASSERT_TRUE(written) << written.error().to_string();
    }
    std::string rows(const std::string& sql) const { return catalog_rows(sql); }

    // The hidden folders of the managed root (staging folders).
    std::vector<std::string> hidden_in_root() const {
        std::vector<std::string> hidden;
        for (const std::string& name : names_in(managed_root())) {
            if (name.starts_with(".")) hidden.push_back(name);
        }
        return hidden;
    }
    std::vector<std::string> visible_in_root() const {
        std::vector<std::string> visible;
        for (const std::string& name : names_in(managed_root())) {
            if (!name.starts_with(".")) visible.push_back(name);
        }
        return visible;
    }

    static std::string b3sum_of_file(const fs::path& path) {
        const auto out = test::shell_output("b3sum --no-names " + test::shell_quote(path.string()));
        return out ? out->substr(0, 64) : std::string("?");
    }
    // The request hash as jq and b3sum make it from the source's digests.
    static std::string oracle_request_hash(const fs::path& source, const fs::path& sidecar) {
        const std::string document = Json{{"version", 1},
                                          {"source_path", fs::canonical(source).string()},
                                          {"source_hash", b3sum_of_file(source)},
                                          {"sidecar_hash", b3sum_of_file(sidecar)}}
                                         .dump();
        const auto out = test::shell_output("printf '%s' " + test::shell_quote(document) +
                                            " | jq -S -c . | head -c -1 | b3sum --no-names");
        return out ? out->substr(0, 64) : std::string("?");
    }

    // One catalogue project, imported once from this source with the
    // digests b3sum computes, in the folder `Show` without a marker.
    void expect_one_import_of(const fs::path& show) const {
        EXPECT_EQ(visible_in_root(), std::vector<std::string>{"Show"});
        EXPECT_FALSE(fs::exists(managed_root() / "Show" / kPendingMarkerName));
        EXPECT_TRUE(fs::is_regular_file(managed_root() / "Show" / ".tavik" / "project.tavik"));
        EXPECT_EQ(rows("SELECT count(*) FROM projects;"), "1\n");
        EXPECT_EQ(rows("SELECT count(*) FROM legacy_imports;"), "1\n");
        const fs::path sidecar = show.parent_path() / "Show.tavik.meta";
        EXPECT_EQ(rows("SELECT request_hash, source_hash, sidecar_hash, source_path FROM legacy_imports;"),
                  oracle_request_hash(show, sidecar) + "|" + b3sum_of_file(show) + "|" + b3sum_of_file(sidecar) + "|" +
                      fs::canonical(show).string() + "\n");
        EXPECT_EQ(rows("SELECT path FROM project_locations;"), (managed_root() / "Show").string() + "\n");
    }
};

TEST_F(LegacyToWorkspace, ACompleteConversionLeavesOneRegisteredFolder) {
    const fs::path show = demo();
    const std::string legacy_bytes = file_bytes(show);
    const std::string sidecar_bytes = file_bytes(films() / "Show.tavik.meta");

    const Json answer = ok("convert_legacy_to_workspace", {{"legacyFilePath", show.string()}});
    EXPECT_EQ(answer, (managed_root() / "Show").string());
    EXPECT_TRUE(hidden_in_root().empty());
    expect_one_import_of(show);
    EXPECT_EQ(rows("SELECT display_name FROM projects;"), "Show\n");
    // The staged copies went again; the source pair is untouched.
    EXPECT_FALSE(fs::exists(managed_root() / "Show" / "Show.tavik"));
    EXPECT_FALSE(fs::exists(managed_root() / "Show" / "Show.tavik.meta"));
    EXPECT_EQ(file_bytes(show), legacy_bytes);
    EXPECT_EQ(file_bytes(films() / "Show.tavik.meta"), sidecar_bytes);
    // The catalogue knows the folder under the id the folder carries.
    EXPECT_EQ(rows("SELECT id FROM projects;"), read_project_id_blocking(managed_root() / "Show").value_or("?") + "\n");
    // The command never opens what it converted.
    EXPECT_FALSE(window_open());
}

// Importing the same unchanged source again answers the first import: its
// duplicate folder is removed while the first folder exists, kept when it
// is the first folder's place again.
TEST_F(LegacyToWorkspace, RepeatedImportsSettleOnTheFirstProject) {
    const fs::path show = demo();
    auto first = convert(show);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(first->created);

    auto again = convert(show);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_FALSE(again->created);
    EXPECT_EQ(again->project_dir, managed_root() / "Show");
    EXPECT_EQ(again->project_id, first->project_id);
    EXPECT_EQ(visible_in_root(), std::vector<std::string>{"Show"});  // "Show 1" came and went

    fs::remove_all(managed_root() / "Show");
    auto rebuilt = convert(show);
    ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
    EXPECT_FALSE(rebuilt->created);
    EXPECT_EQ(rebuilt->project_dir, managed_root() / "Show");
    EXPECT_EQ(rebuilt->project_id, first->project_id);
    expect_one_import_of(show);
}

// An earlier import whose folder is gone moves to the new folder; the
// display name is the folder's, counter included; a recent opening time
// reaches the catalogue.
TEST_F(LegacyToWorkspace, AMissingEarlierFolderIsRelocatedToTheNewOne) {
    const fs::path show = demo();
    fs::create_directories(managed_root() / "Show");  // someone else's folder
    const auto opened = std::chrono::sys_days{std::chrono::year{2021} / 5 / 6} + std::chrono::hours{7};
    auto first = convert(show, tavik::json::UtcDateTime(opened));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->project_dir, managed_root() / "Show 1");
    const std::string listed = rows("SELECT display_name, last_opened_at FROM projects;");
    EXPECT_TRUE(listed.starts_with("Show 1|2021-05-06T07:00:00")) << listed;

    fs::remove_all(managed_root() / "Show 1");
    fs::remove_all(managed_root() / "Show");
    auto moved = convert(show);
    ASSERT_TRUE(moved) << moved.error().to_string();
    EXPECT_FALSE(moved->created);
    EXPECT_EQ(moved->project_dir, managed_root() / "Show");
    EXPECT_EQ(moved->project_id, first->project_id);
    expect_one_import_of(show);
}

// Without a sidecar only the file is staged and the import records no
// sidecar digest. A name that is not UTF-8 cannot go into the marker: the
// conversion fails with the encoder's error and leaves nothing behind.
TEST_F(LegacyToWorkspace, SourcesWithoutSidecarOrWithANameThatIsNotUtf8) {
    const fs::path cut = copy_legacy_fixture("inline_tracks.tavik", films(), "Cut.tavik");
    auto converted = convert(cut);
    ASSERT_TRUE(converted) << converted.error().to_string();
    EXPECT_EQ(converted->project_dir, managed_root() / "Cut");
    EXPECT_EQ(names_in(managed_root() / "Cut"), std::vector<std::string>{".tavik"});
    EXPECT_EQ(rows("SELECT sidecar_hash IS NULL, display_name FROM legacy_imports JOIN projects ON id = project_id;"),
              "1|Cut\n");

    const fs::path latin = copy_legacy_fixture("inline_tracks.tavik", films(), "\xff.tavik");
    auto refused_latin = convert(latin);
    ASSERT_FALSE(refused_latin);
    EXPECT_EQ(refused_latin.error().code(), "Serialization") << refused_latin.error().to_string();
    EXPECT_EQ(names_in(managed_root()), std::vector<std::string>{"Cut"});
    EXPECT_EQ(rows("SELECT count(*) FROM projects;"), "1\n");
}

TEST_F(LegacyToWorkspace, AnEditDuringTheImportStopsItBeforePromotion) {
    const fs::path show = demo();
    g_edit_source = show;
    set_legacy_import_step_hook([](std::string_view stage) {
        if (stage == "prepared") std::ofstream(g_edit_source, std::ios::app) << "// edited\n";
    });
    EXPECT_EQ(refused("convert_legacy_to_workspace", {{"legacyFilePath", show.string()}}),
              "ProjectCorrupted: legacy source changed while it was being imported: " + fs::canonical(show).string());
    EXPECT_TRUE(names_in(managed_root()).empty());
    EXPECT_EQ(rows("SELECT count(*) FROM projects;"), "0\n");
}

// A failure after a fresh promotion removes the target; the same failure
// in a run that resumed the folder keeps it.
TEST_F(LegacyToWorkspace, AFailureAfterPromotionRemovesOnlyAFolderOfItsOwn) {
    const fs::path show = demo();
    g_corrupt_target = managed_root() / "Show";
    g_backup = scratch() / "finalized-copy";
    set_legacy_import_step_hook([](std::string_view stage) {
        if (stage != "finalized") return;
        write_bytes(g_corrupt_target / ".tavik" / "meta.json", R"({"version": 3, "project_id": "not-a-uuid"})");
        fs::copy(g_corrupt_target, g_backup, fs::copy_options::recursive);
    });
    const std::string refusal = "ProjectRepository: converted workspace has no valid project_id";
    EXPECT_EQ(refused("convert_legacy_to_workspace", {{"legacyFilePath", show.string()}}), refusal);
    EXPECT_TRUE(names_in(managed_root()).empty());

    set_legacy_import_step_hook(nullptr);
    fs::rename(g_backup, managed_root() / "Show");  // as a killed run would have left it
    EXPECT_EQ(refused("convert_legacy_to_workspace", {{"legacyFilePath", show.string()}}), refusal);
    EXPECT_EQ(names_in(managed_root()), std::vector<std::string>{"Show"});
    EXPECT_TRUE(fs::exists(managed_root() / "Show" / kPendingMarkerName));
    EXPECT_EQ(rows("SELECT count(*) FROM projects;"), "0\n");
}

// Markers of earlier runs: each case alone in the managed root.
TEST_F(LegacyToWorkspace, MarkersThatCannotBeResumedStopTheConversion) {
    const fs::path show = demo();
    const fs::path other = demo("Other");
    const LegacySourceIdentity id = identity_of(show);
    const fs::path root = managed_root();
    const fs::path target = root / "Show";
    const fs::path staging = root / ".Show.tavik-import-00000000-0000-4000-8000-000000000001";

    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected;  // the refusal's start; empty: the conversion succeeds
        std::vector<std::string> left;  // the names in the root afterwards
    };
    const std::vector<Case> cases = {
        {"target outside the root", [&] { marker_in(staging, id, scratch() / "elsewhere" / "Show", kPhaseStaging); },
         "ProjectCorrupted: pending import target escapes Movies/Tavik: " + (scratch() / "elsewhere" / "Show").string(),
         {staging.filename().string()}},
        {"finalized elsewhere", [&] { marker_in(root / "Other", id, target, kPhaseFinalized); },
         "ProjectCorrupted: pending import marker phase/path disagree: " +
             (root / "Other" / kPendingMarkerName).string(),
         {"Other"}},
        {"staging in a visible folder", [&] { marker_in(root / "Other", id, target, kPhaseStaging); },
         "ProjectCorrupted: pending import marker phase/path disagree: " +
             (root / "Other" / kPendingMarkerName).string(),
         {"Other"}},
        {"target taken", [&] {
             marker_in(staging, id, target, kPhaseStaging);
             fs::create_directories(target);
         },
         "ProjectCorrupted: pending import cannot promote because target exists: " + target.string(),
         {staging.filename().string(), "Show"}},
        {"damaged marker", [&] { write_bytes(root / "Junk" / kPendingMarkerName, "{\"version\": 1,"); },
         "ProjectCorrupted: invalid pending import marker " + (root / "Junk" / kPendingMarkerName).string() + ": ",
         {"Junk"}},
        {"another source's marker", [&] { marker_in(staging, identity_of(other), root / "Other", kPhaseStaging); },
         "", {staging.filename().string(), "Show"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        c.arrange();
        if (c.expected.empty()) {
            const std::string got = call("convert_legacy_to_workspace", {{"legacyFilePath", show.string()}});
            EXPECT_TRUE(got.starts_with("json:")) << got;
        } else {
            const std::string refusal = refused("convert_legacy_to_workspace", {{"legacyFilePath", show.string()}});
            EXPECT_TRUE(refusal.starts_with(c.expected)) << refusal;
        }
        EXPECT_EQ(names_in(root), c.left);
    }
}

TEST_F(LegacyToWorkspace, TheMarkerIsWrittenPrettyAndReadStrictly) {
    const fs::path show = demo();
    const LegacySourceIdentity id = identity_of(show);
    const fs::path folder = scratch() / "marked";
    marker_in(folder, id, managed_root() / "Show", kPhaseStaging);
    const fs::path marker = folder / kPendingMarkerName;
    const std::string text = read_text(marker);
    EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"phase\": \"staging\",\n  \"import_key\": \"" + id.import_key +
                        "\",\n  \"request_hash\": \"" + id.request_hash + "\",\n  \"source_path\": \"" +
                        id.source_path.string() + "\",\n  \"final_target\": \"" +
                        (managed_root() / "Show").string() + "\"\n}");
    auto read = read_pending_marker(marker);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_TRUE(marker_matches(*read, id));

    const Json array = {1, "finalized", id.import_key, id.request_hash, id.source_path.string(), "/x/y"};
    write_bytes(marker, array.dump());
    read = read_pending_marker(marker);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->phase, "finalized");

    write_bytes(marker, R"({"version": 2, "phase": "staging", "import_key": "k", "request_hash": "r",
                            "source_path": "/s", "final_target": "/t", "later": true})");
    read = read_pending_marker(marker);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_FALSE(marker_matches(*read, id));

    for (const std::string& bad : {std::string(R"({"version": 1, "phase": "staging"})"), text + " x",
                                  std::string(R"({"version": 1, "version": 1, "phase": "staging", "import_key": "k",
                                      "request_hash": "r", "source_path": "/s", "final_target": "/t"})"),
                                  std::string("7")}) {
        write_bytes(marker, bad);
        read = read_pending_marker(marker);
        ASSERT_FALSE(read) << bad;
        EXPECT_TRUE(read.error().to_string().starts_with("Project corrupted: invalid pending import marker ")) << bad;
    }
    write_bytes(marker, "7");
    EXPECT_NE(read_pending_marker(marker).error().to_string().find("struct PendingLegacyImport"), std::string::npos);

    EXPECT_TRUE(remove_pending_marker(folder));
    EXPECT_TRUE(remove_pending_marker(folder));  // already gone: fine
}

// The process is killed right after a stage became durable; the next
// conversion of the same file converges on one folder and one project.
class LegacyToWorkspaceKilled : public LegacyToWorkspace, public ::testing::WithParamInterface<std::string> {};

TEST_P(LegacyToWorkspaceKilled, RerunningConvergesOnOneProject) {
    test::prepare_child_processes();
    const fs::path show = demo();
    g_kill_stage = GetParam();
    EXPECT_EXIT(
        {
            set_legacy_import_step_hook([](std::string_view stage) {
                if (stage == g_kill_stage) ::raise(SIGKILL);
            });
            (void)convert(show);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    auto rerun = convert(show);
    ASSERT_TRUE(rerun) << rerun.error().to_string();
    EXPECT_EQ(rerun->project_dir, managed_root() / "Show");
    EXPECT_EQ(rerun->created, GetParam() != "registered");
    expect_one_import_of(show);
    // A staging folder that never got its marker is never resumed; it stays.
    EXPECT_EQ(hidden_in_root().size(), GetParam() == "preparing" ? 1u : 0u);

    // And once more: the project is answered, nothing is added.
    auto repeat = convert(show);
    ASSERT_TRUE(repeat) << repeat.error().to_string();
    EXPECT_FALSE(repeat->created);
    expect_one_import_of(show);
}

INSTANTIATE_TEST_SUITE_P(EachStage, LegacyToWorkspaceKilled,
                         ::testing::Values("preparing", "prepared", "promoted", "finalized", "registered"));

}  // namespace
}  // namespace tavik::commands::project
