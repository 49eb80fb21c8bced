#include "persistence/open/new_open_seed.hpp"

#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(NewProjectName, AcceptsOnlyOnePortableFolderName) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {"Trailer", true},
        {"Summer Trailer", true},
        {"Schnitt – Fassung 2", true},
        {"com0", true},
        {"com10", true},
        {"lpt0", true},
        {"console", true},
        {"nully", true},
        {".hidden", true},
        {"a.b", true},
        {repeat("a", 200), true},
        {repeat("é", 200), true},  // 400 bytes, 200 characters
        {repeat("a", 201), false},
        {repeat("é", 201), false},
        {"", false},
        {" Trailer", false},
        {"Trailer ", false},
        {"Trailer\t", false},
        {"\u00a0Trailer", false},  // no-break space is white space too
        {".", false},
        {"..", false},
        {"Trailer.", false},
        {"a:b", false},
        {"a/b", false},
        {"a|b", false},
        {"a\\b", false},
        {"a*b", false},
        {"a?b", false},
        {"a\"b", false},
        {"a<b", false},
        {"a>b", false},
        {std::string("a\0b", 3), false},
        {"a\x1f" "b", false},
        {"a\x7f" "b", false},
        {"a\u0085b", false},
        {"a\u009fb", false},
        {"CON", false},
        {"con.txt", false},
        {"Lpt9.mov", false},
        {"nul", false},
        {"AUX.tar.gz", false},
        {"prn", false},
        {"COM1", false},
        {"\xff\xfe", false},  // not text
        {"a\xc3", false},     // cut-off sequence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.name));
        auto verdict = validate_new_project_name(c.name);
        EXPECT_EQ(verdict.has_value(), c.accepted);
        if (!verdict) {
            ASSERT_NE(verdict.error().as<error_kind::EditRejected>(), nullptr) << verdict.error().to_string();
            EXPECT_EQ(verdict.error().as<error_kind::EditRejected>()->reason,
                      "Project name must be one portable folder name");
        }
    }
}

TEST(EnsureTargetFolder, CreatesOnlyBelowAnExistingParent) {
    test::ScratchDir scratch("ensure-target");
    const fs::path root = scratch.path();

    // An existing folder, also when spelled with a trailing slash.
    fs::create_directory(root / "here");
    EXPECT_TRUE(ensure_target_folder(root / "here").has_value());
    EXPECT_TRUE(ensure_target_folder(root.string() + "/new/").has_value());
    EXPECT_TRUE(fs::is_directory(root / "new"));

    EXPECT_TRUE(ensure_target_folder(root / "fresh").has_value());
    EXPECT_TRUE(fs::is_directory(root / "fresh"));

    std::fclose(std::fopen((root / "file").c_str(), "w"));
    auto file = ensure_target_folder(root / "file");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().to_string(), "IO error: Project path exists but is not a directory: " + (root / "file").string());

    auto orphan = ensure_target_folder(root / "missing" / "project");
    ASSERT_FALSE(orphan.has_value());
    ASSERT_NE(orphan.error().as<error_kind::ParentDirectoryNotFound>(), nullptr) << orphan.error().to_string();
    EXPECT_EQ(orphan.error().as<error_kind::ParentDirectoryNotFound>()->path, (root / "missing").string());
    EXPECT_FALSE(fs::exists(root / "missing"));

    auto bare = ensure_target_folder("project");
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(bare.error().to_string(), "IO error: Project path has no parent: project");

    if (::geteuid() != 0) {
        fs::create_directory(root / "locked");
        fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        auto refused = ensure_target_folder(root / "locked" / "p");
        fs::permissions(root / "locked", fs::perms::owner_all);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), "IO error: Failed to create project folder " +
                                                   (root / "locked" / "p").string() +
                                                   ": Permission denied (os error 13)");
    }
}

TEST(SeedSequence, FollowsTheProjectSettings) {
    types::ProjectSettings defaults;
    const types::Sequence seed = make_seed_sequence(defaults);
    EXPECT_EQ(seed.name, "Sequence 1");
    EXPECT_EQ(seed.width, 1920u);
    EXPECT_EQ(seed.height, 1080u);
    EXPECT_EQ(seed.fps, 29.97);
    EXPECT_EQ(seed.sample_rate, 48000u);
    EXPECT_EQ(seed.pixel_aspect_ratio, 1.0f);
    EXPECT_EQ(seed.field_order, types::FieldOrder::Progressive);
    EXPECT_FALSE(seed.audio_time_units.has_value());
    EXPECT_TRUE(seed.markers.empty());
    EXPECT_TRUE(seed.caption_documents.empty());
    EXPECT_FALSE(seed.active_caption_document_id.has_value());
    EXPECT_EQ(seed.color, types::SequenceColorSettings{});
    EXPECT_EQ(seed.master_volume, 1.0);
    std::string names;
    std::set<std::string> ids{seed.id.to_string()};
    for (const auto& track : seed.tracks) {
        names += track.name + (track.track_type == types::TrackType::Video ? "v " : "a ");
        EXPECT_TRUE(track.clips.empty());
        ids.insert(track.id.to_string());
    }
    EXPECT_EQ(names, "V1v V2v V3v A1a A2a A3a A4a ");
    EXPECT_EQ(ids.size(), 8u) << "every id is new";
    EXPECT_NE(make_seed_sequence(defaults).id, seed.id);

    types::ProjectSettings vertical;
    vertical.default_sequence_width = 1080;
    vertical.default_sequence_height = 1920;
    vertical.default_fps = 25;
    const types::Sequence other = make_seed_sequence(vertical);
    EXPECT_EQ(other.width, 1080u);
    EXPECT_EQ(other.height, 1920u);
    EXPECT_EQ(other.fps, 25.0);
}

}  // namespace
}  // namespace tavik::commands::project
