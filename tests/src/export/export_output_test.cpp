// An export's files: the final name a job gets, the folder's write probe,
// the hidden partial and its commit, and the side files beside the output.
// The commit and the side files must never replace what appeared at their
// target when the job may not overwrite.

#include "export/export_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "export/export_validation.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::export_output {
namespace {

namespace fs = std::filesystem;
using export_validation::sanitize_output_path;
using export_validation::validate_output_path;
using types::export_::VideoCodec;


class ExportFiles : public ::testing::Test {
protected:
    fs::path at(const std::string& name) const { return dir_.path() / name; }
    std::string text(const std::string& name) const { return at(name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    test::ScratchDir dir_{"export-files"};
};

TEST_F(ExportFiles, SanitizedPathsTakeTheCodecsExtensionAndAFreeNumberedName) {
    test::write_text(at("clip.mp4"), "x");
    test::write_text(at("clip (1).mp4"), "x");
    test::write_text(at("render"), "x");
    fs::create_directory(at("frames"));
    fs::create_symlink(at("nowhere"), at("dangling.mp4"));
    struct Case {
        std::string requested;
        VideoCodec codec;
        bool overwrite;
        std::string expected;
    };
    const Case cases[] = {
        {"a/b/clip.mov", VideoCodec::H264, false, "a/b/clip.mp4"},
        {"a/b/clip.mov", VideoCodec::ProRes, false, "a/b/clip.mov"},
        {"a/b/clip.mxf", VideoCodec::DnxHR, false, "a/b/clip.mov"},
        {"a/b/clip.exr", VideoCodec::Exr, false, "a/b/clip"},
        {text("clip.mov"), VideoCodec::H265, false, text("clip (2).mp4")},
        {text("clip.mp4"), VideoCodec::H264, true, text("clip.mp4")},
        {text("frames.exr"), VideoCodec::Exr, true, text("frames (1)")},
        {text("render"), VideoCodec::Exr, false, text("render (1)")},
        {text("dangling.mp4"), VideoCodec::H264, false, text("dangling.mp4")},
        {"", VideoCodec::H264, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitize_output_path(c.requested, c.codec, c.overwrite), c.expected) << c.requested;
    }
}

TEST_F(ExportFiles, ValidationRefusesPathsWithoutAUsableFolderAndLeavesNoProbe) {
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {"", "Invalid output path: "},
        {"/", "Invalid output path: /"},
        {"clip.mp4", "Output directory does not exist: "},
        {at("missing") / "clip.mp4", "Output directory does not exist: " + text("missing")},
    };
    for (const Case& c : cases) {
        Result<void> checked = validate_output_path(c.path);
        ASSERT_FALSE(checked) << c.path;
        EXPECT_EQ(checked.error().code(), "InvalidExportSettings");
        EXPECT_EQ(checked.error().to_string(), "Invalid export settings: " + c.message);
    }
    EXPECT_TRUE(validate_output_path(at("clip.mp4")));
    if (::geteuid() != 0) {
        fs::create_directory(at("locked"));
        ASSERT_EQ(::chmod(at("locked").c_str(), 0500), 0);
        Result<void> locked = validate_output_path(at("locked") / "clip.mp4");
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().to_string(), "Invalid export settings: Cannot write to output directory " +
                                                  text("locked") + ": Permission denied (os error 13)");
        ::chmod(at("locked").c_str(), 0700);
        EXPECT_TRUE(fs::is_empty(at("locked")));
    }
    for (const std::string& name : names()) EXPECT_FALSE(name.starts_with(".tavik-write-probe-")) << name;
}

TEST_F(ExportFiles, PartialPathsAreHiddenSiblings) {
    const auto id = utils::Uuid::parse("6f1c2a4e-8b3d-4c5e-9f60-7a8b9c0d1e2f").value();
    EXPECT_EQ(partial_output_path("a/b/clip.mp4", id).value(),
              fs::path("a/b/.clip.tavik-6f1c2a4e-8b3d-4c5e-9f60-7a8b9c0d1e2f.partial.mp4"));
    EXPECT_EQ(partial_output_path("a/b/frames", id).value(),
              fs::path("a/b/.frames.tavik-6f1c2a4e-8b3d-4c5e-9f60-7a8b9c0d1e2f.partial"));
    auto refused = partial_output_path("", id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Invalid export settings: Invalid output path: ");
}

TEST_F(ExportFiles, CommitNeverReplacesAFileThatAppearedWhileRendering) {
    test::write_text(at(".clip.partial.mp4"), "rendered");
    test::write_text(at("clip.mp4"), "made by someone else");
    Result<void> committed = commit_partial_output(at(".clip.partial.mp4"), at("clip.mp4"), false);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().to_string(), "IO error: output appeared while rendering: " + text("clip.mp4"));
    EXPECT_EQ(test::read_text(at("clip.mp4")), "made by someone else");
    EXPECT_EQ(test::read_text(at(".clip.partial.mp4")), "rendered");

    ASSERT_TRUE(commit_partial_output(at(".clip.partial.mp4"), at("clip.mp4"), true));
    EXPECT_EQ(test::read_text(at("clip.mp4")), "rendered");
    EXPECT_FALSE(fs::exists(at(".clip.partial.mp4")));

    // Frame folders: committed whole, and an existing folder is kept.
    fs::create_directory(at(".frames.partial"));
    test::write_text(at(".frames.partial") / "frames.1001.exr", "f");
    ASSERT_TRUE(commit_partial_output(at(".frames.partial"), at("frames"), false));
    EXPECT_EQ(test::read_text(at("frames") / "frames.1001.exr"), "f");
    fs::create_directory(at(".again.partial"));
    test::write_text(at(".again.partial") / "x.exr", "g");
    EXPECT_FALSE(commit_partial_output(at(".again.partial"), at("frames"), false));
    EXPECT_FALSE(fs::exists(at("frames") / "x.exr"));
}

TEST_F(ExportFiles, RemovingPartialsTakesFilesAndWholeFolders) {
    remove_partial_output(at("never-made"));
    test::write_text(at(".p.partial.mp4"), "x");
    remove_partial_output(at(".p.partial.mp4"));
    fs::create_directories(at(".f.partial") / "deep");
    test::write_text(at(".f.partial") / "deep" / "a.exr", "x");
    remove_partial_output(at(".f.partial"));
    EXPECT_TRUE(names().empty());
}

TEST_F(ExportFiles, SideFilesAreNamedAfterTheOutputAndWrittenWhole) {
    const std::string output = text("clip.mp4");
    struct Case {
        std::string side_path;
        std::optional<std::string> suffix;
        std::string expected;
    };
    const Case cases[] = {
        {"x/y.vtt", "en", "clip.en.vtt"},
        {"x/y.vtt", std::nullopt, "clip.vtt"},
        {"x/y.vtt", "", "clip.vtt"},
        {"x/y", std::nullopt, "clip.srt"},
    };
    for (const Case& c : cases) {
        const types::export_::SideOutput side{c.side_path, "cues"};
        EXPECT_EQ(side_output_file(side, output, c.suffix), at(c.expected)) << c.side_path;
    }

    ASSERT_TRUE(write_side_outputs({{"a.srt", "first"}, {"b.vtt", "second"}}, text("sub/clip.mp4"), "en", false));
    EXPECT_EQ(test::read_text(at("sub/clip.en.srt")), "first") << "missing folders are made";
    EXPECT_EQ(test::read_text(at("sub/clip.en.vtt")), "second");
    ASSERT_TRUE(write_side_outputs({{"a.srt", "replaced"}}, text("sub/clip.mp4"), "en", true));
    EXPECT_EQ(test::read_text(at("sub/clip.en.srt")), "replaced");
}

TEST_F(ExportFiles, AnExistingSideFileSurvivesWhenTheJobMayNotOverwrite) {
    test::write_text(at("clip.en.srt"), "the user's own captions");
    Result<void> written =
        write_side_outputs({{"a.vtt", "new vtt"}, {"a.srt", "new srt"}, {"b.ass", "never"}}, text("clip.mp4"), "en", false);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), "Io");
    EXPECT_NE(written.error().to_string().find("clip.en.srt"), std::string::npos) << written.error().to_string();
    EXPECT_EQ(test::read_text(at("clip.en.srt")), "the user's own captions");
    EXPECT_EQ(test::read_text(at("clip.en.vtt")), "new vtt") << "side files before the failure stay";
    EXPECT_EQ(names(), (std::vector<std::string>{"clip.en.srt", "clip.en.vtt"})) << "no temporary is left";
}

}  // namespace
}  // namespace tavik::commands::export_output
