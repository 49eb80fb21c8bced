// Opening a split workspace: a project saved as its workspace files comes
// back whole, a second save of it writes the same bytes, and broken or
// hostile workspaces fail with the error that names the file.

#include "bridge/workspace_merge.hpp"

#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "bridge/caption_store.hpp"
#include "bridge/project_workspace_files.hpp"
#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/read.hpp"
#include "media/playability.hpp"
#include "sidecar/rich_project.hpp"
#include "support/scratch_dir.hpp"
#include "utils/json/json.hpp"
#include "workspace_save.hpp"

namespace tavik::bridge {
namespace {

namespace fs = std::filesystem;
using namespace sidecar::testing;
using fixtures::save_texts;
using fixtures::write_all;
using fixtures::write_file;

std::string pretty(const auto& value) {
    auto text = json::to_pretty_text(value);
    return text ? *text : text.error().to_string();
}

class WorkspaceMerge : public ::testing::Test {
protected:
    test::ScratchDir scratch{"workspace-merge"};
    fs::path root = fs::canonical(scratch.path()) / "Film";
    fs::path tavik = root / ".tavik";

    void SetUp() override { fs::create_directories(tavik); }

    // The smallest workspace: an entry file with the media index.
    void write_minimal(std::string_view entry_extra = "") {
        write_file(tavik / "project.tavik", "include \"media/index.tavik\"\n" + std::string(entry_extra));
        write_file(tavik / "media" / "index.tavik",
                   "asset clip {\n    type: video\n    file: \"../footage/a.mov\"\n}\n");
    }

    types::ProjectState open_ok() {
        auto project = workspace_to_project(root);
        EXPECT_TRUE(project) << (project ? "" : project.error().display());
        return project ? std::move(*project) : types::ProjectState{};
    }
};

// The rich project with its media inside the project folder (one in a
// directory that mirrors its bin) and one file outside it that is missing.
types::ProjectState saved_project(const fs::path& root) {
    types::ProjectState p = rich_project();
    p.media_items[0].file_path = (root / "Footage" / "interview.mov").string();
    p.media_items[1].file_path = "/nonexistent-tavik-media/broll.mp4";
    p.media_items[1].is_offline = true;
    write_file(p.media_items[0].file_path, "not really a movie");
    return p;
}

TEST_F(WorkspaceMerge, SavedWorkspaceOpensAsTheProjectAndSavesTheSameBytes) {
    const types::ProjectState original = saved_project(root);
    const auto first = save_texts(original, root);
    write_all(first);

    const types::ProjectState back = open_ok();

    types::ProjectState expected = original;
    expected.project_info.file_path = (root / ".tavik" / "project.tavik").string();
    // A workspace's sidecar keeps no clip names, so each item is named after
    // its file again; playability is classified afresh on every open.
    for (types::MediaItem& item : expected.media_items) {
        item.clip_name = item.file_name;
        item.playability = commands::media::classify_playability(item.file_path, item.media_info);
    }
    EXPECT_EQ(back.project_info.name, expected.project_info.name);
    EXPECT_EQ(back.project_info.file_path, expected.project_info.file_path);
    EXPECT_EQ(pretty(back.media_items), pretty(expected.media_items));
    EXPECT_EQ(back.media_folders, expected.media_folders);
    EXPECT_EQ(pretty(back.project_settings), pretty(expected.project_settings));
    EXPECT_EQ(back.active_sequence_id, expected.active_sequence_id);
    // The rich fixture holds values no editor makes (clips off their track,
    // a text clip on a caption track), which the text normalises; what
    // identifies the sequences, tracks and clips must come back.
    ASSERT_EQ(back.sequences.size(), expected.sequences.size());
    for (std::size_t s = 0; s < back.sequences.size(); ++s) {
        const types::Sequence& got = back.sequences[s];
        const types::Sequence& want = expected.sequences[s];
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.fps, want.fps);
        ASSERT_EQ(got.tracks.size(), want.tracks.size()) << got.name;
        for (std::size_t t = 0; t < got.tracks.size(); ++t) {
            EXPECT_EQ(got.tracks[t].id, want.tracks[t].id);
            ASSERT_EQ(got.tracks[t].clips.size(), want.tracks[t].clips.size()) << got.tracks[t].name;
            for (std::size_t c = 0; c < got.tracks[t].clips.size(); ++c) {
                EXPECT_EQ(got.tracks[t].clips[c].id(), want.tracks[t].clips[c].id());
            }
        }
    }

    // Once opened, the project saves to files that open as it again and save
    // to the same bytes.
    const auto second = save_texts(back, root);
    for (const auto& [path, text] : first) fs::remove(path);
    write_all(second);
    const auto third = save_texts(open_ok(), root);
    EXPECT_EQ(third, second);
}

TEST_F(WorkspaceMerge, MediaPathsResolveAgainstTheMediaFolder) {
    write_minimal();
    types::ProjectState missing = open_ok();
    ASSERT_EQ(missing.media_items.size(), 1u);
    EXPECT_EQ(missing.media_items[0].file_path, (tavik / "footage" / "a.mov").string());
    EXPECT_TRUE(missing.media_items[0].is_offline);

    write_file(tavik / "footage" / "a.mov", "x");
    const types::ProjectState present = open_ok();
    EXPECT_EQ(present.media_items[0].file_path, (tavik / "footage" / "a.mov").string());
    EXPECT_FALSE(present.media_items[0].is_offline);
}

TEST_F(WorkspaceMerge, SidecarChoiceAndProjectName) {
    write_minimal();
    EXPECT_EQ(open_ok().project_info.name, "Imported Project");

    write_file(tavik / "project.tavik.meta", R"({"version": 2, "name": "Older"})");
    EXPECT_EQ(open_ok().project_info.name, "Older");

    write_file(tavik / "meta.json", R"({"version": 3, "name": "Current"})");
    EXPECT_EQ(open_ok().project_info.name, "Current");

    write_file(tavik / "meta.json", R"({"version": 3, "name": "   "})");
    const types::ProjectState named = open_ok();
    EXPECT_EQ(named.project_info.name, "Film");
    EXPECT_EQ(named.project_info.file_path, (root / ".tavik" / "project.tavik").string());
}

TEST_F(WorkspaceMerge, FilesTheEntryDoesNotIncludeAreNeverRead) {
    write_minimal();
    write_file(tavik / "sequences" / "seq-stray.tavik", "sequence \"Stray\" { this does not parse");
    write_file(tavik / "meta.json.bak", "not json either");
    const types::ProjectState project = open_ok();
    for (const types::Sequence& sequence : project.sequences) EXPECT_NE(sequence.name, "Stray");
    EXPECT_EQ(project.media_items.size(), 1u);
}

struct Broken {
    const char* name;
    void (*make)(const fs::path& root, const fs::path& tavik);
    BridgeError::Kind kind;
    std::string prefix;    // the error text starts with it
    const char* contains;  // and holds this further on
};

TEST_F(WorkspaceMerge, BrokenOrEscapingWorkspacesFailNamingTheFile) {
    const std::string t = tavik.string();
    const Broken cases[] = {
        {"no entry file", [](const fs::path&, const fs::path& d) { fs::remove_all(d); }, BridgeError::Kind::Io,
         "Not a Tavik workspace: " + t + "/project.tavik not found", ""},
        {"deleted sequence file",
         [](const fs::path&, const fs::path& d) {
             write_file(d / "project.tavik", "include \"sequences/seq-gone.tavik\"\n");
         },
         BridgeError::Kind::Parse, "taviklang load_file: ", "cannot read"},
        {"include above .tavik",
         [](const fs::path& r, const fs::path& d) {
             write_file(r / "outside.tavik", "asset x {\n    type: video\n    file: \"/x.mov\"\n}\n");
             write_file(d / "project.tavik", "include \"../outside.tavik\"\n");
         },
         BridgeError::Kind::Parse, "taviklang load_file: ", "outside the project folder"},
        {"include through a link out of .tavik",
         [](const fs::path& r, const fs::path& d) {
             write_file(r / "outside.tavik", "asset x {\n    type: video\n    file: \"/x.mov\"\n}\n");
             fs::create_directories(d / "sequences");
             fs::create_symlink(r / "outside.tavik", d / "sequences" / "seq-a.tavik");
             write_file(d / "project.tavik", "include \"sequences/seq-a.tavik\"\n");
         },
         BridgeError::Kind::Parse, "taviklang load_file: ", "outside the project folder"},
        {"absolute include",
         [](const fs::path&, const fs::path& d) { write_file(d / "project.tavik", "include \"/etc/hosts\"\n"); },
         BridgeError::Kind::Parse, "taviklang load_file: ", "absolute include path not allowed"},
        {"sidecar not JSON",
         [](const fs::path&, const fs::path& d) {
             write_file(d / "project.tavik", "");
             write_file(d / "meta.json", "not json");
         },
         BridgeError::Kind::Parse, "sidecar " + t + "/meta.json: ", ""},
        {"sidecar unreadable",
         [](const fs::path&, const fs::path& d) {
             write_file(d / "project.tavik", "");
             fs::create_directories(d / "meta.json");
         },
         BridgeError::Kind::Io, "read sidecar " + t + "/meta.json: ", ""},
        {"broken caption file",
         [](const fs::path&, const fs::path& d) {
             write_file(d / "project.tavik", "");
             write_file(d / "captions" / "cap-00000000-0000-4000-8000-000000000001.json", "{");
         },
         BridgeError::Kind::Parse, "caption file ", ""},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(tavik);
        c.make(root, tavik);
        auto project = workspace_to_project(root);
        ASSERT_FALSE(project);
        EXPECT_EQ(project.error().kind(), c.kind) << project.error().display();
        EXPECT_TRUE(project.error().text().starts_with(c.prefix)) << project.error().text();
        EXPECT_NE(project.error().text().find(c.contains), std::string::npos) << project.error().text();
    }
}

}  // namespace
}  // namespace tavik::bridge
