// Sync mode, the counts of queued work, and sync heads that never move
// backward.

#include "state/local_project_repository/project_sync.hpp"

#include <limits>

#include "src/state/local_project_repository/project_sync_fixture.hpp"

namespace tavik::state::local_project_repository::test_sync {
namespace {

class ProjectSyncCounts : public SyncFixture {};

TEST_F(ProjectSyncCounts, UnsyncedProjects) {
    const auto personal = project(uuid_text('a'), CatalogProjectOwnership::personal());
    const auto team = project(uuid_text('b'), CatalogProjectOwnership::team("t1"));
    auto state = sync_->project_sync_state(personal).value();
    EXPECT_EQ(state, (ProjectSyncState{personal, ProjectSyncMode::local_only(),
                                                                 std::nullopt, 0, 0, std::nullopt}));
    EXPECT_EQ(outcome(sync_->project_sync_state(team)), "team projects require Project Sync");
    EXPECT_EQ(outcome(sync_->project_sync_state(ProjectId::parse(uuid_text('c')).value())),
              "invalid document operation: project " + uuid_text('c') + " is not registered");
    // A team project switched to local only behind the repository's back.
    exec("INSERT INTO project_sync_state(project_id, mode, account_id, server_origin, updated_at) "
         "VALUES (?1, 'local-only', NULL, '', 'x')",
         team.to_string());
    EXPECT_EQ(outcome(sync_->project_sync_state(team)), "team projects require Project Sync");
}

TEST_F(ProjectSyncCounts, CountsQueuedWork) {
    const auto p = project(uuid_text('a'), CatalogProjectOwnership::personal());
    synced(p, "acct", "  https://sync.example  ");
    const auto settings = document(p, DocumentKind::ProjectSettings, "", 3);
    const auto workspace = document(p, DocumentKind::CanvasWorkspace, "ws1", 2);
    const auto timeline = document(p, DocumentKind::Timeline, "", 4);
    head(p, settings, 5, 2);  // local head 3 is past it, nothing queued: counts
    head(p, workspace, 1, 2);
    intent({.intent_id = uuid_text('1'), .project = p, .document = workspace, .local_revision = 2});
    // Timeline work never counts, and neither does a timeline without a head.
    intent({.intent_id = uuid_text('2'), .project = p, .document = timeline, .local_revision = 4,
            .status = "failed", .last_error = "timeline-error", .updated_at = "2025-01-01T00:00:00+00:00"});
    deletion({.deletion_id = uuid_text('d'), .project = p, .status = "failed", .last_error = "gone"});
    auto state = sync_->project_sync_state(p).value();
    EXPECT_EQ(state.mode, ProjectSyncMode::synced("acct"));
    EXPECT_EQ(state.server_origin, "https://sync.example");
    EXPECT_EQ(state.pending_count, 2u);
    EXPECT_EQ(state.failed_count, 1u);
    EXPECT_EQ(state.last_error, "gone");

    // Without any settings document, one more is pending.
    exec("DELETE FROM documents WHERE id = ?1", settings.to_string());
    EXPECT_EQ(sync_->project_sync_state(p).value().pending_count, 2u);  // -1 unqueued, +1 no settings

    // The newest error by update time; equal times: the greater id.
    deletion({.deletion_id = uuid_text('e'), .project = p, .key = "k2", .status = "failed", .last_error = "older",
              .updated_at = "2024-06-01T00:00:00+00:00"});
    deletion({.deletion_id = uuid_text('f'), .project = p, .key = "k3", .status = "failed", .last_error = "newer",
              .updated_at = "2024-06-01T00:00:00+00:00"});
    EXPECT_EQ(sync_->project_sync_state(p).value().last_error, "newer");
}

TEST_F(ProjectSyncCounts, TeamProjectsCountOnlyQueuedSettingsEdits) {
    const auto p = project(uuid_text('a'), CatalogProjectOwnership::team("t1"));
    synced(p);
    const auto settings = document(p, DocumentKind::ProjectSettings, "", 3);
    const auto workspace = document(p, DocumentKind::CanvasWorkspace, "ws", 1);
    const auto team_edit = R"({"operations":[{"payload":{"kind":"team-project-settings.rename"}}]})";
    intent({.intent_id = uuid_text('1'), .project = p, .document = settings, .local_revision = 1,
            .payload = team_edit});
    intent({.intent_id = uuid_text('2'), .project = p, .document = settings, .local_revision = 2,
            .payload = R"({"operations":[{"payload":{"kind":"project-settings.rename"}}]})"});
    intent({.intent_id = uuid_text('3'), .project = p, .document = workspace, .local_revision = 1,
            .payload = team_edit});
    deletion({.deletion_id = uuid_text('d'), .project = p});
    auto state = sync_->project_sync_state(p).value();
    EXPECT_EQ(state.pending_count, 1u);
    EXPECT_EQ(state.failed_count, 0u);
}

TEST_F(ProjectSyncCounts, StoredRowsOutsideTheRules) {
    const auto p = project(uuid_text('a'), CatalogProjectOwnership::personal());
    const auto document_id = document(p, DocumentKind::ProjectSettings, "", 0);
    head(p, document_id, 0, 0);
    // Rows migrated from older versions can hold what the table now refuses.
    const auto write = [&](const std::string& values) {
        return sql("PRAGMA ignore_check_constraints = 1; DELETE FROM project_sync_state; "
                   "INSERT INTO project_sync_state VALUES ('" +
                   p.to_string() + "', " + values + ", 'x');");
    };
    ASSERT_EQ(write("'synced', 'acct', '   '"), "");
    auto state = sync_->project_sync_state(p).value();
    EXPECT_EQ(state.mode, ProjectSyncMode::synced("acct"));
    EXPECT_EQ(state.server_origin, std::nullopt);
    EXPECT_EQ(state.last_error, "server-rebind-required");
    // A queued error wins over the rebind notice.
    deletion({.deletion_id = uuid_text('d'), .project = p, .status = "failed", .last_error = "refused"});
    EXPECT_EQ(sync_->project_sync_state(p).value().last_error, "refused");

    for (const auto* values : {"'synced', NULL, 'https://s'", "'synced', 'acct', NULL", "'local-only', 'acct', ''"}) {
        ASSERT_EQ(write(values), "");
        EXPECT_EQ(outcome(sync_->project_sync_state(p)),
                  "project repository integrity check failed: project has invalid sync configuration")
            << values;
    }
}

class ProjectSyncModes : public SyncFixture {};

TEST_F(ProjectSyncModes, Switching) {
    const auto p = project(uuid_text('a'), CatalogProjectOwnership::personal());
    const auto team = project(uuid_text('b'), CatalogProjectOwnership::team("t1"));
    const auto set = [&](const ProjectId& id, ProjectSyncMode mode, std::optional<std::string_view> origin) {
        return outcome(sync_->set_project_sync_mode(id, std::move(mode), origin));
    };
    EXPECT_EQ(set(p, ProjectSyncMode::synced(" acct "), " https://s "), "ok");
    EXPECT_EQ(sql("SELECT mode, account_id, server_origin FROM project_sync_state;"), "synced|acct|https://s\n");
    deletion({.deletion_id = uuid_text('d'), .project = p});
    const auto before = dump();

    struct Case {
        const char* name;
        ProjectId project;
        ProjectSyncMode mode;
        std::optional<std::string_view> origin;
        std::string expected;
    };
    const Case refused[] = {
        {"off while queued", p, ProjectSyncMode::local_only(), std::nullopt,
         "invalid document operation: Project Sync cannot be disabled while changes are waiting to sync"},
        {"other account while queued", p, ProjectSyncMode::synced("other"), "https://s",
         "Project Sync account mismatch: configured acct, requested other"},
        {"blank account", p, ProjectSyncMode::synced(" \t"), "https://s",
         "Project Sync account mismatch: configured acct, requested "},
        {"team local only", team, ProjectSyncMode::local_only(), std::nullopt, "team projects require Project Sync"},
        {"team blank account", team, ProjectSyncMode::synced("\u3000"), "https://s",
         "Project Sync requires a non-empty account id"},
        {"no origin", team, ProjectSyncMode::synced("acct"), std::nullopt,
         "invalid document operation: Project Sync requires a server origin"},
        {"blank origin", team, ProjectSyncMode::synced("acct"), "  ",
         "invalid document operation: Project Sync requires a server origin"},
        {"unregistered", ProjectId::parse(uuid_text('c')).value(), ProjectSyncMode::local_only(), std::nullopt,
         "invalid document operation: project " + uuid_text('c') + " is not registered"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(set(c.project, c.mode, c.origin), c.expected) << c.name;
        EXPECT_EQ(dump(), before) << c.name;
    }

    // The same account (trimmed) is allowed while work is queued.
    EXPECT_EQ(set(p, ProjectSyncMode::synced("acct  "), "https://t"), "ok");
    // A team project may change accounts with work queued.
    const auto settings = document(team, DocumentKind::ProjectSettings, "", 1);
    EXPECT_EQ(set(team, ProjectSyncMode::synced("acct"), "https://s"), "ok");
    intent({.intent_id = uuid_text('1'), .project = team, .document = settings});
    EXPECT_EQ(set(team, ProjectSyncMode::synced("other"), "https://s"), "ok");
    // Once nothing is queued, sync can be switched off; heads stay.
    head(p, document(p, DocumentKind::ProjectSettings, "", 0), 1, 0);
    exec("DELETE FROM project_sync_deletions");
    EXPECT_EQ(set(p, ProjectSyncMode::local_only(), std::nullopt), "ok");
    EXPECT_EQ(sql("SELECT mode, quote(account_id), quote(server_origin) FROM project_sync_state WHERE project_id = '" +
                  p.to_string() + "'; SELECT COUNT(*) FROM project_sync_heads;"),
              "local-only|NULL|''\n1\n");
    EXPECT_EQ(sync_->project_sync_state(p).value().mode, ProjectSyncMode::local_only());

    // Ownership columns that do not fit together.
    ASSERT_EQ(sql("PRAGMA ignore_check_constraints = 1; DROP TRIGGER projects_valid_ownership_update; "
                  "UPDATE projects SET owner_team_id = 't9' WHERE id = '" + p.to_string() + "';"),
              "");
    EXPECT_EQ(set(p, ProjectSyncMode::synced("acct"), "https://s"),
              "project repository integrity check failed: project has invalid ownership while configuring sync");
}

class ProjectSyncHeads : public SyncFixture {};

// Against a stored head at remote 5, local 3: a head is replaced only when
// neither number goes down, whichever operation writes it.
TEST_F(ProjectSyncHeads, NeverMoveBackward) {
    const auto p = project(uuid_text('a'), CatalogProjectOwnership::personal());
    struct Case {
        std::uint64_t remote;
        std::uint64_t local;
        bool moves;
    };
    const Case cases[] = {
        {5, 3, true}, {6, 3, true}, {5, 4, true}, {9, 9, true}, {4, 3, false}, {5, 2, false}, {4, 9, false},
        {9, 2, false}, {0, 0, false},
    };
    char key = 'a';
    for (const auto& c : cases) {
        for (const bool activation : {true, false}) {
            const auto doc = document(p, DocumentKind::CanvasWorkspace, std::string("ws-") + key++, 0);
            head(p, doc, 5, 3);
            exec("DELETE FROM project_sync_state");
            const auto before = dump();
            RepositoryResult<> r;
            if (activation) {
                r = sync_->activate_project_sync_head({p, doc, " acct ", " https://s ", "h1",
                                                       RevisionNumber{c.remote}, RevisionNumber{c.local}});
            } else {
                r = sync_->set_project_sync_remote_head(p, doc, RevisionNumber{c.remote}, RevisionNumber{c.local},
                                                        "h1", " https://s ");
            }
            const auto trace = ::testing::Message() << c.remote << "," << c.local << (activation ? " activate" : " set");
            if (c.moves) {
                ASSERT_TRUE(r) << r.error().to_string() << trace;
                // Activation trims the origin and marks the project synced;
                // the plain head write stores it as given and touches
                // nothing else.
                EXPECT_EQ(sync_->project_sync_head(p, doc).value(),
                          (ProjectSyncHead{RevisionNumber{c.remote}, RevisionNumber{c.local}, "h1",
                                           activation ? "https://s" : " https://s "}))
                    << trace;
                EXPECT_EQ(sql("SELECT mode, account_id, server_origin FROM project_sync_state;"),
                          activation ? "synced|acct|https://s\n" : "")
                    << trace;
            } else {
                EXPECT_EQ(outcome(r), activation
                                          ? "invalid document operation: Project Sync activation cannot move the head backward"
                                          : "invalid document operation: Project Sync head cannot move backward")
                    << trace;
                EXPECT_EQ(dump(), before) << trace;
            }
        }
    }
}

TEST_F(ProjectSyncHeads, ActivationAndRefusals) {
    const auto p = project(uuid_text('a'), CatalogProjectOwnership::team("t1"));
    const auto other = project(uuid_text('b'), CatalogProjectOwnership::personal());
    const auto doc = document(p, DocumentKind::ProjectSettings, "", 2);
    const auto foreign = document(other, DocumentKind::ProjectSettings, "", 0);
    // Activation renews the time of an unchanged head and drops intents no
    // server can take.
    ASSERT_EQ(sql("PRAGMA ignore_check_constraints = 1; INSERT INTO project_sync_outbox VALUES ('" + uuid_text('1') +
                  "', '" + p.to_string() + "', '" + doc.to_string() + "', '" + revision(doc, 1) +
                  "', 1, 'acct', '  ', '{}', 'failed', 0, 'server-rebind-required', 'x', 'x');"),
              "");
    head(p, doc, 4, 2);
    ASSERT_TRUE(sync_->activate_project_sync_head({p, doc, "acct", "https://s", "h2", RevisionNumber{4},
                                                   RevisionNumber{2}}));
    EXPECT_EQ(sql("SELECT content_hash, acknowledged_at > '2024-01-01T00:00:00+00:00' FROM project_sync_heads; "
                  "SELECT COUNT(*) FROM project_sync_outbox;"),
              "h2|1\n0\n");
    EXPECT_EQ(sync_->project_sync_state(p).value().mode, ProjectSyncMode::synced("acct"));

    const auto before = dump();
    const auto max = RevisionNumber{std::numeric_limits<std::uint64_t>::max()};
    const std::pair<RepositoryResult<>, std::string> refused[] = {
        {sync_->activate_project_sync_head({p, doc, " ", "https://s", "h", RevisionNumber{9}, RevisionNumber{9}}),
         "Project Sync requires a non-empty account id"},
        {sync_->activate_project_sync_head({p, doc, "acct", "\t", "h", RevisionNumber{9}, RevisionNumber{9}}),
         "invalid document operation: Project Sync activation requires a server origin"},
        {sync_->activate_project_sync_head({p, foreign, "acct", "https://s", "h", RevisionNumber{9},
                                            RevisionNumber{9}}),
         "invalid document operation: document " + foreign.to_string() + " is not in project " + p.to_string()},
        {sync_->set_project_sync_remote_head(p, foreign, RevisionNumber{9}, RevisionNumber{9}, "h", "https://s"),
         "invalid document operation: document " + foreign.to_string() + " is not in project " + p.to_string()},
        {sync_->set_project_sync_remote_head(p, doc, RevisionNumber{9}, RevisionNumber{9}, "h", " "),
         "invalid document operation: Project Sync head requires a server origin"},
        // Past the signed column: refused, never stored as a negative number.
        {sync_->activate_project_sync_head({p, doc, "acct", "https://s", "h", max, RevisionNumber{9}}),
         "invalid document operation: Project Sync revision number is out of range: 18446744073709551615"},
        {sync_->set_project_sync_remote_head(p, doc, RevisionNumber{9}, max, "h", "https://s"),
         "invalid document operation: Project Sync revision number is out of range: 18446744073709551615"},
    };
    for (const auto& [r, expected] : refused) EXPECT_EQ(outcome(r), expected);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(sync_->project_sync_head(other, foreign).value(), std::nullopt);
    // A stored negative number reads as 0.
    exec("UPDATE project_sync_heads SET remote_revision_number = -4");
    EXPECT_EQ(sync_->project_sync_head(p, doc).value()->remote_revision_number, RevisionNumber{0});
}

TEST_F(ProjectSyncHeads, LastUserEdit) {
    const auto p = project(uuid_text('a'), CatalogProjectOwnership::personal());
    const auto doc = document(p, DocumentKind::Timeline, "", 2);
    const auto op = [&](char id, int revision_number, const char* actor, const char* at) {
        exec("INSERT INTO operations(id, document_id, revision_id, operation_index, base_revision_number, actor_id, "
             "actor_kind, device_id, payload_json, client_created_at, committed_at) "
             "VALUES (?1, ?2, ?3, ?4, 0, 'a', ?5, 'd', '{}', ?6, ?6)",
             uuid_text(id), doc.to_string(), revision(doc, revision_number), static_cast<int>(id), actor, at);
    };
    op('1', 1, "system", "2024-03-01T00:00:00+00:00");
    EXPECT_EQ(sync_->last_user_edit_at(doc).value(), std::nullopt);
    op('2', 1, "user", "2024-02-01T00:00:00+00:00");
    op('3', 2, "user", "2024-02-02T00:00:00.5+00:00");
    op('4', 2, "agent", "2024-04-01T00:00:00+00:00");
    EXPECT_EQ(sync_->last_user_edit_at(doc).value(), "2024-02-02T00:00:00.5+00:00");
}

}  // namespace
}  // namespace tavik::state::local_project_repository::test_sync
