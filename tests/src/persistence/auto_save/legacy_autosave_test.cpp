// The auto-save copy of a legacy project: timeline text with its metadata
// sidecar, JSON when the bridge cannot convert the project, and a stale
// sidecar removed when there is no metadata; the project file is never
// touched.

#include "persistence/auto_save/legacy_autosave.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/commands/project/workspace_fixture.hpp"
#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/meta_empty.hpp"
#include "runtime/runtime.hpp"
#include "state/legacy_autosave.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::auto_save {
namespace {

namespace fs = std::filesystem;
using project::testing::read_file;
using project::testing::write_file;

bool meta_empty(const types::ProjectState& project) {
    auto meta = bridge::sidecar::extract_app_meta(project, std::nullopt);
    bridge::sidecar::attach_caption_documents_meta(meta, project);
    return bridge::sidecar::is_meta_empty(meta);
}

class LegacyAutosaveWrite : public ::testing::Test {
protected:
    void save(const types::ProjectState& project) {
        auto written = runtime::block_on(write_legacy_autosave(project_file_, project));
        ASSERT_TRUE(written) << written.error().to_string();
        runtime::block_on(write_legacy_autosave_meta(copy_, project));
    }

    test::ScratchDir dir_{"legacy-autosave-write"};
    fs::path project_file_ = dir_.path() / "My Film.tavikproj";
    fs::path copy_ = dir_.path() / "My Film.tavik.autosave";
    fs::path sidecar_ = dir_.path() / "My Film.tavik.autosave.meta";
};

TEST_F(LegacyAutosaveWrite, TheCopyIsTimelineTextWithItsMetadataBesideTheUntouchedProjectFile) {
    write_file(project_file_, "the live project");
    const types::ProjectState project = project::testing::first_version(dir_.path());
    ASSERT_FALSE(meta_empty(project));
    save(project);

    const std::string text = read_file(copy_);
    EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << "timeline text, not JSON";
    EXPECT_NE(text.find("clip_2.mov"), std::string::npos) << text;
    const auto meta = nlohmann::json::parse(read_file(sidecar_), nullptr, false);
    ASSERT_TRUE(meta.is_object());
    EXPECT_EQ(meta.value("name", ""), "Film");
    EXPECT_EQ(read_file(project_file_), "the live project");
    EXPECT_TRUE(state::has_autosave(project_file_));
    EXPECT_TRUE(state::has_autosave(dir_.path() / "My Film.tavik"));  // both extensions share it
}

TEST_F(LegacyAutosaveWrite, AProjectTheBridgeCannotConvertIsKeptAsJson) {
    types::ProjectState project = project::testing::first_version(dir_.path());
    project.media_items.clear();  // clips now name media nobody has
    save(project);
    const auto json = nlohmann::json::parse(read_file(copy_), nullptr, false);
    ASSERT_TRUE(json.is_object()) << read_file(copy_);
    EXPECT_EQ(json["project_info"]["name"], "Film");
    EXPECT_EQ(json["sequences"].size(), 3u);
}

TEST_F(LegacyAutosaveWrite, NoMetadataRemovesAStaleSidecarAndNeedsNone) {
    const types::ProjectState bare;
    ASSERT_TRUE(meta_empty(bare));
    write_file(sidecar_, R"({"name":"from an earlier copy"})");
    save(bare);
    EXPECT_TRUE(fs::exists(copy_));
    EXPECT_FALSE(fs::exists(sidecar_));
    save(bare);  // nothing to remove: still fine
    EXPECT_FALSE(fs::exists(sidecar_));
}

}  // namespace
}  // namespace tavik::commands::auto_save
