// Freezing the generated results a team copy carries: the size limits
// checked before and while copying, the refusals (each with nothing
// copied), one stored file per content whatever refers to it, digests that
// agree with sha256sum, the older "results" form converted, and the private
// modes of what is written.

#include "persistence/team_copy/team_copy_media.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project::team_copy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json media_output(std::string url, std::string kind = "image", std::string status = "complete") {
    return {{"id", "o-" + url}, {"kind", kind}, {"status", status}, {"url", url}};
}

json media_workspace_with(json outputs) {
    json node = {{"id", "n1"}, {"kind", "image-generator"},
                 {"data", {{"prompt", "p"}, {"attempts", {{{"id", "a1"}, {"outputs", std::move(outputs)}}}}}}};
    return {{"pages", {{{"pageId", "p1"}, {"graph", {{"nodes", {node}}, {"edges", json::array()}}}}}}};
}

std::string sha256sum_of(const fs::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::string(line).substr(0, 64) : "";
}

std::size_t entries_in(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

mode_t frozen_mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

class TeamCopyMedia : public ::testing::Test {
protected:
    test::ScratchDir scratch{"team-copy-media"};
    fs::path project = scratch.path() / "Film";
    fs::path results = project / ".tavik/ai-studio/results";
    fs::path files = scratch.path() / "intents/target-files";
    std::map<std::string, FrozenCopyFile> frozen;

    void SetUp() override { fs::create_directories(results); }

    Frozen<void> freeze(json& document, bool local_only = false) {
        return freeze_generated_outputs(document, project, files, local_only, frozen);
    }
};

TEST_F(TeamCopyMedia, TheSizeIsCheckedBeforeAnythingIsRead) {
    // Sparse: 5 GiB and one byte take no room and are never read.
    const fs::path huge = results / "huge.mp4";
    { std::FILE* f = std::fopen(huge.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxFrozenBytes + 1)), 0);
    const fs::path destination = scratch.path() / "huge.part";
    auto refused = freeze_file(huge, destination);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Generated copy requires a nonempty file within the 5 GiB limit");
    EXPECT_FALSE(fs::exists(destination));

    json doc = media_workspace_with({media_output("${PROJECT}/ai-studio/results/huge.mp4", "video")});
    auto through_outputs = freeze(doc);
    ASSERT_FALSE(through_outputs);
    EXPECT_EQ(through_outputs.error(), "Generated copy requires a nonempty file within the 5 GiB limit");
    EXPECT_EQ(entries_in(files), 0u);
}

TEST_F(TeamCopyMedia, RefusalsCopyNothing) {
    test::write_text(scratch.path() / "outside.png", "elsewhere");
    fs::create_symlink(scratch.path() / "outside.png", results / "link.png");
    test::write_text(results / "empty.png", "");
    test::write_text(results / "notes.txt", "text");
    test::write_text(results / "clip.mov", "mov");
    struct Case {
        json output;
        std::string message;
    };
    const Case cases[] = {
        {media_output("${PROJECT}/ai-studio/results/empty.png"),
         "Generated copy requires a nonempty file within the 5 GiB limit"},
        {media_output("${PROJECT}/ai-studio/results/link.png"), "Generated copy file must belong to the original Project"},
        {media_output((project / ".tavik/../../outside.png").string()),
         "Generated copy file must belong to the original Project"},
        {media_output("${PROJECT}/ai-studio/results/notes.txt"), "Unsupported generated copy file type"},
        {media_output("${PROJECT}/ai-studio/results/clip.mov", "video"), "Unsupported generated copy file type"},
        {media_output("${PROJECT}/ai-studio/results"), "Unsupported generated copy file type"},
        {media_output("${PROJECT}/ai-studio/results/gone.png"),
         "A generated result file is missing; restore it before duplicating"},
        {media_output(""), "A completed generated result is unavailable on this device; restore it before duplicating"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.dump());
        json doc = media_workspace_with({c.output});
        auto refused = freeze(doc);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.message);
        EXPECT_EQ(entries_in(files), 0u);
        EXPECT_TRUE(frozen.empty());
    }
    // The document's shape.
    json no_pages = json::object();
    EXPECT_EQ(freeze(no_pages).error(), "Workspace pages missing");
    json no_nodes = {{"pages", {{{"graph", json::object()}}}}};
    EXPECT_EQ(freeze(no_nodes).error(), "Workspace nodes missing");
    json no_outputs = media_workspace_with({});
    no_outputs["pages"][0]["graph"]["nodes"][0]["data"]["attempts"][0].erase("outputs");
    EXPECT_EQ(freeze(no_outputs).error(), "Generation outputs missing");
}

TEST_F(TeamCopyMedia, OneFilePerContentWithTheDigestsOfSha256sum) {
    test::write_text(results / "a.PNG", "the same picture");
    test::write_text(project / "media/b.jpg", "the same picture");
    test::write_text(results / "v.mp4", std::string(3 * 1024 * 1024 + 17, 'v'));
    ::umask(022);
    json first = media_workspace_with({media_output("${PROJECT}/ai-studio/results/a.PNG"),
                                 media_output("${PROJECT}/ai-studio/results/v.mp4", "video"),
                                 media_output("${PROJECT}/ai-studio/results/gone.png", "image", "failed"),
                                 media_output("${PROJECT}/ai-studio/results/gone.wav", "audio")});
    json second = media_workspace_with({media_output((project / "media/b.jpg").string(), "image", "completed")});
    ASSERT_TRUE(freeze(first));
    ASSERT_TRUE(freeze(second));

    const std::string picture = sha256sum_of(results / "a.PNG");
    const std::string video = sha256sum_of(results / "v.mp4");
    ASSERT_EQ(picture.size(), 64u);
    ASSERT_EQ(frozen.size(), 2u);
    EXPECT_EQ(entries_in(files), 2u);  // no .part left behind
    const FrozenCopyFile& p = frozen.at("copy-" + picture);
    EXPECT_EQ(p.path, (files / picture).string());
    EXPECT_EQ(p.metadata, (json{{"content_type", "image/png"},
                                {"display_name", "a.PNG"},
                                {"file_id", "copy-" + picture},
                                {"sha256", picture},
                                {"size_bytes", 16}}));
    EXPECT_EQ(sha256sum_of(files / picture), picture);
    EXPECT_EQ(frozen.at("copy-" + video).metadata["content_type"], "video/mp4");
    EXPECT_EQ(frozen.at("copy-" + video).metadata["size_bytes"], 3 * 1024 * 1024 + 17);
    EXPECT_EQ(sha256sum_of(files / video), video);

    // Both outputs point at the one stored picture; the others are untouched.
    const json ref = {{"authority", "team-remote"}, {"publishedFileId", "copy-" + picture}};
    const json& outs = first["pages"][0]["graph"]["nodes"][0]["data"]["attempts"][0]["outputs"];
    EXPECT_EQ(outs[0]["mediaRef"], ref);
    EXPECT_EQ(second["pages"][0]["graph"]["nodes"][0]["data"]["attempts"][0]["outputs"][0]["mediaRef"], ref);
    EXPECT_FALSE(outs[2].contains("mediaRef"));
    EXPECT_FALSE(outs[3].contains("mediaRef"));

    // Unpublished media: the folder and its files are the user's alone.
    EXPECT_EQ(frozen_mode_of(files), 0700u);
    EXPECT_EQ(frozen_mode_of(files / picture), 0600u);
}

TEST_F(TeamCopyMedia, WhatAKilledFreezeLeftIsReplaced) {
    const std::string bytes(2 * 1024 * 1024 + 3, 'q');
    test::write_text(results / "q.png", bytes);
    const std::string digest = sha256sum_of(results / "q.png");
    // A file of the same name from an earlier freeze, cut short since.
    fs::create_directories(files);
    fs::permissions(files, fs::perms::owner_all, fs::perm_options::replace);
    test::write_text(files / digest, bytes.substr(0, 1024 * 1024));
    test::write_text(files / "0b1c2d3e-killed-freeze.part", "left over");
    json document = media_workspace_with({media_output("${PROJECT}/ai-studio/results/q.png")});
    ASSERT_TRUE(freeze(document));
    EXPECT_EQ(test::read_text(files / digest), bytes);
    EXPECT_EQ(entries_in(files), 1u);  // the killed freeze's .part is gone too
    // One of the right size is kept as it stands.
    json again = media_workspace_with({media_output("${PROJECT}/ai-studio/results/q.png")});
    const auto before = fs::last_write_time(files / digest);
    ASSERT_TRUE(freeze(again));
    EXPECT_EQ(fs::last_write_time(files / digest), before);
    EXPECT_EQ(entries_in(files), 1u);
}

TEST_F(TeamCopyMedia, TheOlderResultsFormAndFilesTheServerHolds) {
    test::write_text(results / "old.webp", "old result");
    json doc = media_workspace_with({});
    json& data = doc["pages"][0]["graph"]["nodes"][0]["data"];
    data = {{"prompt", "p"},
            {"results", {media_output("${PROJECT}/ai-studio/results/old.webp")}},
            {"exposedResultId", "r1"},
            {"activeOutputId", "stale"}};
    ASSERT_TRUE(freeze(doc));
    ASSERT_EQ(data["attempts"].size(), 1u);
    const json& attempt = data["attempts"][0];
    EXPECT_EQ(attempt["id"], "copy-legacy-attempt");
    EXPECT_EQ(attempt["createdAt"], 0);
    EXPECT_EQ(attempt["request"], (json{{"prompt", "p"}}));
    EXPECT_EQ(attempt["outputs"][0]["mediaRef"]["authority"], "team-remote");
    EXPECT_EQ(data["activeAttemptId"], "copy-legacy-attempt");
    EXPECT_EQ(data["activeOutputId"], "r1");
    EXPECT_TRUE(data.contains("results"));
    EXPECT_EQ(frozen.begin()->second.metadata["content_type"], "image/webp");

    // Already on the server: left alone unless the copy is local only.
    json remote = media_workspace_with({media_output("${PROJECT}/ai-studio/results/missing.png")});
    remote["pages"][0]["graph"]["nodes"][0]["data"]["attempts"][0]["outputs"][0]["mediaRef"] = {
        {"authority", "team-remote"}, {"publishedFileId", "f"}};
    EXPECT_TRUE(freeze(remote, false));
    auto local = freeze(remote, true);
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error(), "A generated result file is missing; restore it before duplicating");
}

}  // namespace
}  // namespace tavik::commands::project::team_copy
