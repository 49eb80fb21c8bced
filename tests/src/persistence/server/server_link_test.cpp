#include "persistence/server/server_link.hpp"

#include "persistence/dirs.hpp"
#include "src/commands/project/server_fixture.hpp"

namespace tavik::commands::project::testing {
namespace {

using Ownership = std::optional<CatalogProjectOwnership>;

class ServerLinkRecords : public ::testing::Test {
public:
    fs::path meta_json() const { return scratch_.path() / ".tavik" / "meta.json"; }
    fs::path sidecar() const { return scratch_.path() / ".tavik" / "project.tavik.meta"; }
    std::expected<void, LinkWriteError> write_personal(const fs::path& path, std::string id) {
        return runtime::block_on(write_server_link_to_meta(path, std::move(id), "", "https://a.example", "acct"));
    }
    test::ScratchDir scratch_{"server-link-records"};
};

TEST_F(ServerLinkRecords, SidecarSitsBesideTheEntryFile) {
    EXPECT_EQ(sidecar_path_for("/p/.tavik/project.tavik"), fs::path("/p/.tavik/project.tavik.meta"));
    EXPECT_EQ(sidecar_path_for("/p/cut.tavikproj"), fs::path("/p/cut.tavik.meta"));
    EXPECT_EQ(sidecar_path_for("/p/cut"), fs::path("/p/cut.tavik.meta"));
}

TEST_F(ServerLinkRecords, LoadersAnswerNothingForMissingOrBrokenDocuments) {
    const fs::path entry = scratch_.path() / ".tavik" / "project.tavik";
    EXPECT_FALSE(runtime::block_on(load_existing_server_link(entry)));
    write_file(sidecar(), "{");
    EXPECT_FALSE(runtime::block_on(load_existing_server_link(entry)));
    write_file(sidecar(), R"({"version":3})");
    EXPECT_FALSE(runtime::block_on(load_existing_server_link(entry)));
    write_file(meta_json(), R"({"version":3,"server":{"project_id":"s-1","last_synced_at":null}})");
    auto link = runtime::block_on(load_workspace_server_link(scratch_.path()));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->project_id, "s-1");
}

TEST_F(ServerLinkRecords, PersonalWriteKeepsTeamFieldsAndOtherKeys) {
    // A missing document starts empty and gets only the four personal keys.
    ASSERT_TRUE(write_personal(sidecar(), "s-1"));
    auto fresh = runtime::block_on(load_existing_server_link(scratch_.path() / ".tavik" / "project.tavik"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->last_synced_at, "") << "an empty text, not null";
    EXPECT_FALSE(fresh->ownership_kind);
    EXPECT_EQ(read_file(sidecar()).find("\n  \"version\": 0"), 1u) << "pretty, two spaces";
    EXPECT_NE(read_file(sidecar()).back(), '\n');

    write_file(sidecar(), R"({"version":3,"name":"Keep me","server":{"project_id":"old","last_synced_at":"t",)"
                          R"("ownership_kind":"team","team_id":"t-1","bootstrap_state":"ready"}})");
    ASSERT_TRUE(write_personal(sidecar(), "s-2"));
    auto meta = json::from_text<bridge::sidecar::AppMeta>(read_file(sidecar()));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->name, "Keep me");
    EXPECT_EQ(meta->server->project_id, "s-2");
    EXPECT_EQ(meta->server->ownership_kind, "team");
    EXPECT_EQ(meta->server->team_id, "t-1");
    EXPECT_EQ(meta->server->bootstrap_state, "ready");
    EXPECT_EQ(meta->server->account_id, "acct");
}

TEST_F(ServerLinkRecords, PersonalWriteRefusesWithoutTouchingTheDocument) {
    write_file(sidecar(), "not json");
    auto broken = write_personal(sidecar(), "s-1");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, LinkWriteError::Kind::InvalidData);
    EXPECT_TRUE(broken.error().message.starts_with("parse " + sidecar().string() + ": ")) << broken.error().message;
    EXPECT_EQ(read_file(sidecar()), "not json");

    write_file(sidecar(), "{}");
    auto held = acquire_workspace_lifecycle_lock(scratch_.path());
    ASSERT_TRUE(held);
    auto busy = write_personal(sidecar(), "s-1");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message,
              "Edit rejected: This Tavik process is updating this project. Wait for the current operation to finish, "
              "then try again.");
    EXPECT_EQ(read_file(sidecar()), "{}");
    // A legacy sidecar outside .tavik takes no lock.
    EXPECT_TRUE(write_personal(scratch_.path() / "cut.tavik.meta", "s-1"));
}

TEST_F(ServerLinkRecords, TeamWriteTrimsOnlyWhatItMayAndNeedsTheDocument) {
    auto missing = runtime::block_on(
        write_team_ownership_to_workspace(scratch_.path(), "s-1", "t-1", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("IO error: read " + meta_json().string() + ": "));
    EXPECT_FALSE(fs::exists(meta_json()));

    write_file(meta_json(), R"({"version":3})");
    ASSERT_TRUE(runtime::block_on(
        write_team_ownership_to_workspace(scratch_.path(), "s-1", " t-1 ", " https://a.example ", std::nullopt,
                                          std::nullopt)));
    auto first = runtime::block_on(load_workspace_server_link(scratch_.path()));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->team_id, " t-1 ");
    EXPECT_EQ(first->server_origin, "https://a.example");
    EXPECT_FALSE(first->last_synced_at);
    EXPECT_FALSE(first->account_id);
    EXPECT_FALSE(first->bootstrap_state);

    ASSERT_TRUE(runtime::block_on(
        write_team_ownership_to_workspace(scratch_.path(), "s-2", "t-2", "   ", "acct", "seeded")));
    auto second = runtime::block_on(load_workspace_server_link(scratch_.path()));
    EXPECT_EQ(second->server_origin, "https://a.example") << "a blank origin keeps the old one";
    EXPECT_EQ(second->account_id, "acct");
    EXPECT_EQ(second->bootstrap_state, "seeded");
}

TEST_F(ServerLinkRecords, WorkspaceOwnershipAndOrigin) {
    struct Case {
        const char* server;  // the "server" member, or null for a document without it
        std::string ownership;
        std::string origin;
    };
    const std::string invalid = "error:Project repository error: workspace has invalid durable server ownership metadata";
    const std::vector<Case> cases = {
        {nullptr, "none", "none"},
        {R"({"project_id":"s","last_synced_at":null,"server_origin":"  https://a.example "})", "none",
         "https://a.example"},
        {R"({"project_id":"s","last_synced_at":null,"server_origin":"   "})", "none", "none"},
        {R"({"project_id":"s","last_synced_at":null,"ownership_kind":"personal"})", "personal", "none"},
        {R"({"project_id":"s","last_synced_at":null,"ownership_kind":"personal","team_id":"t"})", invalid, "none"},
        {R"({"project_id":"s","last_synced_at":null,"ownership_kind":"Team","team_id":"t"})", invalid, "none"},
        {R"({"project_id":"s","last_synced_at":null,"ownership_kind":"team","team_id":"  "})", invalid, "none"},
        {R"({"project_id":"s","last_synced_at":null,"ownership_kind":"team","team_id":" t "})", "team: t ", "none"},
        {R"({"project_id":"s","last_synced_at":null,"team_id":"t"})", invalid, "none"},
        {R"({"project_id":"s","last_synced_at":null,"ownership_kind":"shared"})", invalid, "none"},
    };
    const auto show_ownership = [](const Result<Ownership>& r) -> std::string {
        if (!r) return "error:" + r.error().to_string();
        if (!*r) return "none";
        if (const auto* team = (*r)->team()) return "team:" + team->team_id;
        return (*r)->value.index() == 1 ? "personal" : "unknown";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server ? c.server : "no server member");
        write_file(meta_json(), c.server ? std::string(R"({"version":3,"server":)") + c.server + "}"
                                         : std::string(R"({"version":3})"));
        EXPECT_EQ(show_ownership(workspace_server_ownership(scratch_.path())), c.ownership);
        auto origin = workspace_server_origin(scratch_.path());
        ASSERT_TRUE(origin);
        EXPECT_EQ(origin->value_or("none"), c.origin);
    }

    fs::remove(meta_json());
    EXPECT_EQ(show_ownership(workspace_server_ownership(scratch_.path())), "none");
    write_file(meta_json(), "not json");
    EXPECT_EQ(workspace_server_origin(scratch_.path()).error().code(), "Serialization");
    EXPECT_EQ(workspace_server_ownership(scratch_.path()).error().code(), "Serialization");
}

TEST_F(ServerLinkRecords, RetagGivesOnlyAnUnsavedLinkOfThisProjectItsPath) {
    auto state = state::app::testing::make_main_state();
    const ProjectId id = ProjectId::random();
    runtime::block_on([](state::app::AppState& s, ProjectId pid) -> runtime::Task<void> {
        auto slot = co_await s.project.project_id.write();
        *slot = pid;
    }(*state, id));
    const auto cached_path = [&] {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::optional<fs::path>> {
            auto slot = co_await s.session.server_link.read();
            co_return (*slot)->entry_path;
        }(*state));
    };
    runtime::block_on(cache_link(*state, "s-1", "https://a.example", "acct", std::nullopt, id));
    runtime::block_on(retag_unsaved_server_link(*state, "/first/.tavik/project.tavik"));
    runtime::block_on(retag_unsaved_server_link(*state, "/second/.tavik/project.tavik"));
    EXPECT_EQ(cached_path(), fs::path("/first/.tavik/project.tavik"));

    runtime::block_on(cache_link(*state, "s-2", "https://a.example", "acct", std::nullopt, ProjectId::random()));
    runtime::block_on(retag_unsaved_server_link(*state, "/third/.tavik/project.tavik"));
    EXPECT_EQ(cached_path(), std::nullopt);
}

}  // namespace
}  // namespace tavik::commands::project::testing
