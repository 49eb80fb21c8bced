#include "commands/collab_provenance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "collab/teams/team_projects.hpp"
#include "commands/collab_folder_name.hpp"
#include "runtime/runtime.hpp"
#include "support/scratch_dir.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::commands::collab {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::project_model::ProjectId;

constexpr std::string_view kSharedId = "7d3b1f0a-2c4e-4a8b-9f61-0e5d2c7b9a13";

json access_of(json teams) { return json{{"teams", std::move(teams)}}; }

TEST(TeamProjectAccessReaders, OwningTeamIsTheFirstNonBlankOwnerOfAnOwningEntry) {
    struct Case {
        const char* what;
        json access;
        std::optional<std::string> owner;
    };
    const std::vector<Case> cases = {
        {"owned kind falls back to team_id", access_of({{{"ownership_kind", "owned"}, {"team_id", "t1"}}}), "t1"},
        {"owned project kind needs owner_team_id",
         access_of({{{"ownership_kind", "granted"}, {"project_kind", "owned"}, {"team_id", "t1"}}}), std::nullopt},
        {"project kind with an owner",
         access_of({{{"project_kind", "owned"}, {"owner_team_id", "o"}, {"team_id", "t1"}}}), "o"},
        {"blank owner skipped for a later one",
         access_of({{{"ownership_kind", "owned"}, {"owner_team_id", "   "}}, {{"ownership_kind", "owned"}, {"team_id", " t2"}}}),
         " t2"},
        {"grants only", access_of({{{"ownership_kind", "granted"}, {"team_id", "t1"}}}), std::nullopt},
        {"no teams array", json{{"teams", "x"}}, std::nullopt},
        {"not an object", json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(owned_team_id_from_access(c.access), c.owner);
    }
}

TEST(TeamProjectAccessReaders, SharedTeamComparesTheSelectedTeamByteForByte) {
    const json access = access_of({{{"ownership_kind", "owned"}, {"team_id", "t1"}},
                                   {{"ownership_kind", "granted"}, {"team_id", "  "}},
                                   {{"ownership_kind", "granted"}, {"team_id", " t1"}},
                                   {{"team_id", "t3"}}});
    EXPECT_EQ(legacy_shared_team_id(access, std::nullopt), " t1");
    EXPECT_EQ(legacy_shared_team_id(access, std::string_view("t1")), std::nullopt);
    EXPECT_EQ(legacy_shared_team_id(access, std::string_view("t3")), "t3");
    EXPECT_EQ(legacy_shared_team_id(json::object(), std::nullopt), std::nullopt);
}

TEST(TeamProjectAccessReaders, BootstrapMustBeReadyOwnedAndOfTheSelectedTeam) {
    const json ready = {{"project_id", "p"}, {"project_kind", "owned"}, {"sync_state", "ready"}, {"owner_team_id", "t1"}};
    EXPECT_EQ(owned_team_id_from_bundle(ready, "p", "t1"), "t1");
    const std::string invalid = "the server returned an invalid owned-project bootstrap";
    struct Case {
        const char* key;
        json value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"sync_state", "pending", invalid},
        {"project_id", "P", invalid},
        {"project_kind", "shared", invalid},
        {"owner_team_id", "  ", "the server returned no owning team"},
        {"owner_team_id", 7, "the server returned no owning team"},
        {"owner_team_id", "t2", "the project does not belong to the selected team"},
        {"owner_team_id", " t1", "the project does not belong to the selected team"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        json bootstrap = ready;
        bootstrap[c.key] = c.value;
        EXPECT_EQ(owned_team_id_from_bundle(bootstrap, "p", "t1"), std::unexpected(c.error));
    }
}

TEST(TeamProjectAccessReaders, NotFoundReadsAsNotShared) {
    EXPECT_EQ(project_access_error(server::ServerError::bad_status(404, "gone")), "project_not_shared: gone");
    EXPECT_EQ(project_access_error(server::ServerError::bad_status(500, "boom")), "unexpected status 500: boom");
    EXPECT_EQ(project_access_error(server::ServerError::unauthorized()), "unauthorized (check API token)");
}

TEST(TeamProjectFolderName, ReplacesTrimsAndCuts) {
    struct Case {
        std::string name;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"  ..My:Show/Ep?1  ", "My-Show-Ep-1"},
        {"....", "Shared Project"},
        {"", "Shared Project"},
        {" . . ", "Shared Project"},
        {". .hidden", "hidden"},
        {std::string(201, 'a'), std::string(200, 'a')},
        {"a\"b*c<d>e\\f|g", "a-b-c-d-e-f-g"},
        {std::string("tab\there\x7f") + "\xc2\x85" + "end", "tab-here--end"},
        {"Épisode 1 — Rushes", "Épisode 1 — Rushes"},
        // A two-byte character that would straddle byte 200 goes whole.
        {std::string(199, 'a') + "é", std::string(199, 'a')},
        {std::string(198, 'a') + " é", std::string(198, 'a')},
        // A lead byte whose followers are no continuation bytes hides nothing.
        {"\xF0/..", "\xF0-.."},
        {"\xE2/x", "\xE2-x"},
        {"a\xC2\\b", "a\xC2-b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_folder_name(c.name), c.folder);
    }
}

class LegacyShareMarker : public ::testing::Test {
protected:
    fs::path folder() const { return scratch_.path() / "film"; }
    fs::path marker() const { return folder() / ".tavik" / "legacy-canvas-share.json"; }
    std::expected<void, std::string> write(std::string project, std::string team) {
        return runtime::block_on(collab_teams::write_legacy_canvas_share_marker(folder(), std::move(project),
                                                                                std::move(team)));
    }
    void plant(const json& value) {
        fs::create_directories(marker().parent_path());
        std::ofstream(marker(), std::ios::binary) << value.dump();
    }
    std::string read_marker() const {
        std::ifstream in(marker(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool recognised() const { return is_legacy_canvas_share(folder(), *ProjectId::parse(kSharedId)); }

    test::ScratchDir scratch_{"legacy-share-marker"};
};

TEST_F(LegacyShareMarker, WrittenSortedWithTheTeamTrimmedAndReadBack) {
    fs::create_directories(folder());
    EXPECT_FALSE(recognised());
    ASSERT_TRUE(write(std::string(kSharedId), "  team-1 \t"));
    EXPECT_EQ(read_marker(), "{\n  \"kind\": \"legacy-canvas-share\",\n  \"projectId\": \"" + std::string(kSharedId) +
                                 "\",\n  \"teamId\": \"team-1\",\n  \"version\": 1\n}\n");
    EXPECT_TRUE(recognised());
    EXPECT_EQ(write(std::string(kSharedId), "   "), std::unexpected(std::string("the shared project has no team id")));
}

TEST_F(LegacyShareMarker, AnUpperCaseIdIsStoredInTheFormReadersCompare) {
    std::string upper(kSharedId);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::create_directories(folder());
    ASSERT_TRUE(write(upper, "team-1"));
    EXPECT_EQ(json::parse(read_marker())["projectId"], kSharedId);
    EXPECT_TRUE(recognised());
    // An id that is no UUID is kept as it came.
    ASSERT_TRUE(write("Room-7", "team-1"));
    EXPECT_EQ(json::parse(read_marker())["projectId"], "Room-7");
}

TEST_F(LegacyShareMarker, OnlyACompleteMarkerOfThisProjectCounts) {
    const json good = {{"version", 1}, {"kind", "legacy-canvas-share"}, {"projectId", kSharedId}, {"teamId", "t"}};
    std::string upper(kSharedId);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* key;
        json value;
    };
    const std::vector<Case> cases = {
        {"version", 2}, {"version", "1"}, {"kind", "share"}, {"projectId", upper}, {"teamId", " "}, {"teamId", 3},
    };
    plant(good);
    EXPECT_TRUE(recognised());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        json changed = good;
        changed[c.key] = c.value;
        plant(changed);
        EXPECT_FALSE(recognised());
    }
    fs::remove(marker());
    fs::create_directories(marker().parent_path());
    std::ofstream(marker(), std::ios::binary) << "{not json";
    EXPECT_FALSE(recognised());
    // A write that cannot replace the file leaves the earlier one.
    plant(good);
    fs::permissions(marker().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    const auto refused = write(std::string(kSharedId), "other");
    fs::permissions(marker().parent_path(), fs::perms::owner_all);
    if (!refused) {
        EXPECT_EQ(refused.error().rfind("write legacy share provenance: ", 0), 0u) << refused.error();
        EXPECT_EQ(json::parse(read_marker())["teamId"], "t");
    }
}

}  // namespace
}  // namespace tavik::commands::collab
