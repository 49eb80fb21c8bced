// The folder's writer stamp: reading it back (and every way a stamp is not
// used), its file form, keys and hashes against b3sum, the catalogue's view
// of a Timeline with its older revisions, who wrote a folder, and claiming a
// folder another catalogue wrote.

#include "persistence/workspace/workspace_materialization.hpp"

#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../state/local_project_repository/scratch_repository.hpp"
#include "../../types/temp_tree.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "support/shell_command.hpp"
#include "types/project.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::workspace_materialization {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::DocumentId;
using types::project_model::ProjectId;
using types::project_model::RevisionId;
using types::testing::TempTree;

const ProjectId kProject = *ProjectId::parse("11111111-1111-4111-8111-111111111111");
const ProjectId kOther = *ProjectId::parse("22222222-2222-4222-8222-222222222222");
const DocumentId kDoc = *DocumentId::parse("33333333-3333-4333-8333-333333333333");
const DocumentId kOtherDoc = *DocumentId::parse("44444444-4444-4444-8444-444444444444");
const RevisionId kRev5 = *RevisionId::parse("55555555-5555-4555-8555-555555555555");
const RevisionId kRev3 = *RevisionId::parse("66666666-6666-4666-8666-666666666666");
const RevisionId kStray = *RevisionId::parse("77777777-7777-4777-8777-777777777777");

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

MaterializationStamp stamp_of(std::optional<ProjectId> project, std::optional<DocumentId> doc,
                              std::optional<TimelineHead> head) {
    MaterializationStamp s;
    s.project_id = project;
    s.timeline_document_id = doc;
    s.timeline_head = head;
    return s;
}

TEST(ClassifyFolderWriter, FirstMatchingRuleDecides) {
    const CatalogTimeline catalog{kDoc, kRev5, 5, kRev3};
    const CatalogTimeline no_rev3{kDoc, kRev5, 5, std::nullopt};
    struct Case {
        const char* name;
        std::optional<MaterializationStamp> stamp;
        std::optional<ProjectId> project;
        std::optional<CatalogTimeline> catalog;
        FolderWriter expected;
    };
    const std::vector<Case> cases{
        {"no stamp", std::nullopt, kProject, catalog, FolderWriter::Unknown},
        {"other project", stamp_of(kOther, kDoc, TimelineHead{5, kRev5}), kProject, catalog, FolderWriter::Unknown},
        {"stamp without id", stamp_of(std::nullopt, kDoc, TimelineHead{5, kRev5}), kProject, catalog,
         FolderWriter::Unknown},
        {"folder without id", stamp_of(kProject, kDoc, TimelineHead{5, kRev5}), std::nullopt, catalog,
         FolderWriter::Unknown},
        {"both without id", stamp_of(std::nullopt, std::nullopt, std::nullopt), std::nullopt, std::nullopt,
         FolderWriter::StampWithoutTimeline},
        {"no timeline in stamp", stamp_of(kProject, std::nullopt, std::nullopt), kProject, catalog,
         FolderWriter::StampWithoutTimeline},
        {"no catalogue view", stamp_of(kProject, kDoc, TimelineHead{5, kRev5}), kProject, std::nullopt,
         FolderWriter::Unknown},
        {"another document", stamp_of(kProject, kOtherDoc, TimelineHead{5, kRev5}), kProject, catalog,
         FolderWriter::AnotherCatalog},
        {"document without head", stamp_of(kProject, kDoc, std::nullopt), kProject, catalog, FolderWriter::ThisCatalog},
        {"the head", stamp_of(kProject, kDoc, TimelineHead{5, kRev5}), kProject, catalog, FolderWriter::ThisCatalog},
        {"head number, other id", stamp_of(kProject, kDoc, TimelineHead{5, kStray}), kProject, catalog,
         FolderWriter::AnotherCatalog},
        {"newer than the head", stamp_of(kProject, kDoc, TimelineHead{6, kStray}), kProject, catalog,
         FolderWriter::AnotherCatalog},
        {"older revision held", stamp_of(kProject, kDoc, TimelineHead{3, kRev3}), kProject, catalog,
         FolderWriter::ThisCatalog},
        {"older revision, other id", stamp_of(kProject, kDoc, TimelineHead{3, kStray}), kProject, catalog,
         FolderWriter::AnotherCatalog},
        {"older revision pruned", stamp_of(kProject, kDoc, TimelineHead{3, kRev3}), kProject, no_rev3,
         FolderWriter::AnotherCatalog},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_text(classify_folder_writer(c.stamp, c.project, c.catalog)), to_text(c.expected)) << c.name;
    }
}

TEST(MaterializationStamp, ReadsOnlyUsableStamps) {
    TempTree t;
    const fs::path sidecar = t.dir("p/.tavik");
    const std::string doc = kDoc.to_string();
    const std::string good_head = R"({"revision":2,"revision_id":")" + kRev3.to_string() + R"("})";
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file at all
        bool read;
        std::string warning;  // the one event logged, if any
    };
    const std::vector<Case> cases{
        {"missing", std::nullopt, false, ""},
        {"not json", "{broken", false, "workspace stamp is malformed"},
        {"no files", R"({"schema":1})", false, "workspace stamp is malformed"},
        {"no schema", R"({"files":{}})", false, "workspace stamp is malformed"},
        {"trailing text", R"({"schema":1,"files":{}} x)", false, "workspace stamp is malformed"},
        {"bad uuid", R"({"schema":1,"project_id":"nope","files":{}})", false, "workspace stamp is malformed"},
        {"head without id", R"({"schema":1,"timeline_head":{"revision":1},"files":{}})", false,
         "workspace stamp is malformed"},
        {"schema 2", R"({"schema":2,"files":{}})", false, "workspace stamp has an unknown schema"},
        {"minimal", R"({"schema":1,"files":{}})", true, ""},
        {"document without head, unknown key",
         R"({"schema":1,"project_id":null,"timeline_document_id":")" + doc + R"(","extra":[1],"files":{"a":"b"}})",
         true, ""},
        {"full", R"({"schema":1,"timeline_document_id":")" + doc + R"(","timeline_head":)" + good_head +
                     R"(,"files":{}})",
         true, ""},
    };
    for (const Case& c : cases) {
        fs::remove(sidecar / "materialization.json");
        if (c.file) t.file("p/.tavik/materialization.json", *c.file);
        log::Capture capture;
        const auto stamp = runtime::block_on(read_stamp(sidecar));
        EXPECT_EQ(stamp.has_value(), c.read) << c.name;
        std::vector<std::string> warnings;
        for (const auto& r : capture.records()) {
            if (r.level == log::Level::warn) warnings.push_back(r.message);
        }
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.name;
            EXPECT_EQ(warnings[0], c.warning) << c.name;
        }
    }
    const auto schema = [&] {
        t.file("p/.tavik/materialization.json", R"({"schema":7,"files":{}})");
        log::Capture capture;
        (void)runtime::block_on(read_stamp(sidecar));
        return capture.with_message("workspace stamp has an unknown schema").at(0).field("schema");
    }();
    EXPECT_EQ(schema, "7");

    // A document id without a head reads as no head, and classifies as this
    // catalogue's when the document matches.
    t.file("p/.tavik/materialization.json", R"({"schema":1,"timeline_document_id":")" + doc + R"(","files":{}})");
    const auto headless = runtime::block_on(read_stamp(sidecar));
    ASSERT_TRUE(headless);
    EXPECT_FALSE(headless->project_id);
    EXPECT_FALSE(headless->timeline_head);
    EXPECT_EQ(classify_folder_writer(headless, std::nullopt, CatalogTimeline{kDoc, kRev5, 5, {}}),
              FolderWriter::ThisCatalog);
}

TEST(MaterializationStamp, WritesThePrettyFormAtomically) {
    TempTree t;
    const fs::path sidecar = t.dir("p/.tavik");
    MaterializationStamp s = stamp_of(kProject, kDoc, TimelineHead{7, kRev5});
    s.files["sequences/seq-b.tavik"] = content_hash("b");
    s.files["media/index.tavik"] = content_hash("a");
    runtime::block_on(write_stamp(sidecar, s));

    const std::string expected = "{\n  \"schema\": 1,\n  \"project_id\": \"" + kProject.to_string() +
                                 "\",\n  \"timeline_document_id\": \"" + kDoc.to_string() +
                                 "\",\n  \"timeline_head\": {\n    \"revision\": 7,\n    \"revision_id\": \"" +
                                 kRev5.to_string() + "\"\n  },\n  \"files\": {\n    \"media/index.tavik\": \"" +
                                 content_hash("a") + "\",\n    \"sequences/seq-b.tavik\": \"" + content_hash("b") +
                                 "\"\n  }\n}";
    const auto on_disk = test::shell_output("cat " + test::shell_quote((sidecar / "materialization.json").string()));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, expected);
    EXPECT_EQ(runtime::block_on(read_stamp(sidecar)), s);

    const auto nulls = stamp_of(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(stamp_text(nulls).value(),
              "{\n  \"schema\": 1,\n  \"project_id\": null,\n  \"timeline_document_id\": null,\n"
              "  \"timeline_head\": null,\n  \"files\": {}\n}");

    // A folder that cannot take the file keeps the old stamp; the caller
    // only sees a warning.
    const fs::path blocked = t.file("q", "not a folder") / ".tavik";
    log::Capture capture;
    runtime::block_on(write_stamp(blocked, s));
    const auto warned = capture.with_message("workspace stamp not written");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("path"), (blocked / "materialization.json").string());
}

TEST(MaterializationStamp, KeysAndHashes) {
    const fs::path base = "/w/p/.tavik";
    struct Case {
        fs::path path;
        std::optional<std::string> key;
    };
    const std::vector<Case> cases{
        {"/w/p/.tavik/sequences/seq-1.tavik", "sequences/seq-1.tavik"},
        {"/w/p/.tavik/project.tavik", "project.tavik"},
        {"/w/p/.tavik", ""},
        {"/w/p/.tavik/", ""},
        {"/w/p/media/a.mov", std::nullopt},
        {"/w/p/.tavikx/a", std::nullopt},
        {"/w/p/.tavik/../project.tavik", std::nullopt},
        {"/w/p/.tavik/./a", std::nullopt},
        {fs::path("/w/p/.tavik/bad\xff.tavik"), std::nullopt},
        {"relative/.tavik/a", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(relative_key(base, c.path), c.key) << c.path;
    EXPECT_EQ(relative_key("/w/p/.tavik/", "/w/p/.tavik/a/b"), "a/b");

    TempTree t;
    const std::string bytes = "sequence s1 {}\n\xe2\x82\xac";
    const fs::path file = t.file("f", bytes);
    const auto b3 = test::shell_output("b3sum --no-names " + test::shell_quote(file.string()));
    ASSERT_TRUE(b3);
    EXPECT_EQ(content_hash(bytes) + "\n", *b3);
    EXPECT_EQ(content_hash("").size(), 64u);
}

// A registered project with a Timeline document, and commits that move it on.
class CatalogFixture : public ::testing::Test {
protected:
    repo::test::ScratchRepository scratch{"materialization"};
    ProjectId project;
    DocumentId timeline;

    void SetUp() override {
        ASSERT_EQ(scratch.open_error(), "");
        types::ProjectState state;
        state.project_info.name = "Film";
        const fs::path root = scratch.root() / "film";
        fs::create_directories(root);
        project = kProject;
        auto adoption = runtime::block_on(build_workspace_adoption_with_canvas(std::nullopt, kProject.uuid(), root,
                                                                               state));
        ASSERT_TRUE(adoption) << adoption.error().to_string();
        adoption->ownership = repo::CatalogProjectOwnership::personal();
        ASSERT_TRUE(scratch.repo().adopt_workspace(*adoption));
        auto head = repo::load_project_document_head(scratch.repo(), project,
                                                     types::project_model::DocumentKind::Timeline);
        ASSERT_TRUE(head && *head);
        timeline = (*head)->document_id;
    }

    // A new head whose snapshot is `n`.
    void commit(int n) {
        auto head = repo::load_project_document_head(scratch.repo(), project,
                                                     types::project_model::DocumentKind::Timeline);
        ASSERT_TRUE(head && *head);
        repo::CommitDocumentRequest request;
        request.commit_id = RevisionId::random();
        request.document_id = timeline;
        request.expected_revision = (*head)->revision;
        types::project_model::OperationEnvelope op;
        op.operation_id = utils::Uuid::v4();
        op.document_id = timeline;
        op.base_revision = (*head)->revision;
        op.actor = {"local-user", types::project_model::ActorKind::User, "local-device"};
        op.payload = {{"kind", "test"}};
        request.operations.push_back(op);
        request.snapshot = {{"n", n}};
        request.content_hash = repo::state_content_hash(request.snapshot).value();
        auto done = repo::commit_document(scratch.repo(), request);
        ASSERT_TRUE(done) << done.error().to_string();
    }

    RevisionId revision_id(std::uint64_t number) {
        auto at = revision_at_or_below(scratch.repo(), timeline, number);
        EXPECT_TRUE(at && *at && (*at)->second == number);
        return (*at)->first;
    }
};

TEST_F(CatalogFixture, CatalogTimelineFindsTheStampsRevision) {
    commit(1);
    commit(2);
    const auto ids_and_numbers =
        scratch.sql("SELECT revision_number FROM revisions WHERE document_id = '" + timeline.to_string() +
                    "' ORDER BY revision_number");
    EXPECT_EQ(ids_and_numbers, "0\n1\n2\n");

    auto bare = catalog_timeline(scratch.repo(), project, nullptr);
    ASSERT_TRUE(bare && *bare);
    EXPECT_EQ((*bare)->document_id, timeline);
    EXPECT_EQ((*bare)->head_revision, 2u);
    EXPECT_EQ((*bare)->head_revision_id, revision_id(2));
    EXPECT_FALSE((*bare)->revision_at_stamp);

    const RevisionId first = revision_id(1);
    auto older = stamp_of(project, timeline, TimelineHead{1, first});
    auto at_one = catalog_timeline(scratch.repo(), project, &older);
    ASSERT_TRUE(at_one && *at_one);
    EXPECT_EQ((*at_one)->revision_at_stamp, first);
    EXPECT_EQ(classify_folder_writer(older, project, *at_one), FolderWriter::ThisCatalog);

    auto ahead = stamp_of(project, timeline, TimelineHead{9, first});
    auto at_nine = catalog_timeline(scratch.repo(), project, &ahead);
    ASSERT_TRUE(at_nine && *at_nine);
    EXPECT_FALSE((*at_nine)->revision_at_stamp);
    EXPECT_EQ(classify_folder_writer(ahead, project, *at_nine), FolderWriter::AnotherCatalog);

    EXPECT_EQ(revision_at_or_below(scratch.repo(), timeline, std::numeric_limits<std::uint64_t>::max())->value().second,
              2u);
    EXPECT_FALSE(*catalog_timeline(scratch.repo(), kOther, nullptr));
}

TEST_F(CatalogFixture, ClaimStampsTheFilesOnDiskWithTheCatalogHead) {
    commit(1);
    types::ProjectState state;
    state.project_info.name = "Film";
    const fs::path root = scratch.root() / "film";
    auto rendered = render_workspace(state, root);
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    ASSERT_GE(rendered->files.size(), 2u);
    EXPECT_EQ(rendered->files.front().path, root / ".tavik/media/index.tavik");
    EXPECT_EQ(rendered->files.back().path, root / ".tavik/project.tavik");
    // The entry as another writer left it (not as this catalogue renders it);
    // the media index is missing and stays out of the stamp.
    fs::create_directories(root / ".tavik");
    write_text(root / ".tavik/project.tavik", "edited elsewhere\n");

    auto claimed = runtime::block_on(claim_adopted_folder(state, root, scratch.repo(), project));
    ASSERT_TRUE(claimed) << claimed.error().to_string();
    const auto stamp = runtime::block_on(read_stamp(root / ".tavik"));
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->project_id, project);
    EXPECT_EQ(stamp->timeline_document_id, timeline);
    EXPECT_EQ(stamp->timeline_head, (TimelineHead{1, revision_id(1)}));
    EXPECT_EQ(stamp->files, (std::map<std::string, std::string>{{"project.tavik", content_hash("edited elsewhere\n")}}));

    // From now on the folder is this catalogue's, and only the files it
    // recorded count as its own.
    WriteTarget target;
    target.stamp = stamp;
    target.project_id = project;
    target.catalog = *catalog_timeline(scratch.repo(), project, &*stamp);
    target.writer = classify_folder_writer(target.stamp, target.project_id, target.catalog);
    EXPECT_EQ(target.writer, FolderWriter::ThisCatalog);
    EXPECT_TRUE(written_by_this_writer(target, root / ".tavik", root / ".tavik/project.tavik"));
    write_text(root / ".tavik/project.tavik", "edited by hand\n");
    EXPECT_FALSE(written_by_this_writer(target, root / ".tavik", root / ".tavik/project.tavik"));
    EXPECT_FALSE(written_by_this_writer(target, root / ".tavik", root / ".tavik/media/index.tavik"));

    const MaterializationStamp next = stamp_for_written_files(
        target, root / ".tavik",
        {{root / ".tavik/project.tavik", "one"}, {root / "outside.txt", "x"}, {root / ".tavik/project.tavik", "two"}});
    EXPECT_EQ(next.files, (std::map<std::string, std::string>{{"project.tavik", content_hash("two")}}));
    EXPECT_EQ(next.timeline_head, (TimelineHead{1, revision_id(1)}));
}

TEST_F(CatalogFixture, WriteTargetGathersWhatTheWriterNeeds) {
    const fs::path root = scratch.root() / "film";
    const fs::path sidecar = root / ".tavik";
    auto state = state::app::AppState::create({}, 10);

    // No identity file: no id, no catalogue view, nothing is provably ours.
    runtime::block_on(write_stamp(sidecar, stamp_of(project, timeline, std::nullopt)));
    auto bare = runtime::block_on(write_target(sidecar, *state));
    EXPECT_EQ(bare.root, root);
    EXPECT_TRUE(bare.stamp);
    EXPECT_FALSE(bare.project_id);
    EXPECT_EQ(bare.writer, FolderWriter::Unknown);

    write_text(sidecar / "meta.json", R"({"project_id":")" + project.to_string() + R"("})");
    // Without a ready catalogue the stamp is still read and judged alone.
    auto no_catalog = runtime::block_on(write_target(sidecar, *state));
    EXPECT_EQ(no_catalog.project_id, project);
    EXPECT_FALSE(no_catalog.catalog);
    EXPECT_EQ(no_catalog.writer, FolderWriter::Unknown);

    ASSERT_TRUE(state->project.local_catalog.set(state::LocalProjectCatalog::initialize(scratch.root() / "data")));
    auto ready = runtime::block_on(write_target(sidecar, *state));
    ASSERT_TRUE(ready.catalog);
    EXPECT_EQ(ready.catalog->document_id, timeline);
    EXPECT_EQ(ready.writer, FolderWriter::ThisCatalog);

    write_text(sidecar / "meta.json", R"({"project_id":"not-a-uuid"})");
    EXPECT_FALSE(runtime::block_on(write_target(sidecar, *state)).project_id);
}

}  // namespace
}  // namespace tavik::commands::project::workspace_materialization
