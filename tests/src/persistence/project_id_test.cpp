// The project id of .tavik/meta.json: reading its text forms, promotion of a
// workspace without a usable id, ensuring and forking. Files are checked
// with jq, the outside reader of the format.

#include "persistence/project_id.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "bridge/sidecar/server_link.hpp"
#include "persistence/dirs.hpp"
#include "runtime/runtime.hpp"
#include "state/app/project_domain.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;

constexpr std::string_view kId = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// `filter` applied by jq to the file, one raw line per result.
std::string jq(const fs::path& file, std::string_view filter) {
    auto out = test::shell_output("jq -r " + test::shell_quote(filter) + " " + test::shell_quote(file.string()));
    return out.value_or("<jq failed>");
}

// The fixture bears the suite's name; a namespace of its own keeps that name
// from hiding the model's ProjectId in the project commands' namespace.
namespace meta_project_id {

class ProjectId : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path() / "project"; }
    fs::path meta() const { return meta_path(root()); }
    void write_entry() const { test::write_text(root() / ".tavik" / "project.tavik", "project {\n}\n"); }

    test::ScratchDir dir_{"project-id"};
};

TEST_F(ProjectId, TextFormsAreReadCanonicallyAndOnlyUnusableIdsArePromoted) {
    struct Case {
        std::string_view label;
        std::string document;
        bool readable;   // read_project_id answers kId
        bool promoted;   // promotion writes a fresh id
    };
    const std::string upper = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D";
    const Case cases[] = {
        {"braces", R"({"project_id": "{a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d}", "keep": "x"})", true, false},
        {"upper case, padded", R"({"project_id": "  )" + upper + R"(  ", "keep": "x"})", true, false},
        {"urn", R"({"project_id": "urn:uuid:a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", "keep": "x"})", true, false},
        {"simple", R"({"project_id": "a1b2c3d4e5f64a7b8c9d0e1f2a3b4c5d", "keep": "x"})", true, false},
        {"blank", R"({"project_id": "   ", "keep": "x", "version": 2})", false, true},
        {"null", R"({"project_id": null, "keep": "x"})", false, true},
        {"number", R"({"project_id": 7, "keep": "x"})", false, true},
        {"missing", R"({"keep": "x"})", false, true},
        {"array", R"(["a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"])", false, false},
        {"not JSON", "{project_id", false, false},
        {"non-UUID", R"({"project_id": "abc", "keep": "x"})", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_entry();
        test::write_text(meta(), c.document);
        const auto read = runtime::block_on(read_project_id(root()));
        EXPECT_EQ(read, c.readable ? std::optional<std::string>(kId) : std::nullopt);
        const auto promoted = runtime::block_on(promote_project_id(root(), ProjectStorageMode::SplitWorkspace));
        if (c.promoted) {
            ASSERT_TRUE(promoted);
            EXPECT_NE(*promoted, kId);
            EXPECT_EQ(jq(meta(), ".project_id, .version, .keep"), *promoted + "\n3\nx\n");
            EXPECT_EQ(jq(meta(), "keys_unsorted | . == sort"), "true\n");
            EXPECT_EQ(runtime::block_on(read_project_id(root())), promoted);
        } else {
            EXPECT_EQ(promoted, read);
            EXPECT_EQ(test::read_text(meta()), c.document) << "the file is left as it was";
        }
        fs::remove_all(root());
    }
}

TEST_F(ProjectId, PromotionTouchesNothingForUnsafeLayoutsOrABusyFolder) {
    write_entry();
    const std::string document = R"({"keep": "x"})";
    test::write_text(meta(), document);
    for (ProjectStorageMode mode : {ProjectStorageMode::CorruptSplit, ProjectStorageMode::LegacySingle}) {
        EXPECT_EQ(runtime::block_on(promote_project_id(root(), mode)), std::nullopt);
    }
    {
        auto held = acquire_workspace_lifecycle_lock(root());
        ASSERT_TRUE(held);
        EXPECT_EQ(runtime::block_on(promote_project_id(root(), ProjectStorageMode::InlineWorkspace)), std::nullopt);
    }
    EXPECT_EQ(test::read_text(meta()), document);
}

TEST_F(ProjectId, EnsuringWritesAWholeDocumentOrRefuses) {
    write_entry();
    types::ProjectState project;
    project.project_info.name = "Ensured";
    auto ensure = [&](ProjectStorageMode mode) {
        return runtime::block_on(ensure_project_id_for_valid_workspace(root(), mode, project));
    };

    auto unsafe = ensure(ProjectStorageMode::CorruptSplit);
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().to_string(), "Project corrupted: existing workspace is not safe to migrate: CorruptSplit");
    EXPECT_FALSE(fs::exists(meta()));

    auto created = ensure(ProjectStorageMode::InlineWorkspace);
    ASSERT_TRUE(created);
    EXPECT_EQ(jq(meta(), ".project_id, .version, .name"), *created + "\n3\nEnsured\n");
    EXPECT_EQ(ensure(ProjectStorageMode::InlineWorkspace), created) << "a second call reads the same id";

    test::write_text(meta(), R"({"project_id": "abc"})");
    auto refused = ensure(ProjectStorageMode::SplitWorkspace);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Project repository error: workspace metadata could not establish a stable project_id: " +
                  meta().string());

    fs::remove(meta());
    fs::remove(root() / ".tavik" / "project.tavik");
    auto vanished = ensure(ProjectStorageMode::InlineWorkspace);
    ASSERT_FALSE(vanished);
    EXPECT_NE(vanished.error().to_string().find("validated workspace entry disappeared"), std::string::npos);
}

TEST_F(ProjectId, ForkGivesANewIdOnlyWhileTheExpectedOneIsThere) {
    write_entry();
    test::write_text(meta(), R"({"project_id": "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D", "keep": "x"})");

    auto other = runtime::block_on(fork_project_id(root(), "0e1f2a3b-4c5d-4a7b-8c9d-a1b2c3d4e5f6"));
    ASSERT_FALSE(other);
    const auto* mismatch = other.error().as<error_kind::ProjectIdentityMismatch>();
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->found, std::string(kId) + ", (identity changed before copy confirmation)");

    auto bad = runtime::block_on(fork_project_id(root(), "nope"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().as<error_kind::ProjectRepository>());

    auto forked = runtime::block_on(fork_project_id(root(), std::string(kId)));
    ASSERT_TRUE(forked);
    EXPECT_NE(*forked, kId);
    EXPECT_EQ(jq(meta(), ".project_id, .version, .keep"), *forked + "\n3\nx\n");
}

TEST_F(ProjectId, InitialDocumentTakesAGivenIdAndServerLink) {
    const fs::path sidecar = dir_.path() / "sidecar";
    fs::create_directories(sidecar);
    bridge::sidecar::ServerLink link;
    link.project_id = "server-1";
    auto written = runtime::block_on(
        write_meta_json_with_project_id(sidecar, "Linked", std::string("{A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D}"), link));
    ASSERT_TRUE(written);
    EXPECT_EQ(jq(sidecar / "meta.json", ".project_id, .server.project_id"), std::string(kId) + "\nserver-1\n");

    auto refused = runtime::block_on(write_meta_json_with_project_id(sidecar / "other", "X", std::string("7"), std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("server returned an invalid project_id: "), std::string::npos);
}

}  // namespace meta_project_id
}  // namespace
}  // namespace tavik::commands::project
