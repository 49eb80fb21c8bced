// Reading legacy `.tavik` text (with and without its sidecar) and
// `.tavikproj` documents, and the reader's refusals.

#include "persistence/convert/convert_legacy_reader.hpp"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../types/temp_tree.hpp"
#include "src/commands/project/legacy_fixtures.hpp"
#include "types/clip/item.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using types::testing::TempTree;

constexpr std::string_view kSidecarWarning = "Sidecar .tavik.meta parse failed during convert; UI fields default: ";

Result<types::ProjectState> load(const fs::path& path) { return runtime::block_on(load_legacy_project(path)); }

std::string error_text(const Result<types::ProjectState>& result) {
    return result ? std::string("<loaded>") : result.error().to_string();
}

std::size_t sidecar_warnings(const log::Capture& capture) {
    std::size_t count = 0;
    for (const log::Record& record : capture.records()) count += record.message.starts_with(kSidecarWarning);
    return count;
}

TEST(LoadLegacyProject, TextWithItsSidecarKeepsWhatOnlyTheSidecarKnows) {
    TempTree t;
    const fs::path show = copy_legacy_fixture("inline_tracks.tavik", t.root(), "Show.tavik");
    copy_legacy_fixture("inline_tracks.tavik.meta", t.root(), "Show.tavik.meta");
    const auto project = load(show);
    ASSERT_TRUE(project) << error_text(project);
    EXPECT_EQ(project->project_info.name, "Demo Show");
    EXPECT_EQ(project->project_settings.default_sequence_width, 1280u);
    ASSERT_EQ(project->sequences.size(), 1u);
    const types::Sequence& main = project->sequences[0];
    ASSERT_EQ(main.tracks.size(), 2u);
    EXPECT_EQ(main.tracks[0].clips.size(), 1u);
    EXPECT_EQ(main.tracks[1].clips.size(), 1u);
    EXPECT_EQ(project->media_items.size(), 2u);
    EXPECT_EQ(project->active_sequence_id, main.id);
}

// No sidecar is silent; a sidecar that does not parse warns once and the
// fields it would have set keep their defaults; damaged text fails before
// the sidecar is even read.
TEST(LoadLegacyProject, SidecarProblemsNeverFailTheRead) {
    TempTree t;
    const fs::path alone = copy_legacy_fixture("inline_tracks.tavik", t.root() / "alone", "Show.tavik");
    const fs::path broken = copy_legacy_fixture("inline_tracks.tavik", t.root() / "broken", "Show.tavik");
    write_bytes(t.root() / "broken" / "Show.tavik.meta", "{ \"version\": 2, \"name\": ");
    const fs::path damaged = copy_legacy_fixture("damaged.tavik", t.root() / "damaged", "Show.tavik");
    write_bytes(t.root() / "damaged" / "Show.tavik.meta", "not json");

    {
        log::Capture capture;
        const auto project = load(alone);
        ASSERT_TRUE(project) << error_text(project);
        EXPECT_EQ(project->project_info.name, "Imported Project");
        EXPECT_EQ(sidecar_warnings(capture), 0u);
    }
    {
        log::Capture capture;
        const auto project = load(broken);
        ASSERT_TRUE(project) << error_text(project);
        EXPECT_EQ(project->project_info.name, "Imported Project");
        EXPECT_EQ(sidecar_warnings(capture), 1u);
    }
    {
        log::Capture capture;
        const auto project = load(damaged);
        EXPECT_TRUE(error_text(project).starts_with("Project corrupted: Failed to parse .tavik: ")) << error_text(project);
        EXPECT_EQ(sidecar_warnings(capture), 0u);
    }
}

TEST(ParseTavikprojJson, ClipNamesFollowWhetherTheKeyWasWritten) {
    const auto project = load(legacy_fixture("minimal.tavikproj"));
    ASSERT_TRUE(project) << error_text(project);
    EXPECT_EQ(project->project_info.name, "Old Documentary");
    ASSERT_EQ(project->media_items.size(), 3u);
    EXPECT_EQ(project->media_items[0].clip_name, "a.mov");  // no key: the file name
    EXPECT_EQ(project->media_items[1].clip_name, std::nullopt);  // null: none
    EXPECT_EQ(project->media_items[2].clip_name, "Interview");
    // Optional members take their defaults.
    EXPECT_TRUE(project->media_folders.empty());
    EXPECT_EQ(project->project_settings, types::ProjectSettings{});
    EXPECT_FALSE(project->active_sequence_id);
}

TEST(ParseTavikprojJson, RequiredMembersAndRepeatedKeys) {
    const nlohmann::json whole = nlohmann::json::parse(file_bytes(legacy_fixture("minimal.tavikproj")));
    for (const std::string key : {"project_info", "media_items", "sequences"}) {
        nlohmann::json document = whole;
        document.erase(key);
        const auto project = parse_tavikproj_json(document.dump());
        ASSERT_FALSE(project) << key;
        EXPECT_EQ(project.error().code(), "ProjectCorrupted") << key;
        EXPECT_TRUE(project.error().to_string().starts_with("Project corrupted: Failed to parse legacy project: "));
        EXPECT_NE(project.error().to_string().find("`" + key + "`"), std::string::npos) << project.error().to_string();
    }
    for (const std::string text : {"", "[1, 2", "{\"project_info\": }"}) {
        const auto project = parse_tavikproj_json(text);
        ASSERT_FALSE(project) << text;
        EXPECT_TRUE(project.error().to_string().starts_with("Project corrupted: Failed to parse legacy project: "));
    }
    // The generic first pass keeps a repeated key's last value.
    const auto repeated = parse_tavikproj_json(R"({"project_info": {"name": "x", "created_at": "2023-04-01T10:00:00Z",
        "modified_at": "2023-04-01T10:00:00Z"}, "media_items": [], "sequences": 7, "sequences": []})");
    ASSERT_TRUE(repeated) << error_text(repeated);
    EXPECT_TRUE(repeated->sequences.empty());
}

// Older documents kept crops as separate video effects; reading folds them
// into the clip's transform.
TEST(ParseTavikprojJson, AbsorbedColourEffectsAreBroughtForward) {
    TempTree t;
    auto project = load(copy_legacy_fixture("inline_tracks.tavik", t.root(), "Show.tavik"));
    ASSERT_TRUE(project) << error_text(project);
    auto* clip = project->sequences.at(0).tracks.at(0).clips.at(0).get_if<types::clip::Clip>();
    ASSERT_NE(clip, nullptr);
    types::VideoEffect crop;
    crop.params = types::effect_kind::Crop{10, 20, 30, 40};
    clip->effects = {crop};
    auto text = json::to_text(*project);
    ASSERT_TRUE(text) << text.error().to_string();

    const auto read = parse_tavikproj_json(*text);
    ASSERT_TRUE(read) << error_text(read);
    const auto* migrated = read->sequences.at(0).tracks.at(0).clips.at(0).get_if<types::clip::Clip>();
    ASSERT_NE(migrated, nullptr);
    EXPECT_TRUE(migrated->effects.empty());
    using D = types::DimensionValue;
    EXPECT_EQ(migrated->spatial.crop, (types::AnimatableValue<types::CropRect>{types::Static<types::CropRect>{
                                          {D::percent(10), D::percent(20), D::percent(60), D::percent(40)}}}));
}

TEST(LoadLegacyProject, ReadAndFormatRefusals) {
    TempTree t;
    const fs::path upper = t.file("Show.TAVIK", file_bytes(legacy_fixture("inline_tracks.tavik")));
    const fs::path not_utf8 = t.file("Latin.tavik", "project { name: \"caf\xe9\" }");
    const fs::path huge = t.file("Huge.tavikproj", "");
    ASSERT_EQ(::truncate(huge.c_str(), (256LL << 20) + 1), 0);
    struct Case {
        fs::path path;
        std::string expected;
    };
    const Case cases[] = {
        {upper, "IO error: Unsupported legacy format (expected .tavik or .tavikproj)"},
        {t / "Missing.TAVIK", "IO error: read legacy " + (t / "Missing.TAVIK").string() + ": "},
        {not_utf8, "IO error: read legacy " + not_utf8.string() + ": "},
        {huge, "IO error: read legacy " + huge.string() + ": the file is larger than 256 MiB"},
    };
    for (const Case& c : cases) {
        const std::string got = error_text(load(c.path));
        EXPECT_TRUE(got.starts_with(c.expected)) << got;
    }
}

}  // namespace
}  // namespace tavik::commands::project
