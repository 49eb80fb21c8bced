// Loading a folder by its kind: refusals before anything is touched, a
// plain folder made into a workspace, layouts reported as found, and the
// server-link flag read from meta.json.

#include "persistence/open/new_open_load.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "persistence/canvas_materialization.hpp"
#include "persistence/open/initialize.hpp"
#include "persistence/project_id.hpp"
#include "runtime/runtime.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;

std::string failure(const Result<OpenedProject>& opened) { return opened ? "ok" : opened.error().to_string(); }

class NewOpenLoad : public ::testing::Test {
protected:
    fs::path folder(std::string_view name) const {
        const fs::path path = dir_.path() / name;
        fs::create_directories(path);
        return path;
    }
    fs::path workspace(std::string_view name) const {
        const fs::path path = folder(name);
        EXPECT_TRUE(runtime::block_on(initialize_workspace(path, std::string(name))));
        return path;
    }
    static Result<OpenedProject> load(const fs::path& path) { return runtime::block_on(load_by_kind(path)); }

    test::ScratchDir dir_{"new-open-load"};
};

TEST_F(NewOpenLoad, AFileIsRefusedBeforeAnythingHappens) {
    const fs::path file = dir_.path() / "cut.mov";
    test::write_text(file, "not a folder");
    EXPECT_EQ(failure(load(file)), "IO error: Open a project folder, not a file: " + file.string());
    EXPECT_EQ(failure(load(dir_.path() / "missing")),
              "IO error: Open a project folder, not a file: " + (dir_.path() / "missing").string());
    EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST_F(NewOpenLoad, APlainFolderBecomesAWorkspaceNamedAfterItAndLoadsOnce) {
    const fs::path path = folder("Summer Film");
    test::write_text(path / "clip.mov", "media");
    auto first = load(path.string() + "/");
    ASSERT_TRUE(first) << failure(first);
    EXPECT_EQ(first->project.project_info.name, "Summer Film");
    EXPECT_EQ(first->workspace_root, fs::path(path.string() + "/"));
    // The first entry only includes the media index: a split layout.
    EXPECT_EQ(first->storage_mode, ProjectStorageMode::SplitWorkspace);
    EXPECT_FALSE(first->server_linked);
    EXPECT_TRUE(fs::is_regular_file(path / ".tavik" / "project.tavik"));
    const auto id = read_project_id_blocking(path);
    ASSERT_TRUE(id);

    // The second open finds a workspace and makes nothing new.
    const std::string meta = test::read_text(path / ".tavik" / "meta.json");
    auto second = load(path);
    ASSERT_TRUE(second) << failure(second);
    EXPECT_EQ(test::read_text(path / ".tavik" / "meta.json"), meta);
    EXPECT_EQ(second->project_path, path.string());
}

TEST_F(NewOpenLoad, ARestoreInterruptedBeforeItsSwapIsUndoneBeforeTheOpenReads) {
    // A crash right after the live tree became the backup: no `.tavik`, the
    // project's data in `.tavik.restore-bak`, a staging tree beside it.
    const fs::path path = workspace("Interrupted");
    const std::string meta = test::read_text(path / ".tavik" / "meta.json");
    fs::rename(path / ".tavik", path / ".tavik.restore-bak");
    fs::create_directories(path / ".tavik.restore-tmp-0b6b2f44-5a0e-4d59-9a7e-1d2b3c4d5e6f");
    auto opened = load(path);
    ASSERT_TRUE(opened) << failure(opened);
    EXPECT_EQ(opened->project.project_info.name, "Interrupted");
    // The old tree is back whole, never initialised over.
    EXPECT_EQ(test::read_text(path / ".tavik" / "meta.json"), meta);
    EXPECT_FALSE(fs::exists(path / ".tavik.restore-bak"));
    EXPECT_FALSE(fs::exists(path / ".tavik.restore-tmp-0b6b2f44-5a0e-4d59-9a7e-1d2b3c4d5e6f"));
}

TEST_F(NewOpenLoad, FoundProjectDataIsRefusedAndNeverInitialisedAgain) {
    const fs::path path = folder("half");
    fs::create_directories(path / ".tavik" / "media");
    auto opened = load(path);
    ASSERT_FALSE(opened);
    EXPECT_NE(failure(opened).find("Tavik found existing project data at " + path.string()), std::string::npos);
    EXPECT_FALSE(fs::exists(path / ".tavik" / "project.tavik"));
    EXPECT_FALSE(fs::exists(path / ".tavik" / "meta.json"));
}

TEST_F(NewOpenLoad, InlineEntryBesideOrphanSequencesLoadsAsCorruptSplit) {
    const fs::path path = workspace("orphans");
    test::write_text(path / ".tavik" / "project.tavik",
              "project {\n    width: 1920\n    height: 1080\n    fps: 29.97\n}\n\n"
              "asset interview { type: video file: \"media/interview.mov\" }\n\ninclude \"media/index.tavik\"\n");
    auto inline_only = load(path);
    ASSERT_TRUE(inline_only) << failure(inline_only);
    EXPECT_EQ(inline_only->storage_mode, ProjectStorageMode::InlineWorkspace);
    test::write_text(path / ".tavik" / "sequences" / "seq-lost.tavik", "sequence Main Edit {\n}\n");
    auto opened = load(path);
    ASSERT_TRUE(opened) << failure(opened);
    EXPECT_EQ(opened->storage_mode, ProjectStorageMode::CorruptSplit);
}

TEST_F(NewOpenLoad, ServerLinkComesFromMetaJsonAndABrokenFileIsUnlinked) {
    const fs::path path = workspace("linked");
    bridge::sidecar::ServerLink link;
    link.project_id = "5a0c2b9e-8d7f-4c61-9e3a-2b1d4f6a8c0e";
    auto meta = initial_meta_json("linked", read_project_id_blocking(path), link);
    ASSERT_TRUE(meta);
    test::write_text(path / ".tavik" / "meta.json", *meta);
    EXPECT_TRUE(detect_server_link(path));
    auto opened = load(path);
    ASSERT_TRUE(opened) << failure(opened);
    EXPECT_TRUE(opened->server_linked);

    // A broken file is "not linked" here; the workspace reader refuses it.
    test::write_text(path / ".tavik" / "meta.json", "{\"version\": 3, ");
    EXPECT_FALSE(detect_server_link(path));
    EXPECT_TRUE(failure(load(path)).starts_with("Project corrupted: Failed to load workspace: ")) << failure(load(path));
    fs::remove(path / ".tavik" / "meta.json");
    EXPECT_FALSE(detect_server_link(path));
}

TEST_F(NewOpenLoad, APendingCanvasThisProfileCannotHealRefusesTheFolder) {
    const fs::path path = folder("pending");
    const std::string marker =
        R"({"schema": 1, "project_id": "5a0c2b9e-8d7f-4c61-9e3a-2b1d4f6a8c0e", "revision_id": "r", "content_hash": "h"})";
    test::write_text(canvas_materialization::marker_path(path), marker);
    EXPECT_EQ(failure(load(path)),
              "Project corrupted: Canvas portable materialization is pending for project "
              "5a0c2b9e-8d7f-4c61-9e3a-2b1d4f6a8c0e, but this app-data profile has no accepted SQLite revision to heal " +
                  path.string());
    EXPECT_FALSE(fs::exists(path / ".tavik"));
    EXPECT_EQ(test::read_text(canvas_materialization::marker_path(path)), marker);
}

TEST_F(NewOpenLoad, ReaderFailuresKeepTheirOwnErrors) {
    const fs::path path = workspace("broken");
    // An entry the detector cannot parse is its error, before the reader runs.
    test::write_text(path / ".tavik" / "project.tavik", "project {{{");
    auto opened = load(path);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(failure(opened).starts_with("Project corrupted: Failed to parse workspace entry layout: "))
        << failure(opened);

    // A split entry whose include is gone: detected, then unreadable.
    test::write_text(path / ".tavik" / "project.tavik",
                     "project {\n    width: 1920\n}\n\ninclude \"sequences/seq-gone.tavik\"\n");
    opened = load(path);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(failure(opened).starts_with("Project corrupted: Failed to load workspace: ")) << failure(opened);

    // A bin index of a newer version fails the overlay.
    const fs::path other = workspace("newer-index");
    test::write_text(other / ".tavik" / "media" / "bin-index.json", R"({"version": 2, "entries": {}})");
    EXPECT_EQ(failure(load(other)),
              "Project corrupted: MediaBin index version 2 is newer than supported version 1");
}

TEST_F(NewOpenLoad, ADamagedEntryIsRefusedWithAShortUtf8Error) {
    struct Case {
        const char* label;
        std::string entry;  // written as is; empty: a sparse file past the limit
    };
    std::string binary = "TAVIK";
    binary += '\0';
    binary += "\xff\xfe&\x80project {";
    const std::vector<Case> cases = {
        {"past the size limit", ""},
        {"one line of 2 MiB", "project { name: \"" + std::string(2u << 20, 'x')},
        {"binary", binary},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = workspace("damaged-" + std::to_string(n++));
        const fs::path entry = path / ".tavik" / "project.tavik";
        if (c.entry.empty()) {
            test::write_text(entry, "project {}\n");
            fs::resize_file(entry, (std::uintmax_t{64} << 20) + 1);
        } else {
            test::write_text(entry, c.entry);
        }
        auto opened = load(path);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().as<error_kind::ProjectCorrupted>(), nullptr) << failure(opened);
        const std::string text = opened.error().to_string();
        EXPECT_TRUE(text.starts_with("Project corrupted: Failed to parse workspace entry layout: ")) << text;
        EXPECT_LT(text.size(), 1024u);
        EXPECT_EQ(utils::lossy_utf8(text), text);
        // What the page is sent.
        EXPECT_NO_THROW((void)opened.error().to_json().dump());
    }
}

TEST_F(NewOpenLoad, AnEmptiedEntryBesideItsSequencesOpensAsDamaged) {
    struct Case {
        const char* label;
        std::string entry;
        bool sequence_file;
        ProjectStorageMode mode;
    };
    // Not a healthy empty project: the saves that would prune the sequence
    // files refuse a damaged split workspace, and the repair is offered. An
    // entry that names nothing with nothing beside it is a new project.
    const std::vector<Case> cases = {
        {"empty", "", true, ProjectStorageMode::CorruptSplit},
        {"blank lines", "\n   \n\t\n", true, ProjectStorageMode::CorruptSplit},
        {"an empty project block", "project {\n}\n", true, ProjectStorageMode::CorruptSplit},
        {"nothing beside it", "", false, ProjectStorageMode::SplitWorkspace},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = workspace("emptied-" + std::to_string(n++));
        const fs::path sequence = path / ".tavik" / "sequences" / "seq-main.tavik";
        if (c.sequence_file) test::write_text(sequence, "sequence Main {\n}\n");
        test::write_text(path / ".tavik" / "project.tavik", c.entry);
        auto opened = load(path);
        ASSERT_TRUE(opened) << failure(opened);
        EXPECT_EQ(opened->storage_mode, c.mode);
        EXPECT_EQ(fs::exists(sequence), c.sequence_file);
    }
}

}  // namespace
}  // namespace tavik::commands::project
