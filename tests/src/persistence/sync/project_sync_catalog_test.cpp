// The portable project-settings state (what leaves the device, its hash, how
// a received state is taken in) and the catalogue transaction that records a
// timeline state: when it commits, what the revision carries, and what it
// leaves alone.

#include "persistence/sync/project_sync_catalog.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../state/local_project_repository/scratch_repository.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "support/shell_command.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync_catalog {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

const ProjectId kId = *ProjectId::parse("5e5e5e5e-0000-4000-8000-000000000001");

types::ProjectState project_named(const std::string& name) {
    types::ProjectState p;
    p.project_info.name = name;
    return p;
}

TEST(PortableProjectSettings, DeviceLocalSettingsStayOut) {
    types::ProjectState a = project_named("Film");
    a.project_settings.default_fps = 30;
    types::ProjectState b = a;
    b.project_settings.scratch_disk_path = "/scratch";
    b.project_settings.proxy_profile = types::ProxyProfile::Quality;
    b.project_settings.color.ocio_config_path = "/etc/ocio/config.ocio";

    const auto sa = portable_project_settings_state(a, kId);
    const auto sb = portable_project_settings_state(b, kId);
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(settings_content_hash(sa).value(), settings_content_hash(sb).value());
    EXPECT_EQ(sa["version"], 1);
    EXPECT_TRUE(sa["version"].is_number_unsigned());
    EXPECT_EQ(sa["projectId"], kId.to_string());
    EXPECT_EQ(sa["name"], "Film");
    std::vector<std::string> keys;
    for (const auto& [k, v] : sa["settings"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"color", "default_fps", "default_sequence_height",
                                              "default_sequence_width"}));
    EXPECT_FALSE(sa["settings"]["color"].contains("ocio_config_path"));
    EXPECT_EQ(json::to_canonical_json(sa["settings"]["default_fps"]).value(), "30.0");

    types::ProjectState renamed = a;
    renamed.project_info.name = "Film 2";
    EXPECT_NE(settings_content_hash(portable_project_settings_state(renamed, kId)).value(),
              settings_content_hash(sa).value());
}

TEST(PortableProjectSettings, ApplyChecksThenTakesNameAndPortableSettings) {
    types::ProjectState local = project_named("Film");
    local.project_settings.scratch_disk_path = "/scratch";
    local.project_settings.proxy_profile = types::ProxyProfile::Quality;
    local.project_settings.color.ocio_config_path = "/local.ocio";
    const nlohmann::json good = [&] {
        types::ProjectState remote = project_named("  Remote name ");
        remote.project_settings.default_sequence_width = 3840;
        remote.project_settings.default_fps = 25;
        return portable_project_settings_state(remote, kId);
    }();

    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        std::string error;
    };
    const std::string other = "Project repository error: Synced Project settings belong to another Project";
    const std::vector<Case> cases{
        {"version 2", [](auto& s) { s["version"] = 2; }, other},
        {"version 1.0", [](auto& s) { s["version"] = 1.0; }, other},
        {"version text", [](auto& s) { s["version"] = "1"; }, other},
        {"no version", [](auto& s) { s.erase("version"); }, other},
        {"other project", [](auto& s) { s["projectId"] = "5e5e5e5e-0000-4000-8000-000000000002"; }, other},
        {"upper-case id", [](auto& s) { s["projectId"] = "5E5E5E5E-0000-4000-8000-000000000001"; }, other},
        {"blank name", [](auto& s) { s["name"] = " \t"; },
         "Project repository error: Synced Project settings have no name"},
        {"no name", [](auto& s) { s.erase("name"); },
         "Project repository error: Synced Project settings have no name"},
        {"no settings", [](auto& s) { s.erase("settings"); },
         "Project repository error: Synced Project settings are missing"},
        {"settings list", [](auto& s) { s["settings"] = nlohmann::json::array(); },
         "Project repository error: Synced Project settings are invalid"},
        {"settings without fps", [](auto& s) { s["settings"].erase("default_fps"); }, "Serialization"},
        {"not an object", [](auto& s) { s = 3; }, other},
    };
    for (const Case& c : cases) {
        nlohmann::json state = good;
        c.change(state);
        types::ProjectState p = local;
        auto r = apply_portable_project_settings_state(p, kId, state);
        ASSERT_FALSE(r) << c.name;
        if (c.error == "Serialization") {
            EXPECT_EQ(r.error().code(), "Serialization") << c.name;
        } else {
            EXPECT_EQ(r.error().to_string(), c.error) << c.name;
        }
        EXPECT_EQ(p.project_info, local.project_info) << c.name;
        EXPECT_EQ(p.project_settings, local.project_settings) << c.name;
    }

    nlohmann::json with_local_members = good;
    with_local_members["settings"]["scratch_disk_path"] = "/remote-scratch";
    with_local_members["settings"]["proxy_profile"] = "performance";
    with_local_members["settings"]["color"]["ocio_config_path"] = "/remote.ocio";
    types::ProjectState p = local;
    auto changed = apply_portable_project_settings_state(p, kId, with_local_members);
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(p.project_info.name, "Remote name");
    EXPECT_EQ(p.project_settings.default_sequence_width, 3840u);
    EXPECT_EQ(p.project_settings.default_fps, 25.0);
    EXPECT_EQ(p.project_settings.scratch_disk_path, "/scratch");
    EXPECT_EQ(p.project_settings.proxy_profile, types::ProxyProfile::Quality);
    EXPECT_EQ(p.project_settings.color.ocio_config_path, "/local.ocio");
    EXPECT_FALSE(apply_portable_project_settings_state(p, kId, good).value());
}

TEST(PortableProjectSettings, CommitIdsDependOnTheChangeOnly) {
    types::project_model::DocumentSnapshot doc;
    doc.document_id = *types::project_model::DocumentId::parse("d1000000-0000-4000-8000-000000000001");
    doc.revision = {3};
    doc.schema_version = 1;
    doc.state = {{"a", 1}};
    doc.content_hash = "old";
    const auto a = prepare_project_settings_commit(doc, {{"a", 2}}, "new", "project-sync.flush");
    const auto b = prepare_project_settings_commit(doc, {{"a", 2}}, "new", "project-sync.flush");
    const auto c = prepare_project_settings_commit(doc, {{"a", 2}}, "new", "project-sync.enabled");
    EXPECT_EQ(a.request.commit_id, b.request.commit_id);
    EXPECT_EQ(a.request.operations[0].operation_id, b.request.operations[0].operation_id);
    EXPECT_NE(a.request.commit_id, c.request.commit_id);
    EXPECT_EQ(a.request.commit_id.uuid().version(), 5);
    EXPECT_EQ(a.body["commit_id"], a.request.commit_id.to_string());
    EXPECT_EQ(a.body["expected_revision"], 3);
    EXPECT_EQ(a.body["operations"][0]["payload"]["kind"], "project-sync.flush");
    EXPECT_EQ(a.body["seed"]["initial_state"], doc.state);
    EXPECT_EQ(a.body["seed"]["content_hash"], "old");
    EXPECT_EQ(a.request.operations[0].actor.id, "local-user");
    EXPECT_EQ(a.request.operations[0].actor.device_id, "local-device");
}

// Another device computes the same hash and ids: b3sum over Python's
// canonical JSON, Python's uuid5 in the OID namespace.
TEST(PortableProjectSettings, HashAndIdsMatchWhatPythonComputes) {
    types::ProjectState p = project_named("Fïlm ✂ \"cut\"");
    p.project_settings.default_fps = 29.97;
    p.project_settings.default_sequence_width = 3840;
    const nlohmann::json state = portable_project_settings_state(p, kId);
    const auto hash = settings_content_hash(state);
    ASSERT_TRUE(hash);
    const std::string python_json = "import json,sys; sys.stdout.write(json.dumps(json.loads(sys.argv[1]), "
                                    "sort_keys=True, separators=(',',':'), ensure_ascii=False))";
    const auto oracle = test::shell_output("python3 -c " + test::shell_quote(python_json) + " " +
                                           test::shell_quote(state.dump()) + " | b3sum --no-names");
    ASSERT_TRUE(oracle);
    EXPECT_EQ(*hash + "\n", *oracle);

    types::project_model::DocumentSnapshot doc;
    doc.document_id = *types::project_model::DocumentId::parse("d1000000-0000-4000-8000-000000000001");
    doc.revision = {12};
    doc.schema_version = 1;
    const auto prepared = prepare_project_settings_commit(doc, state, *hash, "project-sync.enabled");
    const std::string python_ids =
        "import uuid,sys; c=uuid.uuid5(uuid.NAMESPACE_OID, 'project-settings:v1:' + sys.argv[1]); "
        "print(c); print(uuid.uuid5(c, 'project-settings.operation'))";
    const auto ids = test::shell_output(
        "python3 -c " + test::shell_quote(python_ids) + " " +
        test::shell_quote("d1000000-0000-4000-8000-000000000001:12:" + *hash + ":project-sync.enabled"));
    ASSERT_TRUE(ids);
    EXPECT_EQ(prepared.request.commit_id.to_string() + "\n" +
                  prepared.request.operations[0].operation_id.to_string() + "\n",
              *ids);
}

TEST(PortableProjectSettings, SaveTimesAndCommitIdentities) {
    using namespace std::chrono;
    const json::UtcDateTime whole = sys_days{2026y / 12 / 31} + 23h + 59min + 58s;
    const std::pair<json::UtcDateTime, std::string> times[] = {
        {whole, "2026-12-31T23:59:58+00:00"},
        {whole + 5ms, "2026-12-31T23:59:58.005+00:00"},
        {whole + 1500us, "2026-12-31T23:59:58.001500+00:00"},
        {whole + 7ns, "2026-12-31T23:59:58.000000007+00:00"},
    };
    for (const auto& [at, text] : times) EXPECT_EQ(saved_at_text(at), text);

    types::project_model::DocumentSnapshot doc;
    doc.document_id = *types::project_model::DocumentId::parse("d1000000-0000-4000-8000-000000000001");
    auto prepared = prepare_project_settings_commit(doc, {{"a", 2}}, "new", "project-sync.flush");
    stamp_saved_at(prepared, whole);
    EXPECT_EQ(prepared.request.operations[0].payload,
              (nlohmann::json{{"kind", "project-sync.flush"}, {"saved_at", "2026-12-31T23:59:58+00:00"}}));
    EXPECT_EQ(prepared.body["operations"][0]["payload"], prepared.request.operations[0].payload);
    EXPECT_EQ(prepared_intent_id(prepared.body).value(), prepared.request.commit_id.uuid());

    const std::pair<nlohmann::json, std::string> refused[] = {
        {nlohmann::json::object(), "Project settings commit has no stable identity"},
        {{{"commit_id", 7}}, "Project settings commit has no stable identity"},
        {{{"commit_id", nullptr}}, "Project settings commit has no stable identity"},
        {{{"commit_id", "not-a-uuid"}},
         "Project settings commit identity is invalid: invalid UUID text `not-a-uuid`"},
    };
    for (const auto& [body, text] : refused) {
        const auto id = prepared_intent_id(body);
        ASSERT_FALSE(id) << body.dump();
        EXPECT_EQ(id.error().to_string(), "Project repository error: " + text);
    }
}

// A registered project (adopted with its Timeline document) in a scratch
// catalogue.
class TimelineTransaction : public ::testing::Test {
protected:
    repo::test::ScratchRepository scratch{"sync-catalog"};
    state::LocalProjectCatalog catalog = state::LocalProjectCatalog::unavailable("unset");
    types::ProjectState project = project_named("Film");
    std::string timeline;  // the Timeline document id

    void SetUp() override {
        ASSERT_EQ(scratch.open_error(), "");
        const fs::path root = scratch.root() / "film";
        fs::create_directories(root);
        project.sequences.push_back(make_seed_sequence(project.project_settings));
        auto adoption = runtime::block_on(build_workspace_adoption_with_canvas(std::nullopt, kId.uuid(), root, project));
        ASSERT_TRUE(adoption) << adoption.error().to_string();
        adoption->ownership = repo::CatalogProjectOwnership::personal();
        ASSERT_TRUE(scratch.repo().adopt_workspace(*adoption));
        // A second handle on the same database, as the application holds it.
        catalog = state::LocalProjectCatalog::initialize(scratch.root() / "data");
        ASSERT_TRUE(catalog.available());
        timeline = scratch.sql("SELECT id FROM documents WHERE kind = 'timeline'");
        timeline.pop_back();
    }

    Result<void> persist(const types::ProjectState& p, const std::string& reason,
                         nlohmann::json edits = nlohmann::json::array(), const ProjectId& id = kId) {
        auto plan = timeline_persistence(p);
        EXPECT_TRUE(plan);
        return runtime::block_on(persist_timeline_transaction_in_catalog(catalog, p, reason, id, std::move(*plan),
                                                                         std::nullopt, std::move(edits)));
    }

    std::string revisions() {
        return scratch.sql("SELECT r.revision_number, json_extract(o.payload_json, '$.kind'), "
                           "json_extract(o.payload_json, '$.supersedes_through_revision') FROM revisions r "
                           "LEFT JOIN operations o ON o.revision_id = r.id WHERE r.document_id = '" +
                           timeline + "' ORDER BY r.revision_number");
    }
};

TEST_F(TimelineTransaction, CommitsOnlyWhatChanged) {
    // The adopted state again: nothing to commit, but the settings
    // authority is created on the way.
    ASSERT_TRUE(persist(project, "timeline-snapshot-updated"));
    EXPECT_EQ(revisions(), "0||\n");
    EXPECT_EQ(scratch.sql("SELECT count(*) FROM documents WHERE kind = 'project-settings'"), "1\n");

    types::ProjectState edited = project;
    edited.sequences[0].name = "Cut 2";
    ASSERT_TRUE(persist(edited, "timeline-snapshot-updated"));
    ASSERT_TRUE(persist(edited, "timeline-snapshot-updated"));
    EXPECT_EQ(revisions(), "0||\n1|timeline-snapshot-updated|\n");

    // A received transaction always commits, naming the head it supersedes;
    // known edits commit an unchanged document too.
    ASSERT_TRUE(persist(edited, "timeline-remote-install"));
    ASSERT_TRUE(persist(edited, "media-relink", nlohmann::json::array({{{"kind", "x"}}})));
    EXPECT_EQ(revisions(), "0||\n1|timeline-snapshot-updated|\n2|timeline-remote-install|1\n3|media-relink|\n");
    EXPECT_EQ(scratch.sql("SELECT json_extract(payload_json, '$.edits'), json_extract(payload_json, "
                          "'$.timeline_progress'), actor_id, device_id FROM operations o JOIN revisions r ON "
                          "o.revision_id = r.id WHERE r.revision_number = 3 AND r.document_id = '" + timeline + "'"),
              "[{\"kind\":\"x\"}]||local-user|local-device\n");

    // A published-file binding is the catalogue's own: no difference, and
    // it survives the next commit.
    ASSERT_TRUE(scratch.repo().upsert_project_path_binding(kId, {"published-file:1", "/out/a.mp4", "published"}));
    ASSERT_TRUE(persist(edited, "timeline-snapshot-updated"));
    EXPECT_EQ(scratch.sql("SELECT count(*) FROM revisions WHERE document_id = '" + timeline + "'"), "4\n");
    edited.sequences[0].name = "Cut 3";
    ASSERT_TRUE(persist(edited, "timeline-snapshot-updated"));
    EXPECT_EQ(scratch.sql("SELECT binding_key FROM project_path_bindings WHERE binding_key LIKE 'published-file:%'"),
              "published-file:1\n");
    EXPECT_EQ(scratch.sql("SELECT display_name FROM projects"), "Film\n");
}

TEST_F(TimelineTransaction, TheProgressHeadTravelsAndUnknownEditsAreDerivedFromTheStoredHead) {
    const nlohmann::json head = {{"serverOrigin", "http://127.0.0.1:9"}, {"accountId", "acct-a"},
                                 {"remoteRevision", 7},   {"contentHash", std::string(64, 'c')},
                                 {"base", nullptr},       {"localRevision", 0},
                                 {"localBase", nullptr},  {"operationProtocol", 1}};
    auto plan = timeline_persistence(project);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(runtime::block_on(persist_timeline_transaction_with_progress(
        catalog, project, "timeline-remote-install", kId, std::move(*plan), std::nullopt,
        TimelineCheckpoint{head, nlohmann::json::array()})));
    const std::string payload = "SELECT o.payload_json FROM operations o JOIN revisions r ON o.revision_id = r.id "
                                "WHERE r.document_id = '" + timeline + "' AND r.revision_number = ";
    auto payload_at = [&](int revision) {
        std::string text = scratch.sql(payload + std::to_string(revision));
        return nlohmann::json::parse(text);
    };
    EXPECT_EQ(payload_at(1)["timeline_progress"], head);
    EXPECT_EQ(payload_at(1)["edits"], nlohmann::json::array());

    // A change recorded without its edits under a reason of its own asks
    // the stored head for them; a saved snapshot keeps the empty list.
    types::ProjectState edited = project;
    edited.sequences[0].name = "Relinked";
    ASSERT_TRUE(persist(edited, "media-relink"));
    edited.sequences[0].name = "Saved";
    ASSERT_TRUE(persist(edited, "timeline-snapshot-updated"));
    EXPECT_EQ(revisions(), "0||\n1|timeline-remote-install|0\n2|media-relink|\n3|timeline-snapshot-updated|\n");
    for (int revision : {2, 3}) {
        EXPECT_TRUE(payload_at(revision)["edits"].is_array()) << revision;
        EXPECT_TRUE(payload_at(revision)["timeline_progress"].is_null()) << revision;
    }
}

TEST_F(TimelineTransaction, RefusalsAndProjectsLeftAlone) {
    auto unavailable = state::LocalProjectCatalog::unavailable("disk on fire");
    auto plan = timeline_persistence(project);
    auto r = runtime::block_on(persist_timeline_transaction_in_catalog(unavailable, project, "media-relink", kId,
                                                                       *plan, std::nullopt, nlohmann::json::array()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Project repository error: disk on fire");

    // An unregistered project: success, and not even the settings document.
    ASSERT_TRUE(persist(project, "media-relink", nlohmann::json::array(),
                        *ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000ff")));
    EXPECT_EQ(scratch.sql("SELECT count(*) FROM documents"), "1\n");

    // A registered project without a Timeline document.
    scratch.add_project("5e5e5e5e-0000-4000-8000-000000000003", "Bare");
    auto bare = persist(project, "media-relink", nlohmann::json::array(),
                        *ProjectId::parse("5e5e5e5e-0000-4000-8000-000000000003"));
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().to_string(),
              "Project repository error: registered project has no Timeline document before disk reload");
}

TEST_F(TimelineTransaction, SettingsAuthorityCommitsChangesOnce) {
    auto shared = *catalog.repository();
    ASSERT_TRUE(persist_project_settings_authority(shared, project, kId, "project-sync.flush"));
    ASSERT_TRUE(persist_project_settings_authority(shared, project, kId, "project-sync.flush"));
    const std::string doc = "(SELECT id FROM documents WHERE kind = 'project-settings')";
    EXPECT_EQ(scratch.sql("SELECT revision_number FROM revisions WHERE document_id = " + doc), "0\n");
    EXPECT_EQ(scratch.sql("SELECT schema_version FROM documents WHERE kind = 'project-settings'"), "1\n");

    types::ProjectState renamed = project;
    renamed.project_info.name = "Renamed";
    ASSERT_TRUE(persist_project_settings_authority(shared, renamed, kId, "project-sync.flush"));
    ASSERT_TRUE(persist_project_settings_authority(shared, renamed, kId, "project-sync.flush"));
    EXPECT_EQ(scratch.sql("SELECT revision_number FROM revisions WHERE document_id = " + doc + " ORDER BY 1"),
              "0\n1\n");
    auto head = repo::load_project_document_by_key(*shared, kId, DocumentKind::ProjectSettings, "");
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->state["name"], "Renamed");
    EXPECT_EQ((*head)->content_hash, settings_content_hash(portable_project_settings_state(renamed, kId)).value());
    EXPECT_EQ(scratch.sql("SELECT count(*) FROM project_sync_outbox"), "0\n");  // local-only: no intent
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_catalog
