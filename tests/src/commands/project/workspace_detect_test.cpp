// Folder classification, the entry layouts of inline, split and damaged
// split workspaces, the layout gate with its stamp, and the three workspace
// commands through a dispatcher.

#include "commands/project/workspace_detect.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/dirs.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/project_domain.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;
using Mode = ProjectStorageMode;

constexpr std::string_view kSplitEntry =
    "project {\n    width: 1920\n}\n\ninclude \"media/index.tavik\"\ninclude \"sequences/seq-a.tavik\"\n";
constexpr std::string_view kInlineEntry =
    "project {\n    width: 1920\n}\n\nasset interview { type: video file: \"media/interview.mov\" }\n"
    "include \"sequences/seq-a.tavik\"\n";

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The mode a passing gate answered; "refused" when it refused.
std::string passed(const Result<std::optional<ProjectStorageMode>>& gate) {
    if (!gate) return "refused: " + gate.error().to_string();
    return *gate ? std::to_string(static_cast<int>(**gate)) : "none";
}
std::string mode_text(std::optional<ProjectStorageMode> mode) {
    return mode ? std::to_string(static_cast<int>(*mode)) : "none";
}

std::string error_text(const Result<WorkspaceKind>& kind) { return kind ? "ok" : kind.error().to_string(); }

std::string found_data(const fs::path& folder) {
    return "Project corrupted: Tavik found existing project data at " + folder.string() +
           ", but .tavik/project.tavik is missing or unreadable. New project creation was blocked to preserve your "
           "work. Restore from autosave or project history before making changes.";
}

class WorkspaceDetect : public ::testing::Test {
protected:
    fs::path make(std::string_view name) const {
        const fs::path folder = dir_.path() / name;
        fs::create_directories(folder);
        return folder;
    }
    Result<std::optional<Mode>> gate(const fs::path& entry, std::optional<Mode> window,
                                     EntryLayoutStampCell* stamp) {
        auto lock = acquire_workspace_lifecycle_lock(entry.parent_path().parent_path());
        EXPECT_TRUE(lock);
        return runtime::block_on(verify_workspace_layout_locked(entry, window, stamp, *lock));
    }

    test::ScratchDir dir_{"workspace-detect"};
};

TEST_F(WorkspaceDetect, ClassifiesFoldersAndNeverCallsProjectDataEmpty) {
    const fs::path fresh = make("fresh");
    EXPECT_EQ(runtime::block_on(classify_folder(fresh)), (WorkspaceKind{"empty", std::nullopt}));

    const fs::path workspace = make("workspace");
    write_all(workspace / ".tavik" / "project.tavik", kSplitEntry);
    EXPECT_EQ(runtime::block_on(classify_folder(workspace)),
              (WorkspaceKind{"multifile", (workspace / ".tavik" / "project.tavik").string()}));

    const fs::path missing = dir_.path() / "missing";
    EXPECT_EQ(error_text(runtime::block_on(classify_folder(missing))), "IO error: Not a directory: " + missing.string());

    const fs::path empty_sidecar = make("empty-sidecar");
    fs::create_directories(empty_sidecar / ".tavik");
    const fs::path linked_sidecar = make("linked-sidecar");
    fs::create_directory_symlink(workspace / ".tavik", linked_sidecar / ".tavik");
    const fs::path linked_entry = make("linked-entry");
    fs::create_directories(linked_entry / ".tavik");
    fs::create_symlink(workspace / ".tavik" / "project.tavik", linked_entry / ".tavik" / "project.tavik");
    const fs::path file_sidecar = make("file-sidecar");
    write_all(file_sidecar / ".tavik", "x");
    for (const fs::path& folder : {empty_sidecar, linked_sidecar, linked_entry, file_sidecar}) {
        EXPECT_EQ(error_text(runtime::block_on(classify_folder(folder))), found_data(folder)) << folder;
    }

    auto held = acquire_workspace_lifecycle_lock(workspace);
    ASSERT_TRUE(held);
    auto busy = runtime::block_on(classify_folder(workspace));
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().as<error_kind::EditRejected>());
}

TEST_F(WorkspaceDetect, DetectsInlineSplitAndDamagedSplitEntries) {
    struct Case {
        std::string_view label;
        std::string_view entry;
        std::vector<std::string_view> sequence_files;
        std::optional<Mode> mode;  // none: the entry does not parse
    };
    const Case cases[] = {
        {"split", kSplitEntry, {"seq-a.tavik", "seq-b.tavik"}, Mode::SplitWorkspace},
        {"nothing at all", "", {}, Mode::SplitWorkspace},
        // An entry that lost its content beside the sequences it included.
        {"empty beside sequence files", "", {"seq-a.tavik"}, Mode::CorruptSplit},
        {"blank beside sequence files", "\n  \n", {"seq-a.tavik"}, Mode::CorruptSplit},
        {"empty beside other files", "", {"notes.txt"}, Mode::SplitWorkspace},
        {"inline, all included", kInlineEntry, {"seq-a.tavik"}, Mode::InlineWorkspace},
        {"inline, no sequences folder", kInlineEntry, {}, Mode::InlineWorkspace},
        {"inline beside an orphan", kInlineEntry, {"seq-a.tavik", "seq-b.tavik"}, Mode::CorruptSplit},
        {"text file and capitals are no orphans", kInlineEntry, {"notes.txt", "SEQ-C.TAVIK"}, Mode::InlineWorkspace},
        {"damaged", "project { width: ", {}, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path sidecar = make("case-" + std::to_string(n++)) / ".tavik";
        write_all(sidecar / "project.tavik", c.entry);
        for (std::string_view name : c.sequence_files) write_all(sidecar / "sequences" / name, "");
        auto mode = detect_workspace_storage_mode(sidecar / "project.tavik");
        if (c.mode) {
            ASSERT_TRUE(mode) << mode.error().to_string();
            EXPECT_EQ(*mode, *c.mode);
        } else {
            ASSERT_FALSE(mode);
            EXPECT_TRUE(mode.error().to_string().starts_with(
                "Project corrupted: Failed to parse workspace entry layout: "));
        }
    }
    auto unreadable = detect_workspace_storage_mode(dir_.path() / "none" / ".tavik" / "project.tavik");
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().as<error_kind::Io>()) << "unreadable is unknown, not damaged";
}

TEST_F(WorkspaceDetect, AgreementBetweenTheWindowAndTheDisk) {
    const std::optional<Mode> windows[] = {Mode::InlineWorkspace, Mode::SplitWorkspace, Mode::CorruptSplit,
                                           Mode::LegacySingle, std::nullopt};
    const Mode disks[] = {Mode::InlineWorkspace, Mode::SplitWorkspace, Mode::CorruptSplit};
    // Rows: window; columns: disk. 'D' damaged, 'C' changed on disk, 'U' unknown format.
    const std::string_view table[] = {"++D", "C+D", "DDD", "CCD", "UUD"};
    const std::string damaged = "Tavik detected a damaged split project";
    const std::string changed = "This project's files were changed on disk";
    const std::string unknown = "Tavik could not determine this project's storage format";
    for (std::size_t w = 0; w < 5; ++w) {
        for (std::size_t d = 0; d < 3; ++d) {
            const char expected = table[w][d];
            EXPECT_EQ(layouts_agree(windows[w], disks[d]), expected == '+') << w << d;
            if (expected == '+') continue;
            const std::string text = layout_disagreement("/p/.tavik/project.tavik", windows[w], disks[d]).to_string();
            const std::string& start = expected == 'D' ? damaged : expected == 'C' ? changed : unknown;
            EXPECT_TRUE(text.starts_with("Project corrupted: " + start)) << w << d << text;
            EXPECT_TRUE(text.ends_with("to save the current edits to a new project folder")) << text;
        }
    }
}

TEST_F(WorkspaceDetect, GateTrustsItsStampOnlyWhileTheEntryIsUnchanged) {
    const fs::path root = make("gated");
    const fs::path entry = root / ".tavik" / "project.tavik";
    EntryLayoutStampCell stamp;
    EXPECT_EQ(passed(gate(entry, Mode::InlineWorkspace, &stamp)), mode_text(std::nullopt)) << "nothing on disk yet";

    write_all(entry, kSplitEntry);
    EXPECT_EQ(passed(gate(entry, Mode::InlineWorkspace, &stamp)), mode_text(Mode::SplitWorkspace));

    // Same size, same time, contents that would not parse: a stamp hit
    // answers without reading the file.
    const auto time = fs::last_write_time(entry);
    write_all(entry, std::string(kSplitEntry.size(), '{'));
    fs::last_write_time(entry, time);
    EXPECT_EQ(passed(gate(entry, Mode::InlineWorkspace, &stamp)), mode_text(Mode::SplitWorkspace));

    // A new modification time makes the gate read the entry again.
    fs::last_write_time(entry, time + std::chrono::seconds(1));
    auto touched = gate(entry, Mode::InlineWorkspace, &stamp);
    ASSERT_FALSE(touched);
    EXPECT_TRUE(touched.error().to_string().starts_with("Project corrupted: Tavik could not read this project's "
                                                        "storage layout (" + entry.string() + ": Project corrupted: "))
        << touched.error().to_string();

    // A window that opened a split workspace may not overwrite an inline entry.
    write_all(entry, kInlineEntry);
    auto changed = gate(entry, Mode::SplitWorkspace, &stamp);
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().to_string().find("changed on disk"), std::string::npos);
    EXPECT_EQ(passed(gate(entry, Mode::InlineWorkspace, nullptr)), mode_text(Mode::InlineWorkspace));
}

class WorkspaceCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(register_workspace_commands(dispatcher_)); }

    std::string call(std::string command, nlohmann::json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    test::ScratchDir dir_{"workspace-commands"};
};

TEST_F(WorkspaceCommands, InitializeDetectAndCount) {
    const std::string folder = dir_.path().string();
    EXPECT_EQ(call("detect_workspace", {{"folderPath", folder}}), R"(json:{"kind":"empty"})");
    EXPECT_EQ(call("get_legacy_unquoted_name_counts", {{"workspaceRoot", folder}}),
              R"(json:{"sequence_count":0,"track_count":0,"corrupt_split_entry":false,"orphan_sequence_count":0})");

    EXPECT_EQ(call("initialize_workspace", {{"folderPath", folder}, {"projectName", "Cmd"}}), "json:null");
    const nlohmann::json expected = {{"kind", "multifile"}, {"project_path", folder + "/.tavik/project.tavik"}};
    EXPECT_EQ(call("detect_workspace", {{"folderPath", folder}}), "json:" + expected.dump());

    const std::string again = call("initialize_workspace", {{"folderPath", folder}, {"projectName", "Cmd"}});
    EXPECT_TRUE(again.starts_with("error:")) << again;
    EXPECT_NE(again.find("EditRejected"), std::string::npos) << again;

    write_all(dir_.path() / ".tavik" / "sequences" / "seq-x.tavik", "sequence Main Edit {\n}\ntrack Intro Music {\n}\n");
    write_all(dir_.path() / ".tavik" / "project.tavik", std::string(kInlineEntry));
    EXPECT_EQ(call("get_legacy_unquoted_name_counts", {{"workspaceRoot", folder}}),
              R"(json:{"sequence_count":1,"track_count":1,"corrupt_split_entry":true,"orphan_sequence_count":1})");
}

}  // namespace
}  // namespace tavik::commands::project
